// SPDX-License-Identifier: GPL-3.0-or-later
// Writes 16-bit gray and RGB pictures with libtiff and libpng.
#include "input/ImageFileWriters.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/CorvaneError.h"
#include "platform/Files.h"

namespace {

// Uses the reentrant gmtime_r, which shares no static buffer between threads. The fields keep
// their C offsets, years from 1900 and months from 0, and the callers add these back.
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
  // Indexed directly by tm_wday and tm_mon, so the week must begin with Sunday and both lists must
  // keep their order. strftime would give names in the current locale.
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
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there, count
    // as less than 0x20 and turn into blanks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// The tags that shape a 16-bit picture of height rows, its strips of rowsPerStrip rows (the
// library's default size when 0) compressed with LZW.
bool SetPictureTags(TIFF* tif, const TImage16View& image, int32_t height, uint32_t rowsPerStrip) {
  // The casts give each value the type libtiff reads from the variable argument list, which the
  // compiler cannot check. Rows per strip comes last, because the default strip size is worked out
  // from the width, samples and bits set before it. WriteTiff and CompressStrips share these tags
  // so that their strips are encoded alike.
  return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.Width)) &&
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.Channels)) &&
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(16)) &&
         TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(SAMPLEFORMAT_UINT)) &&
         TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG)) &&
         TIFFSetField(
             tif, TIFFTAG_PHOTOMETRIC,
             static_cast<uint16_t>(image.Channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)) &&
         TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_LZW)) &&
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                      rowsPerStrip > 0 ? rowsPerStrip : TIFFDefaultStripSize(tif, 0));
}

// A TIFF in memory, for compressing strips apart from the file they go into.
struct TMemoryTiff {
  // Stands in for a file: libtiff calls the static functions below with the object's address as
  // the handle, so the object must stay in place until the TIFF is released.
  std::vector<char> Bytes;
  uint64_t Position = 0;

  static tsize_t Read(thandle_t handle, tdata_t data, tsize_t size) {
    auto& m = *static_cast<TMemoryTiff*>(handle);
    // At or beyond the end nothing is available, and the read reports 0 bytes, as at the end of a
    // file.
    const uint64_t available = m.Position < m.Bytes.size() ? m.Bytes.size() - m.Position : 0;
    const auto count = static_cast<std::size_t>(std::min<uint64_t>(available, static_cast<uint64_t>(size)));
    std::copy_n(m.Bytes.data() + m.Position, count, static_cast<char*>(data));
    m.Position += count;
    return static_cast<tsize_t>(count);
  }
  static tsize_t Write(thandle_t handle, tdata_t data, tsize_t size) {
    auto& m = *static_cast<TMemoryTiff*>(handle);
    const auto count = static_cast<std::size_t>(size);
    // Writing beyond the end enlarges the buffer, and a gap left by an earlier seek is filled with
    // zeros.
    if (m.Bytes.size() < m.Position + count) m.Bytes.resize(m.Position + count);
    std::copy_n(static_cast<const char*>(data), count, m.Bytes.data() + m.Position);
    m.Position += count;
    return size;
  }
  static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto& m = *static_cast<TMemoryTiff*>(handle);
    const uint64_t base = whence == SEEK_CUR ? m.Position : whence == SEEK_END ? m.Bytes.size() : 0;
    m.Position = base + offset;
    return m.Position;
  }
  // There is nothing to close: the bytes belong to the object and go with it.
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t handle) { return static_cast<TMemoryTiff*>(handle)->Bytes.size(); }
  // Returning 0 says that mapping is not possible, so libtiff uses Read instead.
  static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
  static void Unmap(thandle_t, tdata_t, toff_t) {}
};

// Strips first … last − 1 of the picture, compressed as the file's own would be: LZW starts
// afresh at every strip, so a strip compressed in a picture of its own is the same bytes.
bool CompressStrips(const TImage16View& image, uint32_t rowsPerStrip, int32_t first, int32_t last,
                    std::vector<std::vector<char>>& strips) {
  // Declared before the TIFF is opened, since libtiff reads and writes it until TIFFCleanup.
  TMemoryTiff memory;
  TIFF* tif = TIFFClientOpen("strips", "w", &memory, TMemoryTiff::Read, TMemoryTiff::Write, TMemoryTiff::Seek,
                             TMemoryTiff::Close, TMemoryTiff::Size, TMemoryTiff::Map, TMemoryTiff::Unmap);
  if (!tif) return false;
  const int32_t top = first * static_cast<int32_t>(rowsPerStrip);
  // The last strip of the picture may be short. With 1000 rows in strips of 30, strips 32 and 33
  // begin at row 960 and make a picture of 40 rows, the second strip having 10.
  const int32_t height = std::min<int32_t>(image.Height, last * static_cast<int32_t>(rowsPerStrip)) - top;
  bool ok = SetPictureTags(tif, image, height, rowsPerStrip);
  const std::size_t rowSamples = static_cast<std::size_t>(image.Width) * image.Channels;
  std::vector<uint16_t> samples;  // libtiff may scribble on the buffer it is given
  for (int32_t s = first; ok && s < last; ++s) {
    const int32_t y = s * static_cast<int32_t>(rowsPerStrip);
    const int32_t rows = std::min<int32_t>(image.Height - y, static_cast<int32_t>(rowsPerStrip));
    samples.assign(image.Samples + y * rowSamples, image.Samples + (y + rows) * rowSamples);
    // Strips are numbered from 0 within the small picture, hence s - first, while y above counts
    // in the whole one.
    ok = TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(s - first), samples.data(),
                               static_cast<tmsize_t>(samples.size() * sizeof(uint16_t))) >= 0;
  }
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  // Both arrays belong to libtiff and vanish with the TIFF, so the strips are copied out before
  // TIFFCleanup.
  ok = ok && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
       TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1;
  for (int32_t s = first; ok && s < last; ++s) {
    const uint64_t offset = offsets[s - first], count = counts[s - first];
    ok = offset + count <= memory.Bytes.size();
    if (ok) {
      // Fills only the entries first to last - 1, so parts that run at the same time do not touch
      // the same strip. The outer vector must already have its full size.
      strips[static_cast<std::size_t>(s)].assign(memory.Bytes.data() + offset,
                                                 memory.Bytes.data() + offset + count);
    }
  }
  TIFFCleanup(tif);  // its directory is not wanted
  return ok;
}

// Strips a part of the parallel compression takes: enough that a part outweighs its setup.
constexpr int32_t kStripsPerPart = 16;

// Goes one of two ways: many strips with a part runner are compressed in parts and written raw,
// anything else goes row by row, and only there is betweenRows called. Failures are gathered in ok
// and thrown once the file is closed.
void WriteTiff(const std::string& path, const TImage16View& image, const TStackProvenance* provenance,
               const TPartRunner& parts, const std::function<void()>& betweenRows) {
  errno = 0;  // what a failed write leaves here is its reason
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw TCorvaneError(WithSystemReason("Cannot create " + path, errno));
  bool ok = SetPictureTags(tif, image, image.Height, 0);
  if (provenance) {
    const std::string software = OneLine(provenance->Software);
    const std::string dateTime = TiffDateTime(std::time(nullptr));
    const std::string description = StackDescription(*provenance);
    // Empty texts leave their tag out. libtiff copies the strings, so these locals may go before
    // the file is written.
    if (!software.empty()) ok = ok && TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
    ok = ok && TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.c_str());
    if (!description.empty()) ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  }
  uint32_t rowsPerStrip = 0;
  // Read back because SetPictureTags let the library choose the number; the strips can only be
  // counted and cut once it is known.
  ok = ok && TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) == 1 && rowsPerStrip > 0;
  // Rounded up, with a 64-bit sum that cannot overflow: 1000 rows in strips of 30 make 34 strips,
  // and those make 3 parts of at most 16.
  const int32_t strips =
      ok ? static_cast<int32_t>((static_cast<int64_t>(image.Height) + rowsPerStrip - 1) / rowsPerStrip) : 0;
  if (ok && parts && strips > kStripsPerPart) {
    // The strips are compressed in parts, then written in their order.
    std::vector<std::vector<char>> compressed(static_cast<std::size_t>(strips));
    const int32_t count = (strips + kStripsPerPart - 1) / kStripsPerPart;
    // One char per part instead of vector<bool>, whose elements share bytes, so parts may report
    // at the same time without disturbing each other.
    std::vector<char> done(static_cast<std::size_t>(count), 0);
    try {
      // Parts are numbered from 1, so part 2 takes strips 16 to 31. The runner must not return
      // before every part has finished, because done and compressed are read right after it.
      parts(count, [&](int32_t part) {
        const int32_t first = (part - 1) * kStripsPerPart;
        const int32_t last = std::min(strips, first + kStripsPerPart);
        done[static_cast<std::size_t>(part - 1)] =
            CompressStrips(image, rowsPerStrip, first, last, compressed);
      });
    } catch (...) {
      TIFFClose(tif);  // the temporary it was writing goes with the error
      throw;
    }
    ok = std::all_of(done.begin(), done.end(), [](char d) { return d != 0; });
    for (int32_t s = 0; ok && s < strips; ++s) {
      std::vector<char>& strip = compressed[static_cast<std::size_t>(s)];
      // Written raw, since the bytes are already LZW data and must not pass through the encoder
      // again.
      ok = TIFFWriteRawStrip(tif, static_cast<uint32_t>(s), strip.data(),
                             static_cast<tmsize_t>(strip.size())) >= 0;
    }
  } else {
    const std::size_t rowSamples = static_cast<std::size_t>(image.Width) * image.Channels;
    std::vector<uint16_t> row(rowSamples);  // libtiff may scribble on the buffer it is given
    const int32_t band = RowsPerBand(static_cast<int32_t>(rowSamples));
    for (int32_t y = 0; ok && y < image.Height; ++y) {
      // Row 0 is left out, so the callback comes only between bands and not before the first row.
      if (betweenRows && y > 0 && y % band == 0) betweenRows();
      std::copy_n(image.Samples + y * rowSamples, rowSamples, row.data());
      ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
  }
  // The flush stands first so that it runs even after a failure. It is also the last step whose
  // result can be tested, as TIFFClose returns nothing.
  ok = TIFFFlush(tif) == 1 && ok;
  // Kept before TIFFClose, whose own system calls could overwrite it.
  const int error = errno;
  TIFFClose(tif);
  if (!ok) throw TCorvaneError(WithSystemReason("Error writing " + path, error));
}

struct TPngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Covers every return of WritePngStream, also those before png or info exist, since libpng
  // accepts null pointers here.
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
  // To be called after the last Add: the chunks point into the strings of Entries, and a growing
  // vector would move them.
  void Build() {
    Chunks.assign(Entries.size(), png_text{});
    for (std::size_t i = 0; i < Entries.size(); ++i) {
      std::string& text = Entries[i].second;
      // A byte with its high bit set belongs to a character outside ASCII, and one such byte is
      // enough to choose iTXt.
      const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
      png_text& chunk = Chunks[i];
      chunk.compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
      chunk.key = Entries[i].first.data();
      chunk.text = text.data();
      if (ascii) {
        // Only the length field that goes with the chunk type is set; the other stays 0 from the
        // assign above.
        chunk.text_length = text.size();
      } else {
        chunk.itxt_length = text.size();
      }
    }
  }
};

bool WritePngStream(std::FILE* file, const TImage16View& image, const TStackProvenance* provenance,
                    const std::function<void()>& betweenRows) {
  // Everything with a destructor is built before setjmp, so a jump back skips none of them and the
  // return after it cleans up as usual.
  TPngTexts texts;
  png_time modified{};
  // Taken once, so that the Creation Time text and the tIME chunk give the same second.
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
    // The tIME chunk allows seconds up to 60, for a leap second, and larger values are held at
    // that.
    modified.second = static_cast<png_byte>(std::min(parts.tm_sec, 60));
  }
  TPngWrite w;
  // Without handlers of its own libpng reports an error on stderr and jumps to the buffer set
  // below.
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  std::vector<uint8_t> row(static_cast<std::size_t>(image.Width) * image.Channels * 2);
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_init_io(w.png, file);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 16,
               image.Channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (provenance) {
    // Texts and time must be set before png_write_info, which writes them out ahead of the pixels.
    png_set_text(w.png, w.info, texts.Chunks.data(), static_cast<int>(texts.Chunks.size()));
    png_set_tIME(w.png, w.info, &modified);
  }
  png_write_info(w.png, w.info);
  const std::size_t rowSamples = static_cast<std::size_t>(image.Width) * image.Channels;
  // Each row is compressed as it is handed over, so the bands split the work evenly.
  const int32_t band = RowsPerBand(static_cast<int32_t>(rowSamples));
  for (int32_t y = 0; y < image.Height; ++y) {
    if (betweenRows && y > 0 && y % band == 0) betweenRows();
    const uint16_t* src = image.Samples + y * rowSamples;
    for (std::size_t i = 0; i < rowSamples; ++i) {  // PNG stores 16-bit samples big-endian
      // Splitting by shifts works on any host byte order: 0x1234 is stored as 0x12, then 0x34.
      row[2 * i] = static_cast<uint8_t>(src[i] >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(src[i] & 0xFF);
    }
    png_write_row(w.png, row.data());
  }
  // No info is passed, because the texts and the time already went out with png_write_info.
  png_write_end(w.png, nullptr);
  return true;
}

void WritePng(const std::string& path, const TImage16View& image, const TStackProvenance* provenance,
              const std::function<void()>& betweenRows) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw TCorvaneError(WithSystemReason("Cannot create " + path, errno));
  errno = 0;  // what a failed write leaves here is its reason
  bool ok = WritePngStream(file, image, provenance, betweenRows);
  // Flushed even when the stream failed. Data still in the buffer may meet a full disk only here,
  // and the failure then counts.
  ok = std::fflush(file) == 0 && ok;
  const int error = errno;
  // The file is closed in every case, and an error that shows only on closing still fails the
  // write. Its errno is used when nothing was recorded before.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) throw TCorvaneError(WithSystemReason("Error writing " + path, error != 0 ? error : errno));
}

}  // namespace

// Joins what is known into one line, such as "name: 500 frames stacked, 1 alignment point".
// Negative counts mean unknown and are left out, while 0 is written. With neither name nor facts
// the result is empty, and the writers then store no description.
std::string StackDescription(const TStackProvenance& p) {
  std::string facts;
  const auto add = [&facts](const std::string& fact) { facts += (facts.empty() ? "" : ", ") + fact; };
  if (p.FramesStacked >= 0)
    add(std::to_string(p.FramesStacked) + (p.FramesStacked == 1 ? " frame" : " frames") + " stacked");
  if (p.PointCount >= 0)
    add(std::to_string(p.PointCount) + (p.PointCount == 1 ? " alignment point" : " alignment points"));
  if (!p.CaptureStartUtc.empty()) add("capture start " + p.CaptureStartUtc + " UTC");
  if (p.RecordingName.empty()) return OneLine(facts);
  return OneLine(facts.empty() ? p.RecordingName : p.RecordingName + ": " + facts);
}

// Gives the time without a zone mark: 0 becomes "1970-01-01T00:00:00".
std::string IsoUtcTime(int64_t unixSeconds) {
  const std::tm parts = UtcParts(unixSeconds);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

void WriteImage16(const std::string& fileName, const TImage16View& image, const TStackProvenance* provenance,
                  const TPartRunner& parts, const std::function<void()>& betweenRows) {
  // The type is taken from the final name and not from the temporary's, and an unsupported one is
  // refused before anything is created.
  const std::string ext = LowerExtension(fileName);
  const bool tiff = ext == ".tif" || ext == ".tiff";
  if (!tiff && ext != ".png")
    throw TCorvaneError("Unsupported image file type \"" + ext + "\" for " + fileName);
  // The writers report failure by throwing, which passes through WriteThroughTemporary. Only TIFF
  // uses the part runner; PNG rows are compressed one after another.
  WriteThroughTemporary(fileName, [&](const std::string& temporary) {
    if (tiff) {
      WriteTiff(temporary, image, provenance, parts, betweenRows);
    } else {
      WritePng(temporary, image, provenance, betweenRows);
    }
  });
}
