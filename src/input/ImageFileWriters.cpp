// SPDX-License-Identifier: GPL-3.0-or-later
// Writes 16-bit gray and RGB pictures with libtiff and libpng.
#include "input/ImageFileWriters.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/CorvaneError.h"
#include "platform/Files.h"

namespace {

// Shared by the RFC 1123 text, the tIME chunk and IsoUtcTime, so all three split a time the same
// way. As in any std::tm, tm_year counts from 1900 and tm_mon from 0, hence the + 1900 and + 1
// wherever the parts are used.
std::tm UtcParts(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  return parts;
}

// "YYYY:MM:DD HH:MM:SS" in local time, as the TIFF DateTime tag wants it.
std::string TiffDateTime(std::time_t now) {
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 1123), the form the PNG "Creation Time" keyword suggests;
// the names are English whatever the locale.
std::string Rfc1123Time(std::time_t now) {
  // Indexed directly by tm_wday (0 is Sunday) and tm_mon (0 is January), so the order of both
  // tables is fixed.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm parts = UtcParts(now);
  char text[80];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// Control characters (a line break in a file name) become blanks: the description is one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: bytes of a UTF-8 name from 0x80 up would compare as
    // negative, fall below 0x20 and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// Sets every tag before the first scanline, as libtiff needs them to lay out the strips. Failures
// are gathered in ok instead of thrown at once, so that the handle is closed before the exception
// leaves.
void WriteTiff(const std::string& path, const TImage16View& image, const TStackProvenance* provenance) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw TCorvaneError("Cannot create " + path);
  // TIFFSetField is variadic and reads each value by the type its tag expects, hence the explicit
  // casts. The chain stops at the first failure. The rows per strip come last because libtiff's
  // default depends on the row size, and so on the width, samples and bits set above.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.Width)) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.Height)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.Channels)) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(16)) &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(SAMPLEFORMAT_UINT)) &&
            TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG)) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         static_cast<uint16_t>(image.Channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_LZW)) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (provenance) {
    const std::string software = OneLine(provenance->Software);
    const std::string dateTime = TiffDateTime(std::time(nullptr));
    const std::string description = StackDescription(*provenance);
    // An empty text leaves its tag out, while DateTime is written whenever there is a provenance.
    // libtiff copies the strings, so they may end with this block.
    if (!software.empty()) ok = ok && TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
    ok = ok && TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.c_str());
    if (!description.empty()) ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  }
  // Widened before multiplying, so that neither this product nor the row offset y * rowSamples is
  // computed in 32 bits. Rows are taken as packed without padding: at 1000 RGB pixels a row has
  // 3000 samples and row 2 starts at sample 6000.
  const std::size_t rowSamples = static_cast<std::size_t>(image.Width) * image.Channels;
  std::vector<uint16_t> row(rowSamples);  // libtiff may scribble on the buffer it is given
  for (int32_t y = 0; ok && y < image.Height; ++y) {
    std::copy_n(image.Samples + y * rowSamples, rowSamples, row.data());
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  // TIFFClose returns nothing, so this flush is the last place where a write error can be seen. It
  // stands left of && to run even after an earlier failure.
  ok = TIFFFlush(tif) == 1 && ok;
  TIFFClose(tif);
  if (!ok) throw TCorvaneError("Error writing " + path);
}

struct TPngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Covers every return of WritePngStream, including the one reached by libpng's error jump, and
  // also the case where info was never created and is still null.
  ~TPngWrite() { png_destroy_write_struct(&png, &info); }
};

// The texts of a PNG's tEXt chunks, or iTXt (UTF-8) for a text that is not plain ASCII; the
// strings stay where png_text points until the info is written.
struct TPngTexts {
  std::vector<std::pair<std::string, std::string>> Entries;
  std::vector<png_text> Chunks;
  void Add(const char* key, const std::string& text) {
    if (!text.empty()) Entries.emplace_back(key, text);
  }
  // Call once, after the last Add: the chunks point into the strings of Entries, and a later Add
  // could move those strings and leave the pointers dangling.
  void Build() {
    Chunks.assign(Entries.size(), png_text{});
    for (std::size_t i = 0; i < Entries.size(); ++i) {
      std::string& text = Entries[i].second;
      const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
      png_text& chunk = Chunks[i];
      chunk.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
      chunk.key = Entries[i].first.data();
      chunk.text = text.data();
      if (ascii) {
        chunk.text_length = text.size();
      } else {
        chunk.itxt_length = text.size();
      }
    }
  }
};

// Reports failure by returning false and leaves the file open; WritePng closes it and throws.
bool WritePngStream(std::FILE* file, const TImage16View& image, const TStackProvenance* provenance) {
  TPngTexts texts;
  png_time modified{};
  // Read once, so that "Creation Time" and the tIME chunk name the same second.
  const std::time_t now = std::time(nullptr);
  if (provenance) {
    texts.Add("Software", OneLine(provenance->Software));
    texts.Add("Creation Time", Rfc1123Time(now));
    texts.Add("Description", StackDescription(*provenance));
    texts.Add("Source", OneLine(provenance->RecordingName));
    texts.Build();
    const std::tm parts = UtcParts(now);
    modified.year = static_cast<png_uint_16>(parts.tm_year + 1900);
    modified.month = static_cast<png_byte>(parts.tm_mon + 1);
    modified.day = static_cast<png_byte>(parts.tm_mday);
    modified.hour = static_cast<png_byte>(parts.tm_hour);
    modified.minute = static_cast<png_byte>(parts.tm_min);
    // PNG allows seconds from 0 to 60, the 60 being for a leap second.
    modified.second = static_cast<png_byte>(std::min(parts.tm_sec, 60));
  }
  TPngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  std::vector<uint8_t> row(static_cast<std::size_t>(image.Width) * image.Channels * 2);
  // libpng reports errors by jumping back here. The objects with destructors (texts, w, row) are
  // all built above, so a jump skips no destructor, and none of them is reassigned below; keep new
  // ones above this line too.
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_init_io(w.png, file);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 16,
               image.Channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Has to come before png_write_info, which writes these chunks ahead of the pixels.
  if (provenance) {
    png_set_text(w.png, w.info, texts.Chunks.data(), static_cast<int>(texts.Chunks.size()));
    png_set_tIME(w.png, w.info, &modified);
  }
  png_write_info(w.png, w.info);
  const std::size_t rowSamples = static_cast<std::size_t>(image.Width) * image.Channels;
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint16_t* src = image.Samples + y * rowSamples;
    for (std::size_t i = 0; i < rowSamples; ++i) {  // PNG stores 16-bit samples big-endian
      // For example, 0x1234 is stored as 0x12, then 0x34.
      row[2 * i] = static_cast<uint8_t>(src[i] >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(src[i] & 0xFF);
    }
    png_write_row(w.png, row.data());
  }
  // With a null info only the closing chunk is written, so no text or time is added after the
  // pixels.
  png_write_end(w.png, nullptr);
  return true;
}

void WritePng(const std::string& path, const TImage16View& image, const TStackProvenance* provenance) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw TCorvaneError("Cannot create " + path);
  bool ok = WritePngStream(file, image, provenance);
  // Buffered bytes may reach the disk only now, so a full disk can first show up in the flush or
  // the close. Both calls stand left of && to run even when the stream has failed.
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) throw TCorvaneError("Error writing " + path);
}

}  // namespace

// Zero counts as known and is printed; only negative numbers are left out. Recording "a.ser" with
// 1 frame and 28 points gives "a.ser: 1 frame stacked, 28 alignment points".
std::string StackDescription(const TStackProvenance& p) {
  std::string facts;
  const auto add = [&facts](const std::string& fact) { facts += (facts.empty() ? "" : ", ") + fact; };
  if (p.FramesStacked >= 0)
    add(std::to_string(p.FramesStacked) + (p.FramesStacked == 1 ? " frame" : " frames") + " stacked");
  if (p.PointCount >= 0)
    add(std::to_string(p.PointCount) + (p.PointCount == 1 ? " alignment point" : " alignment points"));
  if (!p.CaptureStartUtc.empty()) add("capture start " + p.CaptureStartUtc + " UTC");
  // Without a name the facts stand alone, with no leading colon. If nothing is known the result is
  // empty, and the writers then omit the description.
  if (p.RecordingName.empty()) return OneLine(facts);
  return OneLine(facts.empty() ? p.RecordingName : p.RecordingName + ": " + facts);
}

// The text carries no zone suffix: 0 gives "1970-01-01T00:00:00".
std::string IsoUtcTime(int64_t unixSeconds) {
  const std::tm parts = UtcParts(unixSeconds);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// The writer is chosen before anything is created, so an unsupported extension throws without
// touching the disk.
void WriteImage16(const std::string& fileName, const TImage16View& image,
                  const TStackProvenance* provenance) {
  const std::string ext = LowerExtension(fileName);
  void (*writer)(const std::string&, const TImage16View&, const TStackProvenance*) = nullptr;
  if (ext == ".tif" || ext == ".tiff") {
    writer = WriteTiff;
  } else if (ext == ".png") {
    writer = WritePng;
  } else {
    throw TCorvaneError("Unsupported image file type \"" + ext + "\" for " + fileName);
  }
  // The writers return nothing, so a failed write leaves the callback as an exception.
  WriteThroughTemporary(fileName,
                        [&](const std::string& temporary) { writer(temporary, image, provenance); });
}
