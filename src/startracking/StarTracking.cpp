// SPDX-License-Identifier: GPL-3.0-or-later
// Star detection on 2 × 2 sums with centroid refinement at full resolution, pairing, outlier
// rejection and the rotation and shift measured from the pairs.
#include "startracking/StarTracking.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/RecordingLock.h"
#include "calibration/RowColumnNoise.h"

namespace {

// Finds the stars of gray frames, pairs them between two fields and reduces the pairs to a
// rotation and a shift. DetectAllStars queues the enabled frames, and its jobs let DetectStars
// fill each frame's own field, so InitFields must have sized the fields before. MatchStars then
// builds a match list, which RejectOutliers can thin before the measuring functions take medians
// over it. Those functions treat the last match in the list apart from the others, so the order
// that removals leave behind affects their results.
constexpr int32_t kListGrowth = 100;

// Items is sized to Capacity, so loops must stop at Count: with both at 100, the next append gives
// Count 101 and Capacity 200. Whoever sets Capacity to 0 must clear Items too. The item must not
// be an entry of the same list, because the resize can move the entries.
template <typename TList, typename TItem>
void AppendTo(TList& list, const TItem& item) {
  list.Count = std::max(list.Count, 0) + 1;
  if (list.Count > list.Capacity) {
    list.Capacity += kListGrowth;
    list.Items.resize(static_cast<std::size_t>(list.Capacity));
  }
  list.Items[static_cast<std::size_t>(list.Count - 1)] = item;
}

// Filling the gap with the last entry avoids shifting the rest but changes the order. Items keeps
// its size; only Count drops.
template <typename TList>
void RemoveFrom(TList& list, int32_t index) {
  if (index < 0 || index >= list.Count) return;
  list.Items[static_cast<std::size_t>(index)] = list.Items[static_cast<std::size_t>(list.Count - 1)];
  --list.Count;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundToInt(float value) { return static_cast<int32_t>(std::nearbyint(value)); }

// The ring of binned offsets (row, column) around a candidate whose values give the local sky.
constexpr int kRingSize = 28;
// The offsets lie about 4.5 to 5.1 binned pixels out, which keeps the core of a small star out of
// its own sky estimate.
constexpr int kRing[kRingSize][2] = {
    {-1, 5},  {0, 5},   {1, 5},   {-1, -5}, {0, -5}, {1, -5}, {-3, 4},  {-2, 4},  {2, 4},  {3, 4},
    {-3, -4}, {-2, -4}, {2, -4},  {3, -4},  {5, -1}, {5, 0},  {5, 1},   {-5, -1}, {-5, 0}, {-5, 1},
    {4, -3},  {4, -2},  {4, 2},   {4, 3},   {-4, -3}, {-4, -2}, {-4, 2}, {-4, 3}};

// Binned rows and columns this close to the border are never candidates (the ring reaches 5, the
// peak window 4 and its marking 4 more).
constexpr int32_t kScanMargin = 10;
constexpr int32_t kPeakHalf = 4;  // the 9 × 9 peak window
// The scan skips a cell with either mark, so one mark may overwrite the other without effect.
constexpr uint8_t kMarkedNeighbour = 1;
constexpr uint8_t kMarkedTaken = 2;

// An odd last row or column is dropped. Four 16-bit pixels sum to at most 262140, hence the 32-bit
// cells.
void Bin2x2(const TImgWord& frame, TImgInteger& binned) {
  SetImgIntegerSize(binned, frame.Width / 2, frame.Height / 2, false);
  for (int32_t r = 0; r < binned.Height; ++r) {
    const uint16_t* top = frame.Pixels[2 * r];
    const uint16_t* bottom = frame.Pixels[2 * r + 1];
    int32_t* out = binned.Pixels[r];
    for (int32_t c = 0; c < binned.Width; ++c) {
      out[c] = static_cast<int32_t>(top[2 * c]) + top[2 * c + 1] + bottom[2 * c] + bottom[2 * c + 1];
    }
  }
}

// A star is refined in windows of radius 6, 5, 4 and 3 and kept when the last holds more than 4
// pixels above its background.
constexpr int32_t kRefineRadius = 6;
constexpr int32_t kRefinePasses = 3;
constexpr int32_t kLeastStarPixels = 4;

// The (n div 2)-th smallest of the values (the upper middle one for even n).
float MedianOf(std::vector<float>& values) {
  // The values must not be empty; the callers return before that. Of 1, 2, 5 and 9 this picks 5.
  const auto n = static_cast<int32_t>(values.size());
  return SelectSingle(values.data(), n / 2, 0, n - 1);
}

// One rejection stage: passes of median ± MAD limits over one value of the matches.
template <typename TValue, typename TOutside>
void RejectStage(TStarMatches& matches, int32_t passes, TValue value, TOutside outside) {
  int32_t removed = 0;
  std::vector<float> values;
  for (int32_t pass = 0; pass < passes; ++pass) {
    const int32_t n = matches.Count;
    if (n <= 0) return;
    values.resize(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = value(matches.Items[static_cast<std::size_t>(i)]);
    const float median = MedianOf(values);
    // The second median is taken over the distances from the first, which gives the median
    // absolute deviation (MAD).
    for (int32_t i = 0; i < n; ++i) {
      values[static_cast<std::size_t>(i)] = std::abs(value(matches.Items[static_cast<std::size_t>(i)]) - median);
    }
    const float deviation = MedianOf(values);
    int32_t i = 0;
    while (i < matches.Count) {
      // Both limits were fixed before the first removal of the pass, so the order of the matches
      // does not change which ones go.
      if (outside(value(matches.Items[static_cast<std::size_t>(i)]), median, deviation)) {
        RemoveMatch(matches, i);  // the match moved into place i is examined next
        ++removed;
      } else {
        ++i;
      }
    }
    // removed adds up over the passes, while n is the count this pass began with. Removing 3 of 40
    // in the first pass ends the stage, as 3 < 4. Once the total has reached a tenth, the
    // remaining passes all run, since n can only shrink.
    if (removed < 0.1 * n) return;
  }
}

// Scales a MAD to the standard deviation of normally distributed values: a MAD of 2 stands for
// about 2.97.
constexpr double kMadToSigma = 1.4826;

}  // namespace

void AppendStar(TStars& stars, const TStar& star) { AppendTo(stars, star); }
void RemoveStar(TStars& stars, int32_t index) { RemoveFrom(stars, index); }
void AppendMatch(TStarMatches& matches, const TStarMatch& match) { AppendTo(matches, match); }
void RemoveMatch(TStarMatches& matches, int32_t index) { RemoveFrom(matches, index); }

TStarCentroid RefineStar(const TImgWord& frame, int32_t x0, int32_t y0, int32_t background, int32_t radius,
                         int32_t passes) {
  TStarCentroid result;
  // A centre far outside the frame leaves left > right or top > bottom; the loops then count
  // nothing and the result is empty.
  const int32_t left = std::max(0, x0 - radius), right = std::min(frame.Width - 1, x0 + radius);
  const int32_t top = std::max(0, y0 - radius), bottom = std::min(frame.Height - 1, y0 + radius);
  float sx = 0, sy = 0;
  for (int32_t i = top; i <= bottom; ++i) {
    const uint16_t* row = frame.Pixels[i];
    for (int32_t j = left; j <= right; ++j) {
      const int32_t w = static_cast<int32_t>(row[j]) - background;
      if (w <= 0) continue;
      ++result.N;
      result.S += static_cast<float>(w);
      sx += static_cast<float>(w) * static_cast<float>(j);
      sy += static_cast<float>(w) * static_cast<float>(i);
    }
  }
  if (result.N == 0 || !(result.S > 0)) return TStarCentroid{};
  // Excesses of 30 in column 10 and 10 in column 11 give X = (300 + 110) / 40 = 10.25.
  result.X = sx / result.S;
  result.Y = sy / result.S;
  // The innermost call's result is returned as it is, so N, S and the centroid all describe the
  // smallest window. More passes than the radius would end in an empty window and lose the star.
  if (passes > 0) return RefineStar(frame, RoundToInt(result.X), RoundToInt(result.Y), background, radius - 1, passes - 1);
  return result;
}

TStarTracking::TStarTracking(int32_t count) { InitFields(count); }

// The resize can move the fields, so this must not run while detection jobs hold references into
// them. Fields beyond count keep their old stars, which is why index checks use FieldCount and not
// the vector's size.
void TStarTracking::InitFields(int32_t count) {
  FieldCount = std::max(count, 0);
  if (Fields.size() < static_cast<std::size_t>(FieldCount)) Fields.resize(static_cast<std::size_t>(FieldCount));
  for (int32_t i = 0; i < FieldCount; ++i) {
    TStars& stars = Fields[static_cast<std::size_t>(i)].Stars;
    stars.Count = -1;
    stars.Capacity = 0;
    stars.Items.clear();
  }
}

// Works in two steps: a scan of the binned frame collects candidates with rough places, then each
// is refined on the full-resolution frame and dropped if too little of it stands above the sky.
int32_t TStarTracking::DetectStars(const TImgWord& frame, int32_t index) {
  if (index < 0 || index >= FieldCount) return 0;
  TStars& stars = Fields[static_cast<std::size_t>(index)].Stars;
  stars.Count = 0;
  stars.Capacity = 0;
  stars.Items.clear();
  // Both belong to this call alone: detection jobs run side by side.
  TImgInteger binned;
  Bin2x2(frame, binned);
  const int32_t W = binned.Width, H = binned.Height;
  if (W > 2 * kScanMargin && H > 2 * kScanMargin) {
    std::vector<uint8_t> markers(static_cast<std::size_t>(W) * H, 0);
    const auto marker = [&](int32_t r, int32_t c) -> uint8_t& { return markers[static_cast<std::size_t>(r) * W + c]; };
    for (int32_t r = kScanMargin; r <= H - kScanMargin - 1; ++r) {
      for (int32_t c = kScanMargin; c <= W - kScanMargin - 1; ++c) {
        if (marker(r, c) != 0) continue;
        int32_t ring[kRingSize];
        int64_t sum = 0;
        for (int k = 0; k < kRingSize; ++k) {
          ring[k] = binned.Pixels[r + kRing[k][0]][c + kRing[k][1]];
          sum += ring[k];
        }
        const auto mean = static_cast<float>(static_cast<double>(sum) / kRingSize);
        const int32_t roundedMean = RoundToInt(mean);
        float squares = 0;
        for (const int32_t v : ring) {
          const auto d = static_cast<float>(v - roundedMean);
          squares += d * d;
        }
        // The sum is not divided by the ring's 28 values, so spread is about 5.3 times their
        // standard deviation: a deviation of 10 puts the threshold some 53 above the mean.
        const float spread = std::sqrt(squares);
        const int64_t threshold = static_cast<int64_t>(std::nearbyint(mean + 1.0f * spread));
        int32_t bright = 0;
        if (binned.Pixels[r][c] > threshold) {
          bright = 1;
          for (int32_t dr = -1; dr <= 1; ++dr) {
            for (int32_t dc = -1; dc <= 1; ++dc) {
              if ((dr != 0 || dc != 0) && binned.Pixels[r + dr][c + dc] > threshold) ++bright;
            }
          }
        }
        // One bright cell alone does not make a star; at least one of its eight neighbours must
        // pass the threshold too.
        if (bright < 2) {
          // The neighbours of a rejected cell are not tested themselves. Over plain sky this
          // leaves every second column of every second row, about a quarter of the cells.
          for (int32_t dr = -1; dr <= 1; ++dr) {
            for (int32_t dc = -1; dc <= 1; ++dc) {
              if (dr != 0 || dc != 0) marker(r + dr, c + dc) = kMarkedNeighbour;
            }
          }
          continue;
        }
        marker(r, c) = kMarkedTaken;
        int32_t peakRow = r, peakColumn = c;
        int32_t peak = binned.Pixels[r][c];
        for (int32_t pr = r - kPeakHalf; pr <= r + kPeakHalf; ++pr) {
          for (int32_t pc = c - kPeakHalf; pc <= c + kPeakHalf; ++pc) {
            // Of equally bright cells the first one met stays the peak, beginning with the
            // candidate itself.
            if (binned.Pixels[pr][pc] > peak) {
              peak = binned.Pixels[pr][pc];
              peakRow = pr;
              peakColumn = pc;
            }
          }
        }
        // Marking around the peak, not around the candidate, keeps the rest of this star from
        // starting new candidates as the scan goes on.
        for (int32_t pr = peakRow - kPeakHalf; pr <= peakRow + kPeakHalf; ++pr) {
          for (int32_t pc = peakColumn - kPeakHalf; pc <= peakColumn + kPeakHalf; ++pc) marker(pr, pc) = kMarkedTaken;
        }
        // Doubling the binned place gives the upper left pixel of its 2 × 2 block. The mean is of
        // sums of four pixels, so a mean of 4000 is a background of 1000 per pixel. Flux stays 0
        // until the refinement below.
        AppendStar(stars, TStar{.X = 2.0f * static_cast<float>(peakColumn),
                                .Y = 2.0f * static_cast<float>(peakRow),
                                .Flux = 0,
                                .Background = mean / 4});
      }
    }
  }
  int32_t i = 0;
  while (i < stars.Count) {
    TStar& star = stars.Items[static_cast<std::size_t>(i)];
    const TStarCentroid centroid = RefineStar(frame, RoundToInt(star.X), RoundToInt(star.Y),
                                              RoundToInt(star.Background), kRefineRadius, kRefinePasses);
    if (centroid.N > kLeastStarPixels && centroid.S > 0) {
      star.X = centroid.X;
      star.Y = centroid.Y;
      star.Flux = centroid.S;
      ++i;
    } else {
      RemoveStar(stars, i);  // the last star moves into place i and is refined next
    }
  }
  return stars.Count;
}

void TStarTracking::MatchStars(int32_t referenceIndex, int32_t currentIndex, TStarMatches& matches, float offsetX,
                               float offsetY) const {
  matches.Count = 0;
  matches.Capacity = 0;
  matches.Items.clear();
  if (referenceIndex < 0 || referenceIndex >= FieldCount || currentIndex < 0 || currentIndex >= FieldCount) return;
  const TStars& a = Fields[static_cast<std::size_t>(referenceIndex)].Stars;
  const TStars& b = Fields[static_cast<std::size_t>(currentIndex)].Stars;
  for (int32_t i = 0; i < a.Count; ++i) {
    const TStar& s = a.Items[static_cast<std::size_t>(i)];
    float best = 3.4e38f;
    int32_t nearest = -1;
    for (int32_t j = 0; j < b.Count; ++j) {
      const TStar& t = b.Items[static_cast<std::size_t>(j)];
      // The offset serves only the search. With a reference star at X 100, a current star at 112
      // and an offset of -10, dx is 2 but the stored DeltaX is 12. Several reference stars may
      // choose the same current star.
      const float dx = t.X + offsetX - s.X, dy = t.Y + offsetY - s.Y;
      const float distance = std::sqrt(dx * dx + dy * dy);
      if (distance < best) {  // of equal distances the first in the list stays
        best = distance;
        nearest = j;
      }
    }
    if (nearest < 0) continue;
    const TStar& t = b.Items[static_cast<std::size_t>(nearest)];
    AppendMatch(matches, TStarMatch{.Reference = s,
                                    .Current = t,
                                    .Distance = best,
                                    .DeltaX = t.X - s.X,
                                    .DeltaY = t.Y - s.Y,
                                    .FluxRatio = s.Flux > 0 ? t.Flux / s.Flux : 0.0f});
  }
}

// Distances are cut on the high side only, since a small one is a good pairing; flux ratios are
// cut on both sides, among the survivors and without k. With median 2, MAD 0.5 and k = 2,
// distances above about 3.48 go. With a MAD of 0, a ratio other than the median is removed.
void RejectOutliers(TStarMatches& matches, int32_t passes, float k) {
  if (matches.Count <= 0) return;
  RejectStage(
      matches, passes, [](const TStarMatch& m) { return m.Distance; },
      [k](float v, float median, float deviation) { return v > median + k * kMadToSigma * deviation; });
  RejectStage(
      matches, passes, [](const TStarMatch& m) { return m.FluxRatio; },
      [](float v, float median, float deviation) {
        return v < median - kMadToSigma * deviation || v > median + kMadToSigma * deviation;
      });
}

float MeasureRotation(const TStarMatches& matches) {
  const int32_t n = matches.Count;
  if (n < 2) return 0;
  // The last match is the common end of all the lines, so it has no turn of its own and influences
  // all the others.
  const TStarMatch& last = matches.Items[static_cast<std::size_t>(n - 1)];
  std::vector<float> turns(static_cast<std::size_t>(n - 1));
  for (int32_t i = 0; i < n - 1; ++i) {
    const TStarMatch& m = matches.Items[static_cast<std::size_t>(i)];
    const float current = std::atan2(last.Current.Y - m.Current.Y, last.Current.X - m.Current.X);
    const float reference = std::atan2(last.Reference.Y - m.Reference.Y, last.Reference.X - m.Reference.X);
    // A line at 0.10 in the reference and 0.13 in the current frame has turned by 0.03; positive
    // is from X towards Y, the sense DerotationShift expects.
    turns[static_cast<std::size_t>(i)] = current - reference;  // not wrapped into -pi … pi
  }
  return MedianOf(turns);
}

TStarShift MeasureShift(const TStarMatches& matches) {
  const int32_t m = matches.Count - 1;
  // The last match is left out, as in MeasureRotation. A single match therefore gives a zero shift
  // whose empty MeanDistance tells it from a measured zero.
  if (m <= 0) return {};
  std::vector<float> dx(static_cast<std::size_t>(m)), dy(static_cast<std::size_t>(m));
  float distances = 0;
  for (int32_t i = 0; i < m; ++i) {
    const TStarMatch& match = matches.Items[static_cast<std::size_t>(i)];
    dx[static_cast<std::size_t>(i)] = match.DeltaX;
    dy[static_cast<std::size_t>(i)] = match.DeltaY;
    distances += match.Distance;
  }
  // Each axis has its own median, so X and Y may come from different matches.
  return TStarShift{.X = MedianOf(dx), .Y = MedianOf(dy), .MeanDistance = distances / static_cast<float>(m)};
}

TStarShift DerotationShift(const TStarMatches& matches, float rotation, float centreX, float centreY) {
  const int32_t m = matches.Count - 1;
  if (m <= 0) return {};
  const double c = std::cos(rotation), s = std::sin(rotation);
  std::vector<float> dx(static_cast<std::size_t>(m)), dy(static_cast<std::size_t>(m));
  for (int32_t i = 0; i < m; ++i) {
    const TStarMatch& match = matches.Items[static_cast<std::size_t>(i)];
    const double rx = match.Reference.X - centreX, ry = match.Reference.Y - centreY;
    // For a quarter turn, a reference star 10 columns right of the centre belongs 10 rows below
    // it. If the current star lies at (3, 12) from the centre, the shift is (3, 2).
    dx[static_cast<std::size_t>(i)] = static_cast<float>(match.Current.X - centreX - (rx * c - ry * s));
    dy[static_cast<std::size_t>(i)] = static_cast<float>(match.Current.Y - centreY - (rx * s + ry * c));
  }
  return TStarShift{.X = MedianOf(dx), .Y = MedianOf(dy), .MeanDistance = std::nullopt};
}

namespace {

// A detection job: the next frame of the queue read under RecordingLock, its stars detected
// outside it into the frame's own field.
class TDetectStarsJob final : public TThreadJob {
 public:
  TDetectStarsJob(TStarTracking& tracker, TPoolShared& pool, const TStarFrameReader& readFrame)
      : tracker_(tracker), pool_(pool), readFrame_(readFrame) {}

  void Execute() override {
    TImgWord image;
    int32_t frame = -1;
    do {
      bool read = false;
      {
        // One lock covers both taking the frame number and reading the frame, so the jobs read one
        // at a time; the detection after it runs in parallel.
        std::lock_guard<std::recursive_mutex> guard(RecordingLock);
        frame = NextQueuedFrame(pool_.FrameQueue);
        if (frame >= 0) read = readFrame_(frame, image);
      }
      if (frame < 0) return;
      // A frame that could not be read keeps no stars rather than those of another frame.
      if (read) {
        tracker_.DetectStars(image, frame);
      } else if (frame < tracker_.FieldCount) {
        TStars& stars = tracker_.Fields[static_cast<std::size_t>(frame)].Stars;
        // 0 marks the frame as done without stars, where -1 would mean not yet detected.
        stars.Count = 0;
      }
      // Unreadable frames count as well, so that the progress can reach the length of the queue.
      ++pool_.ProgressCounter;
    } while (KeepRunning());
  }

 private:
  TStarTracking& tracker_;
  TPoolShared& pool_;
  const TStarFrameReader& readFrame_;
};

}  // namespace

TStageOutcome DetectAllStars(TStarTracking& tracker, const std::vector<bool>& frameEnabled, TPoolShared& pool,
                             const TStarFrameReader& readFrame, TStageReport& report) {
  // The queue must be filled before the jobs start, as an empty one ends them at once; its Count
  // is also the progress range.
  BuildFrameQueue(pool.FrameQueue, frameEnabled, {}, TFrameSelection{});
  report.ProgressRange(pool.FrameQueue.Count, TProgressUnit::Frames);
  return RunPoolStage(
      pool, kStarDetectionJobs, 0,
      [&](TStaticThreadPool& p) { p.AddJob<TDetectStarsJob>(tracker, pool, readFrame); }, report,
      TPollOptions{.ShowOnlyWhenGrown = true});
}
