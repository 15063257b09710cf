// SPDX-License-Identifier: GPL-3.0-or-later
// The AVI reader: indexes, strides, bitmaps, YUV ranges, MJPEG, bad files and the FFmpeg fallback.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "TestAviFiles.h"
#include "TestFiles.h"
#include "base/CorvaneError.h"
#include "base/Messages.h"
#include "input/AviReader.h"
#include "input/FfmpegLibraries.h"
#include "input/MjpegDecoder.h"
#include "input/TinyAvi.h"

namespace {

// Opens through the own parser only (no fallback), quietly.
bool OpenOwn(TTinyAvi& rec, const std::string& path) {
  // The fourth argument keeps messages from being shown and the fifth allows the fallback. Tests
  // that look at the shown text or at the libraries call Open themselves with other values. Errors
  // can still leave this function as exceptions.
  return rec.Open(path, 0, kWholeRecording, true, false, false);
}

// The value depends on column, row and frame, so a wrong stride, a flipped picture or a
// neighbouring frame shows up as a mismatch. It wraps at 256: pixel (15, 7) of frame 6 gives 105 +
// 91 + 174 + 20 = 390, stored as 134.
uint8_t GrayByte(int x, int y, int f) {
  return static_cast<uint8_t>(x * 7 + y * 13 + f * 29 + 20);
}

// A Y800 frame of w × h pixels whose rows lie stride bytes apart (padding bytes 0xEE).
std::string GrayFrame(int w, int h, int f, int stride) {
  std::string frame(static_cast<std::size_t>(stride) * h, '\xEE');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      frame[static_cast<std::size_t>(y) * stride + x] = static_cast<char>(GrayByte(x, y, f));
  }
  return frame;
}

// The index is both the frame asked of the reader and the number put into the formula, so frame i
// of the file must have been built with GrayByte's f equal to i. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void ExpectGrayFrame(TTinyAvi& rec, int index, int w, int h) {
  TImgWord img;
  ASSERT_TRUE(rec.GetFrame(index, img, false)) << "frame " << index;
  ASSERT_EQ(img.Width, w);
  ASSERT_EQ(img.Height, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Eight-bit samples are delivered in the upper byte of a 16-bit word, so a stored 40 is
      // expected as 10240.
      ASSERT_EQ(img.Pixels[y][x], GrayByte(x, y, index) * 256)
          << "frame " << index << " at " << x << "," << y;
    }
  }
}

TAviFixture Y800(int w, int h) {
  TAviFixture f;
  f.Handler = "Y800";
  f.Compression = "Y800";
  f.Width = w;
  f.Height = h;
  return f;
}

// ---- indexes ----

struct TIndexCase {
  const char* Name;
  TAviIndex Index;
  // Says over how many standard indexes an OpenDML file spreads its frames. The idx1 cases leave
  // it at 1.
  int Indexes;
  // Makes the fixture list an entry twice. The reader still has to report seven frames, not eight.
  bool Repeat;
  bool ExtensionRiff = false;
  bool OtherChunks = false;
};

// gtest prints the case by its name rather than as a dump of its bytes.
void PrintTo(const TIndexCase& c, std::ostream* os) { *os << c.Name; }

class AviIndexes : public ::testing::TestWithParam<TIndexCase> {};

TEST_P(AviIndexes, EveryFrameIsFoundOnce) {
  TTempDir dir;
  TAviFixture f = Y800(16, 8);
  f.Index = GetParam().Index;
  f.OpenDmlIndexes = GetParam().Indexes;
  f.RepeatEntry = GetParam().Repeat;
  f.ExtensionRiff = GetParam().ExtensionRiff;
  f.OtherChunks = GetParam().OtherChunks;
  std::vector<std::string> frames;
  for (int i = 0; i < 7; ++i) frames.push_back(GrayFrame(16, 8, i, 16));
  WriteAvi(dir.File("a.avi"), f, frames);
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("a.avi")));
  EXPECT_EQ(rec.GetKind(), TRecordingKind::OwnAvi);
  EXPECT_EQ(rec.GetFrameCount(), 7);
  // The streamed text is evaluated only when the check fails, that is when there is at least one
  // note, so taking element 0 of a normally empty list is no problem here.
  EXPECT_TRUE(rec.OpenNotes().empty()) << rec.OpenNotes()[0];  // an intact index is used as it is
  EXPECT_EQ(rec.GetCodecName(), "Y800");
  EXPECT_EQ(rec.GetPlaneCount(), 1);
  for (int i = 0; i < 7; ++i) ExpectGrayFrame(rec, i, 16, 8);
  TImgWord img;
  // Index 7 is one past the last frame. The answer is false, not an exception.
  EXPECT_FALSE(rec.GetFrame(7, img, false));
}

// The names become part of the test names, and gtest accepts only letters, digits and underscores
// there, hence the run-together words.
INSTANTIATE_TEST_SUITE_P(
    AviReader, AviIndexes,
    ::testing::Values(TIndexCase{"Idx1Absolute", TAviIndex::Idx1Absolute, 1, false},
                      TIndexCase{"Idx1RelativeToMovi", TAviIndex::Idx1Relative, 1, false},
                      TIndexCase{"OpenDmlOneIndex", TAviIndex::OpenDml, 1, false},
                      TIndexCase{"OpenDmlThreeIndexesWithRepeatedEntries", TAviIndex::OpenDml, 3, true},
                      TIndexCase{"Idx1AmongAudioJunkAndRecLists", TAviIndex::Idx1Absolute, 1, false, false, true},
                      TIndexCase{"OpenDmlWithAnExtensionRiff", TAviIndex::OpenDml, 2, false, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AviReader, OpenDmlFramesBeyondFourGigabytesAreRead) {
  TTempDir dir;
  TAviFixture f = Y800(16, 8);
  f.Index = TAviIndex::OpenDml;
  f.OpenDmlIndexes = 2;
  // 5 × 2^30 is 5368709120, above the 4294967296 that 32 bits can count, so a position cut to 32
  // bits would land elsewhere. The int64_t is needed because the shift would overflow an int.
  f.FarOffset = int64_t{5} << 30;
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(GrayFrame(16, 8, i, 16));
  try {
    WriteAvi(dir.File("big.avi"), f, frames);
  } catch (const std::exception&) {
    // Not every file system can hold the gap without storing it. That is a property of the machine
    // and not of the reader, so the test is skipped and does not fail.
    GTEST_SKIP() << "the temporary folder holds no sparse 5 GB file";
  }
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("big.avi")));
  // Makes sure the fixture really reaches past the limit. Otherwise the frame checks below would
  // prove nothing about large offsets.
  EXPECT_GT(rec.GetFileSize(), int64_t{5} << 30);
  ASSERT_EQ(rec.GetFrameCount(), 4);
  for (int i = 0; i < 4; ++i) ExpectGrayFrame(rec, i, 16, 8);
}

// ---- strides and bitmaps ----

// ---- a missing or broken index ----

// Where the parts of a built AVI begin; the frame bytes never spell these names.
std::size_t At(const std::string& bytes, const char* name) {
  // The index names are searched from the end. An OpenDML file can hold several "ix00" chunks, and
  // the cases that cut the file want the last one.
  const std::size_t at = std::string(name) == "idx1" || std::string(name) == "ix00" ? bytes.rfind(name)
                                                                                      : bytes.find(name);
  // Throws rather than returning npos, because patching or resizing at such a position would spoil
  // the fixture in some unrelated way.
  if (at == std::string::npos) throw std::logic_error(std::string("no ") + name + " in the fixture");
  return at;
}
// Writes the value low byte first, as RIFF stores numbers: 0x12345678 becomes 78 56 34 12. Four
// bytes must already exist at the position, since nothing is appended.
void Patch(std::string& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}
// The size field of the movi list (its type FourCC follows the size).
std::size_t MoviSize(const std::string& bytes) {
  // A list is laid out as "LIST", four size bytes, then its type, so the size begins four bytes
  // before "movi".
  return At(bytes, "movi") - 4;
}

struct TBrokenIndexCase {
  const char* Name;
  TAviIndex Index;
  // Damages the finished file in place. It is a plain function pointer, so the lambdas in the
  // table cannot capture anything and must find their positions in the bytes.
  void (*Break)(std::string& bytes);
  int Frames;         // frames the file still holds whole; 0: nothing to read, the file is refused
  const char* Note;   // the note, or its start when Tail is set
  const char* Tail = nullptr;
  bool ExtensionRiff = false;
  bool OtherChunks = false;
  int64_t AvihFrames = -1;
};

void PrintTo(const TBrokenIndexCase& c, std::ostream* os) { *os << c.Name; }

class AviBrokenIndexes : public ::testing::TestWithParam<TBrokenIndexCase> {};

// The two notes follow how the reader sees the damage. An OpenDML super index without entries
// counts as missing, whereas an idx1 chunk that is there but empty, cut or pointing nowhere counts
// as damaged.
constexpr const char* kMissing7 = "the index is missing; rebuilt from the frame chunks: 7 frames";
constexpr const char* kDamaged7 = "the index is damaged; rebuilt from the frame chunks: 7 frames";
constexpr const char* kLeftOut = " is cut off by the end of the file and left out";

TEST_P(AviBrokenIndexes, FramesAreFoundThroughTheirChunksAndTheUserIsTold) {
  const TBrokenIndexCase& c = GetParam();
  TTempDir dir;
  TAviFixture f = Y800(16, 8);
  f.Index = c.Index;
  f.OpenDmlIndexes = 2;
  f.ExtensionRiff = c.ExtensionRiff;
  f.OtherChunks = c.OtherChunks;
  f.AvihFrames = c.AvihFrames;
  std::vector<std::string> frames;
  for (int i = 0; i < 7; ++i) frames.push_back(GrayFrame(16, 8, i, 16));
  // The bytes are taken in memory and broken before they are written, so a case can change sizes
  // and cut the end without reopening a file.
  std::string bytes = BuildAvi(f, frames).Head;
  c.Break(bytes);
  WriteBytes(dir.File("broken.avi"), bytes);
  TTinyAvi rec;
  // Nothing can be rebuilt without a frame chunk, so the open must fail. Frame and note checks do
  // not apply to such a case.
  if (c.Frames == 0) {
    EXPECT_FALSE(OpenOwn(rec, dir.File("broken.avi")));
    return;
  }
  ASSERT_TRUE(OpenOwn(rec, dir.File("broken.avi")));
  EXPECT_EQ(rec.GetKind(), TRecordingKind::OwnAvi);
  ASSERT_EQ(rec.GetFrameCount(), c.Frames);
  for (int i = 0; i < c.Frames; ++i) ExpectGrayFrame(rec, i, 16, 8);
  TImgWord img;
  EXPECT_FALSE(rec.GetFrame(c.Frames, img, false));
  const std::vector<std::string> notes = rec.OpenNotes();
  // Exactly one note is expected, however many things are wrong with the file. The truncation text
  // is a part of that note and not a second one.
  ASSERT_EQ(notes.size(), 1u);
  // A file shorter than its RIFF says is truncated, and the note says so where it ends.
  std::string note = notes[0];
  // The test works out for itself where the headers say the file ends, so the expected truncation
  // text follows from the broken bytes and need not be written into the table.
  int64_t riffEnd = 0;  // of the first RIFF or an extension RIFF after it
  // Needs eight bytes from the name on, because the size is read from the four bytes after it. The
  // largest end wins, so an extension RIFF counts when it reaches further than the first. A RIFF
  // at byte 0 with size 1000 ends at 1008.
  for (std::size_t r = bytes.find("RIFF"); r != std::string::npos && r + 8 <= bytes.size(); r = bytes.find("RIFF", r + 4)) {
    riffEnd = std::max<int64_t>(riffEnd, r + 8 + ReadU32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + r + 4));
  }
  const std::string truncated = "; the file is truncated: it ends at byte " + std::to_string(bytes.size()) +
                                " of the " + std::to_string(riffEnd) + " its header gives";
  const std::size_t at = note.find(truncated);
  // The truncation text must be there exactly when the file falls short by two bytes or more. A
  // single lacking byte is not reported.
  EXPECT_EQ(at != std::string::npos, riffEnd > static_cast<int64_t>(bytes.size()) + 1) << note;
  // Takes the truncation text out, wherever it stands, so that what remains can be compared with
  // the table's fixed wording.
  if (at != std::string::npos) note.erase(at, truncated.size());
  if (!c.Tail) {
    EXPECT_EQ(note, c.Note);
  } else {
    // A search limited to position 0 tests for a prefix. The text between the start and the tail
    // holds a byte position that depends on the fixture, so it is not compared.
    EXPECT_EQ(note.rfind(c.Note, 0), 0u) << note;
    EXPECT_TRUE(note.ends_with(c.Tail)) << note;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AviReader, AviBrokenIndexes,
    ::testing::Values(
        // A capture cut off before it wrote its index.
        TBrokenIndexCase{"CutWhereIdx1Begins", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.resize(At(b, "idx1")); }, 7, kMissing7},
        TBrokenIndexCase{"CutInTheLastFrame", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.resize(At(b, "idx1") - 20); }, 6,
                         "the index is missing; rebuilt from the frame chunks: 6 frames; the frame at byte ",
                         kLeftOut},
        TBrokenIndexCase{"Idx1RenamedJunk", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.replace(At(b, "idx1"), 4, "junk"); }, 7, kMissing7},
        TBrokenIndexCase{"Idx1RenamedXxxx", TAviIndex::Idx1Relative,
                         [](std::string& b) { b.replace(At(b, "idx1"), 4, "xxxx"); }, 7, kMissing7},
        // A list size never filled in: the list runs to the end of the file, the idx1 inside it.
        TBrokenIndexCase{"MoviSizePastTheEndOfTheFile", TAviIndex::Idx1Absolute,
                         [](std::string& b) { Patch(b, MoviSize(b), 0xFFFFFFF0u); }, 7, kDamaged7},
        TBrokenIndexCase{"MoviSizeLeftAtZero", TAviIndex::Idx1Absolute,
                         [](std::string& b) { Patch(b, MoviSize(b), 0); }, 7, kDamaged7},
        TBrokenIndexCase{"MoviSizePastTheEndAndCutInTheLastFrame", TAviIndex::Idx1Absolute,
                         [](std::string& b) {
                           // The size is patched before the cut, and the cut measures from idx1,
                           // which is gone afterwards.
                           Patch(b, MoviSize(b), 0xFFFFFFF0u);
                           // One byte less than the frames need is enough: the seventh frame is
                           // incomplete and must be left out, not delivered with a byte made up.
                           b.resize(At(b, "idx1") - 1);
                         },
                         6, "the index is missing; rebuilt from the frame chunks: 6 frames; the frame at byte ",
                         kLeftOut},
        // A size that ends the list among its frames: the frames after it, and the index, are found.
        TBrokenIndexCase{"MoviSizeHalved", TAviIndex::Idx1Absolute,
                         [](std::string& b) { Patch(b, MoviSize(b), (At(b, "idx1") - At(b, "movi")) / 2); }, 7,
                         "the size of the movi list is damaged; its frames were found through their chunks: 7 frames"},
        TBrokenIndexCase{"MoviSizeHalvedAndCutInTheLastFrame", TAviIndex::Idx1Absolute,
                         [](std::string& b) {
                           // The halved size is computed from the distance to idx1, so this has to
                           // come before the resize that removes that chunk.
                           Patch(b, MoviSize(b), (At(b, "idx1") - At(b, "movi")) / 2);
                           // Idx1 disappears together with the last 20 bytes of the seventh frame,
                           // which leaves six whole frames, some of them beyond the list's stated
                           // end.
                           b.resize(At(b, "idx1") - 20);
                         },
                         6,
                         "the size of the movi list is damaged; its frames were found through their chunks: 6 "
                         "frames; the frame at byte ",
                         kLeftOut},
        TBrokenIndexCase{"Idx1Empty", TAviIndex::Idx1Absolute,
                         [](std::string& b) {
                           // Keeps only the chunk's name. The four zero bytes added next are its
                           // size, which gives a well-formed index that lists nothing.
                           b.resize(At(b, "idx1") + 4);
                           b += std::string(4, '\0');
                         }, 7,
                         kDamaged7},
        TBrokenIndexCase{"Idx1EntriesPointPastTheFile", TAviIndex::Idx1Absolute,
                         [](std::string& b) {
                           // After the 8 header bytes come entries of 16 bytes, whose bytes 8 to
                           // 11 hold the offset, low byte first. Setting byte 11 to 0x7F lifts the
                           // offset to at least 2130706432, far beyond this small file.
                           for (int e = 0; e < 7; ++e) b[At(b, "idx1") + 8 + 16 * e + 11] = '\x7F';
                         },
                         7, kDamaged7},
        // Only the first three entries survive: the index alone would give three frames.
        TBrokenIndexCase{"Idx1CutAfterThreeEntries", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.resize(At(b, "idx1") + 8 + 3 * 16 + 5); }, 7, kDamaged7},
        TBrokenIndexCase{"Idx1SizePastTheEndOfTheFile", TAviIndex::Idx1Absolute,
                         [](std::string& b) { Patch(b, At(b, "idx1") + 4, 0xFFFFFFF0u); }, 7, kDamaged7},
        // The walk keeps what it found before bytes that are no chunk at all.
        TBrokenIndexCase{"GarbageAfterThreeFrames", TAviIndex::Idx1Absolute,
                         [](std::string& b) {
                           // The index is removed first, so walking the chunks is the only way
                           // left to find frames.
                           b.resize(At(b, "idx1"));
                           // Overwrites the name of the fourth frame chunk. After the four letters
                           // of "movi" come three chunks of 8 header bytes and 16 × 8 pixels, 136
                           // bytes apiece, which puts that name 412 bytes after the start of
                           // "movi".
                           b.replace(At(b, "movi") + 4 + 3 * (8 + 16 * 8), 4, "\x01\x02\x03\x04");
                         },
                         3, "the index is missing; rebuilt from the frame chunks: 3 frames; the chunks end in "
                            "unreadable bytes at byte ",
                         ", nothing after them is read"},
        // "rec " lists do not nest; a file nesting them a hundred thousand deep is stepped over, not
        // followed down until the stack runs out.
        TBrokenIndexCase{"DeeplyNestedRecListsBeforeTheFrames", TAviIndex::Idx1Absolute,
                         [](std::string& b) {
                           b.resize(At(b, "idx1"));
                           constexpr int kDepth = 100000;
                           std::string nest;
                           for (int d = 0; d < kDepth; ++d) {
                             // One level is 12 bytes: the list name, four blanks that hold the
                             // place of the size, and the type.
                             nest += "LIST    rec ";
                             // The size covers the type and the levels inside. The outermost list
                             // gets 4 + 12 × 99999 = 1199992, which with its 8 header bytes is the
                             // whole 1200000 byte nest, and the innermost gets 4.
                             Patch(nest, nest.size() - 8, 4 + 12 * (kDepth - 1 - d));
                           }
                           // The nest goes in right before the first frame, so a reader that gives
                           // up on it would find no frame at all.
                           b.insert(At(b, "movi") + 4, nest);
                           // The inserted bytes have made the old list size wrong. Zero stands for
                           // a size never filled in, and the position is looked up again after the
                           // insertion.
                           Patch(b, MoviSize(b), 0);
                         },
                         7, kMissing7},
        TBrokenIndexCase{"NoFrameChunksAtAll", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.resize(At(b, "movi") + 4); }, 0, nullptr},
        TBrokenIndexCase{"CutWhereIdx1BeginsAmongAudioJunkAndRecLists", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.resize(At(b, "idx1")); }, 7, kMissing7, nullptr, false, true},
        TBrokenIndexCase{"MoviSizePastTheEndAmongAudioJunkAndRecLists", TAviIndex::Idx1Absolute,
                         [](std::string& b) { Patch(b, MoviSize(b), 0xFFFFFFF0u); }, 7, kDamaged7, nullptr, false,
                         true},
        // A header's frame count says nothing about a file that was never finished.
        TBrokenIndexCase{"HeaderCountsTwoFrames", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.resize(At(b, "idx1")); }, 7, kMissing7, nullptr, false, false, 2},
        TBrokenIndexCase{"HeaderCountsFourBillionFrames", TAviIndex::Idx1Absolute,
                         [](std::string& b) { b.resize(At(b, "idx1")); }, 7, kMissing7, nullptr, false, false,
                         0xFFFFFFFFu},
        TBrokenIndexCase{"OpenDmlSuperIndexWithoutEntries", TAviIndex::OpenDml,
                         [](std::string& b) { Patch(b, At(b, "indx") + 12, 0); }, 7, kMissing7},
        TBrokenIndexCase{"OpenDmlSuperIndexWithoutEntriesAndAnExtensionRiff", TAviIndex::OpenDml,
                         [](std::string& b) { Patch(b, At(b, "indx") + 12, 0); }, 7, kMissing7, nullptr, true},
        // The second standard index would have followed the frames the end of the file cut off.
        TBrokenIndexCase{"OpenDmlCutInTheLastFrameOfTheExtensionRiff", TAviIndex::OpenDml,
                         [](std::string& b) { b.resize(At(b, "ix00") - 20); }, 6,
                         "the index is damaged; rebuilt from the frame chunks: 6 frames; the frame at byte ",
                         kLeftOut, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AviReader, AnIndexIsReadForEveryFrameItListsThatLiesInTheFile) {
  const struct {
    const char* name;
    int64_t avihFrames;
    // The entries go between good ones, so a reader that stopped at the first bad entry would lose
    // frames four to seven.
    int extraEntries;  // entries pointing far beyond the end, put after the index's third
    int frames;
    const char* note;
  } cases[] = {
      // A header count below the index would drop frames the file holds.
      {"header counts three", 3, 0, 7, "the header counts 3 frames, the index lists 7; all 7 are read"},
      // Counted, entries beyond the end would be frames that every read fails on.
      {"entries beyond the end", 9, 2, 7,
       "the index lists 9 frames, 2 of them beyond the end of the file (it is truncated or its index damaged); the 7 in "
       "the file are read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    TAviFixture f = Y800(16, 8);
    f.AvihFrames = c.avihFrames;
    std::vector<std::string> frames;
    for (int i = 0; i < 7; ++i) frames.push_back(GrayFrame(16, 8, i, 16));
    std::string bytes = BuildAvi(f, frames).Head;
    const std::size_t idx1 = At(bytes, "idx1");
    std::string entries;
    for (int e = 0; e < c.extraEntries; ++e) {
      // Copies the first entry whole, so its chunk name, flags and length are those of a real
      // frame and only the offset gives it away.
      entries += bytes.substr(idx1 + 8, 16);
      // The offset lies 8 bytes before the end of the entry just appended. Adding e keeps the
      // entries different from one another.
      Patch(entries, entries.size() - 8, 0x70000000u + e);  // dwChunkOffset
    }
    bytes.insert(idx1 + 8 + 3 * 16, entries);
    // The index size must grow with the entries: 7 × 16 = 112 becomes 144 with two more. Otherwise
    // the last real entries would fall outside the chunk.
    Patch(bytes, idx1 + 4, 7 * 16 + static_cast<uint32_t>(entries.size()));
    // The RIFF size at byte 4 counts what follows its own 8 header bytes. It is brought up to date
    // so that the file is not reported as truncated as well.
    Patch(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    WriteBytes(dir.File("a.avi"), bytes);
    TTinyAvi rec;
    ASSERT_TRUE(OpenOwn(rec, dir.File("a.avi")));
    ASSERT_EQ(rec.GetFrameCount(), c.frames);
    for (int i = 0; i < c.frames; ++i) ExpectGrayFrame(rec, i, 16, 8);
    // Compares the whole list, so a second note would fail the test too.
    EXPECT_EQ(rec.OpenNotes(), std::vector<std::string>{c.note});
  }
}

TEST(AviReader, AStreamFormatWhoseSizeTheFramesDoNotFitIsRefusedAsDamaged) {
  TTempDir dir;
  TAviFixture f = Y800(64, 8);
  std::vector<std::string> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(GrayFrame(64, 8, i, 64));
  WriteAvi(dir.File("good.avi"), f, frames);
  f.Width = 16;  // the stream format damaged, the main header still 64 x 8
  f.AvihWidth = 64;
  WriteAvi(dir.File("narrow.avi"), f, frames);
  TTinyAvi rec;
  // The same frames with agreeing headers do open, so the refusal below is owed to the changed
  // width.
  EXPECT_TRUE(OpenOwn(rec, dir.File("good.avi")));
  // Remembers that the exception came, because an open that simply returned would otherwise skip
  // the text check and pass.
  bool undecodable = false;
  try {
    TReaderShared shared;
    // The fallback is allowed here, so the test also shows that damaged headers end in this error
    // and are not handed on to the libraries.
    OpenAviFile(dir.File("narrow.avi"), shared, /*allowFallback=*/true);
  } catch (const TUndecodableError& e) {
    undecodable = true;
    EXPECT_STREQ(e.what(),
                 "the headers disagree on the frame size: the main header gives 64 x 8, the stream format 16 x 8, and "
                 "the frames' 512 bytes fit 64 x 8: the stream format is damaged");
  }
  EXPECT_TRUE(undecodable);
}

TEST(AviReader, Y800RowsFollowTheStrideTheFrameSizeImplies) {
  // The width 643 is no multiple of 4 or 8, so padded and packed rows differ: 648 is 643 rounded
  // up to 8, and 643 has no padding. The header is the same in both files, which leaves the frame
  // size to tell them apart.
  for (int stride : {648, 643}) {
    TTempDir dir;
    std::vector<std::string> frames = {GrayFrame(643, 4, 0, stride), GrayFrame(643, 4, 1, stride)};
    WriteAvi(dir.File("w.avi"), Y800(643, 4), frames);
    TTinyAvi rec;
    ASSERT_TRUE(OpenOwn(rec, dir.File("w.avi"))) << stride;
    ExpectGrayFrame(rec, 1, 643, 4);
  }
}

struct TRgb8 {
  uint8_t R, G, B;
};
// Red depends on the column and the frame, green on the row and blue on both coordinates, so
// swapped channels, flipped rows and wrong frames are told apart. Pixel (1, 1) of frame 0 is 170,
// 90, 33.
TRgb8 ColourAt(int x, int y, int f) {
  return {static_cast<uint8_t>(200 - 30 * x + f), static_cast<uint8_t>(40 + 50 * y),
          static_cast<uint8_t>(15 * (x + y) + 3)};
}

// A DIB frame of w × |h| pixels: rows padded to 4 bytes, bottom row first unless h < 0.
std::string DibFrame(int w, int h, int bits, int f) {
  const int height = std::abs(h);
  const int bytesPerPixel = bits == 16 ? 2 : bits / 8;
  // Five pixels of 24 bits take 15 bytes and are stored in 16. At 16 bits they take 10 and are
  // stored in 12.
  const int rowSize = (w * bytesPerPixel + 3) / 4 * 4;
  std::string frame(static_cast<std::size_t>(rowSize) * height, '\0');
  for (int y = 0; y < height; ++y) {
    // Maps a picture row to its place in the file. With height 3, row 0 is stored as row 2, and
    // with height -3 it stays row 0.
    const int stored = h < 0 ? y : height - 1 - y;
    char* row = frame.data() + static_cast<std::size_t>(stored) * rowSize;
    for (int x = 0; x < w; ++x) {
      const TRgb8 c = ColourAt(x, y, f);
      if (bits == 16) {
        // Packs five bits per channel with red on top. For 170, 90, 33 these are 21, 11 and 4,
        // which give 21860 or 0x5564, stored as 64 55.
        const uint32_t v = (c.R >> 3) << 10 | (c.G >> 3) << 5 | c.B >> 3;
        row[2 * x] = static_cast<char>(v & 0xFF);
        row[2 * x + 1] = static_cast<char>(v >> 8);
      } else {
        row[bytesPerPixel * x] = static_cast<char>(c.B);
        row[bytesPerPixel * x + 1] = static_cast<char>(c.G);
        row[bytesPerPixel * x + 2] = static_cast<char>(c.R);
        // The fourth byte of a 32-bit pixel carries no colour. It is filled with something other
        // than zero, so a reader that mixed it in would be noticed.
        if (bits == 32) row[4 * x + 3] = '\x7F';
      }
    }
  }
  return frame;
}

struct TBitmapCase {
  const char* Name;
  const char* Handler;
  int Bits;
  int Height;  // as stored in biHeight
};

void PrintTo(const TBitmapCase& c, std::ostream* os) { *os << c.Name; }

class AviBitmaps : public ::testing::TestWithParam<TBitmapCase> {};

TEST_P(AviBitmaps, DeliverColourAndWeightedGrayTheRightWayUp) {
  const TBitmapCase& c = GetParam();
  // The sign of the stored height only tells the row order. The picture's own height is the
  // absolute value.
  const int w = 5, h = std::abs(c.Height);
  TTempDir dir;
  TAviFixture f;
  f.Handler = c.Handler;
  f.Width = w;
  f.Height = c.Height;
  f.BitCount = static_cast<uint16_t>(c.Bits);
  WriteAvi(dir.File("b.avi"), f, {DibFrame(w, c.Height, c.Bits, 0), DibFrame(w, c.Height, c.Bits, 1)});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("b.avi")));
  EXPECT_EQ(rec.GetPlaneCount(), 3);
  EXPECT_EQ(rec.GetColorMode(), kColorRGB);
  TImgWord gray;
  TImgWordRGB rgb;
  // Frame 1 is read rather than frame 0. Its red is one higher, so delivering the first frame
  // instead would fail, except at 16 bits, where the dropped low bits can hide the step.
  ASSERT_TRUE(rec.GetFrame(1, gray, false));
  ASSERT_TRUE(rec.GetFrameRGB(1, rgb, false));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      TRgb8 v = ColourAt(x, y, 1);
      if (c.Bits == 16) {
        // Five bits per channel: colour planes carry value × 2048, gray widens them to 8 bits first.
        EXPECT_EQ(rgb.R.Pixels[y][x], (v.R >> 3) * 2048);
        EXPECT_EQ(rgb.B.Pixels[y][x], (v.B >> 3) * 2048);
        // Dropping the three low bits leaves what the file can hold, so 170 becomes 168. The gray
        // expectation below must start from these values.
        v = {static_cast<uint8_t>(v.R & 0xF8), static_cast<uint8_t>(v.G & 0xF8),
             static_cast<uint8_t>(v.B & 0xF8)};
      } else {
        EXPECT_EQ(rgb.R.Pixels[y][x], v.R * 256) << x << "," << y;
        EXPECT_EQ(rgb.G.Pixels[y][x], v.G * 256) << x << "," << y;
        EXPECT_EQ(rgb.B.Pixels[y][x], v.B * 256) << x << "," << y;
      }
      // The weights add up to 256, so the sum spans the 16-bit scale without a division and white
      // gives 65280. For 171, 90, 33 the result is 11970 + 14040 + 990 = 27000.
      EXPECT_EQ(gray.Pixels[y][x], 70 * v.R + 156 * v.G + 30 * v.B) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AviReader, AviBitmaps,
                         ::testing::Values(TBitmapCase{"Dib24BottomUp", "DIB ", 24, 3},
                                           TBitmapCase{"Dib24TopDown", "DIB ", 24, -3},
                                           TBitmapCase{"NoHandler32BottomUp", "", 32, 4},
                                           TBitmapCase{"Bmp16FiveFiveFive", "BMP ", 16, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(AviReader, BitmapFramesOfAboutOneBytePerPixelAreEightBitGray) {
  TTempDir dir;
  TAviFixture f;
  f.Handler = "DIB ";
  f.Width = 8;
  f.Height = 4;
  f.BitCount = 24;  // the header says 24 bits, the frames hold one byte per pixel
  // Stored bottom-up like every bitmap: picture row y is stored row 3 - y.
  std::string frame(32, '\0');
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) frame[(3 - y) * 8 + x] = static_cast<char>(GrayByte(x, y, 0));
  }
  WriteAvi(dir.File("b8.avi"), f, {frame});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("b8.avi")));
  EXPECT_EQ(rec.GetPlaneCount(), 1);
  TImgWordRGB rgb;
  // One plane means there is no colour to deliver: the colour read answers false, and the gray
  // read below still works.
  EXPECT_FALSE(rec.GetFrameRGB(0, rgb, false));
  ExpectGrayFrame(rec, 0, 8, 4);
}

TEST(AviReader, Y16SamplesAreKeptAndRowsCountedInBytes) {
  TTempDir dir;
  TAviFixture f;
  f.Handler = "Y16 ";
  f.Compression = "Y16 ";
  f.Width = 5;  // a sample stride rounded up to 8 would misplace every row after the first
  f.Height = 3;
  f.BitCount = 16;
  std::string frame;
  for (int i = 0; i < 15; ++i) {
    // The largest value is 14007 and neighbours differ by 1000, so both bytes of a sample matter
    // and swapped bytes would show.
    const uint16_t v = static_cast<uint16_t>(1000 * i + 7);
    frame += static_cast<char>(v & 0xFF);
    frame += static_cast<char>(v >> 8);
  }
  WriteAvi(dir.File("y16.avi"), f, {frame});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("y16.avi")));
  TImgWord img;
  ASSERT_TRUE(rec.GetFrame(0, img, false));
  for (int y = 0; y < 3; ++y) {
    // Sixteen-bit samples come out unscaled, unlike the 8-bit ones that are multiplied by 256.
    // Pixel (2, 1) is sample 7 and must read 7007.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.Pixels[y][x], 1000 * (5 * y + x) + 7);
  }
}

// ---- YUV ----

struct TYuvCase {
  const char* Name;
  const char* FourCC;
  // Tells whether luma keeps to 16 to 235 or uses the full 0 to 255. The reader has to find this
  // out from the pixels.
  bool Studio;
};

void PrintTo(const TYuvCase& c, std::ostream* os) { *os << c.Name; }

// Pixel (x, y) of the YUV fixtures. Pixel (0, 0) is the range's white with neutral chroma; the
// full-range frame also holds Y = 0, so its statistics leave the studio range.
uint8_t YAt(int x, int y, bool studio) {
  if (x == 0 && y == 0) return studio ? 235 : 255;
  if (!studio && x == 1 && y == 0) return 0;
  // The remainder is at most 218, so studio values run from 16 to 234 and stay inside the range.
  // The full-range formula may give any byte.
  return static_cast<uint8_t>(studio ? 16 + (x * 23 + y * 41) % 219 : (x * 29 + y * 53) % 256);
}
// Chroma of the 2 × 2 block (or the 2-pixel group) holding (x, y); neutral at the first block.
uint8_t UAt(int x, int y) {
  // Halving the coordinates gives the four pixels of a block the same value, as the subsampled
  // formats store it. Pixels (6, 2) to (7, 3) share 60 + 90 + 10 = 160.
  return x < 2 && y < 2 ? 128 : static_cast<uint8_t>(60 + 30 * (x / 2) + 10 * (y / 2));
}
// Falls where UAt rises, so that exchanged chroma planes give other colours. The block at (6, 2)
// has 200 - 75 - 5 = 120.
uint8_t VAt(int x, int y) {
  return x < 2 && y < 2 ? 128 : static_cast<uint8_t>(200 - 25 * (x / 2) - 5 * (y / 2));
}

// Builds either packed groups of two pixels or a full luma plane followed by two quarter-size
// chroma planes. Width and height must be even. An 8 × 4 frame takes 64 bytes packed and 48
// planar.
std::string YuvFrame(const std::string& fourcc, int w, int h, bool studio) {
  std::string frame;
  if (fourcc == "YUY2" || fourcc == "UYVY") {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        const char y0 = static_cast<char>(YAt(x, y, studio)), y1 = static_cast<char>(YAt(x + 1, y, studio));
        // The 4:2:2 groups use the chroma of the 2 × 2 block, so one expectation serves all codecs.
        const char u = static_cast<char>(UAt(x, y & ~1)), v = static_cast<char>(VAt(x, y & ~1));
        // Both formats hold the same four bytes and differ in order: luma comes first in YUY2 and
        // chroma first in UYVY.
        frame += fourcc == "YUY2" ? std::string{y0, u, y1, v} : std::string{u, y0, v, y1};
      }
    }
    return frame;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) frame += static_cast<char>(YAt(x, y, studio));
  }
  std::string u, v;
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      u += static_cast<char>(UAt(x, y));
      v += static_cast<char>(VAt(x, y));
    }
  }
  // The chroma planes are the one difference between the two planar formats: U comes first in I420
  // and V first in YV12.
  return frame + (fourcc == "I420" ? u + v : v + u);
}

class AviYuv : public ::testing::TestWithParam<TYuvCase> {};

TEST_P(AviYuv, DecidesTheRangeOnFrameZeroAndConvertsLaterFrames) {
  const TYuvCase& c = GetParam();
  const int w = 8, h = 4;
  TTempDir dir;
  TAviFixture f;
  f.Handler = c.FourCC;
  f.Compression = c.FourCC;
  f.Width = w;
  f.Height = h;
  f.BitCount = std::string(c.FourCC) == "YUY2" || std::string(c.FourCC) == "UYVY" ? 16 : 12;
  const std::string frame = YuvFrame(c.FourCC, w, h, c.Studio);
  // Both frames are the same, so reading frame 1 shows whether the range decided on frame 0 is
  // carried over to later frames.
  WriteAvi(dir.File("yuv.avi"), f, {frame, frame});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("yuv.avi")));
  EXPECT_TRUE(rec.IsYuvCodec());
  EXPECT_EQ(rec.IsYuvStudioRange(), c.Studio);
  EXPECT_EQ(rec.GetColorMode(), kColorRGB);
  TImgWordRGB rgb;
  TImgWord gray;
  ASSERT_TRUE(rec.GetFrameRGB(1, rgb, false));
  ASSERT_TRUE(rec.GetFrame(1, gray, false));
  // These fixed numbers anchor the conversion. The loop below takes its expectation from
  // YuvToRgb16 itself and would not notice an error in that function.
  const uint16_t white = c.Studio ? 65262 : 65280;
  EXPECT_EQ(rgb.R.Pixels[0][0], white);
  EXPECT_EQ(rgb.G.Pixels[0][0], white);
  EXPECT_EQ(rgb.B.Pixels[0][0], white);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRgb16 e = YuvToRgb16(YAt(x, y, c.Studio), UAt(x, y), VAt(x, y), c.Studio);
      ASSERT_EQ(rgb.R.Pixels[y][x], e.R) << x << "," << y;
      ASSERT_EQ(rgb.G.Pixels[y][x], e.G) << x << "," << y;
      ASSERT_EQ(rgb.B.Pixels[y][x], e.B) << x << "," << y;
      // Gray is the stored luma times 256 in both ranges. The studio range is not stretched here,
      // so its white reads 60160 in gray although it is 65262 in colour.
      ASSERT_EQ(gray.Pixels[y][x], YAt(x, y, c.Studio) * 256) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AviReader, AviYuv,
    ::testing::Values(TYuvCase{"Yuy2Studio", "YUY2", true}, TYuvCase{"Yuy2Full", "YUY2", false},
                      TYuvCase{"UyvyStudio", "UYVY", true}, TYuvCase{"UyvyFull", "UYVY", false},
                      TYuvCase{"I420Studio", "I420", true}, TYuvCase{"I420Full", "I420", false},
                      TYuvCase{"Yv12Studio", "YV12", true}, TYuvCase{"Yv12Full", "YV12", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AviReader, I420ChunkOneByteShortRaisesInvalidFrameSize) {
  TTempDir dir;
  TAviFixture f;
  f.Handler = f.Compression = "I420";
  f.Width = 8;
  f.Height = 4;
  f.BitCount = 12;
  const std::string frame = YuvFrame("I420", 8, 4, true);
  // The middle frame has 47 of its 48 bytes. The whole frame 0 lets the file open, so the error
  // comes from reading and not from opening.
  WriteAvi(dir.File("short.avi"), f, {frame, frame.substr(1), frame});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("short.avi")));
  TImgWordRGB rgb;
  EXPECT_EQ(ErrorOf([&] { rec.GetFrameRGB(1, rgb, false); }), "Invalid frame size for I420/YV12 format");
}

// ---- MJPEG ----

std::vector<uint8_t> ColourPicture(int w, int h) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The remainders keep red and green from wrapping within a byte, and the term 4 × x added to
      // blue makes the repeated tiles differ.
      const TRgb8 c = ColourAt(x % 7, y % 5, 0);
      rgb.insert(rgb.end(), {c.R, c.G, static_cast<uint8_t>(c.B + 4 * x)});
    }
  }
  return rgb;
}

// What libjpeg decodes from a complete JPEG, as R, G, B rows.
std::vector<uint8_t> DecodeReference(const std::string& jpeg) {
  // The expected pixels come from decoding the same JPEG directly, so the loss of the compression
  // is in both sides and the comparison can be exact. Three bytes per pixel are reserved for gray
  // pictures as well.
  TJpegDecoder decoder;
  int32_t w = 0, h = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(jpeg.data());
  EXPECT_TRUE(decoder.ReadHeader(bytes, jpeg.size(), w, h));
  std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * 3);
  // The decoder takes a plain callback with an untyped context, so the lambda cannot capture and
  // gets the output and the width through this struct. Rows are placed by their number, not by the
  // order of the calls.
  struct TSink {
    std::vector<uint8_t>* Out;
    int32_t Width;
  } sink{&out, w};
  EXPECT_TRUE(decoder.Decode(
      [](void* context, int32_t y, const uint8_t* row) {
        auto* s = static_cast<TSink*>(context);
        std::copy_n(row, s->Width * 3, s->Out->data() + static_cast<std::size_t>(y) * s->Width * 3);
      },
      &sink));
  return out;
}

TAviFixture Mjpeg(int w, int h, int bits) {
  TAviFixture f;
  f.Handler = "MJPG";
  f.Compression = "MJPG";
  f.Width = w;
  f.Height = h;
  f.BitCount = static_cast<uint16_t>(bits);
  return f;
}

TEST(AviReader, MjpegFramesWithoutHuffmanTablesDecode) {
  const int w = 24, h = 16;
  const std::string jpeg = EncodeJpeg(ColourPicture(w, h), w, h, 3, false);
  const std::string stripped = StripHuffmanTables(jpeg);
  // Proves that the tables were really taken out. If nothing had been stripped, the test would
  // pass without showing anything.
  ASSERT_LT(stripped.size(), jpeg.size());
  TTempDir dir;
  WriteAvi(dir.File("m.avi"), Mjpeg(w, h, 24), {stripped, stripped});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("m.avi")));
  EXPECT_EQ(rec.GetCodecName(), "MJPG");
  EXPECT_EQ(rec.GetColorMode(), kColorRGB);
  // The reference is decoded from the JPEG with its tables, and the file holds the stripped one.
  // Equal pixels mean that the tables supplied by the reader fit.
  const std::vector<uint8_t> expected = DecodeReference(jpeg);
  TImgWord gray;
  TImgWordRGB rgb;
  ASSERT_TRUE(rec.GetFrame(1, gray, false));
  ASSERT_TRUE(rec.GetFrameRGB(1, rgb, false));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = expected.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      ASSERT_EQ(rgb.R.Pixels[y][x], p[0] * 256);
      ASSERT_EQ(rgb.G.Pixels[y][x], p[1] * 256);
      ASSERT_EQ(rgb.B.Pixels[y][x], p[2] * 256);
      ASSERT_EQ(gray.Pixels[y][x], 70 * p[0] + 156 * p[1] + 30 * p[2]);
    }
  }
}

TEST(AviReader, GrayMjpegGivesWeightedGrayOfOnePlane) {
  const int w = 16, h = 8;
  std::vector<uint8_t> pixels;
  // The 128 pixels run from 0 to 254 in steps of two, so they fit a byte without wrapping.
  for (int i = 0; i < w * h; ++i) pixels.push_back(static_cast<uint8_t>(i * 2));
  const std::string jpeg = EncodeJpeg(pixels, w, h, 1, false);
  TTempDir dir;
  WriteAvi(dir.File("g.avi"), Mjpeg(w, h, 8), {StripHuffmanTables(jpeg)});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("g.avi")));
  EXPECT_EQ(rec.GetPlaneCount(), 1);
  const std::vector<uint8_t> expected = DecodeReference(jpeg);
  TImgWord gray;
  ASSERT_TRUE(rec.GetFrame(0, gray, false));
  for (int i = 0; i < w * h; ++i) {
    const uint8_t* p = expected.data() + i * 3;
    ASSERT_EQ(gray.Pixels.Data()[i], 70 * p[0] + 156 * p[1] + 30 * p[2]);
  }
}

TEST(AviReader, UndecodableMjpegRaisesOnOpen) {
  TTempDir dir;
  std::string junk = "\xFF\xD8\xFF\xE0\x00\x10JFIF";
  junk += std::string(400, 'x');
  WriteAvi(dir.File("bad.avi"), Mjpeg(16, 8, 24), {junk, junk});
  TTinyAvi rec;
  // Both frames are junk, so neither can serve the colour test. The error leaves Open as an
  // exception although the file is opened quietly.
  EXPECT_EQ(ErrorOf([&] { OpenOwn(rec, dir.File("bad.avi")); }), "Failed to decode MJPG frame");
}

TEST(AviReader, AnMjpegFrameCutShortIsRefusedWhileWholeFramesDecode) {
  const int w = 48, h = 32;
  const std::string jpeg = EncodeJpeg(ColourPicture(w, h), w, h, 3, false);
  // Half of the data still holds a readable beginning, so a decoder that fills up the rest would
  // deliver a picture that is partly made up.
  const std::string cut = jpeg.substr(0, jpeg.size() / 2);
  const std::string noEnd = jpeg.substr(0, jpeg.size() - 2);  // complete data, no end marker
  TTempDir dir;
  // Frame 0 is whole, so the file opens, and the damaged frame stands between two good ones to
  // show that its failure does not spread.
  WriteAvi(dir.File("m.avi"), Mjpeg(w, h, 24), {jpeg, cut, noEnd});
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("m.avi")));
  TImgWord gray;
  TImgWordRGB rgb;
  EXPECT_TRUE(rec.GetFrame(0, gray, false));
  EXPECT_TRUE(rec.GetFrame(2, gray, false));
  // The gray and the colour read must refuse the frame with the same text.
  for (const bool colour : {false, true}) {
    const std::string error =
        ErrorOf([&] { colour ? rec.GetFrameRGB(1, rgb, false) : rec.GetFrame(1, gray, false); });
    EXPECT_EQ(error, "Failed to decode MJPG frame: its data are damaged or end before the picture does");
  }
  // A first frame cut short leaves the colour test to the next: the file opens, that frame alone fails.
  WriteAvi(dir.File("first.avi"), Mjpeg(w, h, 24), {cut, jpeg, jpeg});
  TTinyAvi first;
  ASSERT_TRUE(OpenOwn(first, dir.File("first.avi")));
  EXPECT_EQ(first.GetColorMode(), kColorRGB);
  EXPECT_TRUE(first.GetFrame(1, gray, false));
  EXPECT_NE(ErrorOf([&] { first.GetFrame(0, gray, false); }), "");
}

TEST(AviReader, MjpegFramesWithoutQuantisationTablesAreRefusedAsUndecodable) {
  const int w = 24, h = 16;
  std::string jpeg = EncodeJpeg(ColourPicture(w, h), w, h, 3, false);
  const std::size_t dqt = jpeg.find("\xFF\xDB");
  // Makes sure there is a table to remove, so the loop below cannot quietly leave the picture as
  // it was.
  ASSERT_NE(dqt, std::string::npos);
  while (jpeg.find("\xFF\xDB") != std::string::npos) {
    const std::size_t at = jpeg.find("\xFF\xDB");
    // A segment is the two marker bytes plus a length stored high byte first, which counts itself.
    // A length of 67 means that 69 bytes go.
    jpeg.erase(at, 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3])));
  }
  TTempDir dir;
  WriteAvi(dir.File("q.avi"), Mjpeg(w, h, 24), {jpeg, jpeg});
  TTinyAvi rec;
  bool undecodable = false;
  try {
    OpenOwn(rec, dir.File("q.avi"));
  } catch (const TUndecodableError& e) {
    undecodable = true;
    EXPECT_NE(std::string(e.what()).find("no quantisation tables"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(undecodable);
}

// ---- codecs the own parser refuses, and bad files ----

TEST(AviReader, UnknownCodecsRaiseInvalidCodecWithTheHandlerNumber) {
  // The number is the handler's four bytes read low byte first: "XVID" is 0x44495658, or
  // 1145656920. An empty handler gives 0, and the name then comes from the compression field. The
  // name is shown in capitals, but the number keeps the letters as stored.
  const struct {
    const char* Handler;
    const char* Compression;
    std::string Message;
  } cases[] = {{"XVID", "XVID", "Invalid codec XVID (1145656920)"},
               {"", "dvsd", "Invalid codec DVSD (0)"},
               {"dvsd", "dvsd", "Invalid codec DVSD (1685288548)"}};
  for (const auto& c : cases) {
    TTempDir dir;
    TAviFixture f = Y800(16, 8);
    f.Handler = c.Handler;
    f.Compression = c.Compression;
    f.BitCount = 24;
    WriteAvi(dir.File("c.avi"), f, {GrayFrame(16, 8, 0, 16)});
    std::vector<std::string> shown;
    // The sink holds a reference to the local vector, so the former sink has to be put back before
    // the vector goes out of scope.
    const TMessageSink previous = SetMessageSink([&](const std::string& text) { shown.push_back(text); });
    TTinyAvi rec;
    const bool opened = rec.Open(dir.File("c.avi"), 0, kWholeRecording, false, false, false);
    SetMessageSink(previous);
    EXPECT_FALSE(opened);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Contact author with this message: " + c.Message);
  }
}

TEST(AviReader, AnAviWhoseFirstTwoFramesCannotBeReadDoesNotOpen) {
  TTempDir dir;
  const std::string good0 = GrayFrame(16, 8, 0, 16), good1 = GrayFrame(16, 8, 1, 16);
  const std::string bad = good0.substr(3);  // a chunk shorter than the frame size the index gives
  TTinyAvi rec;
  WriteAvi(dir.File("two.avi"), Y800(16, 8), {bad, bad, good0});
  EXPECT_FALSE(OpenOwn(rec, dir.File("two.avi")));
  // Negative control: with only frame 0 damaged, frame 1 serves the colour test.
  WriteAvi(dir.File("one.avi"), Y800(16, 8), {bad, good1, good0});
  EXPECT_TRUE(OpenOwn(rec, dir.File("one.avi")));
}

// Opening must end in true, false or a TCorvaneError, never a crash; frames of an opened file read cleanly.
void OpenAndReadEverything(const std::string& path) {
  // Results of the reads are ignored on purpose, since a false is as good as a picture here. An
  // exception of another type is not caught and fails the test.
  TTinyAvi rec;
  try {
    if (!OpenOwn(rec, path)) return;
    TImgWord gray;
    TImgWordRGB rgb;
    for (int i = 0; i < rec.GetFrameCount(); ++i) {
      rec.GetFrame(i, gray, false);
      rec.GetFrameRGB(i, rgb, false);
    }
  } catch (const TCorvaneError&) {
  }
}

TEST(AviReader, TruncatedFilesFailCleanly) {
  TTempDir dir;
  for (TAviIndex index : {TAviIndex::Idx1Relative, TAviIndex::OpenDml}) {
    TAviFixture f = Y800(16, 8);
    f.Index = index;
    const std::string whole =
        BuildAvi(f, {GrayFrame(16, 8, 0, 16), GrayFrame(16, 8, 1, 16), GrayFrame(16, 8, 2, 16)}).Head;
    // Cuts the file at every fifth length from 0 on, so the end falls inside headers, frames and
    // index entries alike, once for idx1 and once for OpenDML.
    for (std::size_t size = 0; size < whole.size(); size += 5) {
      WriteBytes(dir.File("t.avi"), whole.substr(0, size));
      OpenAndReadEverything(dir.File("t.avi"));
    }
  }
}

TEST(AviReader, LyingHeadersGiveAClearErrorAndNoHugeAllocation) {
  const std::string frame = GrayFrame(16, 8, 0, 16);
  struct TLie {
    const char* Name;
    int32_t Width, Height;
    const char* Expected;
  } lies[] = {
      {"huge frames in a tiny file", 30000, 30000, "AVI frames of 128 bytes are too small for 30000 x 30000"},
      {"impossible size", 2000000, 8, "Invalid AVI frame size 2000000 x 8"},
      {"most negative height", 16, INT_MIN, "Invalid AVI frame size 16 x 2147483648"}};
  for (const TLie& lie : lies) {
    TTempDir dir;
    // Only the header lies: the chunks still hold 128 bytes. The height INT_MIN has no positive
    // counterpart in 32 bits, and the expected text therefore demands 2147483648 from a wider
    // type.
    TAviFixture f = Y800(lie.Width, lie.Height);
    WriteAvi(dir.File("lie.avi"), f, {frame, frame});
    std::vector<std::string> shown;
    const TMessageSink previous = SetMessageSink([&](const std::string& text) { shown.push_back(text); });
    TTinyAvi rec;
    EXPECT_FALSE(rec.Open(dir.File("lie.avi"), 0, kWholeRecording, false, false, false)) << lie.Name;
    SetMessageSink(previous);
    // One message and no more is expected, and it is read by index in the next line.
    ASSERT_EQ(shown.size(), 1u) << lie.Name;
    EXPECT_NE(shown[0].find(lie.Expected), std::string::npos) << shown[0];
  }
  // Index entries beyond the end of the file, and an OpenDML base offset at the edge of the 64-bit
  // range (which adds up to nothing, not to an overflow): the frames are found through their chunks.
  TTempDir dir;
  TAviFixture f = Y800(16, 8);
  std::string bytes = BuildAvi(f, {frame, frame}).Head;
  const std::size_t idx1 = bytes.rfind("idx1");
  for (int e = 0; e < 2; ++e) bytes[idx1 + 8 + 16 * e + 11] = '\x7F';  // offsets near 2 GB
  WriteBytes(dir.File("far.avi"), bytes);
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("far.avi")));
  EXPECT_EQ(rec.GetFrameCount(), 2);
  f.Index = TAviIndex::OpenDml;
  std::string odml = BuildAvi(f, {frame, frame}).Head;
  const std::size_t ix00 = odml.find("ix00");
  ASSERT_NE(ix00, std::string::npos);
  // The 8-byte base offset stands 20 bytes into the standard index. The bytes spell
  // 0x8000000000000001, which is one above the smallest signed 64-bit number. The length 8 is
  // given because the literal contains zero bytes.
  odml.replace(ix00 + 20, 8, std::string("\x01\0\0\0\0\0\0\x80", 8));
  // The entries begin at byte 32, after the base offset and a reserved field, and each starts with
  // its offset relative to that base.
  odml.replace(ix00 + 32, 4, std::string(4, '\0'));  // first entry's offset 0
  WriteBytes(dir.File("base.avi"), odml);
  // The same object is opened a second time, so the single note checked below also shows that
  // nothing from the first file is carried over.
  ASSERT_TRUE(OpenOwn(rec, dir.File("base.avi")));
  EXPECT_EQ(rec.GetFrameCount(), 2);
  ASSERT_EQ(rec.OpenNotes().size(), 1u);
  EXPECT_EQ(rec.OpenNotes()[0], "the index is damaged; rebuilt from the frame chunks: 2 frames");
}

// ---- files written by the ffmpeg program ----

class AviFfmpeg : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests need not ask for ffmpeg
  // themselves.
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
  }
  // Runs ffmpeg quietly with the arguments; fails the test when it fails.
  void Ffmpeg(const std::string& arguments) {
    // The line goes through the shell unquoted, so paths must hold no blanks. -nostdin keeps
    // ffmpeg from reading the test's input, and -y lets it overwrite a file without asking.
    const std::string command = "ffmpeg -nostdin -loglevel error -y " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Reads every frame in order, then a jumping order, and expects the same pictures.
  void ExpectSameFramesInAnyOrder(const std::string& encoding);
  // Raw 8-bit frames w × h, `bytes` bytes per pixel, as ffmpeg's rawvideo input.
  std::string RawInput(int w, int h, int frames, int bytes) {
    // One byte per pixel gives GrayByte values and three give ColourAt in the order blue, green,
    // red. The file name is fixed, so a second call replaces the first input, which must have been
    // encoded by then.
    std::string raw;
    for (int f = 0; f < frames; ++f) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const TRgb8 c = ColourAt(x, y, f);
          const uint8_t bgr[3] = {c.B, c.G, c.R};
          for (int b = 0; b < bytes; ++b) raw += static_cast<char>(bytes == 1 ? GrayByte(x, y, f) : bgr[b]);
        }
      }
    }
    WriteBytes(dir.File("in.raw"), raw);
    return dir.File("in.raw");
  }
  TTempDir dir;
};

TEST_F(AviFfmpeg, LosslessCodecOpensThroughTheLibrariesWithExactPixels) {
  const int w = 16, h = 8;
  const std::string in = RawInput(w, h, 6, 3);
  Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 16x8 -r 25 -i " + in + " -c:v ffv1 -pix_fmt bgr0 " +
         dir.File("ffv1.avi"));
  TTinyAvi own;
  // Shows that the own parser refuses this codec, so the pictures checked below can only come from
  // the libraries.
  EXPECT_FALSE(OpenOwn(own, dir.File("ffv1.avi")));
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(dir.File("ffv1.avi"), 0, kWholeRecording, true, true, false));
  EXPECT_EQ(rec.GetKind(), TRecordingKind::VfwAvi);
  EXPECT_EQ(rec.GetFrameCount(), 6);
  EXPECT_EQ(rec.GetWidth(), w);
  EXPECT_EQ(rec.GetHeight(), h);
  EXPECT_EQ(rec.GetPlaneCount(), 3);
  EXPECT_EQ(rec.GetCodecName(), "FFV1");
  EXPECT_EQ(rec.GetColorMode(), kColorRGB);
  TImgWordRGB rgb;
  TImgWord gray;
  // The order jumps back and forth, so a reader that merely decoded the next frame would deliver
  // the wrong picture.
  for (int f : {4, 1, 5, 0}) {
    ASSERT_TRUE(rec.GetFrameRGB(f, rgb, false));
    ASSERT_TRUE(rec.GetFrame(f, gray, false));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const TRgb8 c = ColourAt(x, y, f);
        ASSERT_EQ(rgb.R.Pixels[y][x], c.R * 256) << f;
        ASSERT_EQ(rgb.G.Pixels[y][x], c.G * 256) << f;
        ASSERT_EQ(rgb.B.Pixels[y][x], c.B * 256) << f;
        ASSERT_EQ(gray.Pixels[y][x], 70 * c.R + 156 * c.G + 30 * c.B) << f;
      }
    }
  }
  EXPECT_FALSE(rec.GetFrame(6, gray, false));
}

TEST_F(AviFfmpeg, InterFrameVideoGivesTheSameFramesInAnyOrder) {
  // Without B-frames, with B-frames (presentation order differs from file order), and in a
  // container whose decoding times start below zero.
  // H.264 in AVI also flushes its last pictures without a time.
  const bool x264 = std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264") == 0;
  for (const char* encoding : {"-c:v mpeg4 -g 7 a.avi", "-c:v mpeg4 -bf 2 -g 12 b.avi",
                               "-c:v mpeg4 -bf 2 -g 12 c.mp4", "-c:v libx264 -bf 3 -g 10 d.avi"}) {
    if (!x264 && std::string(encoding).find("libx264") != std::string::npos) continue;
    SCOPED_TRACE(encoding);
    ExpectSameFramesInAnyOrder(encoding);
  }
}

void AviFfmpeg::ExpectSameFramesInAnyOrder(const std::string& encoding) {
  // The last word of the encoding is the file name and the words before it are the options. The
  // name's ending also chooses ffmpeg's container.
  const std::string file = dir.File(encoding.substr(encoding.rfind(' ') + 1));
  Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 30 " + encoding.substr(0, encoding.rfind(' ')) +
         " " + file);
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(file, 0, kWholeRecording, true, true, false));
  ASSERT_EQ(rec.GetFrameCount(), 30);
  // The frames read in order serve as the reference, because the encoding is lossy and the source
  // pictures could not be compared exactly.
  std::vector<std::vector<uint16_t>> sequential;
  TImgWord gray;
  for (int f = 0; f < 30; ++f) {
    ASSERT_TRUE(rec.GetFrame(f, gray, false));
    sequential.emplace_back(gray.Pixels.Data(), gray.Pixels.Data() + gray.Pixels.Size());
  }
  // Guards the test itself: if neighbouring pictures were equal, a seek that is off by one would
  // go unnoticed.
  EXPECT_NE(sequential[3], sequential[4]);
  std::vector<int> order = {17, 2, 29, 0, 16, 17, 9, 8, 28};
  for (int f = 29; f >= 0; --f) order.push_back(f);
  // 7 and 30 share no factor, so the steps 3, 10, 17, 24, 1 and so on visit each of the 30 frames
  // once, with both forward and backward jumps.
  for (int i = 0; i < 30; ++i) order.push_back((i * 7 + 3) % 30);
  for (int f : order) {
    ASSERT_TRUE(rec.GetFrame(f, gray, false));
    EXPECT_EQ(std::vector<uint16_t>(gray.Pixels.Data(), gray.Pixels.Data() + gray.Pixels.Size()),
              sequential[f])
        << "frame " << f;
  }
}

TEST_F(AviFfmpeg, DvAviIsRefusedByTheOwnParserAndReadThroughTheLibraries) {
  Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 3 -c:v dvvideo -pix_fmt yuv420p " +
         dir.File("dv.avi"));
  std::string shown;
  const TMessageSink previous = SetMessageSink([&](const std::string& text) { shown = text; });
  TTinyAvi own;
  EXPECT_FALSE(own.Open(dir.File("dv.avi"), 0, kWholeRecording, false, false, false));
  SetMessageSink(previous);
  // Stops at the bracket because the handler number depends on how ffmpeg writes the file.
  EXPECT_NE(shown.find("Invalid codec DVSD ("), std::string::npos) << shown;
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(dir.File("dv.avi"), 0, kWholeRecording, true, true, false));
  EXPECT_EQ(rec.GetKind(), TRecordingKind::VfwAvi);
  EXPECT_EQ(rec.GetFrameCount(), 3);
  EXPECT_EQ(rec.GetWidth(), 720);
  EXPECT_EQ(rec.GetHeight(), 576);
}

TEST_F(AviFfmpeg, RawVideoWrittenByFfmpegIsReadByTheOwnParser) {
  const int w = 16, h = 8;
  const std::string in = RawInput(w, h, 3, 1);
  Ffmpeg("-f rawvideo -pix_fmt gray -s 16x8 -r 25 -i " + in + " -c:v rawvideo " + dir.File("gray.avi"));
  TTinyAvi rec;
  ASSERT_TRUE(OpenOwn(rec, dir.File("gray.avi")));
  EXPECT_EQ(rec.GetFrameCount(), 3);
  for (int f = 0; f < 3; ++f) ExpectGrayFrame(rec, f, w, h);

  // Overwrites the gray input, which is no longer needed because gray.avi has been written. The
  // reader object is used again for the colour file.
  const std::string colour = RawInput(w, h, 3, 3);
  Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 16x8 -r 25 -i " + colour + " -c:v rawvideo " + dir.File("bgr.avi"));
  ASSERT_TRUE(OpenOwn(rec, dir.File("bgr.avi")));
  EXPECT_EQ(rec.GetColorMode(), kColorRGB);
  TImgWordRGB rgb;
  ASSERT_TRUE(rec.GetFrameRGB(2, rgb, false));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRgb8 c = ColourAt(x, y, 2);
      ASSERT_EQ(rgb.R.Pixels[y][x], c.R * 256) << x << "," << y;
      ASSERT_EQ(rgb.B.Pixels[y][x], c.B * 256) << x << "," << y;
    }
  }
}

// ---- without the FFmpeg libraries ----

// Makes the process's FFmpeg libraries unloadable (as if not installed) for the life of the object.
class TWithoutFfmpegLibraries {
 public:
  // The override is given by address. The member is built before the constructor's body runs, and
  // the destructor resets the pointer before the member goes away, so the pointer does not outlive
  // its target.
  TWithoutFfmpegLibraries() { OverrideFfmpegLibrariesForTesting(&absent_); }
  ~TWithoutFfmpegLibraries() { OverrideFfmpegLibrariesForTesting(nullptr); }
  static constexpr const char* kSoname = "libcorvane-absent.so.1";

 private:
  static TFfmpegSonames Sonames() {
    TFfmpegSonames sonames = DefaultFfmpegSonames();
    // Only the codec library gets a name that cannot be found. The others keep their real names,
    // so the refusal must come from that one, which the test looks for in the message.
    sonames[static_cast<std::size_t>(TFfmpegLibrary::Codec)] = kSoname;
    return sonames;
  }
  const TFfmpegLibraries absent_{Sonames()};
};

TEST(AviFallback, MissingLibrariesRefuseTheFileWithAMessageNamingThem) {
  TTempDir dir;
  // The content is 64 letters and no video, so the own parser has no error text of its own to pass
  // on and ParseError is null for this case.
  WriteBytes(dir.File("clip.mp4"), std::string(64, 'x'));  // no AVI: only the libraries could read it
  TAviFixture unknown = Y800(16, 8);
  unknown.Handler = unknown.Compression = "QQQQ";  // an AVI whose codec the own parser refuses
  WriteAvi(dir.File("qqqq.avi"), unknown, {GrayFrame(16, 8, 0, 16)});
  const struct {
    const char* File;
    const char* ParseError;  // what the own parser said, kept before the missing library
  } cases[] = {{"clip.mp4", nullptr}, {"qqqq.avi", "Invalid codec QQQQ ("}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    std::string shown;
    bool opened = true;
    {
      // The block ends the override before the control below. Inside it the message sink is put
      // back before the override is lifted.
      const TWithoutFfmpegLibraries without;
      const TMessageSink previous = SetMessageSink([&](const std::string& text) { shown = text; });
      TTinyAvi rec;
      opened = rec.Open(dir.File(c.File), 0, kWholeRecording, false, true, false);
      SetMessageSink(previous);
    }
    EXPECT_FALSE(opened);
    EXPECT_NE(shown.find("Cannot read this video without the FFmpeg libraries: "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(TWithoutFfmpegLibraries::kSoname), std::string::npos) << shown;
    // An install away, not a fault to report: it names the packages and asks nobody to be contacted.
    EXPECT_NE(shown.find("(install the Debian packages libavformat"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Contact author"), std::string::npos) << shown;
    if (c.ParseError) {
      EXPECT_NE(shown.find(c.ParseError), std::string::npos) << shown;
    }
    // Negative control: with the libraries present the same file gets no such message.
    shown.clear();
    const TMessageSink previous = SetMessageSink([&](const std::string& text) { shown = text; });
    TTinyAvi rec;
    // The result is not checked, because neither file holds a video that can be played. The
    // control looks only at the text of the message.
    rec.Open(dir.File(c.File), 0, kWholeRecording, false, true, false);
    SetMessageSink(previous);
    EXPECT_EQ(shown.find("FFmpeg libraries"), std::string::npos) << shown;
  }
}

}  // namespace
