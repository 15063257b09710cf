// SPDX-License-Identifier: GPL-3.0-or-later
// Sharpness maps and recombination.
#include "stacking/Recombination.h"

#include <algorithm>
#include <cmath>

#include "platform/VectorClones.h"
#include "stacking/PostProcessing.h"

// Merges the stacks of the alignment points into one picture. BuildSharpnessMaps first derives
// Mono for colour stacks and, with several points, scores each stack's local detail. Recombine
// then picks one point per output pixel, by nearest box centre or by highest score, marks it in
// that point's mask, optionally smooths the masks and adds up the stacks weighted by them.
// Choosing by sharpness therefore needs the maps built beforehand. The output cells hold a sum and
// a weight, and their quotient is the pixel value.
void DeriveMonoFromColour(TImageStack& stack) {
  if (!stack.IsColour) return;
  const std::size_t n = stack.Mono.Size();
  TAccumCell* mono = stack.Mono.Data();
  const TAccumCell* r = stack.R.Data();
  const TAccumCell* g = stack.G.Data();
  for (std::size_t i = 0; i < n; ++i) {
    // Sum and weight both take red once and green twice, so the quotient remains a weighted mean:
    // red 100 and green 200, each of weight 1, give 500 / 3. Blue has no part in it.
    mono[i].Sum = r[i].Sum + 2 * g[i].Sum;
    mono[i].Weight = r[i].Weight + 2 * g[i].Weight;
  }
}

namespace {

// out[i] += in[i] × weight: one term of every output's sum, added in the outputs' own order.
CORVANE_VECTOR_CLONES void AddScaledRow(float* out, const float* in, float weight, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] += in[i] * weight;
}

// The same for a normalised sum, which also adds up the weights it used.
CORVANE_VECTOR_CLONES void AddWeightedRow(float* sums, float* weights, const float* in, float weight,
                                          int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    sums[i] += weight * in[i];
    weights[i] += weight;
  }
}

}  // namespace

bool BuildSharpnessMap(TAlignmentPoint& point, int32_t F, const std::vector<float>& k) {
  const int32_t w = point.Stack.Width, h = point.Stack.Height;
  if (w == 0 || h == 0) return false;
  TPlane16 picture{w, h, std::vector<uint16_t>(static_cast<std::size_t>(w) * h)};
  const TAccumCell* cells = point.Stack.Mono.Data();
  for (std::size_t i = 0; i < picture.Values.size(); ++i) {
    picture.Values[i] =
        cells[i].Weight > 0 ? static_cast<uint16_t>(std::clamp(std::nearbyint(cells[i].Sum / cells[i].Weight), 0.0f, 65535.0f)) : 0;
  }
  if (F > 1) {
    TPlane16 reduced;
    ResizeBicubic(picture, w / F, h / F, reduced);
    picture = std::move(reduced);
  }
  const int32_t wr = picture.Width, hr = picture.Height;
  TPlane16 filtered;
  Convolve5x5(picture, SharpnessKernel(), filtered);
  std::vector<float> raw(picture.Values.size()), across(picture.Values.size(), 0.0f);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<float>(std::abs(static_cast<int32_t>(filtered.Values[i]) - picture.Values[i]));
  }
  // Smoothing without normalisation; the two outermost rows and columns never contribute. Each
  // output adds its terms from the first column (row) to the last, as the sum over j is written;
  // the loops run over the outputs innermost, so that they vectorise, in that order all the same.
  const int32_t n = static_cast<int32_t>(k.size()) - 1;
  for (int32_t r = 0; r < hr; ++r) {
    const float* in = &raw[static_cast<std::size_t>(r) * wr];
    float* out = &across[static_cast<std::size_t>(r) * wr];
    for (int32_t d = -n; d <= n; ++d) {
      // The columns c whose term j = c + d lies in 2 … wr − 3.
      const int32_t first = std::max(0, 2 - d), last = std::min(wr - 1, wr - 3 - d);
      if (first <= last) AddScaledRow(out + first, in + first + d, k[std::abs(d)], last - first + 1);
    }
  }
  if (point.SharpnessMap.Map.RowCount() < hr || point.SharpnessMap.Map.ColCount() < wr) {
    SetSharpnessMapSize(point.SharpnessMap, w, h);
  }
  for (int32_t r = 0; r < hr; ++r) {
    float* out = point.SharpnessMap.Map[r];
    std::fill(out, out + wr, 0.0f);
    for (int32_t j = std::max(r - n, 2); j <= std::min(r + n, hr - 3); ++j) {
      AddScaledRow(out, &across[static_cast<std::size_t>(j) * wr], k[std::abs(r - j)], wr);
    }
  }
  return true;
}

namespace {

// Handles one queued slot at a time and changes only that slot's point. Apart from the scale
// factor it holds references, so the points, kernel, pool and report must outlive the job.
class TBuildSharpnessMapMultiJob final : public TThreadJob {
 public:
  TBuildSharpnessMapMultiJob(TAPList& points, int32_t scaleFactor, const std::vector<float>& kernel, TPoolShared& pool,
                             TStageReport& report)
      : points_(points), scaleFactor_(scaleFactor), kernel_(kernel), pool_(pool), report_(report) {}
  void Execute() override {
    RunQueueLoop(pool_.APQueue, pool_, TProgressReport::CountUp, false, [this] { return KeepRunning(); },
                 [this](int32_t slot) {
                   TAlignmentPoint& p = points_.APs[slot];
                   // This has to precede the map, which reads Mono, and it also runs for a single
                   // point because Recombine tests the Mono weights.
                   if (p.Stack.IsColour) DeriveMonoFromColour(p.Stack);
                   // A single point has no rival in Recombine, so its map is skipped.
                   if (points_.APCount > 1 && !BuildSharpnessMap(p, scaleFactor_, kernel_)) {
                     report_.Log("Oops, Sharpness map can not be made for AP: " + std::to_string(slot) +
                                     " width: " + std::to_string(p.Stack.Width) +
                                     " height: " + std::to_string(p.Stack.Height),
                                 false);
                   }
                 });
  }

 private:
  TAPList& points_;
  int32_t scaleFactor_;
  const std::vector<float>& kernel_;
  TPoolShared& pool_;
  TStageReport& report_;
};

}  // namespace

void BuildSharpnessMaps(TAPList& points, int32_t scaleFactor, const std::vector<float>& kernel, TPoolShared& pool,
                        int32_t threadCount, TStageReport& report) {
  BuildAPQueue(pool.APQueue, points.APCount);
  report.ProgressRange(std::max(1, points.APCount), TProgressUnit::Points);
  RunPoolStage(
      pool, threadCount, 0,
      [&](TStaticThreadPool& p) { p.AddJob<TBuildSharpnessMapMultiJob>(points, scaleFactor, kernel, pool, report); },
      report, TPollOptions{.ShowOnlyWhenGrown = true});
}

namespace {

// All four edges are inclusive: a box from 0 to 15 covers 16 pixels.
bool Contains(const TRect& b, int32_t x, int32_t y) { return x >= b.Left && x <= b.Right && y >= b.Top && y <= b.Bottom; }

// The choice among the candidate slots (in slot order) for output pixel (row, column).
template <typename Slots>
int32_t Choose(const TAPList& list, int32_t F, bool nearest, int32_t row, int32_t column, const Slots& slots) {
  const int32_t fx = column / F, fy = row / F;
  int32_t winner = 0;
  if (nearest) {
    double best = 999999;
    for (int32_t slot : slots) {
      const TRect& b = list.APs[slot].StackBox;
      if (!Contains(b, fx, fy)) continue;
      const double dx = (b.Left + b.Right) / 2.0 - fx, dy = (b.Top + b.Bottom) / 2.0 - fy;
      const double d = std::sqrt(dx * dx + dy * dy);
      // The strict comparison leaves a tie with the lower slot, since slots come in ascending
      // order.
      if (d < best) {
        best = d;
        winner = slot;
      }
    }
    return winner;
  }
  // Starting below zero lets a point with score 0 still win.
  float best = -1;
  for (int32_t slot : slots) {
    const TAlignmentPoint& p = list.APs[slot];
    if (p.SharpnessMap.Width == 0 || p.SharpnessMap.Height == 0 || !Contains(p.StackBox, fx, fy)) continue;
    // Position inside the point's stack in scaled pixels. With F = 2, Top = 10 and row = 25, fy is
    // 12, sr is 5 and the map row is 2.
    const int32_t sr = row - p.StackBox.Top * F, sc = column - p.StackBox.Left * F;
    const float s = p.SharpnessMap.Map[sr / F][sc / F];
    // The point must hold data at this very pixel, so a sharper point with an empty cell loses to
    // a duller one that has data. If no point qualifies, the result stays 0, which is no slot as
    // slots start at 1.
    if (s > best && sr < p.Stack.Height && sc < p.Stack.Width && p.Stack.Mono[sr][sc].Weight > 0) {
      best = s;
      winner = slot;
    }
  }
  return winner;
}

// Lets Choose walk slots 1 … count without building an index; a count of 0 gives an empty range.
struct TAllSlots {
  int32_t count;
  struct TIterator {
    int32_t slot;
    int32_t operator*() const { return slot; }
    TIterator& operator++() {
      ++slot;
      return *this;
    }
    bool operator!=(const TIterator& other) const { return slot != other.slot; }
  };
  TIterator begin() const { return {1}; }
  TIterator end() const { return {count + 1}; }
};

// Which stack boxes touch each tile of the crop, in slot order, so the per-pixel choice looks at
// a handful of candidates instead of every point.
class TStackBoxIndex {
 public:
  static constexpr int32_t kTile = 16;
  TStackBoxIndex(const TAPList& list, int32_t width, int32_t height)
      : cols_((width + kTile - 1) / kTile), rows_((height + kTile - 1) / kTile),
        tiles_(static_cast<std::size_t>(std::max(cols_, 0)) * std::max(rows_, 0)) {
    for (int32_t slot = 1; slot <= list.APCount; ++slot) {
      const TRect& b = list.APs[slot].StackBox;
      // Right and Bottom are inclusive, so a box from 10 to 40 enters tiles 0, 1 and 2. A listed
      // box need not contain every pixel of its tile, which is why Choose still tests each one.
      // Adding slots in ascending order keeps the tie rule the same as with TAllSlots.
      for (int32_t ty = std::max(b.Top, 0) / kTile; ty <= std::min(b.Bottom / kTile, rows_ - 1); ++ty) {
        for (int32_t tx = std::max(b.Left, 0) / kTile; tx <= std::min(b.Right / kTile, cols_ - 1); ++tx) {
          tiles_[static_cast<std::size_t>(ty) * cols_ + tx].push_back(slot);
        }
      }
    }
  }
  // Takes unscaled crop coordinates, which must lie inside the crop, as there is no bounds check.
  const std::vector<int32_t>& At(int32_t x, int32_t y) const {
    return tiles_[static_cast<std::size_t>(y / kTile) * cols_ + x / kTile];
  }

 private:
  int32_t cols_, rows_;
  std::vector<std::vector<int32_t>> tiles_;
};

// Normalised smoothing of a mask along rows, then columns, with the half-Gaussian weights. As in
// the sharpness maps, every output adds its terms and their weights from the first to the last,
// with the loops over the outputs innermost.
void SmoothMask(TMask& mask, const std::vector<float>& k) {
  const int32_t h = mask.RowCount(), w = mask.ColCount();
  const int32_t n = static_cast<int32_t>(k.size()) - 1;
  std::vector<float> temp(static_cast<std::size_t>(w) * h), sums(static_cast<std::size_t>(w)),
      weights(static_cast<std::size_t>(w));
  const auto finish = [&](float* out) {
    for (int32_t c = 0; c < w; ++c) out[c] = weights[c] != 0 ? sums[c] / weights[c] : sums[c];
  };
  for (int32_t r = 0; r < h; ++r) {
    const float* in = mask[r];
    std::fill(sums.begin(), sums.end(), 0.0f);
    std::fill(weights.begin(), weights.end(), 0.0f);
    for (int32_t d = -n; d <= n; ++d) {
      // The columns c whose term j = c + d lies in 0 … w − 1.
      const int32_t first = std::max(0, -d), last = std::min(w - 1, w - 1 - d);
      if (first <= last) {
        AddWeightedRow(sums.data() + first, weights.data() + first, in + first + d, k[std::abs(d)],
                       last - first + 1);
      }
    }
    finish(&temp[static_cast<std::size_t>(r) * w]);
  }
  for (int32_t r = 0; r < h; ++r) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    std::fill(weights.begin(), weights.end(), 0.0f);
    for (int32_t j = std::max(0, r - n); j <= std::min(r + n, h - 1); ++j) {
      AddWeightedRow(sums.data(), weights.data(), &temp[static_cast<std::size_t>(j) * w], k[std::abs(r - j)],
                     w);
    }
    finish(mask[r]);
  }
}

inline float CellValue(const TAccumCell& cell) { return cell.Weight > 0 ? cell.Sum / cell.Weight : 0.0f; }

}  // namespace

// Gives the point Recombine would mark for this output pixel, by the same rule but over all slots.
// Row and column are in scaled output pixels; 0 means no point.
int32_t SupplyingPoint(const TAPList& list, int32_t F, bool nearest, int32_t row, int32_t column) {
  return Choose(list, F, nearest, row, column, TAllSlots{list.APCount});
}

namespace {

// part(1) … part(count) on the workers, the progress shown going on from done parts, which the
// call raises by count.
void InParts(const TPartWorkers& workers, int32_t count, int32_t& done,
             const std::function<void(int32_t)>& part) {
  RunParts(workers, count, part, done);
  done += count;
}

// Output rows a part of the choice and the blend takes.
constexpr int32_t kRowsPerPart = 32;

}  // namespace

void Recombine(TAPList& list, const TRecombineSettings& s, TImageStack& output, const TPartWorkers& workers) {
  const int32_t F = s.ScaleFactor;
  const int32_t W = s.OutputWidth * F, H = s.OutputHeight * F;
  AllocateStack(output, W, H, s.CropOffsetX, s.CropOffsetY, s.ColourMode);
  const int32_t rowParts = (H + kRowsPerPart - 1) / kRowsPerPart;
  // One progress bar over the masks, the choice, the smoothing and the blend.
  int32_t done = 0;
  if (workers.Report != nullptr) {
    workers.Report->ProgressRange(list.APCount > 1 ? 2 * (list.APCount + rowParts) : rowParts,
                                  TProgressUnit::Parts);
    workers.Report->Progress(0);
  }
  if (list.APCount > 1) {
    InParts(workers, list.APCount, done, [&](int32_t slot) {
      TAlignmentPoint& p = list.APs[slot];
      if (p.StackAllocated) p.Mask.Reshape(p.Stack.Height, p.Stack.Width);
      p.Mask.Fill(0.0f);
    });
    const TStackBoxIndex index(list, s.OutputWidth, s.OutputHeight);
    // Each output pixel marks one cell of its supplier's mask, so parts of rows mark different cells.
    InParts(workers, rowParts, done, [&](int32_t part) {
      for (int32_t r = (part - 1) * kRowsPerPart; r < std::min(H, part * kRowsPerPart); ++r) {
        for (int32_t c = 0; c < W; ++c) {
          const int32_t slot = Choose(list, F, s.Nearest, r, c, index.At(c / F, r / F));
          if (slot <= 0) continue;
          TAlignmentPoint& p = list.APs[slot];
          const int32_t mr = r - p.StackBox.Top * F, mc = c - p.StackBox.Left * F;
          if (mr >= 0 && mr < p.Mask.RowCount() && mc >= 0 && mc < p.Mask.ColCount()) p.Mask[mr][mc] = 1.0f;
        }
      }
    });
    if (s.MaskSigma > 0) {
      const std::vector<float> k = HalfGaussian(0.01, s.MaskSigma);
      InParts(workers, list.APCount, done, [&](int32_t slot) { SmoothMask(list.APs[slot].Mask, k); });
    } else {
      done += list.APCount;
    }
  } else if (list.APCount == 1 && list.APs[1].StackAllocated) {
    TMask& mask = list.APs[1].Mask;
    mask.Reshape(H, W);
    mask.Fill(1.0f);
  }
  // A part of output rows takes every point in slot order, so each output pixel adds its terms in
  // the same order however the rows are shared out.
  InParts(workers, rowParts, done, [&](int32_t part) {
    const int32_t top = (part - 1) * kRowsPerPart, bottom = std::min(H, part * kRowsPerPart);
    for (int32_t slot = 1; slot <= list.APCount; ++slot) {
      TAlignmentPoint& p = list.APs[slot];
      if (!p.StackAllocated) continue;
      const TImageStack& st = p.Stack;
      const int32_t rows = std::min<int32_t>(st.Height, p.Mask.RowCount());
      const int32_t cols = std::min<int32_t>(st.Width, p.Mask.ColCount());
      const int32_t first = std::max(0, top - p.StackBox.Top * F);
      const int32_t last = std::min(rows, bottom - p.StackBox.Top * F);
      for (int32_t r = first; r < last; ++r) {
        const int32_t y = p.StackBox.Top * F + r;
        if (y < 0 || y >= H) continue;
        for (int32_t c = 0; c < cols; ++c) {
          const float m = p.Mask[r][c];
          if (!(m > 0)) continue;
          const int32_t x = p.StackBox.Left * F + c;
          if (x < 0 || x >= W) continue;
          // Where the point has no data it adds 0 with its full weight.
          const bool data = Contains(p.StackBox, x / F, y / F) && st.Mono[r][c].Weight > 0;
          TAccumCell& o = output.Mono[y][x];
          o.Sum += (data ? CellValue(st.Mono[r][c]) : 0.0f) * m;
          o.Weight += m;
          if (output.IsColour) {
            const bool colourData = data && st.IsColour;
            output.R[y][x].Sum += (colourData ? CellValue(st.R[r][c]) : 0.0f) * m;
            output.R[y][x].Weight += m;
            output.G[y][x].Sum += (colourData ? CellValue(st.G[r][c]) : 0.0f) * m;
            output.G[y][x].Weight += m;
            output.B[y][x].Sum += (colourData ? CellValue(st.B[r][c]) : 0.0f) * m;
            output.B[y][x].Weight += m;
          }
        }
      }
    }
  });
}
