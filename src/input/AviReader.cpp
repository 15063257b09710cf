// SPDX-License-Identifier: GPL-3.0-or-later
// The own AVI reader's frame access, and the choice between it and the FFmpeg fallback.
#include "input/AviReader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/CorvaneError.h"
#include "input/AviCodecs.h"
#include "input/FfmpegReader.h"

namespace {

// Zeroed bytes after a frame's data: packed 4:2:2 rows of odd width reach two bytes past their row.
constexpr std::size_t kSlack = 16;

// A JPEG cannot code more than this many pixels per byte of data, even with one-bit codes: a
// frame that claims more is refused before any picture memory is taken for it.
constexpr int64_t kMaxJpegPixelsPerByte = 512;

struct TMjpegTarget {
  TImgWord* Gray;
  TImgWordRGB* Rgb;
  int32_t Width;
};

void StoreMjpegRow(void* context, int32_t y, const uint8_t* rgb) {
  const auto* t = static_cast<const TMjpegTarget*>(context);
  if (t->Gray) {
    GrayRowFromRgb8(rgb, t->Width, t->Gray->Pixels[y]);
  } else {
    ColourRowFromRgb8(rgb, t->Width, t->Rgb->R.Pixels[y], t->Rgb->G.Pixels[y], t->Rgb->B.Pixels[y]);
  }
}

}  // namespace

bool TAviReader::Open(const std::string& fileName, bool quiet) {
  file_.Open(fileName);
  return ParseAvi(file_, quiet, layout_);
}

const uint8_t* TAviReader::ReadFrameBytes(int32_t frame, std::size_t& bytes) {
  if (frame < 0 || frame >= FrameCount()) return nullptr;
  const int64_t position = layout_.Offsets[frame];
  uint8_t header[8];
  if (file_.ReadAt(position, header, sizeof header) != sizeof header) return nullptr;
  const int64_t chunkSize = ReadU32LE(header + 4);
  const int64_t w = layout_.Width, h = layout_.Height;
  const bool mjpeg = layout_.Codec == kAviMjpeg;
  // Frames of three bytes per pixel or more in a Y800 file are read whatever their chunk says.
  const bool grayAnySize = layout_.Codec == kAviGray8 && layout_.FrameSize >= 3 * w * h;
  if (!mjpeg && !grayAnySize && chunkSize != layout_.FrameSize) {
    if (layout_.Codec == kAviI420 || layout_.Codec == kAviYv12) {
      throw TCorvaneError("Invalid frame size for I420/YV12 format");
    }
    return nullptr;
  }
  const int64_t toRead = mjpeg ? chunkSize : layout_.FrameSize;
  // A chunk that reaches past the end of the file (a truncated recording) is not read at all,
  // so no buffer is ever sized from a size the file does not back.
  const int64_t backed = grayAnySize ? DecodedFrameBytes(layout_) : toRead;
  if (position + 8 + backed > file_.Size()) return nullptr;
  if (mjpeg && (toRead < 6 || w * h > kMaxJpegPixelsPerByte * toRead)) {
    throw TCorvaneError("Failed to decode MJPG frame");
  }
  const std::size_t front = mjpeg ? kHuffmanSegmentSize : 0;  // room to insert the Huffman tables
  const std::size_t frameBytes = static_cast<std::size_t>((h + 4) * (w + 4) * BufferBytesPerPixel(layout_));
  std::vector<uint8_t>& buffer = shared_.ReadBuffer;
  if (grayAnySize) {
    EnsureReadBuffer(buffer,
                     std::max(frameBytes, static_cast<std::size_t>(DecodedFrameBytes(layout_)) + kSlack));
    bytes = file_.ReadAt(position + 8, buffer.data(), buffer.size());
    std::memset(buffer.data() + bytes, 0, buffer.size() - bytes);  // bytes past the end of the file read as 0
    return buffer.data();
  }
  EnsureReadBuffer(buffer, std::max(frameBytes, front + static_cast<std::size_t>(toRead) + kSlack));
  bytes = file_.ReadAt(position + 8, buffer.data() + front, static_cast<std::size_t>(toRead));
  if (bytes != static_cast<std::size_t>(toRead)) return nullptr;
  std::memset(buffer.data() + front + bytes, 0, kSlack);
  return buffer.data();
}

bool TAviReader::DecodeMjpeg(int32_t frame, TImgWord* gray, TImgWordRGB* rgb) {
  std::size_t bytes = 0;
  if (!ReadFrameBytes(frame, bytes)) return false;
  const uint8_t* jpeg = shared_.ReadBuffer.data() + kHuffmanSegmentSize;
  if (JpegLacksQuantisationTables(jpeg, bytes)) {
    throw TUndecodableError(
        "Failed to decode MJPG frame: it holds no quantisation tables, without which its pixels are guesswork");
  }
  const std::size_t length = PrepareMjpegFrame(shared_.ReadBuffer.data(), bytes);
  int32_t width = 0, height = 0;
  if (length == 0 || !jpeg_.ReadHeader(shared_.ReadBuffer.data(), length, width, height) ||
      width != layout_.Width || height != layout_.Height) {
    throw TCorvaneError("Failed to decode MJPG frame");
  }
  if (gray) SetImgWordSize(*gray, width, height, false);
  if (rgb) SetImgWordRGBSize(*rgb, width, height);
  TMjpegTarget target{gray, rgb, width};
  if (!jpeg_.Decode(StoreMjpegRow, &target)) {
    throw TCorvaneError("Failed to decode MJPG frame: its data are damaged or end before the picture does");
  }
  return true;
}

bool TAviReader::ReadGray(int32_t frame, TImgWord& img) {
  if (layout_.Codec == kAviMjpeg) return DecodeMjpeg(frame, &img, nullptr);
  std::size_t bytes = 0;
  const uint8_t* data = ReadFrameBytes(frame, bytes);
  if (!data) return false;
  DecodeAviGray(layout_, data, img);
  return true;
}

bool TAviReader::ReadRGB(int32_t frame, TImgWordRGB& img) {
  if (layout_.Codec == kAviMjpeg) return DecodeMjpeg(frame, nullptr, &img);
  if (layout_.Planes != 3) return false;
  std::size_t bytes = 0;
  const uint8_t* data = ReadFrameBytes(frame, bytes);
  if (!data) return false;
  return DecodeAviRGB(layout_, data, shared_.Yuv, img);
}

std::unique_ptr<TMovieReader> OpenAviFile(const std::string& fileName, TReaderShared& shared,
                                          bool allowFallback, bool quiet) {
  std::exception_ptr parseError;
  try {
    auto reader = std::make_unique<TAviReader>(shared);
    if (reader->Open(fileName, quiet)) return reader;
  } catch (const TUndecodableError&) {
    throw;  // the libraries would read the same damage as a picture
  } catch (const std::exception&) {
    parseError = std::current_exception();
  }
  if (allowFallback && FileSizeOf(fileName) > 0) {
    try {
      if (auto fallback = OpenWithFfmpeg(fileName)) return fallback;
    } catch (const TMissingLibraryError& librariesMissing) {
      if (!parseError) throw;
      // Both reasons matter: what the own parser refused, and why the fallback could not try.
      try {
        std::rethrow_exception(parseError);
      } catch (const std::exception& refused) {
        throw TMissingLibraryError(std::string(refused.what()) + ". " + librariesMissing.what());
      }
    }
  }
  if (parseError) std::rethrow_exception(parseError);
  return nullptr;
}
