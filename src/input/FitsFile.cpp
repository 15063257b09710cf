// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the first image plane of FITS files into 16-bit frames and writes stacks as float FITS.
#include "input/FitsFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/MovieReader.h"
#include "platform/Files.h"

const char* const kFitsUnsupportedMessage =
    "This particular fit format is not supported yet. If you want files like these to be supported, "
    "please send a sample through the contact page of the Corvane web site.";

namespace {

std::string_view Trim(std::string_view s) {
  const auto begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

// The END card: "END" as the whole keyword (columns 4 to 8 blank), so "ENDTIME = ..." is no end.
bool IsEndCard(const char* card) {
  if (std::memcmp(card, "END", 3) != 0) return false;
  for (int i = 3; i < 8; ++i) {
    if (card[i] != ' ' && card[i] != '\0') return false;
  }
  return true;
}

struct TCard {
  std::string_view Key;
  std::string_view Value;
};

// Key and value of a card split at its first "="; a card without "=" has an empty key.
TCard SplitCard(const char* card) {
  if (IsEndCard(card)) return {"END", {}};
  const std::string_view text(card, kFitsCardSize);
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return {};
  return {Trim(text.substr(0, eq)), Trim(text.substr(eq + 1))};
}

// Numbers and flags use the value's text up to the first blank or the comment's slash.
std::string_view ValueToken(std::string_view value) {
  return value.substr(0, value.find_first_of(" /"));
}

// A number too large or too small for a double, as from_chars reports both alike: the sign of the
// decimal exponent tells which, and the number becomes infinity or 0.
double OutOfRangeNumber(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  const bool small = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
  return std::copysign(small ? 0.0 : HUGE_VAL, number[0] == '-' ? -1.0 : 1.0);
}

// A number with '.' as decimal separator whatever the locale; FITS also allows a 'D' exponent.
// With keepOutOfRange a number beyond a double's range gives infinity (or 0) instead of failing.
bool ParseNumber(std::string_view token, double& result, bool keepOutOfRange = false) {
  char text[kFitsCardSize + 1] = {};
  if (token.empty() || token.size() > kFitsCardSize) return false;
  std::size_t n = 0;
  for (std::size_t i = token[0] == '+' ? 1 : 0; i < token.size(); ++i) {
    text[n++] = token[i] == 'D' || token[i] == 'd' ? 'E' : token[i];
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text, text + n, value);
  if (n == 0 || end != text + n) return false;
  if (ec == std::errc::result_out_of_range && keepOutOfRange) {
    result = OutOfRangeNumber(std::string_view(text, n));
    return true;
  }
  if (ec != std::errc()) return false;
  result = value;
  return true;
}

bool ParseRounded(std::string_view token, int32_t& result) {
  double value = 0;
  if (!ParseNumber(token, value)) return false;
  // Rounded before the range test, so that 2147483647 is kept and nothing beyond reaches the cast.
  value = std::nearbyint(value);
  if (!(value >= -2147483648.0 && value <= 2147483647.0)) return false;
  result = static_cast<int32_t>(value);
  return true;
}

bool ParseInteger(std::string_view token, int32_t& result) {
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size() || token.empty()) return false;
  result = value;
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(x) == std::toupper(y); });
}

// The first five cards, in this order: SIMPLE = T, BITPIX, NAXIS (2 or 3), NAXIS1, NAXIS2.
bool CheckFirstCards(const char* header, std::size_t size, TFitsLayout& layout, int32_t& naxis) {
  if (size < 5u * kFitsCardSize) return false;
  const char* const kKeys[] = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2"};
  std::string_view tokens[5];
  for (int i = 0; i < 5; ++i) {
    const TCard card = SplitCard(header + i * kFitsCardSize);
    if (card.Key != kKeys[i]) return false;
    tokens[i] = ValueToken(card.Value);
  }
  return EqualsIgnoringCase(tokens[0], "T") && ParseInteger(tokens[1], layout.Bitpix) &&
         (layout.Bitpix == 8 || layout.Bitpix == 16 || layout.Bitpix == 32 || layout.Bitpix == -32) &&
         ParseInteger(tokens[2], naxis) && (naxis == 2 || naxis == 3) && ParseInteger(tokens[3], layout.Width) &&
         ParseInteger(tokens[4], layout.Height);
}

bool BlockHasEnd(const char* block, std::size_t size) {
  for (std::size_t pos = 0; pos + kFitsCardSize <= size; pos += kFitsCardSize) {
    if (IsEndCard(block + pos)) return true;
  }
  return false;
}

// The data start after the first 2880-byte block that holds the END card.
int64_t FindFitsData(const TSharedFile& file, std::string_view head) {
  std::array<char, kFitsBlockSize> chunk;
  const int64_t fileSize = file.Size();
  for (int64_t block = 0; block * kFitsBlockSize < fileSize; ++block) {
    const int64_t offset = block * kFitsBlockSize;
    const char* bytes;
    std::size_t got;
    if (offset + kFitsBlockSize <= static_cast<int64_t>(head.size())) {
      bytes = head.data() + offset;
      got = kFitsBlockSize;
    } else {
      got = file.ReadAt(offset, chunk.data(), chunk.size());
      bytes = chunk.data();
    }
    if (BlockHasEnd(bytes, got)) return offset + kFitsBlockSize;
    if (got < static_cast<std::size_t>(kFitsBlockSize)) break;
  }
  throw TCorvaneError("The FITS header of " + file.Path() + " has no END card");
}

[[noreturn]] void RefuseFits(const TSharedFile& file, const std::string& problem) {
  throw TCorvaneError("The FITS file " + file.Path() + " " + problem);
}

// A card's number as a message shows it: shortest form, "nan" and "inf" included.
std::string NumberText(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// An axis from 1 to kFitsMaxSide; checked before anything is sized from it.
void CheckAxis(const TSharedFile& file, const char* card, int32_t value) {
  const std::string stated = std::string("has ") + card + " = " + std::to_string(value);
  if (value <= 0) RefuseFits(file, stated);
  if (value > kFitsMaxSide) {
    RefuseFits(file, stated + "; at most " + std::to_string(kFitsMaxSide) + " pixels a side can be read");
  }
}

// Whether a float plane holds at least one finite sample; real data stop at the first sample.
bool HasFiniteFloat(const uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t u = static_cast<uint32_t>(data[4 * i]) << 24 | static_cast<uint32_t>(data[4 * i + 1]) << 16 |
                       static_cast<uint32_t>(data[4 * i + 2]) << 8 | data[4 * i + 3];
    if (std::isfinite(std::bit_cast<float>(u))) return true;
  }
  return false;
}

// 0 below 0 (and for NaN), 65535 above, otherwise rounded to nearest with ties to even: adding and
// taking away 2^52 leaves the rounded integer in a double without a call per pixel.
inline uint16_t ClampRound(double v) {
  constexpr double kRounder = 4503599627370496.0;
  v = v > 0 ? v : 0;
  v = v < 65535 ? v : 65535;
  return static_cast<uint16_t>((v + kRounder) - kRounder);
}

template <int kBitpix>
inline double BigEndianSample(const uint8_t* p) {
  if constexpr (kBitpix == 16) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
  } else {
    const uint32_t u = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                       static_cast<uint32_t>(p[2]) << 8 | p[3];
    if constexpr (kBitpix == 32) {
      return static_cast<int32_t>(u);
    } else {
      return std::bit_cast<float>(u);
    }
  }
}

// The largest stored value of a plane. The true maximum: starting from a small positive value would
// make every unsigned 16-bit file (BZERO 32768) whose values stay below 32768 peak at BZERO and get
// the wrong factor. Only finite samples count (NaN and +Inf are taken out), so that no shift can
// come from them; -HUGE_VAL when there is none.
template <int kBitpix>
double LargestSample(const uint8_t* data, std::size_t count) {
  constexpr int kBytes = kBitpix < 0 ? -kBitpix / 8 : kBitpix / 8;
  double largest = -HUGE_VAL;
  for (std::size_t i = 0; i < count; ++i) {
    const double sample = BigEndianSample<kBitpix>(data + i * kBytes);
    largest = std::max(largest, sample < HUGE_VAL ? sample : -HUGE_VAL);
  }
  return largest;
}

// The automatic scale from the plane's peak, physical value = stored × BSCALE + BZERO.
void DecideScale(const TSharedFile& file, const TFitsLayout& layout, const uint8_t* data, TScalingState& scaling) {
  const std::size_t count = static_cast<std::size_t>(layout.Width) * static_cast<std::size_t>(layout.Height);
  const double largest = layout.Bitpix == 16   ? LargestSample<16>(data, count)
                         : layout.Bitpix == 32 ? LargestSample<32>(data, count)
                                               : LargestSample<-32>(data, count);
  const TFitsHeader& header = layout.Header;
  const double peak = largest * header.Bscale + header.Bzero;
  if (!std::isfinite(peak)) {
    RefuseFits(file, "has a BSCALE of " + NumberText(header.Bscale) + " and a BZERO of " + NumberText(header.Bzero) +
                         " that scale its data beyond the range of numbers");
  }
  scaling.Peak = static_cast<float>(std::clamp(peak, -double{FLT_MAX}, double{FLT_MAX}));
  scaling.Shift = layout.Bitpix == -32 ? FitsFloatShiftForPeak(peak) : FitsShiftForPeak(peak);
  scaling.Factor = std::ldexp(1.0f, scaling.Shift);
  scaling.AutoScalePending = false;
}

template <int kBitpix>
void DecodeScaled(const uint8_t* data, const TFitsHeader& header, TImgWord& img, double factor) {
  constexpr int kBytes = kBitpix < 0 ? -kBitpix / 8 : kBitpix / 8;
  const std::size_t width = static_cast<std::size_t>(img.Width);
  const double bscale = header.Bscale;
  const double bzero = header.Bzero;
  for (int32_t stored = 0; stored < img.Height; ++stored) {
    const uint8_t* in = data + stored * width * kBytes;
    uint16_t* out = img.Pixels[img.Height - 1 - stored];
    for (std::size_t x = 0; x < width; ++x) {
      out[x] = ClampRound((BigEndianSample<kBitpix>(in + x * kBytes) * bscale + bzero) * factor);
    }
  }
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void WriteAll(std::FILE* file, const void* data, std::size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, file) != size) throw TCorvaneError(WithSystemReason("write failed", errno));
}

// A real number with '.' whatever the locale, always with a decimal point and an upper-case
// exponent ("0.005", "2.0", "1.0E-05"), so FITS readers take it as a floating-point value.
std::string FitsReal(double value) {
  char text[64];
  std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  // The value has 20 columns: a shortest form of more than 18 characters (".0" may be added)
  // is written with 12 significant digits instead, which always fit.
  if (result.ec == std::errc() && result.ptr - text > 18) {
    result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12);
  }
  if (result.ec != std::errc()) return "0.0";
  std::string out(text, result.ptr);
  const std::size_t exponent = out.find_first_of("eE");
  if (out.find('.') == std::string::npos)
    out.insert(exponent == std::string::npos ? out.size() : exponent, ".0");
  for (char& c : out) c = c == 'e' ? 'E' : c;
  return out;
}

// The cards that tell what made the stack and from what, after EXTEND: DATE (now), DATE-OBS,
// EXPTIME, INSTRUME, OBJECT, NCOMBINE, CREATOR and PROGRAM, and the description as HISTORY.
std::string ProvenanceCards(const TStackProvenance& p, int64_t now) {
  std::string cards = FitsTextCard("DATE", IsoUtcTime(now), "UTC date this file was written");
  if (!p.CaptureStartUtc.empty())
    cards += FitsTextCard("DATE-OBS", p.CaptureStartUtc, "UTC start of the capture");
  if (p.ExposureSeconds >= 0 && std::isfinite(p.ExposureSeconds)) {
    cards += FitsCard("EXPTIME", FitsReal(p.ExposureSeconds), "[s] exposure of each frame");
  }
  if (!p.Instrument.empty()) cards += FitsTextCard("INSTRUME", p.Instrument, "camera");
  if (!p.Object.empty()) cards += FitsTextCard("OBJECT", p.Object, "object observed");
  if (p.FramesStacked >= 0) cards += FitsCard("NCOMBINE", std::to_string(p.FramesStacked), "frames stacked");
  if (!p.Software.empty()) {
    cards += FitsTextCard("CREATOR", p.Software, "program that wrote this file");
    cards += FitsTextCard("PROGRAM", p.Software, "program that wrote this file");
  }
  // The description over as many HISTORY cards as it needs, broken at a blank where there is one.
  const std::string description = FitsText(StackDescription(p));
  std::string_view rest = Trim(description);
  constexpr std::size_t kWidth = kFitsCardSize - 8;
  while (!rest.empty()) {
    std::size_t take = std::min(rest.size(), kWidth);
    if (take < rest.size()) {
      const std::size_t blank = rest.substr(0, kWidth + 1).find_last_of(' ');
      if (blank != std::string_view::npos && blank > 0) take = blank;
    }
    std::string card = "HISTORY " + std::string(rest.substr(0, take));
    card.resize(kFitsCardSize, ' ');
    cards += card;
    rest = Trim(rest.substr(take));
  }
  return cards;
}

void WriteFitsPlanes(const std::string& path, const std::vector<const TImgSingle*>& planes,
                     const TStackProvenance* provenance) {
  const bool colour = planes.size() == 3;
  if (planes.size() != 1 && !colour) throw TCorvaneError("a FITS picture has one or three planes");
  const int32_t width = planes[0]->Width, height = planes[0]->Height;
  for (const TImgSingle* plane : planes) {
    if (plane->Width != width || plane->Height != height) throw TCorvaneError("planes of different sizes");
  }
  std::string header = FitsCard("SIMPLE", "T", "file does conform fits standard") +
                       FitsCard("BITPIX", "-32", "number of bits per data pixel") +
                       FitsCard("NAXIS", colour ? "3" : "2", "number of data axes") +
                       FitsCard("NAXIS1", std::to_string(width), "width") +
                       FitsCard("NAXIS2", std::to_string(height), "height");
  if (colour) header += FitsCard("NAXIS3", "3", "rgb");
  header += FitsCard("BZERO", "0.00", "/physical = BZERO + BSCALE*array_value") +
            FitsCard("BSCALE", "1.00", "/physical = BZERO + BSCALE*array_value") +
            FitsCard("EXTEND", "F", "No extensions");
  if (provenance) header += ProvenanceCards(*provenance, static_cast<int64_t>(std::time(nullptr)));
  header += "END";
  // Blanks to the end of the block, so that the data start on a block boundary.
  header.resize((header.size() + kFitsBlockSize - 1) / kFitsBlockSize * kFitsBlockSize, ' ');

  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw TCorvaneError(WithSystemReason("cannot create " + path, errno));
  WriteAll(file.get(), header.data(), header.size());
  std::vector<uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (const TImgSingle* plane : planes) {
    for (int32_t y = height - 1; y >= 0; --y) {
      const float* values = plane->Pixels[y];
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[x]);
        row[4 * x] = static_cast<uint8_t>(bits >> 24);
        row[4 * x + 1] = static_cast<uint8_t>(bits >> 16);
        row[4 * x + 2] = static_cast<uint8_t>(bits >> 8);
        row[4 * x + 3] = static_cast<uint8_t>(bits);
      }
      WriteAll(file.get(), row.data(), row.size());
    }
  }
  const std::size_t data = planes.size() * width * height * 4;
  const std::vector<uint8_t> padding((kFitsBlockSize - data % kFitsBlockSize) % kFitsBlockSize, 0);
  WriteAll(file.get(), padding.data(), padding.size());
  if (std::fflush(file.get()) != 0) throw TCorvaneError(WithSystemReason("write failed", errno));
  if (std::fclose(file.release()) != 0) throw TCorvaneError(WithSystemReason("close failed", errno));
}

}  // namespace

TFitsHeader ParseFitsHeader(const char* header, std::size_t size) {
  TFitsHeader h;
  for (std::size_t pos = 0; pos + kFitsCardSize <= size && pos < static_cast<std::size_t>(kFitsHeaderScanLimit);
       pos += kFitsCardSize) {
    const TCard card = SplitCard(header + pos);
    if (card.Key == "END") break;
    const std::string_view token = ValueToken(card.Value);
    double number = 0;
    if (card.Key == "EXPTIME" || card.Key == "EXPOSURE") {
      if (ParseNumber(token, number)) h.Exposure = static_cast<float>(number);
    } else if (card.Key == "CCD-TEMP") {
      if (ParseNumber(token, number)) h.Temperature = static_cast<float>(number);
    } else if (card.Key == "SIMPLE") {
      h.Simple = token == "T";
    } else if (card.Key == "BITPIX") {
      ParseRounded(token, h.Bitpix);
    } else if (card.Key == "NAXIS") {
      ParseRounded(token, h.Naxis);
    } else if (card.Key == "NAXIS1") {
      ParseRounded(token, h.Naxis1);
    } else if (card.Key == "NAXIS2") {
      ParseRounded(token, h.Naxis2);
    } else if (card.Key == "NAXIS3") {
      int32_t planes = 0;
      if (ParseRounded(token, planes)) h.Naxis3 = planes;
    } else if (card.Key == "BZERO" || card.Key == "BSCALE") {
      if (!ParseNumber(token, number, true)) {
        if (h.UnreadableScaling.empty()) h.UnreadableScaling = std::string(card.Key) + " = " + std::string(token);
      } else {
        (card.Key == "BZERO" ? h.Bzero : h.Bscale) = number;
      }
    }
  }
  return h;
}

int32_t FitsSampleBits(const std::string& fileName) {
  try {
    TSharedFile file;
    file.Open(fileName);
    return ReadFitsLayout(file).Bitpix;
  } catch (const TCorvaneError&) {
    return 0;
  }
}

std::string FitsSampleKind(int32_t bitpix) {
  return bitpix < 0 ? std::to_string(-bitpix) + "-bit floats" : std::to_string(bitpix) + "-bit integers";
}

TFitsHeader ReadFitsHeader(const TSharedFile& file) {
  std::array<char, kFitsHeaderScanLimit> head;  // on the stack: no allocation per frame
  return ParseFitsHeader(head.data(), file.ReadAt(0, head.data(), head.size()));
}

TFitsLayout ReadFitsLayout(const TSharedFile& file) {
  std::array<char, kFitsHeaderScanLimit> buffer;  // on the stack: no allocation per frame
  const std::string_view head(buffer.data(), file.ReadAt(0, buffer.data(), buffer.size()));
  TFitsLayout layout;
  int32_t naxis = 0;
  if (!CheckFirstCards(head.data(), head.size(), layout, naxis)) throw TCorvaneError(kFitsUnsupportedMessage);
  CheckAxis(file, "NAXIS1", layout.Width);
  CheckAxis(file, "NAXIS2", layout.Height);
  layout.Header = ParseFitsHeader(head.data(), head.size());
  const TFitsHeader& h = layout.Header;
  if (!h.Simple) RefuseFits(file, "is not marked SIMPLE = T");
  // The summary keeps the last of repeated cards: one that contradicts the first five leaves the
  // size in doubt.
  if (h.Naxis != naxis || h.Naxis1 != layout.Width || h.Naxis2 != layout.Height) {
    RefuseFits(file, "repeats its NAXIS cards with other values");
  }
  if (naxis == 3) {
    if (!h.Naxis3) RefuseFits(file, "has NAXIS = 3 but no NAXIS3 card");
    if (*h.Naxis3 != 1 && *h.Naxis3 != 3) {
      RefuseFits(file, "has NAXIS3 = " + std::to_string(*h.Naxis3) + "; only 1 (gray) or 3 (RGB) planes can be read");
    }
    layout.Planes = *h.Naxis3;
  }
  if (layout.Bitpix != 8) {  // 8-bit data do not use them
    if (!h.UnreadableScaling.empty()) {
      RefuseFits(file, "has the card " + h.UnreadableScaling + ", which is no number; cannot scale its data");
    }
    if (!std::isfinite(h.Bscale) || h.Bscale == 0) {
      RefuseFits(file, "has a BSCALE of " + NumberText(h.Bscale) + "; cannot scale its data");
    }
    if (!std::isfinite(h.Bzero)) RefuseFits(file, "has a BZERO of " + NumberText(h.Bzero) + "; cannot scale its data");
  }
  layout.DataOffset = FindFitsData(file, head);
  // The file must hold every plane its axes promise. With each side at most kFitsMaxSide, at most 3
  // planes and 4 bytes a sample, the product stays far below 2^64.
  const uint64_t bytes = static_cast<uint64_t>(layout.Width) * static_cast<uint64_t>(layout.Height) *
                         static_cast<uint64_t>(layout.Planes) * static_cast<uint64_t>(std::abs(layout.Bitpix) / 8);
  const int64_t available = file.Size() - layout.DataOffset;
  if (available < 0 || bytes > static_cast<uint64_t>(available)) {
    RefuseFits(file, "ends before its image data (" + std::to_string(layout.Width) + " x " +
                         std::to_string(layout.Height) +
                         (layout.Planes > 1 ? " x " + std::to_string(layout.Planes) : std::string()) + ")");
  }
  return layout;
}

void DecodeFitsImage(const TSharedFile& file, const TFitsLayout& layout, TImgWord& img, TScalingState& scaling,
                     bool noAutoScale, std::vector<uint8_t>& buffer) {
  const std::size_t bytes =
      static_cast<std::size_t>(layout.Width) * layout.Height * static_cast<std::size_t>(std::abs(layout.Bitpix) / 8);
  EnsureReadBuffer(buffer, bytes);
  if (file.ReadAt(layout.DataOffset, buffer.data(), bytes) < bytes) RefuseFits(file, "ends before its image data");
  // A plane of nothing but NaN and infinities would give a blank frame that looks read: refused
  // before the frame is touched.
  if (layout.Bitpix == -32 && !HasFiniteFloat(buffer.data(), bytes / 4)) RefuseFits(file, "has no finite pixel values");
  const uint8_t* data = buffer.data();
  const bool scaled = layout.Bitpix == 16 || layout.Bitpix == 32 || layout.Bitpix == -32;
  if (scaled && scaling.AutoScalePending && !noAutoScale) DecideScale(file, layout, data, scaling);
  SetImgWordSize(img, layout.Width, layout.Height, false);
  img.Exposure = layout.Header.Exposure;
  img.Temperature = layout.Header.Temperature;
  switch (layout.Bitpix) {
    case 8:  // 8-bit data are widened like every 8-bit source; BZERO and BSCALE do not apply
      for (int32_t stored = 0; stored < layout.Height; ++stored) {
        const uint8_t* in = data + static_cast<std::size_t>(stored) * layout.Width;
        uint16_t* out = img.Pixels[layout.Height - 1 - stored];
        for (int32_t x = 0; x < layout.Width; ++x) out[x] = static_cast<uint16_t>(in[x] << 8);
      }
      break;
    case 16: DecodeScaled<16>(data, layout.Header, img, scaling.Factor); break;
    case 32: DecodeScaled<32>(data, layout.Header, img, scaling.Factor); break;
    case -32: DecodeScaled<-32>(data, layout.Header, img, scaling.Factor); break;
    default: throw TCorvaneError(kFitsUnsupportedMessage);
  }
}

std::size_t NonFiniteFitsSamples(const TSharedFile& file, const TFitsLayout& layout) {
  if (layout.Bitpix != -32) return 0;
  const std::size_t count = static_cast<std::size_t>(layout.Width) * static_cast<std::size_t>(layout.Height);
  std::vector<uint8_t> chunk(std::size_t{1} << 16);
  std::size_t nonFinite = 0;
  for (std::size_t done = 0; done < count;) {
    const std::size_t samples = std::min(count - done, chunk.size() / 4);
    if (file.ReadAt(layout.DataOffset + static_cast<int64_t>(4 * done), chunk.data(), 4 * samples) < 4 * samples) {
      RefuseFits(file, "ends before its image data");
    }
    for (std::size_t i = 0; i < samples; ++i) {
      const uint8_t* p = chunk.data() + 4 * i;
      nonFinite += !std::isfinite(BigEndianSample<-32>(p));
    }
    done += samples;
  }
  return nonFinite;
}

int32_t FitsShiftForPeak(double peak) {
  int32_t shift = 8;
  while (shift > kFitsSmallestShift && std::ldexp(peak, shift) >= 65536.0) shift -= 2;
  return shift;
}

int32_t FitsFloatShiftForPeak(double peak) {
  // Float data that peak at 1 or below are normalised pictures (1 is white), as astronomy
  // programs write them: scaled like 8-bit data they would stay within the lowest 256 levels.
  return peak > 0 && peak <= 1 ? 16 : FitsShiftForPeak(peak);
}

std::string FitsCard(const std::string& key, const std::string& value, const std::string& comment) {
  std::string k(Trim(key).substr(0, 8));
  k.resize(8, ' ');
  std::string v(Trim(value).substr(0, 21));
  v.insert(0, 21 - v.size(), ' ');
  std::string c(Trim(comment).substr(0, 47));
  c.resize(47, ' ');
  return k + "=" + v + " / " + c;
}

std::string FitsText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c < 0x20 || c > 0x7e) c = '?';  // char may be signed: bytes above 127 are negative
  }
  return out;
}

std::string FitsTextCard(const std::string& key, const std::string& value, const std::string& comment) {
  std::string k(Trim(key).substr(0, 8));
  k.resize(8, ' ');
  // At most 68 characters between the quotes (columns 12 to 79), a doubled quote never cut in two;
  // trailing blanks mean nothing in a FITS text, leading ones do and are kept.
  std::string quoted;
  for (const char c : FitsText(value)) {
    const std::size_t width = c == '\'' ? 2 : 1;
    if (quoted.size() + width > 68) break;
    quoted.append(width, c);
  }
  const std::size_t end = quoted.find_last_not_of(' ');
  quoted.resize(end == std::string::npos ? 0 : end + 1);
  if (quoted.size() < 8) quoted.resize(8, ' ');
  std::string card = k + "= '" + quoted + "'";
  const std::string c = FitsText(std::string(Trim(comment)));
  if (!c.empty() && card.size() + 3 < static_cast<std::size_t>(kFitsCardSize)) card += " / " + c;
  card.resize(kFitsCardSize, ' ');
  return card;
}

bool SavePlanesAsFits(const std::string& fileName, const std::vector<const TImgSingle*>& planes,
                      const TStackProvenance* provenance, std::string* reason) {
  try {
    WriteThroughTemporary(fileName, [&planes, provenance](const std::string& temporary) {
      WriteFitsPlanes(temporary, planes, provenance);
    });
    return true;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
    ShowMessage("Failed saving file as FITS");
    return false;
  }
}
