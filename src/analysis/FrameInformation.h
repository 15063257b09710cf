// SPDX-License-Identifier: GPL-3.0-or-later
// One analysis record per frame, the per-recording analysis state, and the operations
// that create, bracket and release the frames' stabilised crops.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/QualityEstimation.h"
#include "analysis/ShiftEstimation.h"
#include "input/ImageBuffers.h"

struct TDOGSquareFrame {
  int32_t Cols = 0;
  int32_t Rows = 0;
  TDoubleSingleArray Pixels;
  double Mean = 0;
};

// Values of Quality that are not a measurement.
inline constexpr double kQualityNotAnalysed = -1;
inline constexpr double kQualityDuplicate = -2;
inline constexpr double kQualityDisabled = -4;
inline constexpr double kQualityDiscarded = -5;

// A kept crop of an 8-bit frame, a byte a pixel while no stage uses it: its pixels inside the frame
// are (v << 8) + 1 and those outside 0, so v and the rectangle the frame covers hold all of it.
struct TPackedCrop {
  TDoubleArray<uint8_t> Samples;  // v of the pixels inside the rectangle
  int32_t Width = 0, Height = 0;  // of the crop
  int32_t Left = 0, Top = 0;      // the rectangle in the crop, Samples' size
  bool Empty() const { return Width == 0; }
};

// What a frame's gradient rating was made of. The same frame, cut at the same place with the same
// settings in the same run, rates the same: a stage that cuts the crop again and asks for its
// quality takes the rating made before instead of estimating it again.
struct TRatingKey {
  uint32_t Run = 0;                                         // TFrames::RatingRun when it was made
  int32_t CentreX = 0, CentreY = 0, Width = 0, Height = 0;  // the crop; Width 0: no rating
  TGradientSettings Gradient;
  bool Normalised = false;  // the crop's brightness normalisation, with PeakLevel
  double PeakLevel = 0;
  bool Filtered = false;  // the pre-filters acted on the frame
  bool operator==(const TRatingKey&) const = default;
};

struct TFrameInformation {
  TImgWord Img;  // stabilised crop: frame pixel + 1, 0 outside the frame; the last entry holds the reference
  TPackedCrop Packed;  // Img kept between uses when it packs; Img is then empty
  TContrastImg Contrast;
  TImgWord Binned;
  TSquareFrame Square;
  TDOGSquareFrame DOGSquare;
  int32_t CropInUse = 0;  // 1 between EnsureFrameCrop and ReleaseFrameCrop
  double ArtefactRatio = 0;
  double ArtefactScore = 0;
  bool VerticalBlurDone = false;
  bool HorizontalBlurDone = false;
  double Quality = 0;
  // The last gradient rating and the quality it gave, before any later stage changed Quality.
  TRatingKey Rating;
  double RatedQuality = 0;
  bool CentreMeasured = false;
  // What the measurement found: frame pixels above the threshold (0: no disc), those the object
  // covers and the edges it lines (kEdgeLeft …); and whether CentreX, CentreY are that centre of
  // gravity (planet mode).
  int64_t DiscArea = 0;
  int64_t ObjectArea = 0;
  uint32_t EdgesTouched = 0;
  bool CentreOfGravity = false;
  int32_t EdgeTopLeft = 0, EdgeTop = 0, EdgeTopRight = 0, EdgeLeft = 0, EdgeRight = 0, EdgeBottomLeft = 0,
          EdgeBottom = 0, EdgeBottomRight = 0;
  double MeanBright = 0;
  double MaxLevel = 0;
  double PeakLevel = 0;
  bool BlackFrame = false;
  bool Duplicate = false;
  double BackgroundLevel = 0;
  std::vector<uint16_t> ProfileRow, ProfileColumn, ProfileDiagonal, ProfileAntiDiagonal;
  double GlobalShiftX = 0;
  double CentreX = 0;
  double GlobalShiftY = 0;
  double CentreY = 0;
  bool TrackFound = false;
  double SurfaceShiftX = 0, SurfaceShiftY = 0;
  double StarAngle = 0;
  float StarShiftX = 0, StarShiftY = 0;
  int32_t ImgRows = 0, ImgCols = 0;
  // The crop key: the output size and offset Img was made with, all 0 when nothing is buffered.
  int32_t CropWidth = 0, CropHeight = 0, CropOffX = 0, CropOffY = 0;
  // The last read of the frame failed: the driver leaves it out and names it with the reason.
  // Written by the one job that reads the frame, read once the stage is over.
  bool Unreadable = false;
  std::string UnreadableReason;
};

// How EnsureFrameCrop asks the per-frame analysis to (re)build one crop.
struct TCropRequest {
  bool EvenCentre = false;      // round the centre to even values
  bool ComputeQuality = false;  // rate the crop too
  bool Force = false;           // rebuild, without pre-filters (a filtered crop is never kept)
};

// What makes a frame's crop when EnsureFrameCrop finds none that fits: the per-frame analysis
// in crop mode (read, calibrate, stabilise, crop, rate). Every stage that uses crops is given one.
class TCropBuilder {
 public:
  virtual ~TCropBuilder() = default;
  // False when the crop could not be made.
  virtual bool BuildCrop(int32_t frame, const TCropRequest& request) const = 0;
};

// How a stage ends its use of a crop.
struct TCropRelease {
  bool Force = false;             // drop it whatever the buffering
  bool AlsoAnalysisData = false;  // drop the statistics and profiles too
};

// The memory policy's modes (the INI's "buffering").
inline constexpr int32_t kBufferingNone = 0;           // every crop is made again when needed
inline constexpr int32_t kBuffering = 1;               // crops stay in memory while memory allows
inline constexpr int32_t kBufferingVeryLowMemory = 2;  // not even the analysis data stay

// The analysis state of the current recording.
struct TFrames {
  std::vector<TFrameInformation> FrameInformation;  // FrameCount + 1 entries, the last for the reference
  int32_t FrameCount = 0;
  std::vector<bool> FrameEnabled;
  int32_t EnabledFrameCount = 0;
  std::vector<int32_t> SortedFrames;    // frame indices, best first
  double LowestPositiveQuality = 0;     // quality of the last frame of SortedFrames above 0
  double KeepFraction = 0.99;           // share of frames the discarding keeps
  std::vector<int32_t> AnalysedFrames;  // one entry per frame, filled by the analysis
  TSquareFrame ReferenceSquare;

  // The crop settings the buffered crops are checked against.
  int32_t OutputWidth = 400;
  int32_t OutputHeight = 400;
  int32_t CropOffsetX = 0;
  int32_t CropOffsetY = 0;
  // Counts the runs: a rating is taken again only in the run that made it, as the frames'
  // preparation may change between runs.
  uint32_t RatingRun = 0;

  // The memory policy: 0 no buffering, 1 buffering, 2 very low memory.
  int32_t BufferingMode = kBuffering;
  // Whether the analysis keeps the crops it cuts. A recording that reads cheaply keeps none there:
  // most frames are never used again, and memory touched for the first time costs more than
  // reading a frame again. The later stages cut and keep the crops they use.
  bool AnalysisKeepsCrops = true;
  // Whether the stages after the analysis keep the crops they cut, as far as the buffering mode
  // and the memory allow. Not for such a recording whose file sits in the page cache: cutting a
  // crop again there costs what unpacking a kept one does, while the kept crops take memory that
  // is touched for the first time, dearer than the cutting (and a quarter of a run's peak).
  bool LaterStagesKeepCrops = true;
  std::atomic<bool> LowMemory{false};
  bool BuffersReleased = false;  // ReleaseFrameBuffers already ran in this run
  // What the buffered crops took when a step let all of them go before its stage ended, for the
  // run's memory figures.
  uint64_t CropBytesLetGo = 0;
};

// What the frames' buffered crops take now.
uint64_t BufferedCropBytes(const TFrames& frames);

// Fresh: FrameCount + 1 zeroed records, Quality -1 and no crop for every frame, Quality 0
// for the reference entry. Not fresh (an analyse-only run on a kept analysis): Quality -1 only.
void InitFrameRecords(TFrames& frames, bool fresh);

// Releases every record's pixel and analysis arrays and forgets the measured centres.
void FreeFrameWorkArrays(TFrames& frames);

// Releases a record's pixel data: the crop, and with analysisData the statistics and profiles.
void ReleaseCropPixels(TFrameInformation& record);
void ReleaseAnalysisData(TFrameInformation& record);
// Releases the crop and forgets what it was cut for, so the next use builds it again.
void DropCrop(TFrameInformation& record);

// Makes Img of the frame valid for the current crop settings and marks it in use, building it
// through builder when the buffered one does not fit (or request.Force). False for a frame
// outside the recording, or when the crop cannot be built.
bool EnsureFrameCrop(TFrames& frames, const TCropBuilder& builder, int32_t frame, const TCropRequest& request = {});

// Ends a use of the frame's crop; drops it unless buffering keeps it (mode 1 with
// enough memory, no force).
void ReleaseFrameCrop(TFrames& frames, int32_t frame, const TCropRelease& release = {});
// Whether ReleaseFrameCrop would drop the crop rather than keep it.
bool ReleaseDropsCrop(const TFrames& frames, const TCropRelease& release);

// Which buffered crops ReleaseFrameBuffers drops.
struct TBufferRelease {
  bool Force = false;             // now, not only once when memory ran low
  int32_t KeepFrame = -1;         // a frame whose crop stays
  bool AlsoAnalysisData = false;  // every frame's statistics and profiles too
};

// Drops the buffered crops of every frame but KeepFrame that no stage holds. Without
// Force only when memory ran low and it has not run yet in this run.
void ReleaseFrameBuffers(TFrames& frames, const TBufferRelease& release = {});
