// SPDX-License-Identifier: GPL-3.0-or-later
// Reading deadPixels.txt, repairing the listed pixels, and the repair inside the frame analysis.
#include "analysis/DeadPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <numeric>
#include <ostream>
#include <sys/stat.h>

#include "RecordingReport.h"
#include "TestFiles.h"
#include "analysis/FrameAnalysis.h"
#include "app/DriverStages.h"
#include "app/ProcessingState.h"
#include "calibration/MasterFrames.h"

// For failure messages.
void PrintTo(const TDeadPixel& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ")"; }

namespace {

// Puts the notes into one text so that a single find covers them all. The newline after each keeps
// a fragment from matching across the end of one note and the start of the next.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// ---- reading ----

struct TReadCase {
  const char* Name;
  std::string Content;
  // In file order with repeats kept: the comparison is of whole vectors, so a pixel listed twice
  // must appear here twice.
  std::vector<TDeadPixel> Expected;
  std::string NoteFragment;  // some note must contain it
};

// Each row is one file content with the pixels and a note fragment it must give. An empty fragment
// leaves the note's wording unchecked, but the prefix check further down still applies to whatever
// notes there are.
TEST(DeadPixelsRead, TakesTheValidLinesAfterUseThis) {
  const std::vector<TReadCase> cases = {
      {"no usethis line", "10 20\n30 40\n", {}, "no line \"usethis\""},
      {"empty file", "", {}, "no line \"usethis\""},
      {"lines before usethis ignored", "5 5\nmy camera\nusethis\n10 20\n30 40\n", {{10, 20}, {30, 40}},
       "dead pixels taken: 2"},
      {"upper case, blanks and CRLF", "  UseThis \t\r\n  7 9  \r\n\r\n", {{7, 9}}, "dead pixels taken: 1"},
      {"no final newline", "usethis\n3 4", {{3, 4}}, "dead pixels taken: 1"},
      {"zero and large values kept", "usethis\n0 0\n65535 2000\n", {{0, 0}, {65535, 2000}}, ""},
      // The part after the first blank is trimmed: columns lined up with several blanks or a tab still count.
      {"two blanks and a tab", "usethis\n12  7\n12\t7\n", {{12, 7}, {12, 7}}, ""},
      {"negative x", "usethis\n-3 5\n", {}, "line 2 skipped: x \"-3\" is not a whole number"},
      {"negative y", "usethis\n5 -3\n", {}, "line 2 skipped: y \"-3\" is not a whole number"},
      {"missing y", "usethis\n12\n", {}, "line 2 skipped: expected two numbers"},
      {"extra text", "usethis\n12 7 3\n", {}, "line 2 skipped: more than two values"},
      {"trailing word", "usethis\n12 7px\n", {}, "y \"7px\""},
      {"decimal point", "usethis\n1.5 2\n", {}, "x \"1.5\""},
      {"plus sign", "usethis\n+4 4\n", {}, "x \"+4\""},
      {"comma", "usethis\n4,4\n", {}, "expected two numbers"},
      {"too large", "usethis\n99999999999 1\n", {}, "is too large"},
      {"junk between good lines", "usethis\n1 2\nhello world\n3 4\n", {{1, 2}, {3, 4}}, "line 3 skipped"},
      {"a second usethis is just a bad line", "usethis\n1 2\nusethis\n", {{1, 2}}, "line 3 skipped"},
  };
  TTempDir dir;
  // All cases share this path, so a row is only tested on its own content if each write replaces
  // the one before.
  const std::string path = dir.File("deadPixels.txt");
  for (const TReadCase& c : cases) {
    WriteBytes(path, c.Content);
    std::vector<std::string> notes;
    const TDeadPixelList list = ReadDeadPixels(path, &notes);
    EXPECT_EQ(list.Pixels, c.Expected) << c.Name;
    EXPECT_EQ(list.Count(), static_cast<int32_t>(c.Expected.size())) << c.Name;
    if (!c.NoteFragment.empty()) {
      EXPECT_NE(Joined(notes).find(c.NoteFragment), std::string::npos) << c.Name << ":\n" << Joined(notes);
    }
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // test for the prefix.
    for (const std::string& note : notes) EXPECT_EQ(note.rfind("deadPixels.txt: ", 0), 0u) << c.Name << ": " << note;
    // The notes pointer may be null, and the list must not depend on whether notes are collected.
    EXPECT_EQ(ReadDeadPixels(path, nullptr).Pixels, c.Expected) << c.Name << " (without notes)";
  }
}

TEST(DeadPixelsRead, TakesAtMostAThousandPixels) {
  TTempDir dir;
  std::string content = "usethis\n";
  // Line i holds (i + 1, 2i + 1), so a position shows which line it came from: the thousandth, i =
  // 999, is (1000, 1999), and i = 1000 to 1004 are the five left over.
  for (int i = 0; i < 1005; ++i) content += std::to_string(i + 1) + " " + std::to_string(2 * i + 1) + "\n";
  WriteBytes(dir.File("deadPixels.txt"), content);
  std::vector<std::string> notes;
  const TDeadPixelList list = ReadDeadPixels(dir.File("deadPixels.txt"), &notes);
  // Fatal on a mismatch, because front() and back() below are undefined on an empty vector.
  ASSERT_EQ(list.Count(), kMaxDeadPixels);
  EXPECT_EQ(list.Pixels.front(), (TDeadPixel{1, 1}));
  EXPECT_EQ(list.Pixels.back(), (TDeadPixel{1000, 1999}));  // the first thousand, in file order
  EXPECT_NE(Joined(notes).find("5 lines after the first 1000 pixels ignored"), std::string::npos) << Joined(notes);
}

TEST(DeadPixelsRead, NamesTheFirstSkippedLinesAndCountsTheRest) {
  TTempDir dir;
  WriteBytes(dir.File("deadPixels.txt"), "usethis\n1 1\na\nb\nc\nd\ne\nf\ng\nh\n2 2\n");
  std::vector<std::string> notes;
  const TDeadPixelList list = ReadDeadPixels(dir.File("deadPixels.txt"), &notes);
  EXPECT_EQ(list.Count(), 2);
  const std::string all = Joined(notes);
  EXPECT_NE(all.find("line 3 skipped"), std::string::npos) << all;
  EXPECT_NE(all.find("line 7 skipped"), std::string::npos) << all;
  EXPECT_EQ(all.find("line 8 skipped"), std::string::npos) << all;  // only the first five by line
  EXPECT_NE(all.find("and 3 more lines skipped"), std::string::npos) << all;
  // Five line notes and one count make six. The bound leaves a little room for summary notes, but
  // not for a note per bad line.
  EXPECT_LE(notes.size(), 8u);
}

// Having no list is an ordinary state, so unlike the folder case below it must not produce a note.
TEST(DeadPixelsRead, MissingFileGivesAnEmptyListQuietly) {
  TTempDir dir;
  std::vector<std::string> notes;
  EXPECT_TRUE(ReadDeadPixels(dir.File("deadPixels.txt"), &notes).Empty());
  EXPECT_TRUE(notes.empty()) << Joined(notes);
}

// A folder or a FIFO in the file's place: an empty list and a note that says what it is. A FIFO is
// not opened, which would wait for a writer.
TEST(DeadPixelsRead, FolderOrFifoInsteadOfFileGivesAnEmptyListAndANote) {
  const struct {
    bool Folder;
    const char* Note;
  } cases[] = {{true, "deadPixels.txt: is a folder, not a file; no dead pixels taken"},
               {false, "deadPixels.txt: is a named pipe (FIFO), not a file; no dead pixels taken"}};
  for (const auto& c : cases) {
    TTempDir dir;
    ASSERT_EQ(c.Folder ? mkdir(dir.File("deadPixels.txt").c_str(), 0755) : mkfifo(dir.File("deadPixels.txt").c_str(), 0600), 0);
    std::vector<std::string> notes;
    EXPECT_TRUE(ReadDeadPixels(dir.File("deadPixels.txt"), &notes).Empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], c.Note);
  }
}

// ---- repair ----

// A w × h frame whose pixels all differ: 100 + 10·y + x.
TImgWord DistinctFrame(int32_t w, int32_t h) {
  TImgWord frame;
  SetImgWordSize(frame, w, h, true);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) frame.Pixels[y][x] = static_cast<uint16_t>(100 + 10 * y + x);
  }
  return frame;
}

TDeadPixelList ListOf(std::vector<TDeadPixel> pixels) {
  TDeadPixelList list;
  list.Pixels = std::move(pixels);
  return list;
}

// The pixels other than (x, y) that differ between a and b.
int32_t OtherDifferences(const TImgWord& a, const TImgWord& b, int32_t x, int32_t y) {
  // Passing (-1, -1) excludes nothing, since no pixel has that position, and so compares the whole
  // frame. The bounds come from a, so b must be at least as large.
  int32_t n = 0;
  for (int32_t r = 0; r < a.Height; ++r) {
    for (int32_t c = 0; c < a.Width; ++c) n += (r != y || c != x) && a.Pixels[r][c] != b.Pixels[r][c];
  }
  return n;
}

TEST(DeadPixelsRepair, TakesEachOfTheFourNeighboursEquallyOften) {
  const TImgWord clean = DistinctFrame(5, 5);
  const TDeadPixelList list = ListOf({{2, 2}});
  // Above, below, left and right of (2, 2): 112, 132, 121 and 123. The pixel's own clean value,
  // 122, is not among them, so merely restoring it would fail too.
  const std::array<uint16_t, 4> neighbours = {clean.Pixels[1][2], clean.Pixels[3][2], clean.Pixels[2][1],
                                              clean.Pixels[2][3]};
  std::map<uint16_t, int> chosen;
  const int trials = 4000;
  TImgWord frame;
  for (int t = 0; t < trials; ++t) {
    // Every trial starts from a fresh copy, so the counts are independent and a change to another
    // pixel shows in the trial that made it.
    CopyImgWord(clean, frame);
    frame.Pixels[2][2] = 65535;  // stuck bright
    RepairDeadPixels(frame, list);
    const uint16_t v = frame.Pixels[2][2];
    ASSERT_NE(std::find(neighbours.begin(), neighbours.end(), v), neighbours.end()) << "value " << v;
    ASSERT_EQ(OtherDifferences(frame, clean, 2, 2), 0);
    ++chosen[v];
  }
  // Each has odds 1/4: 1000 expected, a standard deviation of about 27.
  for (uint16_t n : neighbours) EXPECT_NEAR(chosen[n], trials / 4, 200) << "neighbour value " << n;
}

// In a 6 × 5 frame the last column is 5 and the last row 4. The list covers the four edges, two
// corners, the first positions beyond the frame, one far away and negative ones, which the reader
// refuses but a list built in memory can hold.
TEST(DeadPixelsRepair, LeavesTheBorderAndPositionsOutsideAlone) {
  const TImgWord clean = DistinctFrame(6, 5);
  TImgWord frame;
  CopyImgWord(clean, frame);
  const TDeadPixelList list =
      ListOf({{0, 2}, {5, 2}, {2, 0}, {2, 4}, {0, 0}, {5, 4}, {6, 2}, {2, 5}, {100, 100}, {-1, 2}, {2, -1}});
  // The repair picks a neighbour at random, so a single pass might miss a choice that does harm.
  for (int t = 0; t < 50; ++t) RepairDeadPixels(frame, list);
  EXPECT_EQ(OtherDifferences(frame, clean, -1, -1), 0);
}

TEST(DeadPixelsRepair, RepairsEveryListedPixelInside) {
  const TImgWord clean = DistinctFrame(8, 6);
  TImgWord frame;
  CopyImgWord(clean, frame);
  // No two of these touch, so no repair can copy from another dead pixel, and the clean frame's
  // neighbours are the right values to compare with whatever the order of repair.
  const std::vector<TDeadPixel> dead = {{1, 1}, {6, 4}, {3, 2}};  // the corners just inside, and the middle
  for (const TDeadPixel& p : dead) frame.Pixels[p.Y][p.X] = 65535;
  RepairDeadPixels(frame, ListOf(dead));
  for (const TDeadPixel& p : dead) {
    const uint16_t v = frame.Pixels[p.Y][p.X];
    const bool neighbour = v == clean.Pixels[p.Y - 1][p.X] || v == clean.Pixels[p.Y + 1][p.X] ||
                           v == clean.Pixels[p.Y][p.X - 1] || v == clean.Pixels[p.Y][p.X + 1];
    EXPECT_TRUE(neighbour) << p.X << ", " << p.Y << ": " << v;
    // Once checked, the pixel gets its clean value back, so that the comparison after the loop
    // covers the entire frame and finds only unwanted changes.
    frame.Pixels[p.Y][p.X] = clean.Pixels[p.Y][p.X];
  }
  EXPECT_EQ(OtherDifferences(frame, clean, -1, -1), 0);
}

TEST(DeadPixelsRepair, FramesTooSmallOrEmptyAreLeftAlone) {
  // A pixel needs a neighbour on all four sides, so 3 × 3 is the smallest frame with anything to
  // repair. At side 2 even (1, 1) lies on the border.
  for (const int32_t side : {0, 1, 2}) {
    TImgWord frame = DistinctFrame(side, side);
    const TImgWord clean = DistinctFrame(side, side);
    RepairDeadPixels(frame, ListOf({{0, 0}, {1, 1}}));
    EXPECT_EQ(OtherDifferences(frame, clean, -1, -1), 0) << side;
  }
}

// ---- in the analysis ----

constexpr int32_t kSide = 96;
// Used both to write the recording and to size the frame tables, so the two agree.
constexpr int32_t kFrames = 6;
constexpr int32_t kHotX = 12, kHotY = 80;  // in the flat background, so its neighbours all hold the background

// A textured disc on a flat background, the texture moving from frame to frame; with a hot
// (saturated) pixel when asked.
std::vector<std::vector<uint16_t>> DiscFrames(bool hot) {
  // The disc has radius 28 around (48, 46), so it spans x 20 to 76 and y 18 to 74 and stays clear
  // of the hot pixel at (12, 80). Its texture runs from 60 to 179, well below the hot 255. At the
  // centre, frame 0 has 60 + 934 % 120 = 154 and frame 1 has 159.
  std::vector<std::vector<uint16_t>> frames;
  for (int32_t f = 0; f < kFrames; ++f) {
    std::vector<uint16_t> v(static_cast<std::size_t>(kSide) * kSide, 8);
    for (int32_t y = 0; y < kSide; ++y) {
      for (int32_t x = 0; x < kSide; ++x) {
        const int32_t dx = x - 48, dy = y - 46;
        if (dx * dx + dy * dy <= 28 * 28) v[y * kSide + x] = static_cast<uint16_t>(60 + (x * 7 + y * 13 + f * 5) % 120);
      }
    }
    if (hot) v[kHotY * kSide + kHotX] = 255;
    frames.push_back(std::move(v));
  }
  return frames;
}

// The disc recording as an 8-bit SER.
void WriteDiscRecording(const std::string& file, bool hot) {
  TSerWriteOptions o;
  o.Width = kSide;
  o.Height = kSide;
  WriteSer(file, o, DiscFrames(hot));
}

// The hot pixel in a crop: 8-bit samples scaled to 16 bits, crops hold pixel + 1.
constexpr uint16_t kHotInCrop = (255 << 8) + 1;

// Entry f of each vector belongs to frame f, so two runs can be compared frame by frame or as
// whole vectors.
struct TAnalysed {
  std::vector<double> Quality, CentreX, CentreY, MaxLevel;
  uint16_t CropPeak = 0;  // the brightest crop pixel over all frames
};

// Analyses every frame on two threads as the analysis stage does, then cuts each crop once more to
// look at it.
TAnalysed AnalyseRecording(const std::string& file, const TFrameAnalysisOptions& options) {
  TAnalysed result;
  TTinyAvi recording;
  // Non-fatal checks are used throughout this function because GoogleTest's ASSERT macros return
  // without a value and so do not compile in a function that returns a result.
  EXPECT_TRUE(recording.Open(file, 0, kWholeRecording, true, true, false));
  TFrames frames;
  frames.FrameCount = recording.GetFrameCount();
  EXPECT_EQ(frames.FrameCount, kFrames);
  frames.OutputWidth = kSide;
  frames.OutputHeight = kSide;
  frames.FrameEnabled.assign(kFrames, true);
  frames.SortedFrames.resize(kFrames);
  // The sorted order starts as the recording's own order, 0 to 5, with every frame enabled.
  std::iota(frames.SortedFrames.begin(), frames.SortedFrames.end(), 0);
  InitFrameRecords(frames, true);
  TAnalysisState analysis;
  ComputeQualityParameters(3, kColorMono, analysis);
  // Declared before the report and the run, which both use this one flag, so it outlives them.
  std::atomic<bool> running{true};
  TPoolShared pool;
  TRecordingReport report(running);
  const TFrameAnalysis run{recording, frames, analysis, options, running};
  RunBufferingAnalysis(run, pool, 2, report);
  for (int32_t f = 0; f < kFrames; ++f) {
    // A reference into the table the run has filled. The measurements are copied out before
    // AnalyseFrame is called on the same record, so nothing that call changes there can reach
    // them.
    const TFrameInformation& r = frames.FrameInformation[f];
    result.Quality.push_back(r.Quality);
    result.CentreX.push_back(r.CentreX);
    result.CentreY.push_back(r.CentreY);
    result.MaxLevel.push_back(r.MaxLevel);
    // Uses the same run and thus the same options, so the crop looked at below has had the same
    // repair or calibration as the measured one.
    EXPECT_TRUE(AnalyseFrame(run, f, TAnalyseRequest{}));
    for (int32_t y = 0; y < r.Img.Height; ++y) {
      const uint16_t* row = r.Img.Pixels[y];
      result.CropPeak = std::max(result.CropPeak, *std::max_element(row, row + r.Img.Width));
    }
  }
  return result;
}

TEST(DeadPixelsAnalysis, HotPixelRepairedBeforeTheMeasurement) {
  TTempDir dir;
  WriteDiscRecording(dir.File("clean.ser"), false);
  WriteDiscRecording(dir.File("hot.ser"), true);
  const TDeadPixelList list = ListOf({{kHotX, kHotY}});

  TFrameAnalysisOptions repair;
  // The options hold only a pointer, so the list has to live until the analysis is done.
  repair.DeadPixels = &list;
  const TAnalysed clean = AnalyseRecording(dir.File("clean.ser"), {});
  const TAnalysed repaired = AnalyseRecording(dir.File("hot.ser"), repair);
  const TAnalysed unrepaired = AnalyseRecording(dir.File("hot.ser"), {});

  // Negative control: unrepaired, the hot pixel reaches the crop and pulls the measured centre.
  EXPECT_EQ(unrepaired.CropPeak, kHotInCrop);
  EXPECT_NE(unrepaired.CentreX, clean.CentreX);

  EXPECT_LT(repaired.CropPeak, kHotInCrop);
  // Exact equality is possible despite the random choice: all four neighbours hold the background
  // level 8, so any of them turns the hot recording into the clean one.
  EXPECT_EQ(repaired.CropPeak, clean.CropPeak);
  for (int32_t f = 0; f < kFrames; ++f) {
    // Guards the comparisons below, which would also pass if both runs had measured nothing and
    // left zeros.
    EXPECT_GT(clean.Quality[f], 0) << f;
    EXPECT_DOUBLE_EQ(repaired.Quality[f], clean.Quality[f]) << f;
    EXPECT_DOUBLE_EQ(repaired.CentreX[f], clean.CentreX[f]) << f;
    EXPECT_DOUBLE_EQ(repaired.CentreY[f], clean.CentreY[f]) << f;
    EXPECT_DOUBLE_EQ(repaired.MaxLevel[f], clean.MaxLevel[f]) << f;
  }
}

// A master dark of the given size: level 2048 (8 on the 8-bit scale), with the hot pixel's excess
// where the recording has it.
TImgWordRGBExtra DarkOfSize(int32_t side) {
  TImgWordRGBExtra dark;
  SetImgWordRGBSize(dark.Image, side, side);
  for (TImgWord* plane : {&dark.Image.R, &dark.Image.G, &dark.Image.B}) {
    std::fill_n(plane->Pixels.Data(), plane->Pixels.Size(), uint16_t{2048});
    // One check covers both coordinates because kHotX is smaller than kHotY. A dark of side 48 has
    // no row 80 and stays flat.
    if (side > kHotY) plane->Pixels[kHotY][kHotX] = uint16_t{255 << 8};
  }
  dark.MeanR = dark.MeanG = dark.MeanB = 2048 + 1;  // frames keep their level, one higher
  return dark;
}

TEST(CalibratedAnalysis, AMatchingDarkTakesTheHotPixelOutAndOneOfAnotherSizeSwitchesItselfOff) {
  TTempDir dir;
  WriteDiscRecording(dir.File("hot.ser"), true);
  const TAnalysed unrepaired = AnalyseRecording(dir.File("hot.ser"), {});
  ASSERT_EQ(unrepaired.CropPeak, kHotInCrop);

  // Two threads apply the master at once.
  TCalibrationState calibration;
  calibration.MasterDark = DarkOfSize(kSide);
  calibration.DarkActive = true;
  TFrameAnalysisOptions options;
  // The analysis works on this object itself, not a copy: the test reads DarkActive back from it,
  // and the second run sees the replaced master through the same options.
  options.Calibration = &calibration;
  const TAnalysed calibrated = AnalyseRecording(dir.File("hot.ser"), options);
  EXPECT_TRUE(calibration.DarkActive);
  // The brightest sample, 179, scales to 45824. The mean one above the dark's level adds one and
  // the crop's pixel + 1 another, giving 45826, far below the hot pixel's 65281.
  EXPECT_LE(calibrated.CropPeak, (179 << 8) + 2);  // the disc's brightest texture, not the hot pixel

  // A master of another size: the first thread to meet a frame switches it off, every frame is
  // analysed as it was recorded.
  calibration.MasterDark = DarkOfSize(kSide / 2);
  // Set again so that the second run starts with the dark on whatever the first one did, and the
  // false found afterwards comes from the mismatch.
  calibration.DarkActive = true;
  const TAnalysed mismatched = AnalyseRecording(dir.File("hot.ser"), options);
  EXPECT_FALSE(calibration.DarkActive);
  EXPECT_EQ(mismatched.CropPeak, kHotInCrop);
  // Compared exactly, with a run that had no calibration at all: a mismatched master must not have
  // touched even one frame before being switched off.
  EXPECT_EQ(mismatched.Quality, unrepaired.Quality);
  EXPECT_EQ(mismatched.CentreX, unrepaired.CentreX);
}

// An empty list is passed as a null pointer, meaning no repair. Otherwise the address must be that
// of the list inside the state, not of a copy, so the state has to outlive the options made from
// it.
TEST(DeadPixelsAnalysis, RunStatePassesANonEmptyListToTheAnalysis) {
  TProcessingState state;
  EXPECT_EQ(FrameAnalysisOptionsOf(state).DeadPixels, nullptr);
  state.Options.DeadPixels.Pixels = {{3, 4}};
  EXPECT_EQ(FrameAnalysisOptionsOf(state).DeadPixels, &state.Options.DeadPixels);
}

}  // namespace
