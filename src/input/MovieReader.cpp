// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the movie readers.
#include "input/MovieReader.h"

void EnsureReadBuffer(std::vector<uint8_t>& buffer, std::size_t needed) {
  if (buffer.size() < needed || buffer.size() > 2 * needed) {
    std::vector<uint8_t>(needed).swap(buffer);
  }
}
