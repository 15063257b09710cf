// SPDX-License-Identifier: GPL-3.0-or-later
// Opening SER files and decoding their frames into 16-bit buffers.
#include "input/SerReader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/CorvaneError.h"
#include "input/ImageFileWriters.h"
#include "platform/VectorClones.h"

namespace {

// Built byte by byte in unsigned arithmetic, so the result depends neither on the host's byte
// order nor on alignment (the header's integers start at offset 14), and a top byte of 0x80 or
// more does not overflow a signed shift.
int32_t ReadInt32LE(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int64_t ReadInt64LE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

// A text that fills its field has no NUL to stop at, so the search is bounded by size: the 14
// characters "LUCAM-RECORDER" fill FileID exactly.
std::string TextField(const uint8_t* p, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(p);
  return std::string(begin, strnlen(begin, size));
}

// The digits and dots after "key=", converted with '.' as the separator whatever the locale.
double CaptureValue(const std::string& text, const std::string& key) {
  // A plain substring search: the first "key=" in the text wins, wherever it stands.
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos) return kMetaMissing;
  const std::size_t begin = at + key.size() + 1;
  std::size_t end = begin;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + end, value);
  // The whole run of digits and dots must convert. "gain=300" gives 300; "exp=1.2.3" stops after
  // 1.2 and counts as missing, as does a key with no digit behind it.
  if (ec != std::errc() || ptr != text.data() + end || end == begin) return kMetaMissing;
  return value;
}

// Placement of the samples of one frame; Load turns the bytes of sample i into a value.
template <int Bytes, bool Swap>
inline uint32_t Load(const uint8_t* p, std::size_t i) {
  if constexpr (Bytes == 1) {
    return p[i];
  } else if constexpr (Swap) {
    // i counts samples, not bytes. The bytes 12 34 (hex) give 0x1234 here and 0x3412 in the branch
    // below.
    return static_cast<uint32_t>(p[2 * i]) << 8 | p[2 * i + 1];
  } else {
    return static_cast<uint32_t>(p[2 * i + 1]) << 8 | p[2 * i];
  }
}

// A sample shifted into the 16-bit range, held at full scale: the factor is decided on the first
// frame, and a brighter later frame would otherwise wrap round into dark values.
inline uint16_t Shifted(uint32_t v, int shift) {
  // The shift is done in 32 bits so that the overflow can still be seen: with shift 4, 4095
  // becomes 65520, while 5000 becomes 80000 and is held at 65535.
  const uint32_t s = v << shift;
  return static_cast<uint16_t>(s < 65535u ? s : 65535u);
}

// Copies every Stride-th sample starting at first into out, shifted; returns the largest raw value.
// Stride is a template argument so that the loop has a fixed shape the compiler can vectorise.
template <int Bytes, bool Swap, int Stride>
__attribute__((always_inline)) inline uint32_t Unpack(const uint8_t* raw, std::size_t count, int first, int shift, uint16_t* out) {
  // The peak is taken before the shift, because the automatic factor is chosen from raw values.
  uint32_t peak = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // With Stride 3 and first 1, pixel 2 comes from sample 7, the middle sample of the third
    // pixel.
    const uint32_t v = Load<Bytes, Swap>(raw, i * Stride + first);
    peak = v > peak ? v : peak;
    out[i] = Shifted(v, shift);
  }
  return peak;
}

// Turns the run-time sample size and byte order into template arguments, so the choice is made
// once per frame and not per sample. Byte order has no meaning for one-byte samples and is ignored
// there.
template <int Stride>
__attribute__((always_inline)) inline uint32_t UnpackStride(int bytes, bool swap, const uint8_t* raw, std::size_t count, int first, int shift,
                      uint16_t* out) {
  if (bytes == 1) return Unpack<1, false, Stride>(raw, count, first, shift, out);
  if (swap) return Unpack<2, true, Stride>(raw, count, first, shift, out);
  return Unpack<2, false, Stride>(raw, count, first, shift, out);
}

// The loops below are forced inline so that they are compiled as part of this function, under
// whatever CORVANE_VECTOR_CLONES applies to it. A stride other than 3 is handled as 1; callers
// pass the plane count, which Open sets to 1 or 3.
CORVANE_VECTOR_CLONES uint32_t UnpackAny(int bytes, bool swap, const uint8_t* raw, std::size_t count, int stride, int first, int shift,
                   uint16_t* out) {
  return stride == 3 ? UnpackStride<3>(bytes, swap, raw, count, first, shift, out)
                     : UnpackStride<1>(bytes, swap, raw, count, first, shift, out);
}

// One pass over interleaved three-sample pixels into three planes; returns the largest raw value.
template <int Bytes, bool Swap>
__attribute__((always_inline)) inline uint32_t UnpackThree(const uint8_t* raw, std::size_t count, int shift, uint16_t* a, uint16_t* b, uint16_t* c) {
  // One peak for the three planes together: they later get one common shift, which keeps the
  // ratios between the colours.
  uint32_t peak = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t va = Load<Bytes, Swap>(raw, 3 * i);
    const uint32_t vb = Load<Bytes, Swap>(raw, 3 * i + 1);
    const uint32_t vc = Load<Bytes, Swap>(raw, 3 * i + 2);
    const uint32_t m = va > vb ? va : vb;
    peak = m > peak ? m : peak;
    peak = vc > peak ? vc : peak;
    a[i] = Shifted(va, shift);
    b[i] = Shifted(vb, shift);
    c[i] = Shifted(vc, shift);
  }
  return peak;
}

CORVANE_VECTOR_CLONES uint32_t UnpackThreeAny(int bytes, bool swap, const uint8_t* raw, std::size_t count, int shift, uint16_t* a,
                        uint16_t* b, uint16_t* c) {
  if (bytes == 1) return UnpackThree<1, false>(raw, count, shift, a, b, c);
  if (swap) return UnpackThree<2, true>(raw, count, shift, a, b, c);
  return UnpackThree<2, false>(raw, count, shift, a, b, c);
}

// Applies in place a shift that became known after the frame was decoded with shift 0. It
// saturates as the direct decoding does, so both ways give the same pixels.
void ShiftPixels(TImgWord& img, int shift) {
  uint16_t* p = img.Pixels.Data();
  const std::size_t n = img.Pixels.Size();
  for (std::size_t i = 0; i < n; ++i) p[i] = Shifted(p[i], shift);
}

}  // namespace

std::string SerTimeToIso(int64_t ticks) {
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kUnixEpoch = 621355968000000000;   // 1970-01-01 in ticks
  constexpr int64_t kYear10000 = 3155378976000000000;  // 10000-01-01 in ticks
  if (ticks < kUnixEpoch || ticks >= kYear10000) return {};
  // The range check above leaves a non-negative difference, so the division simply drops the
  // fraction: 15000000 ticks after the epoch is second 1.
  return IsoUtcTime((ticks - kUnixEpoch) / kTicksPerSecond);
}

// The size is checked once, up front; the fixed offsets below then stay inside the 178 bytes, the
// last field being the eight bytes from 170 to 177.
TSerHeader ParseSerHeader(const uint8_t* bytes, std::size_t size) {
  if (size < static_cast<std::size_t>(kSerHeaderSize)) throw TCorvaneError("Oops, error reading SER header");
  TSerHeader h;
  h.FileID = TextField(bytes, 14);
  h.LuID = ReadInt32LE(bytes + 14);
  h.ColorID = ReadInt32LE(bytes + 18);
  h.LittleEndian = ReadInt32LE(bytes + 22);
  h.ImageWidth = ReadInt32LE(bytes + 26);
  h.ImageHeight = ReadInt32LE(bytes + 30);
  h.PixelDepthPerPlane = ReadInt32LE(bytes + 34);
  h.FrameCount = ReadInt32LE(bytes + 38);
  h.Observer = TextField(bytes + 42, 40);
  h.Instrument = TextField(bytes + 82, 40);
  h.Telescope = TextField(bytes + 122, 40);
  h.DateTime = ReadInt64LE(bytes + 162);
  h.DateTime_UTC = ReadInt64LE(bytes + 170);
  return h;
}

// The maker is looked for in the instrument text alone, and the first code in list order that
// occurs there wins, not the one standing first in the text. The numeric values may stand in any
// of the three texts.
TSerMetadata ParseSerMetadata(const std::string& instrument, const std::string& observer,
                              const std::string& telescope) {
  TSerMetadata m;
  static const char* const kMakers[] = {"PGR", "TIS", "BAF", "BAG", "NET", "IDS", "AVT", "ASI", "QHY", "WEB"};
  for (const char* code : kMakers) {
    const std::size_t at = instrument.find(std::string(code) + "=");
    if (at == std::string::npos) continue;
    m.CameraMaker = code;
    // Three letters of maker code and the "=".
    const std::size_t modelBegin = at + 4;
    // The model runs up to the capture key that stands furthest into the text.
    std::size_t modelEnd = instrument.size();
    std::size_t furthest = 0;
    bool anyKey = false;
    for (const char* key : {"temp=", "gain=", "gamma=", "exp=", "black=", "fps=", "sharp="}) {
      const std::size_t k = instrument.find(key);
      if (k != std::string::npos && (!anyKey || k > furthest)) {
        furthest = k;
        anyKey = true;
      }
    }
    if (anyKey) modelEnd = furthest;
    // A capture key may stand before the maker code. The length would then be negative and wrap
    // round as an unsigned count, so the model stays empty.
    if (modelEnd > modelBegin) m.CameraModel = instrument.substr(modelBegin, modelEnd - modelBegin);
    break;
  }
  // The spaces keep a number at the end of one text from running on into digits at the start of
  // the next. The instrument comes first, so its value wins when a key occurs twice.
  const std::string all = instrument + " " + observer + " " + telescope;
  m.MetaTemperature = CaptureValue(all, "temp");
  m.MetaExposure = CaptureValue(all, "exp");
  m.MetaSharp = CaptureValue(all, "sharp");
  m.MetaFps = CaptureValue(all, "fps");
  m.MetaGain = CaptureValue(all, "gain");
  m.MetaGamma = CaptureValue(all, "gamma");
  m.MetaBlack = CaptureValue(all, "black");
  return m;
}

void TSerReader::Open(const std::string& fileName) {
  shared_.Scaling.SerAutoFactor = 0;
  file_.Open(fileName);
  uint8_t bytes[kSerHeaderSize];
  if (file_.ReadAt(0, bytes, sizeof bytes) != sizeof bytes) throw TCorvaneError("Oops, error reading SER header");
  header_ = ParseSerHeader(bytes, sizeof bytes);
  metadata_ = ParseSerMetadata(header_.Instrument, header_.Observer, header_.Telescope);

  // Refuse sizes no camera writes before anything is computed or allocated from them.
  const int64_t w = header_.ImageWidth;
  const int64_t h = header_.ImageHeight;
  if (w <= 0 || h <= 0 || w > 1000000 || h > 1000000 || w * h > (int64_t{1} << 30)) {
    throw TCorvaneError("Invalid SER frame size " + std::to_string(w) + " x " + std::to_string(h));
  }
  if (header_.FrameCount < 0) throw TCorvaneError("Invalid SER frame count " + std::to_string(header_.FrameCount));

  swapBytes_ = header_.LittleEndian == 1;
  planes_ = (header_.ColorID == 100 || header_.ColorID == 101) ? 3 : 1;
  bytesPerSample_ = header_.PixelDepthPerPlane <= 8 ? 1 : 2;
  frameBytes_ = w * h * bytesPerSample_ * planes_;
  // Every per-frame array is sized from this count, so it never exceeds what the file holds: a
  // header promising two billion frames over ten would otherwise cost gigabytes before the first read.
  const int64_t held = std::max<int64_t>(0, file_.Size() - kSerHeaderSize) / frameBytes_;
  const int64_t fromSize = std::min<int64_t>(held, std::numeric_limits<int32_t>::max());
  frameCount_ = header_.FrameCount == 0 ? static_cast<int32_t>(fromSize)
                                        : static_cast<int32_t>(std::min<int64_t>(header_.FrameCount, fromSize));
  // Not one frame fits: a size field is damaged (or the capture never wrote a frame). Opened, the
  // recording would pass for one without anything to align on.
  if (frameCount_ == 0) {
    throw TCorvaneError("the header describes frames of " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels of " + std::to_string(header_.PixelDepthPerPlane) + " bits (" +
                        std::to_string(frameBytes_) + " bytes each), and the " +
                        std::to_string(std::max<int64_t>(0, file_.Size() - kSerHeaderSize)) +
                        " bytes after it hold not one: the header is damaged or the recording empty");
  }
  byteOrderNote_.clear();
  if (header_.LittleEndian != 0 && header_.LittleEndian != 1 && bytesPerSample_ == 2) {
    swapBytes_ = SamplesLookSwapped();
    byteOrderNote_ = "LittleEndian is " + std::to_string(header_.LittleEndian) +
                     ", neither 0 nor 1; the samples look stored " +
                     (swapBytes_ ? "most" : "least") + " significant byte first and are read so";
  }
}

bool TSerReader::SamplesLookSwapped() const {
  // Neighbouring samples of a picture differ little; read in the wrong byte order, the noise of the
  // low byte becomes jumps of the high byte. The first 64 K samples of frame 0 tell.
  const std::size_t samples = static_cast<std::size_t>(std::min<int64_t>(frameBytes_ / 2, 65536));
  std::vector<uint8_t> raw(samples * 2);
  if (file_.ReadAt(kSerHeaderSize, raw.data(), raw.size()) != raw.size()) return false;
  uint64_t asStored = 0, swapped = 0;
  for (std::size_t i = 1; i < samples; ++i) {
    const int32_t low = raw[2 * i] | raw[2 * i + 1] << 8, lowBefore = raw[2 * i - 2] | raw[2 * i - 1] << 8;
    const int32_t high = raw[2 * i] << 8 | raw[2 * i + 1], highBefore = raw[2 * i - 2] << 8 | raw[2 * i - 1];
    asStored += static_cast<uint64_t>(std::abs(low - lowBefore));
    swapped += static_cast<uint64_t>(std::abs(high - highBefore));
  }
  return swapped < asStored;
}

std::vector<std::string> TSerReader::OpenNotes() const {
  std::vector<std::string> notes;
  if (header_.FrameCount > frameCount_) {
    notes.push_back("the header promises " + std::to_string(header_.FrameCount) + " frames, the file holds " +
                    std::to_string(frameCount_) + " complete frames; those are read");
  }
  if (!byteOrderNote_.empty()) notes.push_back(byteOrderNote_);
  if (!KnownColorID()) {
    notes.push_back("ColorID " + std::to_string(header_.ColorID) +
                    " is not a colour layout of the format; read as mono");
  }
  return notes;
}

bool TSerReader::KnownColorID() const {
  const int32_t id = header_.ColorID;
  return id == 0 || (id >= 8 && id <= 11) || (id >= 16 && id <= 19) || id == 100 || id == 101;
}

int32_t TSerReader::InitialColorMode() const {
  if (!KnownColorID()) return 0;  // taken as a colour mode it would make mono samples an "RGB" picture
  // The two three-plane layouts share colour mode 1. The other known ColorIDs are used as colour
  // modes unchanged.
  return header_.ColorID == 100 || header_.ColorID == 101 ? 1 : header_.ColorID;
}

int32_t TSerReader::FramesPresent() const {
  // Computed from the file size at the time of the call, while frameCount_ stays as Open set it.
  // Capped, so bytes after the last frame do not count as frames.
  const int64_t present = std::max<int64_t>(0, file_.Size() - kSerHeaderSize) / frameBytes_;
  return static_cast<int32_t>(std::min<int64_t>(present, frameCount_));
}

std::string TSerReader::CaptureStartUtc() const {
  std::string start = SerTimeToIso(header_.DateTime_UTC);
  // Without a frame count in the header the end of the frames, and so the start of the trailer, is
  // unknown.
  if (!start.empty() || header_.FrameCount <= 0) return start;
  // The trailer: one 8-byte time per frame after the last frame, when the file holds all of them.
  const int64_t trailer = kSerHeaderSize + static_cast<int64_t>(header_.FrameCount) * frameBytes_;
  uint8_t first[8];
  // The position follows from the header's count, not from frameCount_, so a file cut short fails
  // this size test and frame data is not read as a time. For 100 frames of 307200 bytes the
  // trailer starts at 30720178 and needs 800 bytes.
  if (file_.Size() < trailer + 8 * static_cast<int64_t>(header_.FrameCount) ||
      file_.ReadAt(trailer, first, sizeof first) != sizeof first) {
    return {};
  }
  return SerTimeToIso(ReadInt64LE(first));
}

// A factor set by hand goes before the decided one. Besides returning the shift, the call stores
// it in the shared scaling state, so it is not a pure query; while undecided it leaves that state
// untouched.
std::optional<int32_t> TSerReader::DecidedShift() {
  TScalingState& s = shared_.Scaling;
  int32_t factor = 0;
  if (s.SerManualFactor >= 1) {
    factor = s.SerManualFactor;
  } else if (s.SerAutoFactor >= 1) {
    factor = s.SerAutoFactor;
  }
  if (factor == 0) return std::nullopt;
  s.Shift = ShiftForFactor(factor);
  return s.Shift;
}

// First half of the automatic scaling: call it before unpacking, then call FinishAutoScale with
// the peak if deciding_ is set. The frame that decides is decoded with shift 0, since its peak is
// not yet known.
int32_t TSerReader::BeginFrame() {
  const std::optional<int32_t> shift = DecidedShift();
  deciding_ = !shift;
  return shift.value_or(0);
}

void TSerReader::CheckFrame(int32_t frame) const {
  if (frame < 0 || frame >= frameCount_) throw TCorvaneError("Cannot find SER frame " + std::to_string(frame));
  const int32_t depth = header_.PixelDepthPerPlane;
  if (depth > 16 || depth < 1) throw TCorvaneError("Unsupported SER PixelDepth: " + std::to_string(depth));
  if (header_.ColorID >= 16 && header_.ColorID <= 19) {
    throw TCorvaneError(
        "Unsupported SER ColorID, expected MONO, or (RAW) RGB, but found some weird YMC stuff that I have not yet "
        "bothered to implement " +
        std::to_string(header_.ColorID));
  }
  // A header may promise more frames than a (truncated) file holds: say so before allocating.
  if (FrameOffset(frame) + frameBytes_ > file_.Size()) {
    throw TCorvaneError("SER frame " + std::to_string(frame) + " lies beyond the end of the file " + file_.Path() +
                        " (the recording is truncated)");
  }
}

void TSerReader::ReadFrameBytes(int32_t frame, uint8_t* into, int64_t from, int64_t length) const {
  const auto bytes = static_cast<std::size_t>(length < 0 ? frameBytes_ : length);
  const std::size_t got = file_.ReadAt(FrameOffset(frame) + from, into, bytes);
  if (got != bytes) {
    throw TCorvaneError("Error reading SER frame " + std::to_string(frame) + " of " + file_.Path());
  }
}

// The returned pointer leads into the shared buffer and is good until the next read overwrites it
// or makes it grow.
const uint8_t* TSerReader::ReadRaw(int32_t frame) {
  CheckFrame(frame);
  const int64_t w = header_.ImageWidth;
  const int64_t h = header_.ImageHeight;
  // Larger than the frame by a margin of 4 in each direction: 484 x 644 = 311696 bytes for a 640 x
  // 480 mono 8-bit frame, of which the first 307200 are filled.
  EnsureReadBuffer(shared_.ReadBuffer,
                   static_cast<std::size_t>((h + 4) * (w + 4) * planes_ * bytesPerSample_));
  ReadFrameBytes(frame, shared_.ReadBuffer.data());
  return shared_.ReadBuffer.data();
}

uint32_t TSerReader::UnpackGray(const uint8_t* raw, int shift, TImgWord& img) const {
  SetImgWordSize(img, header_.ImageWidth, header_.ImageHeight, false);
  // Gray of an RGB frame is its green sample (the middle one in both orders).
  const int first = planes_ == 3 ? 1 : 0;
  // The plane count doubles as the stride: a step of 3 picks one sample per pixel, a step of 1
  // takes them all.
  return UnpackAny(bytesPerSample_, swapBytes_, raw, img.Pixels.Size(), planes_, first, shift,
                   img.Pixels.Data());
}

// Second half of the automatic scaling. Storing the factor ends the deciding: later frames get
// their shift from DecidedShift while unpacking and need no second pass over the pixels.
void TSerReader::FinishAutoScale(uint32_t peak, TImgWord* planes[], int planeCount) {
  const int32_t factor = SerAutoFactorForPeak(peak);
  shared_.Scaling.SerAutoFactor = factor;
  shared_.Scaling.Shift = ShiftForFactor(factor);
  if (shared_.Scaling.Shift == 0) return;
  for (int p = 0; p < planeCount; ++p) ShiftPixels(*planes[p], shared_.Scaling.Shift);
}

bool TSerReader::ReadGray(int32_t frame, TImgWord& img) {
  // Read before BeginFrame, so that a frame that cannot be read throws before the scaling state is
  // touched.
  const uint8_t* raw = ReadRaw(frame);
  const int shift = BeginFrame();
  const uint32_t peak = UnpackGray(raw, shift, img);
  if (deciding_) {
    TImgWord* planes[] = {&img};
    FinishAutoScale(peak, planes, 1);
  }
  return true;
}

// Touches no member that changes between frames: the shift comes from the caller and the buffer
// belongs to the thread. The peak is dropped, so this path cannot decide a factor; one must be
// known beforehand.
bool TSerReader::ReadGrayConcurrently(int32_t frame, int32_t shift, TImgWord& img) const {
  CheckFrame(frame);
  // One buffer per thread, kept from frame to frame.
  thread_local std::vector<uint8_t> raw;
  EnsureReadBuffer(raw, static_cast<std::size_t>(frameBytes_));
  ReadFrameBytes(frame, raw.data());
  UnpackGray(raw.data(), shift, img);
  return true;
}

bool TSerReader::ReadGrayBytesConcurrently(int32_t frame, std::vector<uint8_t>& buffer,
                                           TByteFrame& out) const {
  if (planes_ != 1 || bytesPerSample_ != 1) return false;
  CheckFrame(frame);
  EnsureReadBuffer(buffer, static_cast<std::size_t>(frameBytes_));
  ReadFrameBytes(frame, buffer.data());
  out.Width = header_.ImageWidth;
  out.Height = header_.ImageHeight;
  out.Samples = buffer.data();
  out.FirstRow = 0;
  return true;
}

bool TSerReader::ReadGrayRowsConcurrently(int32_t frame, int32_t first, int32_t count,
                                          std::vector<uint8_t>& buffer, TByteFrame& out) const {
  if (planes_ != 1 || bytesPerSample_ != 1) return false;
  CheckFrame(frame);
  const int64_t width = header_.ImageWidth, height = header_.ImageHeight;
  const int64_t top = std::clamp<int64_t>(first, 0, height);
  const int64_t end = std::clamp<int64_t>(static_cast<int64_t>(first) + std::max(count, 0), top, height);
  out.Width = header_.ImageWidth;
  out.Height = header_.ImageHeight;
  out.FirstRow = static_cast<int32_t>(top);
  if (count <= 0) return true;  // a question about the frame alone
  // Sized for the rows asked for, not those left after clipping, so that the bands of a frame
  // share one buffer.
  EnsureReadBuffer(buffer, static_cast<std::size_t>(count * width));
  if (end > top) ReadFrameBytes(frame, buffer.data(), top * width, (end - top) * width);
  out.Samples = buffer.data();
  return true;
}

bool TSerReader::ReadRGB(int32_t frame, TImgWordRGB& img) {
  const uint8_t* raw = ReadRaw(frame);
  const int shift = BeginFrame();
  SetImgWordRGBSize(img, header_.ImageWidth, header_.ImageHeight);
  // Pixels per plane, not samples; UnpackThreeAny reads three times as many.
  const std::size_t count = img.R.Pixels.Size();
  uint32_t peak = 0;
  if (planes_ == 3) {
    // ColorID 100 stores R, G, B; 101 (and anything else with three planes) B, G, R.
    TImgWord& firstPlane = header_.ColorID == 100 ? img.R : img.B;
    TImgWord& thirdPlane = header_.ColorID == 100 ? img.B : img.R;
    peak = UnpackThreeAny(bytesPerSample_, swapBytes_, raw, count, shift, firstPlane.Pixels.Data(),
                          img.G.Pixels.Data(), thirdPlane.Pixels.Data());
  } else {
    // A mono or mosaic frame is decoded once and copied, so the three planes are equal. When this
    // frame decides the factor, each plane is shifted by the same amount afterwards and they stay
    // equal.
    peak = UnpackAny(bytesPerSample_, swapBytes_, raw, count, 1, 0, shift, img.R.Pixels.Data());
    std::copy_n(img.R.Pixels.Data(), count, img.G.Pixels.Data());
    std::copy_n(img.R.Pixels.Data(), count, img.B.Pixels.Data());
  }
  if (deciding_) {
    TImgWord* planes[] = {&img.R, &img.G, &img.B};
    FinishAutoScale(peak, planes, 3);
  }
  return true;
}
