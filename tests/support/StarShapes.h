// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the shapes of the bright stars on a stack of a star field: how round a tracked stack kept them.
#pragma once

#include <vector>

#include "StackScore.h"

// One star's light-weighted second moments about its centroid, background removed, inside a circle
// about four times its size. Its ellipse's axes a ≥ b are the square roots of the moment matrix's
// eigenvalues: Ellipticity = 1 − b / a (0 round, 0.5 twice as long as wide), AngleDegrees the long
// axis's direction from +x towards +y (−90 … 90), Sigma = sqrt((a² + b²) / 2) its size in pixels.
struct TStarShape {
  double X = 0;
  double Y = 0;
  double Flux = 0;
  double Ellipticity = 0;
  double AngleDegrees = 0;
  double Sigma = 0;
};

// The `brightest` brightest stars' shapes, brightest first, and the median of their ellipticities
// and sizes. Stars are local maxima more than 20 noise sigmas (from the median absolute deviation)
// above the picture's median; those near the edge or with another one close by are left out, and
// so are single bright pixels (hot pixels, cosmic rays), narrower than a star can be.
struct TStarShapes {
  std::vector<TStarShape> Stars;
  double MedianEllipticity = 0;
  double MedianSigma = 0;
};
TStarShapes MeasureStarShapes(const TGrayImage& image, int brightest = 30);
