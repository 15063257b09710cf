// SPDX-License-Identifier: GPL-3.0-or-later
// Star detection and tracking for deep-sky recordings: the stars of every frame, their pairing with
// those of a reference frame, and the rotation and shift of the field measured from the pairs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "input/ImageBuffers.h"
#include "threading/FasterThread.h"
#include "threading/StageReport.h"

struct TStar {
  float X = 0;           // column, full-resolution frame pixels
  float Y = 0;           // row
  float Flux = 0;        // sum of the excesses over the background in the last centroid window
  float Background = 0;  // per pixel
};

// Count -1: the frame has not been detected since the last InitFields.
struct TStars {
  int32_t Count = -1;
  int32_t Capacity = 0;
  std::vector<TStar> Items;
};

struct TStarField {
  TStars Stars;
};

struct TStarMatch {
  TStar Reference;
  TStar Current;
  float Distance = 0;  // reference star to the current star moved back by the prediction
  float DeltaX = 0;    // Current.X - Reference.X
  float DeltaY = 0;
  float FluxRatio = 0;  // Current.Flux / Reference.Flux; 0 when Reference.Flux <= 0
};

struct TStarMatches {
  int32_t Count = 0;
  int32_t Capacity = 0;
  std::vector<TStarMatch> Items;
};

// Appending grows Capacity by 100 when Count passes it; removing entry i moves the last entry into
// its place, and an index outside 0 … Count - 1 removes nothing. A Count of -1 appends as 0.
void AppendStar(TStars& stars, const TStar& star);
void RemoveStar(TStars& stars, int32_t index);
void AppendMatch(TStarMatches& matches, const TStarMatch& match);
void RemoveMatch(TStarMatches& matches, int32_t index);

// One centroid refinement: pixels above the background counted, their excess summed and weighted.
struct TStarCentroid {
  int32_t N = 0;  // pixels above the background in the last pass that ran
  float S = 0;    // their summed excess
  float X = 0;    // Sx / S and Sy / S; only when S > 0
  float Y = 0;
};

// The centroid of the excess over background in the window of radius `radius` around (x0, y0)
// (clipped to the frame), refined `passes` more times in windows one smaller, each centred on the
// rounded centroid before. A pass that finds nothing above the background ends the refinement with
// N = 0 and S = 0.
TStarCentroid RefineStar(const TImgWord& frame, int32_t x0, int32_t y0, int32_t background, int32_t radius,
                         int32_t passes);

class TStarTracking {
 public:
  // Create: a tracker with InitFields(count) done.
  explicit TStarTracking(int32_t count);

  // FieldCount = count; Fields grows when shorter (it never shrinks); the first count fields become
  // undetected (Count -1, Capacity 0).
  void InitFields(int32_t count);

  // Detects the stars of a 16-bit gray frame into field `index` and returns their number. A frame
  // below 42 pixels on a side has none; an index outside the fields detects nothing and gives 0.
  int32_t DetectStars(const TImgWord& frame, int32_t index);

  // Pairs every star of the reference field with the nearest star of the current field moved by
  // (offsetX, offsetY). Empties matches first; an index outside the fields pairs nothing.
  void MatchStars(int32_t referenceIndex, int32_t currentIndex, TStarMatches& matches, float offsetX,
                  float offsetY) const;

  int32_t FieldCount = 0;
  std::vector<TStarField> Fields;
};

// Removes matches whose distance lies beyond median + k × 1.4826 × MAD (up to `passes` passes, until
// a pass total removed under a tenth), then those whose flux ratio lies beyond median ± 1.4826 × MAD.
void RejectOutliers(TStarMatches& matches, int32_t passes, float k);

// The field's rotation in radians: the median turn of the lines from every match to the last one.
// 0 with fewer than 2 matches.
float MeasureRotation(const TStarMatches& matches);

struct TStarShift {
  float X = 0;
  float Y = 0;
  std::optional<float> MeanDistance;  // none with fewer than 2 matches
};
// The median DeltaX and DeltaY and the mean distance of all matches but the last.
TStarShift MeasureShift(const TStarMatches& matches);
// The shift a frame is moved by after turning it by rotation (radians, as MeasureRotation gives it)
// about (centreX, centreY), so that each current star lands on its reference star: the median over
// the matches MeasureShift takes, of current − centre − R(rotation)(reference − centre). The median
// displacement of MeasureShift is that shift only for a field turning about the centre.
TStarShift DerotationShift(const TStarMatches& matches, float rotation, float centreX, float centreY);

// Reads one frame as 16-bit gray (false: it could not be read; it is then left without stars).
using TStarFrameReader = std::function<bool(int32_t frame, TImgWord& image)>;

// The number of detection jobs: fixed, whatever the thread count.
inline constexpr int kStarDetectionJobs = 4;

// Detects the stars of every enabled frame on the pool's 4 jobs, each reading its frame through
// readFrame with RecordingLock held and detecting outside it. Progress counts frames done;
// Finished, or Cancelled once the report stops running (jobs end after their current frame).
// The tracker's fields must cover every frame.
TStageOutcome DetectAllStars(TStarTracking& tracker, const std::vector<bool>& frameEnabled, TPoolShared& pool,
                             const TStarFrameReader& readFrame, TStageReport& report);
