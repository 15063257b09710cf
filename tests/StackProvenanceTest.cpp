// SPDX-License-Identifier: GPL-3.0-or-later
// What made a stack and from what, in its TIFF tags and PNG text chunks (the FITS cards are tested
// with the FITS writer): the description, the capture start of a SER file, the capture notes, and a
// real run whose stacks name their recording and frame count.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>

#include "TestFiles.h"
#include "demo/DemoRecording.h"
#include "input/FitsFile.h"
#include "input/ImageFileReaders.h"
#include "input/ImageFileWriters.h"
#include "input/RecordingProvenance.h"
#include "input/SerReader.h"
#include "input/TinyAvi.h"

namespace {

// Writes small pictures and recordings into a temporary folder, reads the results back and
// compares the stored facts with the values that went in. TIFF tags, PNG chunks and FITS cards are
// read here with libtiff, libpng and a small card parser, so the metadata checks do not lean on
// the project's own image readers, which serve for the pixels. Times taken from the clock are
// bracketed by a reading before and after the write. The last test runs the whole program, so its
// recording, patched header and notes must be on disk before the run starts.
constexpr int64_t kTicksAt1970 = 621355968000000000;
// A tick is 100 ns, counted from the start of year 1. Whole seconds since 1970 therefore become a
// SER time as kTicksAt1970 + seconds * kTicksPerSecond, which stays well inside int64_t for the
// dates used here.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kMay1st2024 = 1714598043;  // 2024-05-01T21:14:03 UTC

// The counts are above one, so the description takes its plural forms. Tests that need a missing
// fact clear that field in their own copy.
TStackProvenance Provenance(const std::string& name = "jup.ser") {
  TStackProvenance p;
  p.Software = "Corvane 9.8.7.6";
  p.RecordingName = name;
  p.FramesStacked = 40;
  p.PointCount = 28;
  p.CaptureStartUtc = "2024-05-01T21:14:03";
  p.ExposureSeconds = 0.005;
  p.Instrument = "Maker C224";
  return p;
}

// A small picture whose samples use all 16 bits.
std::vector<uint16_t> Samples(int width, int height, int channels) {
  std::vector<uint16_t> samples(static_cast<std::size_t>(width) * height * channels);
  // The cast keeps the low 16 bits: sample 9 is 9 * 7919 + 13 = 71284, stored as 5748. As 7919 is
  // odd, no value comes twice within 65536 samples, so a swapped row, column or channel changes
  // the comparison.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 7919 + 13);
  return samples;
}

TStillImage Load(const std::string& path) {
  TStillImage image;
  std::string reason;
  // An ASSERT would need a function that returns nothing, so a failed load is recorded here and
  // the caller goes on with whatever the image holds.
  EXPECT_TRUE(LoadStillImage(path, image, reason)) << reason;
  return image;
}

struct TTiffTags {
  std::map<ttag_t, std::string> Texts;  // the tags present
};

// A tag that is absent gets no map entry. Tests can thus ask for an empty map, and reading a
// missing tag with at() throws, which fails the test.
TTiffTags ReadTiffTags(const std::string& path) {
  TTiffTags tags;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  // The expectation above only records the failure, so this return is what keeps a null handle
  // away from the calls below.
  if (!tif) return tags;
  for (const ttag_t tag : {TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_IMAGEDESCRIPTION}) {
    char* text = nullptr;
    // The text belongs to the open TIFF handle. It is copied into the map here because the pointer
    // is no longer valid after TIFFClose.
    if (TIFFGetField(tif, tag, &text) == 1 && text) tags.Texts[tag] = text;
  }
  TIFFClose(tif);
  return tags;
}

// Compression holds libpng's own code, which also tells the chunk type: negative for a plain tEXt
// chunk, 0 for zTXt, positive for iTXt.
struct TPngText {
  std::string Text;
  int Compression = 0;
};

struct TPngInfo {
  std::map<std::string, TPngText> Texts;
  bool HasTime = false;
  png_time Time{};
};

// png_read_info stops at the first image data, so texts and a time stored behind the pixels would
// not be found. The tests thereby also require the writer to put them in front.
TPngInfo ReadPngInfo(const std::string& path) {
  TPngInfo result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << path;
  if (!file) return result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a read error by jumping back to this point with a nonzero value. Both branches
  // then meet at the clean-up below, so the structures and the file are released after an error as
  // well.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng could not read " << path;
  } else {
    png_init_io(png, file);
    png_read_info(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
      // libpng keeps the length of an international text in itxt_length and leaves text_length at
      // 0 for it, so taking the wrong one would give an empty string.
      const std::size_t length = texts[i].compression > 0 ? texts[i].itxt_length : texts[i].text_length;
      result.Texts[texts[i].key] = TPngText{std::string(texts[i].text, length), texts[i].compression};
    }
    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) && time) {
      result.HasTime = true;
      result.Time = *time;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

// The whole text must match the format: strptime returns null on a mismatch and otherwise the
// place where it stopped, which has to be the end of the string.
std::time_t ParseTime(const std::string& text, const char* format, bool utc) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), format, &parts);
  EXPECT_TRUE(end && *end == '\0') << text;
  if (utc) return timegm(&parts);
  // A negative value lets mktime decide whether summer time applies. Left at 0, a local time in
  // summer would be read as standard time and come out an hour off.
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

// Parts that are unknown drop out together with their punctuation: no name means no "name: " in
// front, an empty capture start removes the last clause, and an untouched provenance gives an
// empty text. A count of 1 takes the singular.
TEST(StackProvenance, TheDescriptionSaysTheKnownFactsOnOneLine) {
  EXPECT_EQ(StackDescription(Provenance()),
            "jup.ser: 40 frames stacked, 28 alignment points, capture start 2024-05-01T21:14:03 UTC");
  TStackProvenance one = Provenance();
  one.FramesStacked = 1;
  one.PointCount = 1;
  one.CaptureStartUtc.clear();
  EXPECT_EQ(StackDescription(one), "jup.ser: 1 frame stacked, 1 alignment point");
  TStackProvenance nameless = Provenance("");
  nameless.CaptureStartUtc.clear();
  EXPECT_EQ(StackDescription(nameless), "40 frames stacked, 28 alignment points");
  TStackProvenance nameOnly;
  // A line break inside a name must become a blank, or the description would no longer be one
  // line.
  nameOnly.RecordingName = "two\nlines.ser";
  EXPECT_EQ(StackDescription(nameOnly), "two lines.ser");
  EXPECT_EQ(StackDescription(TStackProvenance{}), "");
  EXPECT_EQ(IsoUtcTime(kMay1st2024), "2024-05-01T21:14:03");
  EXPECT_EQ(IsoUtcTime(0), "1970-01-01T00:00:00");
}

TEST(StackProvenance, TiffCarriesSoftwareDateTimeAndDescriptionAndTheSamePixels) {
  // One channel gives a gray file and three give interleaved colour, so both sample layouts pass
  // through the writer.
  for (const int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    TTempDir dir;
    const std::vector<uint16_t> samples = Samples(7, 5, channels);
    const TImage16View view{samples.data(), 7, 5, channels};
    WriteImage16(dir.File("plain.tif"), view);
    const TStackProvenance p = Provenance();
    const std::time_t before = std::time(nullptr);
    WriteImage16(dir.File("marked.tif"), view, &p);
    const std::time_t after = std::time(nullptr);

    // Without a provenance pointer the writer must add none of the three tags.
    EXPECT_TRUE(ReadTiffTags(dir.File("plain.tif")).Texts.empty());
    const TTiffTags tags = ReadTiffTags(dir.File("marked.tif"));
    EXPECT_EQ(tags.Texts.at(TIFFTAG_SOFTWARE), "Corvane 9.8.7.6");
    EXPECT_EQ(tags.Texts.at(TIFFTAG_IMAGEDESCRIPTION), StackDescription(p));
    const std::string dateTime = tags.Texts.at(TIFFTAG_DATETIME);
    EXPECT_TRUE(std::regex_match(dateTime, std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)"))) << dateTime;
    const std::time_t written = ParseTime(dateTime, "%Y:%m:%d %H:%M:%S", false);  // local time
    // The tag holds whole seconds of local time. One second of slack on either side allows for
    // rounding between the clock readings and the stored text.
    EXPECT_GE(written, before - 1);
    EXPECT_LE(written, after + 1);

    const TStillImage plain = Load(dir.File("plain.tif")), marked = Load(dir.File("marked.tif"));
    EXPECT_EQ(marked.Width, 7);
    EXPECT_EQ(marked.Channels, channels);
    EXPECT_EQ(marked.Bits, 16);
    // Equality with the plain file shows that the tags leave the pixels alone, and equality with
    // the input below rules out that both files are wrong in the same way.
    EXPECT_EQ(marked.Samples16, plain.Samples16);
    EXPECT_EQ(marked.Samples16, samples);
  }
}

TEST(StackProvenance, PngCarriesTextChunksATimeAndTheSamePixels) {
  for (const int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    TTempDir dir;
    const std::vector<uint16_t> samples = Samples(6, 4, channels);
    const TImage16View view{samples.data(), 6, 4, channels};
    WriteImage16(dir.File("plain.png"), view);
    const TStackProvenance p = Provenance();
    const std::time_t before = std::time(nullptr);
    WriteImage16(dir.File("marked.png"), view, &p);
    const std::time_t after = std::time(nullptr);

    const TPngInfo plainInfo = ReadPngInfo(dir.File("plain.png"));
    EXPECT_TRUE(plainInfo.Texts.empty());
    EXPECT_FALSE(plainInfo.HasTime);
    const TPngInfo info = ReadPngInfo(dir.File("marked.png"));
    // Software, Description, Source and Creation Time. The reader's map is keyed by keyword, so
    // this counts different keywords.
    ASSERT_EQ(info.Texts.size(), 4u);
    EXPECT_EQ(info.Texts.at("Software").Text, "Corvane 9.8.7.6");
    EXPECT_EQ(info.Texts.at("Description").Text, StackDescription(p));
    EXPECT_EQ(info.Texts.at("Source").Text, "jup.ser");
    for (const auto& [key, text] : info.Texts)
      EXPECT_EQ(text.Compression, PNG_TEXT_COMPRESSION_NONE) << key;  // tEXt
    const std::string created = info.Texts.at("Creation Time").Text;
    EXPECT_TRUE(std::regex_match(
        created, std::regex(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
        << created;
    const std::time_t written = ParseTime(created, "%a, %d %b %Y %H:%M:%S GMT", true);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    ASSERT_TRUE(info.HasTime);
    std::tm parts{};
    // png_time stores the full year and months from 1, while std::tm counts years from 1900 and
    // months from 0: May 2024 becomes 124 and 4.
    parts.tm_year = info.Time.year - 1900;
    parts.tm_mon = info.Time.month - 1;
    parts.tm_mday = info.Time.day;
    parts.tm_hour = info.Time.hour;
    parts.tm_min = info.Time.minute;
    parts.tm_sec = info.Time.second;
    // The tIME chunk and the Creation Time text must name the same second, so the writer has to
    // derive both from one clock reading.
    EXPECT_EQ(timegm(&parts), written);

    const TStillImage plain = Load(dir.File("plain.png")), marked = Load(dir.File("marked.png"));
    EXPECT_EQ(marked.Channels, channels);
    EXPECT_EQ(marked.Bits, 16);
    EXPECT_EQ(marked.Samples16, plain.Samples16);
    EXPECT_EQ(marked.Samples16, samples);
  }
}

// The chunk type is chosen text by text. The name is UTF-8 with a two-byte letter, and the
// description repeats the name, so both need iTXt, while the pure ASCII Software text stays in
// tEXt. TIFF keeps the same bytes in its description.
TEST(StackProvenance, PngTextsThatAreNotAsciiGoIntoInternationalChunks) {
  TTempDir dir;
  const std::vector<uint16_t> samples = Samples(2, 2, 1);
  const TStackProvenance p = Provenance("J\xc3\xbcpiter's moons.ser");
  WriteImage16(dir.File("utf8.png"), TImage16View{samples.data(), 2, 2, 1}, &p);
  const TPngInfo info = ReadPngInfo(dir.File("utf8.png"));
  EXPECT_EQ(info.Texts.at("Source").Text, "J\xc3\xbcpiter's moons.ser");
  EXPECT_EQ(info.Texts.at("Source").Compression, PNG_ITXT_COMPRESSION_NONE);
  EXPECT_EQ(info.Texts.at("Description").Compression, PNG_ITXT_COMPRESSION_NONE);
  EXPECT_EQ(info.Texts.at("Software").Compression, PNG_TEXT_COMPRESSION_NONE);
  WriteImage16(dir.File("utf8.tif"), TImage16View{samples.data(), 2, 2, 1}, &p);
  EXPECT_EQ(ReadTiffTags(dir.File("utf8.tif")).Texts.at(TIFFTAG_IMAGEDESCRIPTION), StackDescription(p));
}

TEST(StackProvenance, SerTimesBecomeIsoUtcAndZeroIsUnknown) {
  const int64_t ticks = kTicksAt1970 + kMay1st2024 * kTicksPerSecond;
  EXPECT_EQ(SerTimeToIso(ticks), "2024-05-01T21:14:03");
  EXPECT_EQ(SerTimeToIso(ticks + kTicksPerSecond - 1), "2024-05-01T21:14:03");  // the fraction is cut
  EXPECT_EQ(SerTimeToIso(kTicksAt1970), "1970-01-01T00:00:00");
  EXPECT_EQ(SerTimeToIso(0), "");
  // Times before 1970 count as unknown, even one tick before, just like zero and negative values.
  EXPECT_EQ(SerTimeToIso(kTicksAt1970 - 1), "");
  EXPECT_EQ(SerTimeToIso(-5), "");
  // The last tick of the year 9999. One more would need a five-digit year, which is answered with
  // an empty string.
  EXPECT_EQ(SerTimeToIso(3155378975999999999), "9999-12-31T23:59:59");
  EXPECT_EQ(SerTimeToIso(3155378976000000000), "");
}

std::string TrailerOf(const std::vector<int64_t>& times) {
  std::string bytes;
  for (const int64_t t : times) {
    // Lowest byte first, as a SER trailer stores its times: 258 is written as 02 01 and six zero
    // bytes. The cast to unsigned makes the shift well defined for negative times too.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(static_cast<uint64_t>(t) >> (8 * i));
  }
  return bytes;
}

std::string CaptureStartOf(const std::string& path) {
  TTinyAvi rec;
  EXPECT_TRUE(rec.Open(path, 0, kWholeRecording, true, true, false)) << path;
  // "no SER" differs from the empty string of an unknown start, so a recording that was not opened
  // as SER cannot pass a test that expects an empty start.
  return rec.SerFile() ? rec.SerFile()->CaptureStartUtc() : "no SER";
}

TEST(StackProvenance, TheCaptureStartIsTheSerHeadersElseTheFirstFramesInTheTrailer) {
  TTempDir dir;
  TSerWriteOptions o;
  o.Width = 4;
  o.Height = 3;
  const std::vector<std::vector<uint16_t>> frames(3, std::vector<uint16_t>(12, 50));
  const int64_t headerTime = kTicksAt1970 + kMay1st2024 * kTicksPerSecond;
  const int64_t firstFrame = headerTime + 65 * kTicksPerSecond;  // 21:15:08
  // One time for each of the three frames, 10 ms apart and 24 bytes in all. Starting 65 seconds
  // after the header's time makes it visible which source was used.
  const std::string trailer = TrailerOf({firstFrame, firstFrame + 100000, firstFrame + 200000});

  o.DateTimeUtc = headerTime;
  o.DateTime = headerTime + 7200 * kTicksPerSecond;  // local time: never the UTC start
  WriteSer(dir.File("both.ser"), o, frames, trailer);
  EXPECT_EQ(CaptureStartOf(dir.File("both.ser")), "2024-05-01T21:14:03");

  // The local time set above stays in the header, so this also checks that it does not step in for
  // a missing UTC time.
  o.DateTimeUtc = 0;
  WriteSer(dir.File("trailer.ser"), o, frames, trailer);
  EXPECT_EQ(CaptureStartOf(dir.File("trailer.ser")), "2024-05-01T21:15:08");

  // 16 bytes hold two times for three frames. Such a trailer is ignored as a whole, although its
  // first time would be readable.
  WriteSer(dir.File("short-trailer.ser"), o, frames, trailer.substr(0, 16));  // not a time for every frame
  EXPECT_EQ(CaptureStartOf(dir.File("short-trailer.ser")), "");
  WriteSer(dir.File("none.ser"), o, frames);
  EXPECT_EQ(CaptureStartOf(dir.File("none.ser")), "");
  WriteSer(dir.File("zeros.ser"), o, frames, TrailerOf({0, 0, 0}));
  EXPECT_EQ(CaptureStartOf(dir.File("zeros.ser")), "");
}

TEST(StackProvenance, CaptureNotesGiveTheExposureCameraAndObject) {
  // A negative exposure stands for "none expected". The rows fix the reading rules: keys match in
  // any case, a decimal comma works, the unit may follow the number or stand in the key, and a
  // bare number is in milliseconds, so 20 gives 0.02 s. An unreadable value such as "auto" lets
  // Shutter step in, an unknown unit gives no exposure, the first camera wins, and a bracketed
  // heading names the camera where no key does.
  const struct {
    const char* notes;
    double exposure;
    const char* camera;
    const char* object;
  } cases[] = {
      {"Capture v2.7  Settings\n------\nCamera=Maker M290\nShutter=5.000ms\nGain=350 "
       "(58%)\nObject=Jupiter\n",
       0.005, "Maker M290", "Jupiter"},
      {"Exposure = 0,5 s\r\nTarget = Mars\r\n", 0.5, "", "Mars"},
      {"Exposure (ms)=20\n", 0.02, "", ""},
      {"Exposure[s]=2\n", 2, "", ""},
      {"Exposure=1500us\n", 0.0015, "", ""},
      {"Exposure=1500\xc2\xb5s\n", 0.0015, "", ""},
      {"exposure=20\n", 0.02, "", ""},
      {"Exposure=auto\nShutter=4ms\n", 0.004, "", ""},
      {"Exposure=3 fortnights\n", -1, "", ""},
      {"[Maker C224]\nGain=300\nExposure=10.5\nInstrument=\n", 0.0105, "Maker C224", ""},
      {"[Section]\nCamera=QHY5III462C\n", -1, "QHY5III462C", ""},
      {"Camera=first\nCamera=second\n", -1, "first", ""},
      {"", -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes);
    const TCaptureNotes notes = ParseCaptureNotes(c.notes);
    if (c.exposure < 0) {
      EXPECT_LT(notes.ExposureSeconds, 0);
    } else {
      EXPECT_DOUBLE_EQ(notes.ExposureSeconds, c.exposure);
    }
    EXPECT_EQ(notes.Camera, c.camera);
    EXPECT_EQ(notes.Object, c.object);
  }
}

TEST(StackProvenance, TheRecordingGivesItsNameNotesAndSerHeader) {
  TTempDir dir;
  TSerWriteOptions o;
  o.Width = 4;
  o.Height = 3;
  // The header text serves as a fallback for the notes: its first pair yields the instrument and
  // exp=10.5, taken as milliseconds, the exposure of 0.0105 s.
  o.Instrument = "ASI=C224 exp=10.5 gain=300";
  o.DateTimeUtc = kTicksAt1970 + kMay1st2024 * kTicksPerSecond;
  WriteSer(dir.File("jup.ser"), o, {std::vector<uint16_t>(12, 9)});
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(dir.File("jup.ser"), 0, kWholeRecording, true, true, false));

  TStackProvenance p = RecordingProvenance(rec, dir.File("jup.ser"), "Corvane 1.0.0.0");
  EXPECT_EQ(p.Software, "Corvane 1.0.0.0");
  EXPECT_EQ(p.RecordingName, "jup.ser");
  EXPECT_EQ(p.CaptureStartUtc, "2024-05-01T21:14:03");
  EXPECT_EQ(p.Instrument, "ASI C224");  // from the header's texts: the maker and the model
  EXPECT_DOUBLE_EQ(p.ExposureSeconds, 0.0105);
  EXPECT_EQ(p.Object, "");
  // The recording cannot know how many frames and points a stack will use, so both stay at -1 for
  // unknown.
  EXPECT_EQ(p.FramesStacked, -1);
  EXPECT_EQ(p.PointCount, -1);

  WriteBytes(dir.File("jup.txt"),
             "Camera=The notes' camera\nExposure=2ms\nObject=Jupiter\n");  // the notes win
  // The reader is still the one opened before the notes existed, so the notes must be looked up
  // during this call and not when the recording is opened.
  p = RecordingProvenance(rec, dir.File("jup.ser"), "Corvane 1.0.0.0");
  EXPECT_EQ(p.Instrument, "The notes' camera");
  EXPECT_DOUBLE_EQ(p.ExposureSeconds, 0.002);
  EXPECT_EQ(p.Object, "Jupiter");
  EXPECT_EQ(p.CaptureStartUtc, "2024-05-01T21:14:03");

  // An image folder: its own name, no SER facts.
  TTinyAvi none;
  std::filesystem::create_directory(dir.File("frames"));
  WriteBytes(dir.File("frames.txt"), "Exposure=1 s\n");
  // The trailing slash must not leave an empty name, and the notes are found beside the folder
  // under the folder's name. The reader was not opened, so it has no SER header to offer.
  p = RecordingProvenance(none, dir.File("frames") + "/", "x");
  EXPECT_EQ(p.RecordingName, "frames");
  EXPECT_DOUBLE_EQ(p.ExposureSeconds, 1.0);
  EXPECT_EQ(p.CaptureStartUtc, "");
  EXPECT_EQ(p.Instrument, "");
}

// The text between the quotes of a FITS card, quotes undoubled, trailing blanks dropped.
std::string FitsTextValue(const std::string& card) {
  std::string text;
  // A text card has the keyword in bytes 0 to 7, "= " in 8 and 9 and the opening quote in 10, so
  // the text starts at 11.
  for (std::size_t i = 11; i < card.size(); ++i) {
    if (card[i] == '\'') {
      // A quote followed by another stands for one quote in the text, while a single one ends it:
      // it''s is read as it's.
      if (i + 1 >= card.size() || card[i + 1] != '\'') break;
      ++i;
    }
    text += card[i];
  }
  // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, which yields
  // an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::map<std::string, std::string> FitsCards(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  std::map<std::string, std::string> cards;
  // FITS headers are fixed 80-byte cards without line ends. The loop leaves at END, before the
  // binary image data could be taken for cards.
  for (std::size_t at = 0; at + 80 <= bytes.size(); at += 80) {
    const std::string card = bytes.substr(at, 80);
    std::string key = card.substr(0, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    if (key == "END") break;
    cards[key] += card;  // HISTORY cards follow one another
  }
  return cards;
}

TEST(StackProvenance, AStackOfARealRunNamesItsRecordingAndItsFrameCount) {
  TTempDir dir;
  TDemoOptions demo;
  demo.Frames = 30;
  demo.Width = 192;
  demo.Height = 160;
  WriteDemoRecording(dir.File("demo.ser"), demo);
  // The capture's start in the SER header (DateTime_UTC at byte 170), and the capture program's notes.
  std::string ser = ReadBytes(dir.File("demo.ser"));
  const uint64_t ticks = static_cast<uint64_t>(kTicksAt1970 + kMay1st2024 * kTicksPerSecond);
  // The header field is little-endian, so the lowest byte goes to offset 170 and the highest to
  // 177.
  for (int i = 0; i < 8; ++i) ser[170 + i] = static_cast<char>(ticks >> (8 * i));
  WriteBytes(dir.File("demo.ser"), ser);
  WriteBytes(dir.File("demo.txt"), "Camera=Maker C462\nShutter=8.5ms\n");

  const std::string tif = dir.File("tif"), fit = dir.File("fit");
  ASSERT_TRUE(std::filesystem::create_directory(tif));
  ASSERT_TRUE(std::filesystem::create_directory(fit));
  // The same recording is stacked twice, once per format and into separate folders, so both files
  // should tell the same facts.
  for (const auto& [folder, format] : {std::pair{tif, "tif"}, std::pair{fit, "fit"}}) {
    const TRun run = RunCorvane("--batch --ap-grid --frames 10 --format " + std::string(format) + " --out " +
                                Quoted(folder) + " " + Quoted(dir.File("demo.ser")));
    ASSERT_EQ(run.exitCode, 0) << run.out;
  }

  std::vector<std::string> stacks;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
    if (entry.path().extension() == ".tif" || entry.path().extension() == ".fit")
      stacks.push_back(entry.path().string());
  }
  // Without this the loop below would pass when no stack was written at all.
  ASSERT_EQ(stacks.size(), 2u);
  for (const std::string& stack : stacks) {
    SCOPED_TRACE(stack);
    // The point count the file name gives ("demo_g3_ap12.tif").
    std::smatch match;
    ASSERT_TRUE(std::regex_search(stack, match, std::regex(R"(CV_f10/demo_g3_ap(\d+)\.(tif|fit)$)")));
    // The frame count must be the 10 asked for and not the 30 recorded, and the point count must
    // agree with the file name.
    const std::string description = "demo.ser: 10 frames stacked, " + match[1].str() +
                                    " alignment points, capture start 2024-05-01T21:14:03 UTC";
    if (match[2] == "tif") {
      const TTiffTags tags = ReadTiffTags(stack);
      EXPECT_EQ(tags.Texts.at(TIFFTAG_IMAGEDESCRIPTION), description);
      EXPECT_TRUE(
          std::regex_match(tags.Texts.at(TIFFTAG_SOFTWARE), std::regex(R"(Corvane \d+\.\d+\.\d+\.\d+)")))
          << tags.Texts.at(TIFFTAG_SOFTWARE);
      continue;
    }
    const std::map<std::string, std::string> cards = FitsCards(stack);
    // FITS right-aligns numbers in the 20 bytes from byte 10, so "10" comes after 18 blanks and
    // the six characters of "0.0085", from a shutter of 8.5 ms, after 14.
    EXPECT_EQ(cards.at("NCOMBINE").substr(10, 20), std::string(18, ' ') + "10");
    EXPECT_EQ(FitsTextValue(cards.at("DATE-OBS")), "2024-05-01T21:14:03");
    EXPECT_EQ(FitsTextValue(cards.at("INSTRUME")), "Maker C462");
    EXPECT_EQ(cards.at("EXPTIME").substr(10, 20), std::string(14, ' ') + "0.0085");
    EXPECT_TRUE(
        std::regex_match(FitsTextValue(cards.at("CREATOR")), std::regex(R"(Corvane \d+\.\d+\.\d+\.\d+)")));
    std::string history;
    // The description is longer than the 72 text bytes of a card, so it spans several HISTORY
    // cards. Joining the trimmed pieces with one blank restores it only if the writer breaks the
    // text between words.
    for (std::size_t at = 0; at < cards.at("HISTORY").size(); at += 80) {
      const std::string text = cards.at("HISTORY").substr(at + 8, 72);
      history += (history.empty() ? "" : " ") + text.substr(0, text.find_last_not_of(' ') + 1);
    }
    EXPECT_EQ(history, description);
    TSharedFile file;
    file.Open(stack);
    const TFitsLayout layout = ReadFitsLayout(file);
    EXPECT_EQ(layout.DataOffset % kFitsBlockSize, 0);
  }
}

}  // namespace
