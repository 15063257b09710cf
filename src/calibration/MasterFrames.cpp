// SPDX-License-Identifier: GPL-3.0-or-later
// Master dark and flat frames: loading, applying, and averaging a recording into a master.
#include "calibration/MasterFrames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <type_traits>

#include "base/CorvaneError.h"
#include "base/RecordingLock.h"
#include "base/Rounding.h"
#include "input/BmpReader.h"
#include "input/ImageFileReaders.h"
#include "input/FitsFile.h"
#include "input/ImageFileWriters.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"
#include "platform/VectorClones.h"

namespace {

// sum / count rounded to the nearest, ties to even, without going through floating point.
uint64_t RoundedQuotient(uint64_t sum, uint64_t count) {
  const uint64_t whole = sum / count, rest = sum % count;
  return whole + (2 * rest > count || (2 * rest == count && (whole & 1)));
}

// The reason as the user sees it: naming the file once.
std::string NamingFile(const std::string& fileName, const std::string& reason) {
  return reason.find(fileName) != std::string::npos ? reason : fileName + ": " + reason;
}

bool IsFitsName(const std::string& fileName) {
  const std::string ext = LowerExtension(fileName);
  return ext == ".fit" || ext == ".fits" || ext == ".fts";
}

void CopyGrayToPlanes(const TImgWord& gray, TImgWordRGB& image) {
  SetImgWordRGBSize(image, gray.Width, gray.Height);
  for (TImgWord* plane : {&image.R, &image.G, &image.B}) {
    std::copy_n(gray.Pixels.Data(), gray.Pixels.Size(), plane->Pixels.Data());
  }
}

// A master pixel without a value would put a dead or a burnt-in pixel into every frame.
void RefuseNonFinite(std::size_t count) {
  if (count == 0) return;
  throw TCorvaneError(std::to_string(count) + (count == 1 ? " pixel is" : " pixels are") +
                      " not a number or infinite; a master needs a value in every pixel");
}

void ReadFitsMaster(const std::string& fileName, TTinyAvi& recording, TImgWordRGB& image) {
  TImgWord gray;
  {
    // The read goes through the recording's read buffer and scaling.
    std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    if (!recording.ReadFitsImage(fileName, gray, /*noAutoScale=*/true, /*first=*/false)) {
      throw TCorvaneError(fileName + ": no such file");
    }
  }
  TSharedFile file;
  file.Open(fileName);
  RefuseNonFinite(NonFiniteFitsSamples(file, ReadFitsLayout(file)));
  CopyGrayToPlanes(gray, image);
}

void ReadBmpMaster(const std::string& fileName, TImgWordRGB& image) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw TCorvaneError(fileName + ": cannot be opened");
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const TBmpLayout layout = ParseBmp(bytes.data(), bytes.size());
  if (layout.PixelFormat != 8 && layout.PixelFormat != 24) {
    throw TCorvaneError(fileName + ": only uncompressed 8- and 24-bit bitmaps can be read");
  }
  BmpToRGB(layout, bytes.data(), image);
}

void ReadPictureMaster(const std::string& fileName, TImgWordRGB& image) {
  if (LowerExtension(fileName) == ".bmp") return ReadBmpMaster(fileName, image);
  TStillImage still;
  std::string reason;
  if (!LoadStillImage(fileName, still, reason)) throw TCorvaneError(NamingFile(fileName, reason));
  RefuseNonFinite(still.NonFiniteSamples);
  // A palette picture was expanded to 8-bit R, G, B: it converts like any 8-bit colour picture.
  if (still.Format == TStillFormat::Palette) still.Format = TStillFormat::Colour;
  if (StillImageToRGB(still, image)) return;
  TImgWord gray;
  StillImageToGray(still, gray);
  CopyGrayToPlanes(gray, image);
}

struct TPlaneStatistics {
  uint16_t Mean = 1;  // rounded, at least 1
  uint16_t Max = 1;   // at least 1
  uint16_t Lowest = 0;
  uint16_t Peak = 0;
  std::size_t Zeros = 0;
};

// Of count values, every stride-th from p.
TPlaneStatistics SampleStatistics(const uint16_t* p, std::size_t count, std::size_t stride) {
  uint64_t sum = 0;
  uint16_t lowest = 65535, peak = 0;
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const uint16_t v = p[i * stride];
    sum += v;
    lowest = std::min(lowest, v);
    peak = std::max(peak, v);
    zeros += v == 0;
  }
  const auto mean = static_cast<uint16_t>(RoundedQuotient(sum, count));
  return {std::max<uint16_t>(mean, 1), std::max<uint16_t>(peak, 1), lowest, peak, zeros};
}

TPlaneStatistics PlaneStatistics(const TImgWord& plane) {
  return SampleStatistics(plane.Pixels.Data(), plane.Pixels.Size(), 1);
}

using TMasterStatistics = std::array<TPlaneStatistics, 3>;  // R, G, B

// Why a master of these planes cannot serve as a flat: a plane without light would leave the frames
// as they are while claiming to correct them. "" when it can.
std::string FlatRefusal(const TMasterStatistics& planes) {
  const char* const names[] = {"red", "green", "blue"};
  std::string dark;
  int darkPlanes = 0;
  for (int c = 0; c < 3; ++c) {
    if (planes[c].Peak == 0) dark = names[c], ++darkPlanes;
  }
  if (darkPlanes == 0) return {};
  return (darkPlanes == 3 ? std::string("every pixel is 0") : "every pixel of the " + dark + " plane is 0") +
         ": a flat without light cannot correct the frames";
}

// What is odd about a usable master, for a warning: one value everywhere (it changes no frame), and
// for a flat, pixels of 0 (the frames are multiplied by the mean there).
std::vector<std::string> MasterNotes(const TMasterStatistics& planes, std::size_t pixels, bool isFlat) {
  std::vector<std::string> notes;
  if (std::all_of(planes.begin(), planes.end(), [](const TPlaneStatistics& p) { return p.Lowest == p.Peak; })) {
    notes.push_back(planes[0].Peak == planes[1].Peak && planes[1].Peak == planes[2].Peak
                        ? "every pixel is " + std::to_string(planes[1].Peak) + ": the master changes no frame"
                        : std::string("each plane holds one value: the master changes no frame"));
    return notes;
  }
  const std::size_t zeros = std::max({planes[0].Zeros, planes[1].Zeros, planes[2].Zeros});
  if (isFlat && zeros > 0) {
    notes.push_back(std::to_string(zeros) + " of " + std::to_string(pixels) +
                    " pixels are 0: there the frames are multiplied by the flat's mean (" +
                    std::to_string(planes[1].Mean) + ")");
  }
  return notes;
}

void FillGains(const TImgWord& plane, uint16_t mean, TImgSingle& gain) {
  const uint16_t* p = plane.Pixels.Data();
  float* g = gain.Pixels.Data();
  const float m = mean;
  for (std::size_t i = 0; i < plane.Pixels.Size(); ++i) g[i] = m / static_cast<float>(std::max<uint16_t>(p[i], 1));
}

bool PlaneFits(const TImgWord& plane, int32_t width, int32_t height) {
  return plane.Width == width && plane.Height == height &&
         plane.Pixels.Size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

bool GainFits(const TImgSingle& gain, int32_t width, int32_t height) {
  return gain.Width == width && gain.Height == height &&
         gain.Pixels.Size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Whether a frame of this size can take the master: a loaded master of exactly its size.
bool MasterFits(const TImgWordRGBExtra& master, int32_t width, int32_t height) {
  const TImgWordRGB& m = master.Image;
  return width > 0 && height > 0 && m.Width == width && m.Height == height && PlaneFits(m.R, width, height) &&
         PlaneFits(m.G, width, height) && PlaneFits(m.B, width, height);
}

bool GainsFit(const TImgWordRGBExtra& master, int32_t width, int32_t height) {
  const TImgSingleRGB& g = master.Gain;
  return g.Width == width && g.Height == height && GainFits(g.R, width, height) && GainFits(g.G, width, height) &&
         GainFits(g.B, width, height);
}

CORVANE_VECTOR_CLONES void SubtractDark(uint16_t* p, const uint16_t* d, int32_t mean, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    p[i] = static_cast<uint16_t>(std::clamp(int32_t{p[i]} + mean - int32_t{d[i]}, 0, 65535));
  }
}

// What the masters do to one pixel: the dark (when there is one) as clamp(p + mean − dark), then
// the gain as min(level × gain, 65535) rounded to the nearest, ties to even. A 16-bit value times a
// float is exact in double, so only the final rounding rounds.
inline uint16_t CalibratedPixel(int32_t level, float gain) {
  const double v = std::min(static_cast<double>(level) * static_cast<double>(gain), 65535.0);
  // Through int32: the compiler converts a double vector to 32-bit integers, not to 16-bit ones.
  return static_cast<uint16_t>(static_cast<int32_t>(RoundHalfEven(v)));
}

CORVANE_VECTOR_CLONES void CalibratePixelsPlain(uint16_t* p, const uint16_t* d, int32_t mean, const float* g,
                                                std::size_t count) {
  if (d == nullptr) {
    for (std::size_t i = 0; i < count; ++i) p[i] = CalibratedPixel(p[i], g[i]);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    p[i] = CalibratedPixel(std::clamp(int32_t{p[i]} + mean - int32_t{d[i]}, 0, 65535), g[i]);
  }
}

#ifdef CORVANE_X86_KERNELS
// Eight levels times their gains, rounded, in single precision: hi = fl(L·g) rounds to the whole
// number that L·g rounds to unless hi lies exactly halfway between two, since rounding to a float
// keeps the order and every half-integer below 65535 is a float. Those lanes are marked in *halfway
// for the exact double arithmetic to decide.
__attribute__((target("avx2"))) inline __m256i GainedEight(__m256i levels, const float* g, __m256i* halfway) {
  const __m256 top = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f);
  const __m256 hi = _mm256_min_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(levels), _mm256_loadu_ps(g)), top);
  const __m256i whole = _mm256_cvtps_epi32(hi);  // half to even in the default rounding mode
  const __m256 off = _mm256_sub_ps(hi, _mm256_cvtepi32_ps(whole));
  const __m256 size = _mm256_max_ps(off, _mm256_sub_ps(_mm256_setzero_ps(), off));
  *halfway = _mm256_or_si256(*halfway, _mm256_castps_si256(_mm256_cmp_ps(size, half, _CMP_EQ_OQ)));
  return whole;
}

// The same result sixteen pixels at a time. The dark in saturating 16-bit arithmetic: p + (mean − d)
// clamped is p raised by mean − d or lowered by d − mean, whichever is positive, each saturating.
__attribute__((target("avx2"))) std::size_t CalibratePixelsAvx2(uint16_t* p, const uint16_t* d, int32_t mean,
                                                                const float* g, std::size_t count) {
  const __m256i darkMean = _mm256_set1_epi16(static_cast<int16_t>(mean));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i level = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (d != nullptr) {
      const __m256i dark = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
      level = _mm256_subs_epu16(_mm256_adds_epu16(level, _mm256_subs_epu16(darkMean, dark)),
                                _mm256_subs_epu16(dark, darkMean));
    }
    __m256i halfway = _mm256_setzero_si256();
    const __m256i a = GainedEight(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(level)), g + i, &halfway);
    const __m256i b =
        GainedEight(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(level, 1)), g + i + 8, &halfway);
    // Packing works within each half: pixels 0–7 and 8–15 come out as 0–3, 8–11, 4–7, 12–15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
    if (_mm256_testz_si256(halfway, halfway)) continue;
    alignas(32) uint16_t levels[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(levels), level);
    for (int32_t k = 0; k < 16; ++k) p[i + k] = CalibratedPixel(levels[k], g[i + k]);
  }
  return i;
}

CORVANE_AVX512_BEGIN
// The same thirty-two pixels at a time.
__attribute__((target("avx512f,avx512bw"))) inline __m256i GainedSixteen(__m512i levels, const float* g,
                                                                         __mmask16* halfway) {
  const __m512 top = _mm512_set1_ps(65535.0f), half = _mm512_set1_ps(0.5f);
  const __m512 hi = _mm512_min_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(levels), _mm512_loadu_ps(g)), top);
  const __m512i whole = _mm512_cvtps_epi32(hi);  // half to even in the default rounding mode
  const __m512 off = _mm512_abs_ps(_mm512_sub_ps(hi, _mm512_cvtepi32_ps(whole)));
  *halfway |= _mm512_cmp_ps_mask(off, half, _CMP_EQ_OQ);
  return _mm512_cvtusepi32_epi16(whole);  // whole numbers of 0 … 65535
}

__attribute__((target("avx512f,avx512bw"))) std::size_t CalibratePixelsAvx512(uint16_t* p, const uint16_t* d,
                                                                              int32_t mean, const float* g,
                                                                              std::size_t count) {
  const __m512i darkMean = _mm512_set1_epi16(static_cast<int16_t>(mean));
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m512i level = _mm512_loadu_si512(p + i);
    if (d != nullptr) {
      const __m512i dark = _mm512_loadu_si512(d + i);
      level = _mm512_subs_epu16(_mm512_adds_epu16(level, _mm512_subs_epu16(darkMean, dark)),
                                _mm512_subs_epu16(dark, darkMean));
    }
    __mmask16 halfway = 0;
    const __m256i a = GainedSixteen(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(level)), g + i, &halfway);
    const __m256i b =
        GainedSixteen(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(level, 1)), g + i + 16, &halfway);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i + 16), b);
    if (halfway == 0) continue;
    alignas(64) uint16_t levels[32];
    _mm512_store_si512(levels, level);
    for (int32_t k = 0; k < 32; ++k) p[i + k] = CalibratedPixel(levels[k], g[i + k]);
  }
  return i;
}
CORVANE_AVX512_END
#endif

// Pixels through the masters: the dark when d is given (with its mean), then the gains when g is.
void CalibratePixels(uint16_t* p, const uint16_t* d, int32_t mean, const float* g, std::size_t count) {
  if (g == nullptr) {
    if (d != nullptr) SubtractDark(p, d, mean, count);
    return;
  }
  std::size_t done = 0;
#ifdef CORVANE_X86_KERNELS
  if (HasAvx512()) done = CalibratePixelsAvx512(p, d, mean, g, count);
  if (HasAvx2()) {
    done += CalibratePixelsAvx2(p + done, d != nullptr ? d + done : nullptr, mean, g + done, count - done);
  }
#endif
  CalibratePixelsPlain(p + done, d != nullptr ? d + done : nullptr, mean, g + done, count - done);
}

void SubtractDark(TImgWord& plane, const TImgWord& dark, int32_t mean) {
  CalibratePixels(plane.Pixels.Data(), dark.Pixels.Data(), mean, nullptr, plane.Pixels.Size());
}

void MultiplyByGain(TImgWord& plane, const TImgSingle& gain) {
  CalibratePixels(plane.Pixels.Data(), nullptr, 0, gain.Pixels.Data(), plane.Pixels.Size());
}

bool FrameFits(const TImgWord& frame) { return PlaneFits(frame, frame.Width, frame.Height); }

bool FrameFits(const TImgWordRGB& frame) {
  return PlaneFits(frame.R, frame.Width, frame.Height) && PlaneFits(frame.G, frame.Width, frame.Height) &&
         PlaneFits(frame.B, frame.Width, frame.Height);
}

// One frame of the recording for the master: in colour at the recording's size, else in gray.
enum class TMasterRead { None, Colour, Gray };

TMasterRead ReadMasterSourceFrame(TTinyAvi& recording, int32_t frame, TImgWordRGB& rgb, TImgWord& gray,
                                  std::string& reason) {
  const int32_t width = recording.GetWidth(), height = recording.GetHeight();
  std::lock_guard<std::recursive_mutex> lock(RecordingLock);
  try {
    if (recording.GetFrameRGB(frame, rgb, true) && rgb.Width == width && rgb.Height == height && FrameFits(rgb)) {
      return TMasterRead::Colour;
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  try {
    if (!recording.GetFrame(frame, gray, true)) {
      if (reason.empty()) reason = "cannot be read";
      return TMasterRead::None;
    }
  } catch (const std::exception& e) {
    reason = e.what();
    return TMasterRead::None;
  }
  if (gray.Width != width || gray.Height != height || !FrameFits(gray)) {
    reason = std::to_string(gray.Width) + " x " + std::to_string(gray.Height) + " pixels, the recording's are " +
             std::to_string(width) + " x " + std::to_string(height);
    return TMasterRead::None;
  }
  return TMasterRead::Gray;
}

void AddPlane(const TImgWord& plane, std::vector<uint64_t>& sums, int channel) {
  const uint16_t* p = plane.Pixels.Data();
  uint64_t* s = sums.data() + channel;
  for (std::size_t i = 0; i < plane.Pixels.Size(); ++i) s[3 * i] += p[i];
}

// Whether the master can be applied to the frame (a flat with its gains); one that cannot, a master
// of another size or none at all, switches itself off.
template <typename TFrame>
bool MasterApplies(const TFrame& frame, const TImgWordRGBExtra& master, bool flat, std::atomic<bool>& active) {
  if (FrameFits(frame) && MasterFits(master, frame.Width, frame.Height) &&
      (!flat || GainsFit(master, frame.Width, frame.Height))) {
    return true;
  }
  active = false;
  return false;
}

}  // namespace

std::vector<std::string> LoadMasterFrame(const std::string& fileName, TImgWordRGBExtra& master, bool isFlat,
                                         TTinyAvi& recording) {
  master = TImgWordRGBExtra{};
  TImgWordRGBExtra loaded;
  TImgWordRGB& image = loaded.Image;
  try {
    // Before any reader opens it: a FIFO would keep the reader waiting.
    if (const std::string problem = NotAFileReason(fileName); !problem.empty()) throw TCorvaneError(problem);
    if (IsFitsName(fileName)) {
      ReadFitsMaster(fileName, recording, image);
    } else {
      ReadPictureMaster(fileName, image);
    }
  } catch (const std::exception& e) {
    throw TCorvaneError(NamingFile(fileName, e.what()));
  }
  if (image.Width <= 0 || image.Height <= 0 || !FrameFits(image)) {
    throw TCorvaneError(fileName + ": the picture holds no pixels");
  }
  const TMasterStatistics planes{PlaneStatistics(image.R), PlaneStatistics(image.G), PlaneStatistics(image.B)};
  if (isFlat) {
    if (const std::string refusal = FlatRefusal(planes); !refusal.empty()) throw TCorvaneError(fileName + ": " + refusal);
  }
  const auto& [r, g, b] = planes;
  loaded.MeanR = r.Mean, loaded.MeanG = g.Mean, loaded.MeanB = b.Mean;
  loaded.MaxR = r.Max, loaded.MaxG = g.Max, loaded.MaxB = b.Max;
  if (isFlat) {
    SetImgSingleRGBSize(loaded.Gain, image.Width, image.Height);
    FillGains(image.R, loaded.MeanR, loaded.Gain.R);
    FillGains(image.G, loaded.MeanG, loaded.Gain.G);
    FillGains(image.B, loaded.MeanB, loaded.Gain.B);
  }
  std::vector<std::string> notes = MasterNotes(planes, image.R.Pixels.Size(), isFlat);
  for (std::string& note : notes) note = fileName + ": " + note;
  master = std::move(loaded);
  return notes;
}

void ClearMasters(TCalibrationState& state) {
  state.DarkActive = false;
  state.FlatActive = false;
  state.MasterDark = TImgWordRGBExtra{};
  state.MasterFlat = TImgWordRGBExtra{};
}

bool ApplyDark(TImgWord& frame, const TCalibrationState& state) {
  const TImgWordRGBExtra& dark = state.MasterDark;
  if (!MasterApplies(frame, dark, false, state.DarkActive)) return false;
  SubtractDark(frame, dark.Image.G, dark.MeanG);
  return true;
}

bool ApplyDark(TImgWordRGB& frame, const TCalibrationState& state) {
  const TImgWordRGBExtra& dark = state.MasterDark;
  if (!MasterApplies(frame, dark, false, state.DarkActive)) return false;
  SubtractDark(frame.R, dark.Image.R, dark.MeanR);
  SubtractDark(frame.G, dark.Image.G, dark.MeanG);
  SubtractDark(frame.B, dark.Image.B, dark.MeanB);
  return true;
}

bool ApplyFlat(TImgWord& frame, const TCalibrationState& state) {
  const TImgWordRGBExtra& flat = state.MasterFlat;
  if (!MasterApplies(frame, flat, true, state.FlatActive)) return false;
  MultiplyByGain(frame, flat.Gain.G);
  return true;
}

bool ApplyFlat(TImgWordRGB& frame, const TCalibrationState& state) {
  const TImgWordRGBExtra& flat = state.MasterFlat;
  if (!MasterApplies(frame, flat, true, state.FlatActive)) return false;
  MultiplyByGain(frame.R, flat.Gain.R);
  MultiplyByGain(frame.G, flat.Gain.G);
  MultiplyByGain(frame.B, flat.Gain.B);
  return true;
}

namespace {

// The masters as they apply to one plane of a frame; none where a master does not apply.
struct TPlaneMasters {
  const TImgWord* Dark = nullptr;
  int32_t Mean = 0;
  const TImgSingle* Gain = nullptr;
};

// Dark, flat and the line corrections on one plane: the masters row by row in the corrections'
// first pass, so that a frame is gone over at most three times. With stored samples the same pass
// widens each row into the plane first.
void CalibratePlane(TImgWord& plane, const TPlaneMasters& m, const TCalibrationState& state, TLineOrder order,
                    const TByteFrame* stored = nullptr) {
  TRowPreparation prepare;
  const bool masters = m.Dark != nullptr || m.Gain != nullptr;
  if (masters || stored != nullptr) {
    prepare = [&m, masters, stored, width = plane.Width](uint16_t* row, int32_t y) {
      if (stored != nullptr) WidenStoredRow(*stored, y, row);
      if (masters) {
        CalibratePixels(row, m.Dark != nullptr ? m.Dark->Pixels[y] : nullptr, m.Mean,
                        m.Gain != nullptr ? m.Gain->Pixels[y] : nullptr, static_cast<std::size_t>(width));
      }
    };
  }
  CorrectLineNoise(plane, state.LineNoise, order, state.RowCorrection, state.ColumnCorrection, prepare);
}

template <typename TFrame>
void CalibrateFrame(TFrame& frame, const TCalibrationState& state, TLineOrder order,
                    const TByteFrame* stored = nullptr) {
  const TImgWordRGBExtra &dark = state.MasterDark, &flat = state.MasterFlat;
  const bool useDark = state.DarkActive && MasterApplies(frame, dark, false, state.DarkActive);
  const bool useFlat = state.FlatActive && MasterApplies(frame, flat, true, state.FlatActive);
  const auto masters = [&](const TImgWord& d, int32_t mean, const TImgSingle& gain) {
    return TPlaneMasters{useDark ? &d : nullptr, mean, useFlat ? &gain : nullptr};
  };
  if constexpr (std::is_same_v<TFrame, TImgWord>) {
    CalibratePlane(frame, masters(dark.Image.G, dark.MeanG, flat.Gain.G), state, order, stored);
  } else {
    CalibratePlane(frame.R, masters(dark.Image.R, dark.MeanR, flat.Gain.R), state, order);
    CalibratePlane(frame.G, masters(dark.Image.G, dark.MeanG, flat.Gain.G), state, order);
    CalibratePlane(frame.B, masters(dark.Image.B, dark.MeanB, flat.Gain.B), state, order);
  }
}

}  // namespace

void CalibrateAnalysisFrame(TImgWord& frame, const TCalibrationState& state) {
  CalibrateFrame(frame, state, TLineOrder::ColumnsFirst);
}

void CalibrateAnalysisFrame(const TByteFrame& stored, TImgWord& frame, const TCalibrationState& state) {
  SetImgWordSize(frame, stored.Width, stored.Height, false);
  CalibrateFrame(frame, state, TLineOrder::ColumnsFirst, &stored);
}

bool CalibrationSwitchedOn(const TCalibrationState& state) {
  return state.DarkActive || state.FlatActive || state.ColumnCorrection || state.RowCorrection;
}

void CalibrateCachedColourFrame(TImgWordRGB& frame, const TCalibrationState& state) {
  CalibrateFrame(frame, state, TLineOrder::RowsFirst);
}

TMasterFrameResult CreateMasterFrame(TTinyAvi& recording, TCalibrationState& state, bool useDark,
                                     const std::string& outFile, const std::atomic<bool>& running,
                                     const TMasterProgress& progress, TMasterUse use) {
  const std::string ext = LowerExtension(outFile);
  if (ext != ".tif" && ext != ".tiff" && ext != ".png") {
    throw TCorvaneError(outFile + ": a master frame is written as .tif, .tiff or .png");
  }
  const int32_t total = recording.IsOpen() ? recording.GetFrameCount() : 0;
  const int32_t width = recording.GetWidth(), height = recording.GetHeight();
  if (total <= 0 || width <= 0 || height <= 0) {
    throw TCorvaneError(recording.GetFileName() + ": the recording has no frames");
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Sums of 16-bit values in 64 bits: exact for any number of frames.
  std::vector<uint64_t> sums(3 * count, 0);
  TMasterFrameResult result;
  TImgWordRGB rgb;
  TImgWord gray;
  for (int32_t f = 0; f < total; ++f) {
    if (!running) {
      result.Cancelled = true;
      return result;
    }
    std::string reason;
    const TMasterRead read = ReadMasterSourceFrame(recording, f, rgb, gray, reason);
    if (read == TMasterRead::Colour) {
      if (useDark && state.DarkActive && ApplyDark(rgb, state)) ++result.DarkSubtracted;
      if (state.ColumnCorrection) CorrectColumnNoise(rgb, state.LineNoise);
      if (state.RowCorrection) CorrectRowNoise(rgb, state.LineNoise);
      AddPlane(rgb.R, sums, 0);
      AddPlane(rgb.G, sums, 1);
      AddPlane(rgb.B, sums, 2);
      ++result.FramesAveraged;
    } else if (read == TMasterRead::Gray) {
      if (useDark && state.DarkActive && ApplyDark(gray, state)) ++result.DarkSubtracted;
      if (state.ColumnCorrection) CorrectColumnNoise(gray, state.LineNoise);
      if (state.RowCorrection) CorrectRowNoise(gray, state.LineNoise);
      for (int channel = 0; channel < 3; ++channel) AddPlane(gray, sums, channel);
      ++result.FramesAveraged;
    } else {
      result.Skipped.push_back({f, reason});
    }
    if (progress) progress(f + 1, total);
  }
  if (!running) {
    result.Cancelled = true;
    return result;
  }
  if (result.FramesAveraged == 0) {
    throw TCorvaneError("no frame of " + recording.GetFileName() + " could be read: " + result.Skipped.front().Reason);
  }
  // Every averaged frame covers every cell, so one weight serves them all.
  std::vector<uint16_t> means(3 * count);
  const auto weight = static_cast<uint64_t>(result.FramesAveraged);
  for (std::size_t i = 0; i < means.size(); ++i) means[i] = static_cast<uint16_t>(RoundedQuotient(sums[i], weight));
  const TMasterStatistics planes{SampleStatistics(means.data(), count, 3), SampleStatistics(means.data() + 1, count, 3),
                                 SampleStatistics(means.data() + 2, count, 3)};
  if (use == TMasterUse::Flat) {
    if (const std::string refusal = FlatRefusal(planes); !refusal.empty()) {
      throw TCorvaneError("the average of " + recording.GetFileName() + ": " + refusal + "; " + outFile +
                          " not written");
    }
  }
  result.Notes = MasterNotes(planes, count, use == TMasterUse::Flat);
  WriteImage16(outFile, TImage16View{means.data(), width, height, 3});
  return result;
}
