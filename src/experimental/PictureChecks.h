// SPDX-License-Identifier: GPL-3.0-or-later
// The check every frame filter makes before it touches a picture.
#pragma once

#include <string>

#include "base/CorvaneError.h"
#include "input/ImageBuffers.h"

// False for an empty picture (nothing to do). Raises TCorvaneError for a picture whose size does
// not match its pixels, and for one smaller than minimumSide × minimumSide: 5 for the filters that
// read a two-pixel margin around every pixel, which a smaller picture has nowhere.
inline bool CheckFilterPicture(const TImgWord& picture, const char* operation, int minimumSide = 5) {
  if (picture.Width == 0 && picture.Height == 0) return false;
  if (picture.Width < 0 || picture.Height < 0 || picture.Pixels.RowCount() != picture.Height ||
      picture.Pixels.ColCount() != picture.Width)
    throw TCorvaneError(std::string("Cannot ") + operation +
                        " a picture whose size does not match its pixels");
  if (picture.Width < minimumSide || picture.Height < minimumSide)
    throw TCorvaneError(std::string("Cannot ") + operation + " a picture of " +
                        std::to_string(picture.Width) + " × " + std::to_string(picture.Height) +
                        " pixels: it needs at least " + std::to_string(minimumSide) + " × " +
                        std::to_string(minimumSide));
  return true;
}
