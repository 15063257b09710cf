// SPDX-License-Identifier: GPL-3.0-or-later
// Opening AVI files (own RIFF parser, FFmpeg libraries as the fallback).
#pragma once

#include <memory>
#include <string>

#include "input/AviFormat.h"
#include "input/MjpegDecoder.h"
#include "input/MovieReader.h"
#include "platform/Files.h"

// Returns the reader serving the file, or nullptr when no AVI reader can parse it.
// allowFallback lets the FFmpeg libraries try files the own parser does not read (a codec it
// does not decode, no frame chunks it can find), but not one the parser found damaged beyond
// reading (TUndecodableError, raised as it is). A parse error (unknown codec, impossible sizes)
// raises TCorvaneError when no fallback took the file over. When the FFmpeg libraries cannot be loaded,
// TCorvaneError names what is missing (after the parse error, if there was one). quiet suppresses
// the parser's own messages.
std::unique_ptr<TMovieReader> OpenAviFile(const std::string& fileName, TReaderShared& shared,
                                          bool allowFallback, bool quiet = true);

// The own reader: frames found through the file's index (or, without a usable one, its frame
// chunks) and decoded straight from the file.
class TAviReader final : public TMovieReader {
 public:
  explicit TAviReader(TReaderShared& shared) : shared_(shared) {}

  // False when the file is not an AVI this reader parses; raises TCorvaneError for format errors.
  bool Open(const std::string& fileName, bool quiet);

  TRecordingKind Kind() const override { return TRecordingKind::OwnAvi; }
  int32_t FrameCount() const override { return static_cast<int32_t>(layout_.Offsets.size()); }
  int32_t Width() const override { return layout_.Width; }
  int32_t Height() const override { return layout_.Height; }
  int32_t PlaneCount() const override { return layout_.Planes; }
  int32_t InitialColorMode() const override { return layout_.InitialColorMode; }
  std::string CodecName() const override { return layout_.CodecName; }
  std::vector<std::string> OpenNotes() const override { return layout_.Notes; }
  bool IsYuvCodec() const override { return IsYuvAviCodec(layout_.Codec); }
  bool ReadsCheaply() const override { return layout_.Codec != kAviMjpeg; }
  double CachedShare() const override { return file_.CachedShare(); }
  bool ReadGray(int32_t frame, TImgWord& img) override;
  bool ReadRGB(int32_t frame, TImgWordRGB& img) override;

  const TAviLayout& Layout() const { return layout_; }

 private:
  // Reads frame n's bytes into the shared buffer; nullptr when the frame cannot be read.
  const uint8_t* ReadFrameBytes(int32_t frame, std::size_t& bytes);
  // Decodes an MJPEG frame into gray or colour (one of the two is null); false when its chunk
  // cannot be read, "Failed to decode MJPG frame" when its bytes are no decodable JPEG.
  bool DecodeMjpeg(int32_t frame, TImgWord* gray, TImgWordRGB* rgb);

  TReaderShared& shared_;
  TSharedFile file_;
  TAviLayout layout_;
  TJpegDecoder jpeg_;
};
