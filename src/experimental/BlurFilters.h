// SPDX-License-Identifier: GPL-3.0-or-later
// Directional Gaussian blurs and the power tone curve: pre-filters that make the analysis and the
// alignment of noisy or spectral recordings more robust. The stack is built from unfiltered frames.
#pragma once

#include "input/ImageBuffers.h"

// Blurs along the columns with the half Gaussian of sigma cut at 0.05 and scales by
// brightnessFactor: each pixel becomes min(round(m × v), 65534), v the weighted mean of its column
// over the kernel's window. The two outermost rows at either edge never contribute; a pixel near
// them is averaged over what remains of the window. sigma lies in 0.5 … 10, brightnessFactor in
// 1 … 5; TCorvaneError for values outside, and for a non-empty picture smaller than 5 × 5.
void VerticalBlurFilter(TImgWord& picture, double sigma, double brightnessFactor);

// The same along the rows; the two outermost columns at either edge never contribute.
void HorizontalBlurFilter(TImgWord& picture, double sigma, double brightnessFactor);

// Every pixel v becomes min(round((v / 65535)^exponent × 65535), 65534). TCorvaneError for an
// exponent that is not a positive number.
void PowerFilter(TImgWord& picture, double exponent);
