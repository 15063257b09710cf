// SPDX-License-Identifier: GPL-3.0-or-later
// Sizing, copying and saving of the picture records.
#include "input/ImageBuffers.h"

#include <algorithm>

#include "base/Messages.h"
#include "input/ImageFileWriters.h"

// Keeps the sizes a picture record states in step with the pixel block behind them, and turns
// finished records into image files. The sizing functions go through Reshape, which reuses a block
// of unchanged shape, so a record can serve frame after frame without a new allocation. Widening
// and copying size their target first and then overwrite its pixels. The colour versions apply the
// single-plane step to R, G and B and keep an outer Width and Height, which saving goes by.
void ClearImgWord(TImgWord& img) {
  img.Width = img.Height = 0;
  // Exposure and Temperature keep their old values here; SetImgWordSize resets them at the next
  // sizing.
  img.Pixels.Release();
}

void ClearImgWordRGB(TImgWordRGB& img) {
  img.Width = img.Height = 0;
  ClearImgWord(img.R);
  ClearImgWord(img.G);
  ClearImgWord(img.B);
}

void ClearImgInteger(TImgInteger& img) {
  img.Width = img.Height = 0;
  img.Pixels.Release();
}

void WidenStoredRow(const TByteFrame& frame, int32_t y, uint16_t* out) {
  const uint8_t* in = frame.Row(y);
  // A product in 16 bits keeps the loop at 16 lanes a register; a shift would be done in 32.
  const uint16_t scale = static_cast<uint16_t>(1u << frame.Shift);
  // With Shift 8 the scale is 256, so a sample of 200 becomes 51200 and the largest, 255, becomes
  // 65280, which still fits 16 bits.
  for (int32_t x = 0; x < frame.Width; ++x) out[x] = static_cast<uint16_t>(in[x] * scale);
}

void WidenStoredFrame(const TByteFrame& frame, TImgWord& img) {
  SetImgWordSize(img, frame.Width, frame.Height, false);
  // Rows are asked for from 0 up, so the frame must hold its full height with FirstRow 0; a band
  // of rows has to go through WidenStoredRow.
  for (int32_t y = 0; y < frame.Height; ++y) WidenStoredRow(frame, y, img.Pixels[y]);
}

void SetImgWordSize(TImgWord& img, int32_t width, int32_t height, bool zero) {
  img.Width = width;
  img.Height = height;
  img.Exposure = kNoExposure;
  img.Temperature = kNoTemperature;
  img.Pixels.Reshape(height, width);
  // Reshape zero-fills only a block of new shape, so a reused one still shows the previous frame
  // until this fill.
  if (zero) img.Pixels.Fill(0);
}

void SetImgWordRGBSize(TImgWordRGB& img, int32_t width, int32_t height) {
  img.Width = width;
  img.Height = height;
  SetImgWordSize(img.R, width, height, false);
  SetImgWordSize(img.G, width, height, false);
  SetImgWordSize(img.B, width, height, false);
}

void SetImgIntegerSize(TImgInteger& img, int32_t width, int32_t height, bool zero) {
  img.Width = width;
  img.Height = height;
  img.Pixels.Reshape(height, width);
  if (zero) img.Pixels.Fill(0);
}

void SetImgSingleSize(TImgSingle& img, int32_t width, int32_t height) {
  img.Width = width;
  img.Height = height;
  img.Pixels.Reshape(height, width);
}

void SetImgSingleRGBSize(TImgSingleRGB& img, int32_t width, int32_t height) {
  img.Width = width;
  img.Height = height;
  SetImgSingleSize(img.R, width, height);
  SetImgSingleSize(img.G, width, height);
  SetImgSingleSize(img.B, width, height);
}

void CopyImgWord(const TImgWord& source, TImgWord& destination) {
  SetImgWordSize(destination, source.Width, source.Height, false);
  // The smaller of the two sizes bounds the copy, in case the source's Width and Height disagree
  // with its pixel block.
  std::copy_n(source.Pixels.Data(), std::min(source.Pixels.Size(), destination.Pixels.Size()),
              destination.Pixels.Data());
  // Must follow the sizing above, which has just reset both fields to their "none" values.
  destination.Exposure = source.Exposure;
  destination.Temperature = source.Temperature;
}

void CopyImgWordRGB(const TImgWordRGB& source, TImgWordRGB& destination) {
  destination.Width = source.Width;
  destination.Height = source.Height;
  CopyImgWord(source.R, destination.R);
  CopyImgWord(source.G, destination.G);
  CopyImgWord(source.B, destination.B);
}

namespace {

// True means the message has been shown and the caller must stop; one side of 0 or below is
// enough.
bool RefuseEmpty(int32_t width, int32_t height, const std::string& fileName) {
  if (width > 0 && height > 0) return false;
  ShowMessage("Image height or width too small" + std::to_string(width) + " x " + std::to_string(height) +
              fileName);
  return true;
}

}  // namespace

void SaveImgWordRGB(const TImgWordRGB& img, const std::string& fileName) {
  if (RefuseEmpty(img.Width, img.Height, fileName)) return;
  // Channels are interleaved for the file; values pass through unchanged.
  const std::size_t count = static_cast<std::size_t>(img.Width) * img.Height;
  std::vector<uint16_t> interleaved(count * 3);
  const uint16_t* r = img.R.Pixels.Data();
  const uint16_t* g = img.G.Pixels.Data();
  const uint16_t* b = img.B.Pixels.Data();
  for (std::size_t i = 0; i < count; ++i) {
    interleaved[3 * i] = r[i];
    // Pixel 1, for example, fills elements 3, 4 and 5.
    interleaved[3 * i + 1] = g[i];
    interleaved[3 * i + 2] = b[i];
  }
  WriteImage16(fileName, TImage16View{interleaved.data(), img.Width, img.Height, 3});
}

void SaveImgWord(const TImgWord& img, const std::string& fileName, bool asRgb, const TPartRunner& parts) {
  if (RefuseEmpty(img.Width, img.Height, fileName)) return;
  if (!asRgb) {
    // The view points straight at the frame's own pixels, so gray output needs no second buffer.
    WriteImage16(fileName, TImage16View{img.Pixels.Data(), img.Width, img.Height, 1}, nullptr, parts);
    return;
  }
  const std::size_t count = static_cast<std::size_t>(img.Width) * img.Height;
  std::vector<uint16_t> interleaved(count * 3);
  const uint16_t* v = img.Pixels.Data();
  for (std::size_t i = 0; i < count; ++i) {
    interleaved[3 * i] = interleaved[3 * i + 1] = interleaved[3 * i + 2] = v[i];
  }
  WriteImage16(fileName, TImage16View{interleaved.data(), img.Width, img.Height, 3}, nullptr, parts);
}
