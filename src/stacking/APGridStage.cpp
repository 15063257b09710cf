// SPDX-License-Identifier: GPL-3.0-or-later
// The point grid as a stage of the driver.
#include "stacking/APGridStage.h"

#include <cmath>
#include <mutex>

#include "base/RecordingLock.h"
#include "viewer/DisplayImage.h"

namespace {

// Frame coordinate of the view's first column (or row): the centre rounded half up, plus the offset.
int32_t ViewOrigin(double centre, int32_t offset, int32_t size) {
  return static_cast<int32_t>(std::floor(centre + 0.5)) + offset - size / 2;
}

}  // namespace

int PlaceAPGridOnBestFrame(const TGridWork& work, int32_t colourMode, const TAPContext& area,
                           const TGridSettings& grid, const std::function<void()>& poll) {
  const TFrames& frames = work.Frames;
  if (frames.FrameCount <= 0) return 0;
  // After an analysis the frame view shows the frames in quality order, the best first.
  const int32_t frame = frames.SortedFrames.empty() ? 0 : frames.SortedFrames[0];
  return PlaceAPGridOnFrame(work, frame, 8, colourMode, area, grid, poll);  // 8: the view's default brightness
}

int PlaceAPGridOnFrame(const TGridWork& work, int32_t frame, int32_t displayShift, int32_t colourMode,
                       const TAPContext& area, const TGridSettings& grid, const std::function<void()>& poll) {
  const auto pollNow = [&poll] {
    if (poll) poll();
  };
  TFrames& frames = work.Frames;
  if (frame < 0 || frame >= frames.FrameCount || frame >= static_cast<int32_t>(frames.FrameInformation.size()))
    return 0;
  TDisplaySettings display;
  display.OutputWidth = frames.OutputWidth;
  display.OutputHeight = frames.OutputHeight;
  display.DisplayShift = displayShift;
  display.ColourMode = colourMode;
  TDisplayImage image;
  const TFrameInformation& r = frames.FrameInformation[frame];
  TImgWordRGB rgb;
  const TImgWordRGB* colour = nullptr;
  const TImgWord* crop = nullptr;
  if (colourMode == kColorRGB) {
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    if (work.Recording.GetFrameRGB(frame, rgb, true)) colour = &rgb;
  } else {
    if (!EnsureFrameCrop(frames, work.Crops, frame, {.ComputeQuality = true})) return 0;
    crop = &r.Img;
  }
  pollNow();
  // The centre is read after the crop is made: making it may measure the frame again.
  display.OriginX = ViewOrigin(r.CentreX, frames.CropOffsetX, frames.OutputWidth);
  display.OriginY = ViewOrigin(r.CentreY, frames.CropOffsetY, frames.OutputHeight);
  RenderWorkImage(crop, colour, display, image);
  if (crop) ReleaseFrameCrop(frames, frame);
  pollNow();
  return PlaceAPGrid(work.Points, area, image, grid, poll);
}
