// SPDX-License-Identifier: GPL-3.0-or-later
// The SER reader: 178-byte header, capture metadata in the text fields, raw frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/MovieReader.h"
#include "platform/Files.h"

inline constexpr int kSerHeaderSize = 178;

// The header as stored (little-endian integers, NUL-padded texts cut at the first NUL).
struct TSerHeader {
  std::string FileID;
  int32_t LuID = 0;
  int32_t ColorID = 0;
  int32_t LittleEndian = 0;
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int32_t PixelDepthPerPlane = 0;
  int32_t FrameCount = 0;
  std::string Observer;
  std::string Instrument;
  std::string Telescope;
  int64_t DateTime = 0;
  int64_t DateTime_UTC = 0;
};

// A capture value that is missing or does not parse.
inline constexpr double kMetaMissing = -10000000.0;

// What capture programs write into the header's texts ("ASI=C224 temp=21.5 gain=300").
struct TSerMetadata {
  std::string CameraMaker;
  std::string CameraModel;
  double MetaTemperature = kMetaMissing;
  double MetaExposure = kMetaMissing;
  double MetaSharp = kMetaMissing;
  double MetaFps = kMetaMissing;
  double MetaGain = kMetaMissing;
  double MetaGamma = kMetaMissing;
  double MetaBlack = kMetaMissing;
};

// A SER time (100 ns ticks since 0001-01-01, as .NET counts them) as "YYYY-MM-DDThh:mm:ss";
// empty for a time before 1970 or after 9999 (0, the "not recorded" of many capture programs).
std::string SerTimeToIso(int64_t ticks);

// Parses the header bytes; raises TCorvaneError for fewer than 178 bytes.
TSerHeader ParseSerHeader(const uint8_t* bytes, std::size_t size);
TSerMetadata ParseSerMetadata(const std::string& instrument, const std::string& observer,
                              const std::string& telescope);

class TSerReader final : public TMovieReader {
 public:
  explicit TSerReader(TReaderShared& shared) : shared_(shared) {}

  // Opens the file and reads its header; raises TCorvaneError on any problem.
  void Open(const std::string& fileName);

  TRecordingKind Kind() const override { return TRecordingKind::Ser; }
  int32_t FrameCount() const override { return frameCount_; }
  int32_t Width() const override { return header_.ImageWidth; }
  int32_t Height() const override { return header_.ImageHeight; }
  int32_t PlaneCount() const override { return planes_; }
  int32_t InitialColorMode() const override;
  std::string CodecName() const override { return {}; }
  bool ReadsCheaply() const override { return true; }
  double CachedShare() const override { return file_.CachedShare(); }
  std::vector<std::string> OpenNotes() const override;
  bool Cacheable() const override { return false; }
  // An RGB SER's gray frames are its green samples; a mono or Bayer one's colour planes are its gray.
  bool GrayIsGreenPlane() const override { return true; }
  bool ReadGray(int32_t frame, TImgWord& img) override;
  bool ReadRGB(int32_t frame, TImgWordRGB& img) override;
  // Known once a factor is set by hand or decided by the first frame read.
  std::optional<int32_t> ConcurrentGrayShift() override { return DecidedShift(); }
  // Reads into a buffer of the calling thread's own.
  bool ReadGrayConcurrently(int32_t frame, int32_t shift, TImgWord& img) const override;
  // Mono 8-bit files only.
  bool ReadGrayBytesConcurrently(int32_t frame, std::vector<uint8_t>& buffer, TByteFrame& out) const override;
  bool ReadGrayRowsConcurrently(int32_t frame, int32_t first, int32_t count, std::vector<uint8_t>& buffer,
                                TByteFrame& out) const override;

  const TSerHeader& Header() const { return header_; }
  // Whether ColorID is a layout the format defines (mono, Bayer, the CMY mosaics, RGB, BGR). Any
  // other value is read as mono: one plane of samples is what the frame size says the file holds.
  bool KnownColorID() const;
  const TSerMetadata& Metadata() const { return metadata_; }
  int32_t BytesPerSample() const { return bytesPerSample_; }
  int64_t FrameBytes() const { return frameBytes_; }
  int64_t FrameOffset(int32_t frame) const { return kSerHeaderSize + frame * frameBytes_; }
  // Frames the file on disk holds completely right now: fewer than FrameCount when the file was
  // cut after it was opened, and fewer than the header's count when it was cut before.
  int32_t FramesPresent() const;
  // The capture's start in UTC as SerTimeToIso gives it: the header's DateTime_UTC, else the
  // first frame's time in the trailer of time stamps after the frames; empty when neither is there.
  std::string CaptureStartUtc() const;

 private:
  // The checks every frame read makes before it allocates or reads; raise TCorvaneError.
  void CheckFrame(int32_t frame) const;
  // Reads raw bytes of a checked frame into `into`: from byte `from` of the frame on, `length` of
  // them (the whole frame by default).
  void ReadFrameBytes(int32_t frame, uint8_t* into, int64_t from = 0, int64_t length = -1) const;
  // Reads the raw bytes of frame n into the shared buffer after the checks every read makes.
  const uint8_t* ReadRaw(int32_t frame);
  // Sets and returns the shift of the factor set by hand or decided; nothing while undecided.
  std::optional<int32_t> DecidedShift();
  int32_t BeginFrame();   // returns the shift to decode with (0 while deciding)
  // Decodes the gray form of a raw frame into img; returns the largest raw value.
  uint32_t UnpackGray(const uint8_t* raw, int shift, TImgWord& img) const;
  void FinishAutoScale(uint32_t peak, TImgWord* planes[], int planeCount);
  // For a LittleEndian field that is neither 0 nor 1: whether frame 0's samples read smoother
  // byte-swapped, which is how they are stored.
  bool SamplesLookSwapped() const;

  TReaderShared& shared_;
  TSharedFile file_;
  TSerHeader header_;
  TSerMetadata metadata_;
  int32_t frameCount_ = 0;
  int32_t planes_ = 1;
  int32_t bytesPerSample_ = 1;
  int64_t frameBytes_ = 0;
  bool swapBytes_ = false;
  bool deciding_ = false;
  std::string byteOrderNote_;  // how an undefined LittleEndian value was settled
};
