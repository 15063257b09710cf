// SPDX-License-Identifier: GPL-3.0-or-later
// Creating, bracketing and releasing the frame records' buffers under the memory policy.
#include "analysis/FrameInformation.h"

#include <algorithm>

#include "base/MemoryFigures.h"
#include "platform/PictureBlocks.h"
#include "platform/VectorClones.h"

namespace {

bool InRecording(const TFrames& frames, int32_t frame) {
  return frame >= 0 && frame < frames.FrameCount && static_cast<std::size_t>(frame) < frames.FrameInformation.size();
}

void ClearCropKey(TFrameInformation& record) {
  record.CropWidth = record.CropHeight = record.CropOffX = record.CropOffY = 0;
}

void ReleasePacked(TFrameInformation& record) { record.Packed = TPackedCrop{}; }

void ReleaseImg(TFrameInformation& record) {
  record.Img.Pixels.Release();
  record.Img.Width = record.Img.Height = 0;
}

// Whether row[from, to) is all 0.
bool ZeroRun(const uint16_t* row, int32_t from, int32_t to) {
  return std::all_of(row + from, row + to, [](uint16_t v) { return v == 0; });
}

// The high bytes of row[0, n) into out, and whether every low byte was 1.
CORVANE_VECTOR_CLONES bool PackRow(const uint16_t* row, int32_t n, uint8_t* out) {
  uint32_t wrong = 0;
  for (int32_t x = 0; x < n; ++x) {
    wrong |= (row[x] & 0xFFu) ^ 1u;
    out[x] = static_cast<uint8_t>(row[x] >> 8);
  }
  return wrong == 0;
}

CORVANE_VECTOR_CLONES void UnpackRow(const uint8_t* in, int32_t n, uint16_t* row) {
  for (int32_t x = 0; x < n; ++x) row[x] = static_cast<uint16_t>((in[x] << 8) + 1);
}

// Keeps Img in Packed and releases its pixels when it has the form of an 8-bit frame's crop; a crop
// of another form (deeper samples, calibration, normalisation, the reference) stays as it is.
void PackCrop(TFrameInformation& record) {
  const TImgWord& img = record.Img;
  const int32_t width = img.Width, height = img.Height;
  if (width <= 0 || height <= 0 || img.Pixels.Size() != static_cast<std::size_t>(width) * height) return;
  // The frame's rectangle: from the first to the last row holding a pixel other than 0, across the
  // columns that row's pixels other than 0 span; every row is checked against it below.
  int32_t top = 0, bottom = height;
  while (top < height && ZeroRun(img.Pixels[top], 0, width)) ++top;
  while (bottom > top && ZeroRun(img.Pixels[bottom - 1], 0, width)) --bottom;
  int32_t left = 0, right = 0;
  if (top < bottom) {
    const uint16_t* row = img.Pixels[top];
    left = static_cast<int32_t>(std::find_if(row, row + width, [](uint16_t v) { return v != 0; }) - row);
    right = width;
    while (right > left && row[right - 1] == 0) --right;
  }
  TPackedCrop packed;
  packed.Samples.ReshapeForOverwrite(bottom - top, right - left);
  for (int32_t y = top; y < bottom; ++y) {
    const uint16_t* row = img.Pixels[y];
    if (!ZeroRun(row, 0, left) || !ZeroRun(row, right, width) || !PackRow(row + left, right - left, packed.Samples[y - top]))
      return;
  }
  packed.Width = width, packed.Height = height, packed.Left = left, packed.Top = top;
  record.Packed = std::move(packed);
  ReleaseImg(record);
}

void UnpackCrop(TFrameInformation& record) {
  const TPackedCrop& packed = record.Packed;
  TImgWord& img = record.Img;
  img.Width = packed.Width;
  img.Height = packed.Height;
  img.Pixels.ReshapeForOverwrite(packed.Height, packed.Width);
  const int32_t rows = packed.Samples.RowCount(), columns = packed.Samples.ColCount();
  for (int32_t y = 0; y < packed.Height; ++y) {
    uint16_t* row = img.Pixels[y];
    const int32_t inside = y - packed.Top;
    if (inside < 0 || inside >= rows || columns == 0) {
      std::fill(row, row + packed.Width, uint16_t{0});
      continue;
    }
    std::fill(row, row + packed.Left, uint16_t{0});
    UnpackRow(packed.Samples[inside], columns, row + packed.Left);
    std::fill(row + packed.Left + columns, row + packed.Width, uint16_t{0});
  }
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

uint64_t BufferedCropBytes(const TFrames& frames) {
  uint64_t bytes = 0;
  for (const TFrameInformation& record : frames.FrameInformation) {
    bytes += record.Img.Pixels.Size() * sizeof(uint16_t) + record.Packed.Samples.Size();
  }
  return bytes;
}

void ReleaseCropPixels(TFrameInformation& record) {
  ReleaseImg(record);
  ReleasePacked(record);
}

void DropCrop(TFrameInformation& record) {
  ClearCropKey(record);
  ReleaseCropPixels(record);
}

void ReleaseAnalysisData(TFrameInformation& record) {
  record.Contrast = TContrastImg{};
  record.Rating = TRatingKey{};  // the next rating makes the map again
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
  if (request.Force || !current) {
    ReleasePacked(record);  // the crop built now replaces it
    result = builder.BuildCrop(frame, request);
  } else if (record.Img.Pixels.Empty() && !record.Packed.Empty()) {
    UnpackCrop(record);
  }
  record.CropInUse = result ? 1 : 0;
  return result;
}

bool ReleaseDropsCrop(const TFrames& frames, const TCropRelease& release) {
  return frames.BufferingMode == kBufferingNone || frames.BufferingMode == kBufferingVeryLowMemory ||
         frames.LowMemory || !frames.LaterStagesKeepCrops || release.Force || release.AlsoAnalysisData;
}

void ReleaseFrameCrop(TFrames& frames, int32_t frame, const TCropRelease& release) {
  if (frames.BufferingMode == kBuffering && !frames.LowMemory && LowOnMemory(150)) frames.LowMemory = true;
  const bool drop = ReleaseDropsCrop(frames, release);
  const bool inside = InRecording(frames, frame);
  if (drop && inside) {
    TFrameInformation& record = frames.FrameInformation[static_cast<std::size_t>(frame)];
    DropCrop(record);
    if (release.AlsoAnalysisData || frames.BufferingMode == kBufferingVeryLowMemory) {
      ReleaseAnalysisData(record);
    }
  } else if (inside) {
    // Kept: a byte a pixel when it packs. Packed already holds the crop as it was cut, which is what
    // cutting it again would give.
    TFrameInformation& record = frames.FrameInformation[static_cast<std::size_t>(frame)];
    if (record.CropWidth > 0 && record.Packed.Empty()) {
      PackCrop(record);
    } else if (!record.Packed.Empty()) {
      ReleaseImg(record);
    }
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
