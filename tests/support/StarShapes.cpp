// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the shapes of the bright stars on a stack of a star field.
#include "StarShapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Compared with TStarShape::Sigma. A lone pixel on a flat background has zero moments, and an
// evenly lit 2 × 2 block gives sqrt(0.25) = 0.5, so both fall below it.
constexpr double kNarrowest = 0.6;  // pixels of moment size

// Takes its own copy because nth_element reorders the values. An even count gives the upper of the
// two middle values: 3 for {1, 2, 3, 4}.
double Median(std::vector<float> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct TPeak {
  int X, Y;
  float Value;
};

// Local maxima above the threshold; of equal neighbours the first in reading order counts.
std::vector<TPeak> FindPeaks(const TGrayImage& image, double threshold) {
  const int w = image.Width, h = image.Height;
  const auto at = [&](int x, int y) { return image.Pixels[static_cast<std::size_t>(y) * w + x]; };
  std::vector<TPeak> peaks;
  // The outermost rows and columns are left out so that all eight neighbours can be read without a
  // bounds check.
  for (int y = 1; y + 1 < h; ++y) {
    for (int x = 1; x + 1 < w; ++x) {
      const float v = at(x, y);
      if (v <= threshold) continue;
      bool highest = true;
      for (int dy = -1; dy <= 1 && highest; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const float n = at(x + dx, y + dy);
          const bool before = dy < 0 || (dy == 0 && dx < 0);
          if ((dx != 0 || dy != 0) && (n > v || (before && n == v))) {
            highest = false;
            break;
          }
        }
      }
      if (highest) peaks.push_back({x, y, v});
    }
  }
  // MeasureStarShapes stops once it has enough stars, so it relies on the brightest coming first.
  std::sort(peaks.begin(), peaks.end(), [](const TPeak& a, const TPeak& b) { return a.Value > b.Value; });
  return peaks;
}

// The moments inside a circle that follows the star's size; false when the circle leaves the picture.
bool MeasureStar(const TGrayImage& image, double background, const TPeak& peak, TStarShape& shape, double& radius) {
  const int w = image.Width, h = image.Height;
  double cx = peak.X, cy = peak.Y;
  radius = 6;
  // Each pass centres the circle on the previous centroid and sizes it from the previous moments,
  // so the fixed first radius matters little. The radius handed back is the one derived from the
  // last pass.
  for (int pass = 0; pass < 5; ++pass) {
    const int x0 = static_cast<int>(std::floor(cx - radius)), x1 = static_cast<int>(std::ceil(cx + radius));
    const int y0 = static_cast<int>(std::floor(cy - radius)), y1 = static_cast<int>(std::ceil(cy + radius));
    // Tests the circle's bounding box, which also keeps the pixel reads below within the picture.
    if (x0 < 0 || y0 < 0 || x1 >= w || y1 >= h) return false;
    double sum = 0, sx = 0, sy = 0;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
        const double v = image.Pixels[static_cast<std::size_t>(y) * w + x] - background;
        sum += v;
        sx += v * x;
        sy += v * y;
      }
    }
    // Pixels below the background weigh negatively, so the sum can vanish or turn negative, and
    // the centroid would then mean nothing.
    if (!(sum > 0)) return false;
    const double mx = sx / sum, my = sy / sum;
    double mxx = 0, myy = 0, mxy = 0;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
        const double v = image.Pixels[static_cast<std::size_t>(y) * w + x] - background;
        mxx += v * (x - mx) * (x - mx);
        myy += v * (y - my) * (y - my);
        mxy += v * (x - mx) * (y - my);
      }
    }
    mxx /= sum;
    myy /= sum;
    mxy /= sum;
    // The eigenvalues of the symmetric 2 × 2 moment matrix are mean ± half. With mxx = 4, myy = 1,
    // mxy = 0 they are 4 and 1, so the ellipticity is 1 − 1/2 = 0.5. Negative weights can push the
    // smaller one below zero, hence the clamp before the root.
    const double mean = (mxx + myy) / 2, half = std::hypot((mxx - myy) / 2, mxy);
    const double major = mean + half, minor = std::max(0.0, mean - half);
    if (!(major > 0)) return false;
    shape = {mx, my, sum, 1 - std::sqrt(minor / major), 0.5 * std::atan2(2 * mxy, mxx - myy) * 180 / std::numbers::pi,
             std::sqrt(mean)};
    cx = mx;
    cy = my;
    radius = std::clamp(4 * std::sqrt(major), 4.0, 40.0);
  }
  return true;
}

}  // namespace

TStarShapes MeasureStarShapes(const TGrayImage& image, int brightest) {
  TStarShapes result;
  // Below 3 × 3 no pixel has all its neighbours, and an empty picture would leave max_element
  // nothing to point to.
  if (image.Width < 3 || image.Height < 3 || brightest <= 0) return result;
  const double background = Median(image.Pixels);
  std::vector<float> deviations(image.Pixels.size());
  std::transform(image.Pixels.begin(), image.Pixels.end(), deviations.begin(),
                 [&](float v) { return static_cast<float>(std::fabs(v - background)); });
  // The factor turns a median absolute deviation into the standard deviation of normally
  // distributed noise.
  const double noise = 1.4826 * Median(std::move(deviations));
  const double top = *std::max_element(image.Pixels.begin(), image.Pixels.end());
  // A noiseless picture still needs a floor, so that the faint wings' ripples count as no star.
  const double threshold = background + std::max(20 * noise, 0.01 * (top - background));
  const std::vector<TPeak> peaks = FindPeaks(image, threshold);
  // Rejected peaks do not count towards `brightest`; fainter ones take their place.
  for (std::size_t i = 0; i < peaks.size() && static_cast<int>(result.Stars.size()) < brightest; ++i) {
    TStarShape shape;
    double radius = 0;
    // Narrower than any star the optics let through: a hot pixel or a cosmic ray.
    if (!MeasureStar(image, background, peaks[i], shape, radius) || shape.Sigma < kNarrowest) continue;
    // Another star inside twice the circle would pull the moments towards it.
    const bool crowded = std::any_of(peaks.begin(), peaks.end(), [&](const TPeak& other) {
      // The lower limit skips the peak itself and its diagonal neighbours (1.41 px). With radius
      // 8, a peak 10 px away with 3 % of this one's height counts as crowding.
      const double d = std::hypot(other.X - peaks[i].X, other.Y - peaks[i].Y);
      return d > 1.5 && d < 2 * radius && other.Value > background + 0.02 * (peaks[i].Value - background);
    });
    if (!crowded) result.Stars.push_back(shape);
  }
  std::vector<double> ellipticities, sigmas;
  for (const TStarShape& s : result.Stars) {
    ellipticities.push_back(s.Ellipticity);
    sigmas.push_back(s.Sigma);
  }
  // Both medians are 0 when no star was kept, so an empty Stars must be told apart from perfectly
  // round ones.
  result.MedianEllipticity = MedianOf(ellipticities);
  result.MedianSigma = MedianOf(sigmas);
  return result;
}
