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

// Half sizes of the anchor's full-resolution detail at most: enough texture for a fraction of a
// pixel, small enough to cost less than the binned search.
constexpr int32_t kDetailHalf = 96;
// Whole-pixel steps the refinement may walk from the binned result (a binned pixel and a half).
constexpr int32_t kRefineReach = 6;

// Mean squared difference of the anchor's detail and the frame moved by (sx, sy) pixels, the frame
// scaled to the detail's brightness; kNoCost when the moved detail leaves the frame.
double DetailCost(const TSurfaceAnchor& anchor, const TImgWord& frame, int32_t sx, int32_t sy) {
  const TImgWord& d = anchor.Detail;
  const int32_t left = anchor.DetailLeft + sx, top = anchor.DetailTop + sy;
  if (left < 0 || top < 0 || left + d.Width > frame.Width || top + d.Height > frame.Height) return kNoCost;
  uint64_t frameSum = 0, detailSum = 0;
  for (int32_t y = 0; y < d.Height; ++y) {
    const uint16_t* f = frame.Pixels[top + y] + left;
    const uint16_t* r = d.Pixels[y];
    for (int32_t x = 0; x < d.Width; ++x) {
      frameSum += f[x];
      detailSum += r[x];
    }
  }
  if (frameSum == 0) return kNoCost;
  const float g = static_cast<float>(static_cast<double>(detailSum) / static_cast<double>(frameSum));
  double sum = 0;
  for (int32_t y = 0; y < d.Height; ++y) {
    const uint16_t* f = frame.Pixels[top + y] + left;
    const uint16_t* r = d.Pixels[y];
    float row = 0;
    for (int32_t x = 0; x < d.Width; ++x) {
      const float e = g * static_cast<float>(f[x]) - static_cast<float>(r[x]);
      row += e * e;
    }
    sum += row;
  }
  return sum / (static_cast<double>(d.Width) * d.Height);
}

// Vertex of the quadratic surface fitted (least squares) to 3 × 3 costs c[j + 1][i + 1] at offsets
// i, j ∈ {−1, 0, 1}; false unless it is a minimum within a pixel of the middle.
bool QuadraticMinimum(const double (&c)[3][3], double& ox, double& oy) {
  double ax = 0, ay = 0, cxx = 0, cyy = 0, cxy = 0;
  for (int32_t j = -1; j <= 1; ++j) {
    for (int32_t i = -1; i <= 1; ++i) {
      const double v = c[j + 1][i + 1];
      ax += i * v / 6.0;
      ay += j * v / 6.0;
      cxx += (i * i - 2.0 / 3.0) * v / 2.0;
      cyy += (j * j - 2.0 / 3.0) * v / 2.0;
      cxy += i * j * v / 4.0;
    }
  }
  const double det = 4 * cxx * cyy - cxy * cxy;
  if (!(cxx > 0 && cyy > 0 && det > 0)) return false;
  ox = (-2 * cyy * ax + cxy * ay) / det;
  oy = (-2 * cxx * ay + cxy * ax) / det;
  return std::abs(ox) <= 1 && std::abs(oy) <= 1;
}

}  // namespace

void MakeAnchorDetail(TSurfaceAnchor& anchor, const TImgWord& frame, int32_t a) {
  anchor.Detail = TImgWord{};
  const TRect w = AnchorWindow(anchor);
  // The binned window in frame pixels, narrowed around its middle and kept on the frame.
  const int32_t cx = (w.Left + w.Right + 1) * a / 2, cy = (w.Top + w.Bottom + 1) * a / 2;
  const int32_t hx = std::min((w.Right - w.Left + 1) * a / 2, kDetailHalf);
  const int32_t hy = std::min((w.Bottom - w.Top + 1) * a / 2, kDetailHalf);
  const int32_t left = std::max(cx - hx, 0), top = std::max(cy - hy, 0);
  const int32_t right = std::min(cx + hx, frame.Width), bottom = std::min(cy + hy, frame.Height);
  if (right - left < 8 || bottom - top < 8) return;
  SetImgWordSize(anchor.Detail, right - left, bottom - top, false);
  for (int32_t y = top; y < bottom; ++y) {
    std::copy(frame.Pixels[y] + left, frame.Pixels[y] + right, anchor.Detail.Pixels[y - top]);
  }
  anchor.DetailLeft = left;
  anchor.DetailTop = top;
}

bool RefineAnchorShift(const TSurfaceAnchor& anchor, const TImgWord& frame, double& shiftX, double& shiftY) {
  if (anchor.Detail.Width == 0 || frame.Width == 0) return false;
  const int32_t x0 = static_cast<int32_t>(std::lround(shiftX)), y0 = static_cast<int32_t>(std::lround(shiftY));
  // Costs already taken, by offset from the start (the walk reaches kRefineReach + 1).
  constexpr int32_t kSide = 2 * (kRefineReach + 1) + 1;
  double costs[kSide][kSide];
  bool known[kSide][kSide] = {};
  auto cost = [&](int32_t i, int32_t j) {
    double& c = costs[j + kRefineReach + 1][i + kRefineReach + 1];
    bool& k = known[j + kRefineReach + 1][i + kRefineReach + 1];
    if (!k) {
      c = DetailCost(anchor, frame, x0 + i, y0 + j);
      k = true;
    }
    return c;
  };
  // Walk downhill over whole pixels until the middle of the 3 × 3 neighbourhood is its minimum.
  int32_t i0 = 0, j0 = 0;
  double around[3][3];
  for (;;) {
    for (int32_t j = -1; j <= 1; ++j) {
      for (int32_t i = -1; i <= 1; ++i) around[j + 1][i + 1] = cost(i0 + i, j0 + j);
    }
    int32_t bi = 0, bj = 0;
    for (int32_t j = -1; j <= 1; ++j) {
      for (int32_t i = -1; i <= 1; ++i) {
        if (around[j + 1][i + 1] < around[bj + 1][bi + 1]) bi = i, bj = j;
      }
    }
    if (around[1][1] >= kNoCost) return false;
    if (bi == 0 && bj == 0) break;
    i0 += bi;
    j0 += bj;
    if (std::abs(i0) > kRefineReach || std::abs(j0) > kRefineReach) return false;
  }
  for (const auto& row : around) {
    for (const double c : row) {
      if (c >= kNoCost) return false;
    }
  }
  double ox = 0, oy = 0;
  if (!QuadraticMinimum(around, ox, oy)) return false;
  shiftX = x0 + i0 + ox;
  shiftY = y0 + j0 + oy;
  return true;
}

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

TTrackResult TrackFrame(const TSurfaceAnchor& anchor, const TImgWord& binned, const TImgWord& frame,
                        double predictedX, double predictedY, int32_t a, int32_t radius) {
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
  if (result.Found) RefineAnchorShift(anchor, frame, result.ShiftX, result.ShiftY);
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

bool TrackSurfaceFrame(TSurfaceTracking& t, TFrames& frames, int32_t f, const TImgWord& binned,
                       const TImgWord& frame, bool blackFrame, int32_t radius) {
  TFrameInformation& r = frames.FrameInformation[f];
  if (f == 0) {
    // Other jobs read frame 0's shift as the predictor's under the lock. The reference prepared
    // before the stage made the anchor; remaking it (and moving the predictor back) while other
    // jobs search would change both under their feet.
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    if (t.Anchor.Image.Width == 0) {
      CopyImgWord(binned, t.Anchor.Image);
      MakeAnchorDetail(t.Anchor, frame, 4);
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
  if (!blackFrame && t.Anchor.Image.Width > 0) found = TrackFrame(t.Anchor, binned, frame, predictedX, predictedY, 4, radius);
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
                   const TFrameInformation& r = analysis_.Frames.FrameInformation[f];
                   // A frame that cannot be read is left out by name, not counted as lost tracking.
                   if (!r.TrackFound && !r.Unreadable) analysis_.Surface->LostCount.fetch_add(1);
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
