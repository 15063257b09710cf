// SPDX-License-Identifier: GPL-3.0-or-later
// Anchor tracking and the output size of surface stabilisation.
#include "analysis/SurfaceStabilisation.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/FrameAnalysis.h"
#include "analysis/PlanetStabilisation.h"
#include "base/RecordingLock.h"
#include "analysis/ShiftEstimation.h"

namespace {

constexpr double kNoCost = 1e30;

}  // namespace

TRect AnchorWindow(const TSurfaceAnchor& anchor) {
  const int32_t w = anchor.Image.Width, h = anchor.Image.Height;
  const int32_t divisor = std::max(1, anchor.Divisor);
  const int32_t cx = w / 2 + anchor.X, cy = h / 2 + anchor.Y;
  const int32_t hx = std::min(w / divisor, 80), hy = std::min(h / divisor, 80);
  return TRect{cx - hx, cy - hy, cx + hx, cy + hy};
}

double AnchorCost(const TSurfaceAnchor& anchor, const TRect& b, const TImgWord& binned, int32_t sx, int32_t sy) {
  if (b.Left + sx < 0 || b.Right + sx > binned.Width - 1 || b.Top + sy < 0 || b.Bottom + sy > binned.Height - 1)
    return kNoCost;
  // The anchor window itself must lie on the anchor image.
  if (b.Left < 0 || b.Top < 0 || b.Right > anchor.Image.Width - 1 || b.Bottom > anchor.Image.Height - 1) return kNoCost;
  const int32_t w = b.Right - b.Left + 1, h = b.Bottom - b.Top + 1;
  const double n = static_cast<double>(w) * h;
  uint64_t frameSum = 0, anchorSum = 0;
  for (int32_t y = b.Top; y <= b.Bottom; ++y) {
    const uint16_t* f = binned.Pixels[y + sy] + b.Left + sx;
    const uint16_t* r = anchor.Image.Pixels[y] + b.Left;
    for (int32_t x = 0; x < w; ++x) {
      frameSum += f[x];
      anchorSum += r[x];
    }
  }
  const double fm = frameSum == 0 ? 1.0 : static_cast<double>(frameSum) / n;
  const double rm = static_cast<double>(anchorSum) / n;
  // The frame scaled to the anchor's brightness in 14-bit fixed point (64-bit products, so a dark
  // frame's large gain cannot overflow).
  const uint64_t g = static_cast<uint64_t>(std::nearbyint(rm * 16384.0 / fm));
  uint64_t sum = 0;
  for (int32_t y = b.Top; y <= b.Bottom; ++y) {
    const uint16_t* f = binned.Pixels[y + sy] + b.Left + sx;
    const uint16_t* r = anchor.Image.Pixels[y] + b.Left;
    for (int32_t x = 0; x < w; ++x) {
      const int64_t scaled = static_cast<int64_t>((g * f[x]) >> 14);
      sum += static_cast<uint64_t>(std::llabs(scaled - r[x]));
    }
  }
  return static_cast<double>(sum) / n;
}

TTrackResult TrackFrame(const TSurfaceAnchor& anchor, const TImgWord& binned, double predictedX, double predictedY,
                        int32_t a, int32_t radius) {
  TTrackResult result;
  const int32_t d = RoundHalfEven(predictedX / a), e = RoundHalfEven(predictedY / a);
  const TRect window = AnchorWindow(anchor);
  const int32_t side = 2 * radius + 1;
  std::vector<double> cost(static_cast<std::size_t>(side) * side);
  double best = kNoCost;
  int32_t bx = 0, by = 0;
  for (int32_t dy = -radius; dy <= radius; ++dy) {
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      const double c = AnchorCost(anchor, window, binned, d + dx, e + dy);
      cost[static_cast<std::size_t>(dy + radius) * side + dx + radius] = c;
      if (c < best) {
        best = c;
        bx = dx;
        by = dy;
      }
    }
  }
  double fx = bx, fy = by;
  if (std::abs(bx) == radius || std::abs(by) == radius) {
    result.Found = false;
  } else {
    auto at = [&](int32_t dx, int32_t dy) { return cost[static_cast<std::size_t>(dy + radius) * side + dx + radius]; };
    const TParabolaFit px = ParabolaFit(at(bx - 1, by), at(bx, by), at(bx + 1, by));
    const TParabolaFit py = ParabolaFit(at(bx, by - 1), at(bx, by), at(bx, by + 1));
    if (px.Ok) fx += px.Offset;
    if (py.Ok) fy += py.Offset;
    result.Found = true;
  }
  result.ShiftX = a * (d + fx);
  result.ShiftY = a * (e + fy);
  return result;
}

TShiftRange ShiftRangeOf(const std::vector<double>& shiftsX, const std::vector<double>& shiftsY) {
  TShiftRange r;
  for (const double x : shiftsX) {
    if (x < r.MinX) {
      r.MinX = x;
    } else if (x > r.MaxX) {
      r.MaxX = x;
    }
  }
  for (const double y : shiftsY) {
    if (y < r.MinY) {
      r.MinY = y;
    } else if (y > r.MaxY) {
      r.MaxY = y;
    }
  }
  return r;
}

TSurfaceSize SurfaceSizeOf(const TShiftRange& r, int32_t width, int32_t height) {
  TSurfaceSize s;
  s.StableWidth = width - static_cast<int32_t>(std::ceil(r.MaxX - r.MinX));
  s.StableHeight = height - static_cast<int32_t>(std::ceil(r.MaxY - r.MinY));
  s.CropOffsetX = -static_cast<int32_t>(std::floor(std::ceil(r.MaxX + r.MinX) / 2));
  s.CropOffsetY = -static_cast<int32_t>(std::floor(std::ceil(r.MaxY + r.MinY) / 2));
  return s;
}

TTrackPositions SurfaceOutputPositions(const TShiftRange& r, int32_t width, int32_t height, bool expand) {
  const int32_t sx = static_cast<int32_t>(std::ceil(r.MaxX - r.MinX));
  const int32_t sy = static_cast<int32_t>(std::ceil(r.MaxY - r.MinY));
  return expand ? TTrackPositions{(width + sx) / 8, (height + sy) / 8}
                : TTrackPositions{(width - sx) / 8, (height - sy) / 8};
}

bool TrackSurfaceFrame(TSurfaceTracking& t, TFrames& frames, int32_t f, const TImgWord& binned, bool blackFrame,
                       int32_t radius) {
  TFrameInformation& r = frames.FrameInformation[f];
  if (f == 0) {
    // Other jobs read frame 0's shift as the predictor's under the lock. The reference prepared
    // before the stage made the anchor; remaking it (and moving the predictor back) while other
    // jobs search would change both under their feet.
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    if (t.Anchor.Image.Width == 0) {
      CopyImgWord(binned, t.Anchor.Image);
      t.Predictor = 0;
    }
    r.SurfaceShiftX = r.SurfaceShiftY = 0;
    r.TrackFound = true;
    return true;
  }
  double predictedX = 0, predictedY = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    const TFrameInformation& p = frames.FrameInformation[t.Predictor];
    predictedX = p.SurfaceShiftX;
    predictedY = p.SurfaceShiftY;
  }
  TTrackResult found;
  if (!blackFrame && t.Anchor.Image.Width > 0) found = TrackFrame(t.Anchor, binned, predictedX, predictedY, 4, radius);
  std::lock_guard<std::recursive_mutex> lock(RecordingLock);
  r.TrackFound = found.Found;
  if (found.Found) {
    r.SurfaceShiftX = found.ShiftX;
    r.SurfaceShiftY = found.ShiftY;
    // Frames are taken in index order: the predictor is the latest frame found.
    if (f > t.Predictor) t.Predictor = f;
  } else {
    const TFrameInformation& p = frames.FrameInformation[t.Predictor];
    r.SurfaceShiftX = p.SurfaceShiftX;
    r.SurfaceShiftY = p.SurfaceShiftY;
  }
  return found.Found;
}

namespace {

class TSurfaceAlignmentJob final : public TThreadJob {
 public:
  TSurfaceAlignmentJob(const TFrameAnalysis& analysis, TPoolShared& pool, int32_t radius)
      : analysis_(analysis), pool_(pool), radius_(radius) {}
  void Execute() override {
    RunQueueLoop(pool_.FrameQueue, pool_, TProgressReport::StoreItem, false, [this] { return KeepRunning(); },
                 [this](int32_t f) {
                   AnalyseFrame(analysis_, f,
                                TAnalyseRequest{.ForceMeasure = f == 0, .TrackSurface = true, .SearchRadius = radius_});
                   if (!analysis_.Frames.FrameInformation[f].TrackFound) analysis_.Surface->LostCount.fetch_add(1);
                   ReleaseFrameCrop(analysis_.Frames, f);
                 });
  }

 private:
  const TFrameAnalysis& analysis_;
  TPoolShared& pool_;
  int32_t radius_;
};

}  // namespace

int32_t RunSurfaceTracking(const TFrameAnalysis& analysis, TPoolShared& pool, int32_t threadCount, int32_t radius,
                           TStageReport& report) {
  analysis.Surface->LostCount = 0;
  const TFrames& frames = analysis.Frames;
  BuildFrameQueue(pool.FrameQueue, frames.FrameEnabled, frames.SortedFrames);
  RunPoolStage(
      pool, threadCount, 0, [&](TStaticThreadPool& p) { p.AddJob<TSurfaceAlignmentJob>(analysis, pool, radius); },
      report);
  return analysis.Surface->LostCount.load();
}

void PrepareSurfaceReference(const TFrameAnalysis& analysis) {
  analysis.Surface->Anchor.Image = TImgWord{};
  AnalyseFrame(analysis, 0, TAnalyseRequest{.ForceMeasure = true, .ComputeQuality = true, .TrackSurface = true});
  ReleaseFrameCrop(analysis.Frames, 0);
}
