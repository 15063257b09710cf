// SPDX-License-Identifier: GPL-3.0-or-later
// Creating, bracketing and releasing the frame records' buffers under the memory policy.
#include "analysis/FrameInformation.h"

#include "base/MemoryFigures.h"
#include "platform/PictureBlocks.h"

namespace {

bool InRecording(const TFrames& frames, int32_t frame) {
  return frame >= 0 && frame < frames.FrameCount && static_cast<std::size_t>(frame) < frames.FrameInformation.size();
}

void ClearCropKey(TFrameInformation& record) {
  record.CropWidth = record.CropHeight = record.CropOffX = record.CropOffY = 0;
}

}  // namespace

void InitFrameRecords(TFrames& frames, bool fresh) {
  const std::size_t entries = static_cast<std::size_t>(frames.FrameCount > 0 ? frames.FrameCount : 0) + 1;
  // Records of another recording are never reused, whatever the caller believes.
  if (fresh || frames.FrameInformation.size() != entries) {
    std::vector<TFrameInformation>(entries).swap(frames.FrameInformation);
    for (std::size_t i = 0; i + 1 < entries; ++i) {
      TFrameInformation& record = frames.FrameInformation[i];
      record.Quality = kQualityNotAnalysed;
      record.CentreMeasured = false;
      ClearCropKey(record);
    }
    return;
  }
  for (std::size_t i = 0; i + 1 < entries; ++i) frames.FrameInformation[i].Quality = kQualityNotAnalysed;
}

void ReleaseCropPixels(TFrameInformation& record) {
  record.Img.Pixels.Release();
  record.Img.Width = record.Img.Height = 0;
}

void ReleaseAnalysisData(TFrameInformation& record) {
  record.Contrast = TContrastImg{};
  record.Binned.Pixels.Release();
  record.Binned.Width = record.Binned.Height = 0;
  record.Square = TSquareFrame{};
  record.DOGSquare = TDOGSquareFrame{};
  std::vector<uint16_t>().swap(record.ProfileRow);
  std::vector<uint16_t>().swap(record.ProfileColumn);
  std::vector<uint16_t>().swap(record.ProfileDiagonal);
  std::vector<uint16_t>().swap(record.ProfileAntiDiagonal);
}

void FreeFrameWorkArrays(TFrames& frames) {
  for (TFrameInformation& record : frames.FrameInformation) {
    ReleaseCropPixels(record);
    ReleaseAnalysisData(record);
    record.CentreMeasured = false;
    record.CropWidth = record.CropHeight = 0;
  }
  // A new recording begins: the pages of crop sizes the last one did not use go back.
  TrimIdlePictureBlocks();
}

bool EnsureFrameCrop(TFrames& frames, const TCropBuilder& builder, int32_t frame, const TCropRequest& request) {
  if (!InRecording(frames, frame)) return false;
  TFrameInformation& record = frames.FrameInformation[static_cast<std::size_t>(frame)];
  record.CropInUse = 1;
  const bool current = record.CropOffX == frames.CropOffsetX && record.CropOffY == frames.CropOffsetY &&
                       record.CropWidth == frames.OutputWidth && record.CropHeight == frames.OutputHeight &&
                       record.CropWidth > 0;
  bool result = true;
  if (request.Force || !current) result = builder.BuildCrop(frame, request);
  record.CropInUse = result ? 1 : 0;
  return result;
}

void ReleaseFrameCrop(TFrames& frames, int32_t frame, const TCropRelease& release) {
  const bool force = release.Force, alsoAnalysisData = release.AlsoAnalysisData;
  if (frames.BufferingMode == kBuffering && !frames.LowMemory && LowOnMemory(150)) frames.LowMemory = true;
  const bool drop = frames.BufferingMode == kBufferingNone || frames.BufferingMode == kBufferingVeryLowMemory || frames.LowMemory || force ||
                    alsoAnalysisData;
  const bool inside = InRecording(frames, frame);
  if (drop && inside) {
    TFrameInformation& record = frames.FrameInformation[static_cast<std::size_t>(frame)];
    ClearCropKey(record);
    ReleaseCropPixels(record);
    if (alsoAnalysisData || frames.BufferingMode == kBufferingVeryLowMemory) ReleaseAnalysisData(record);
  }
  if (frame >= 0 && static_cast<std::size_t>(frame) < frames.FrameInformation.size())
    frames.FrameInformation[static_cast<std::size_t>(frame)].CropInUse = 0;
}

void ReleaseFrameBuffers(TFrames& frames, const TBufferRelease& release) {
  const bool force = release.Force, alsoAnalysisData = release.AlsoAnalysisData;
  const int32_t keepFrame = release.KeepFrame;
  if (!force && (!frames.LowMemory || frames.BuffersReleased)) return;
  for (int32_t frame = 0; frame < frames.FrameCount && InRecording(frames, frame); ++frame) {
    if (frame == keepFrame) continue;
    TFrameInformation& record = frames.FrameInformation[static_cast<std::size_t>(frame)];
    if (record.CropWidth > 0 && record.CropInUse == 0) {
      record.CropInUse = 1;
      ClearCropKey(record);
      ReleaseCropPixels(record);
      // alsoAnalysisData asks for every frame's statistics, those with a crop included.
      if (frames.BufferingMode == kBufferingVeryLowMemory || alsoAnalysisData) ReleaseAnalysisData(record);
      record.CropInUse = 0;
    } else if (alsoAnalysisData) {
      ReleaseAnalysisData(record);
    }
  }
  frames.BuffersReleased = true;
  // The released crops wait for reuse in the block pool; short of memory, their pages go back now.
  if (frames.LowMemory) TrimPictureBlocks();
}
