// SPDX-License-Identifier: GPL-3.0-or-later
// Star tracking from the command line: the per-frame table, its CSV and the recordings it cannot track.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

// Draws star fields that turn by a known angle per frame, runs the corvane program on them and
// checks its printed table, its CSV and its exit codes against that angle. BaseStars fixes the
// star positions, WriteTurningStars rotates them and writes the recording, and the tests cut the
// program's output apart with Fields and TableRows. The size and the angle below are shared by the
// drawing code and by the expected values, so changing one moves both. A test has to write its
// recording before the run and read the CSV after it.
constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 160;
constexpr double kDegreesPerFrame = 0.6;

// Stars spread over the frame away from the borders, the same for every recording.
std::vector<std::pair<double, double>> BaseStars() {
  // The fixed seed makes every call return the same list, which lets WriteTurningStars call this
  // once per frame and still draw one sky. The positions fall in x 35 to 164 and y 35 to 124,
  // since the remainders end at 129 and 89.
  std::vector<std::pair<double, double>> stars;
  uint32_t state = 7;
  while (stars.size() < 24) {
    state = state * 1664525u + 1013904223u;
    const double x = 35 + (state >> 8) % 130;
    state = state * 1664525u + 1013904223u;
    const double y = 35 + (state >> 8) % 90;
    bool apart = true;
    // A candidate within 14 pixels of an accepted star is dropped and the loop draws another, so
    // the 24 stars stay separate spots that can be told apart.
    for (const auto& [sx, sy] : stars) apart = apart && std::hypot(sx - x, sy - y) > 14;
    if (apart) stars.emplace_back(x, y);
  }
  return stars;
}

// An 8-bit SER of Gaussian stars (sigma 1.6) on a sky of 20 with a little noise, turned by
// k × kDegreesPerFrame about the frame's centre in frame k; the frames in blank have no stars.
void WriteTurningStars(const std::string& path, int32_t frameCount, const std::set<int32_t>& blank = {}) {
  // The frame's centre is (100, 80). A star 65 pixels to the right of it moves about 0.68 pixels
  // down in frame 1, as 0.6 degrees is 0.0105 radians; frame 5 is turned by 3 degrees in all.
  TSerWriteOptions options;
  options.Width = kWidth;
  options.Height = kHeight;
  std::vector<std::vector<uint16_t>> frames;
  const double cx = kWidth / 2.0, cy = kHeight / 2.0;
  for (int32_t f = 0; f < frameCount; ++f) {
    const double a = f * kDegreesPerFrame * M_PI / 180;
    std::vector<std::pair<double, double>> stars;
    if (!blank.count(f)) {
      for (const auto& [x, y] : BaseStars())
        stars.emplace_back(cx + std::cos(a) * (x - cx) - std::sin(a) * (y - cy),
                           cy + std::sin(a) * (x - cx) + std::cos(a) * (y - cy));
    }
    std::vector<uint16_t> samples;
    // The noise seed differs per frame, so the noise does not repeat from frame to frame and
    // cannot pass for detail that stands still while the stars turn.
    uint32_t state = static_cast<uint32_t>(f + 1);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        state = state * 1664525u + 1013904223u;
        // The top two bits give 0 to 3, so the sky lies between 20 and 23. With a star's 220 on
        // top the brightest pixel is about 243, which still fits 8 bits.
        double v = 20 + static_cast<int32_t>(state >> 30);
        for (const auto& [sx, sy] : stars) {
          const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
          // Beyond 10 pixels the Gaussian is below a millionth of a gray level, so skipping it
          // saves the exponential without changing a sample.
          if (d2 < 100) v += 220 * std::exp(-d2 / (2 * 1.6 * 1.6));
        }
        samples.push_back(static_cast<uint16_t>(std::min(v, 255.0)));
      }
    }
    frames.push_back(samples);
  }
  WriteSer(path, options, frames);
}

std::vector<std::string> Fields(const std::string& line, char separator) {
  // A separator at the very end adds no empty field, while one in the middle does: "a\nb\n" gives
  // two fields and "a,,b" three. The line counts of the CSV rely on this.
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

// The table's rows the run printed: frame number, then the memo line's six columns.
std::vector<std::vector<std::string>> TableRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = Fields(line, '\t');
    // Only lines with exactly six tabs count as rows, which drops the other messages mixed into
    // the output.
    if (fields.size() == 7) rows.push_back(fields);
  }
  return rows;
}

// Runs the same recording twice, measuring each frame against the one before it and then against
// the first one.
TEST(CliStarTracking, TheTableAndTheCsvGiveEachFramesTurn) {
  const struct {
    const char* options;
    bool first;
  } cases[] = {{"--star-tracking", false}, {"--star-tracking --star-first", true}};
  constexpr int32_t kFrames = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    TTempDir dir;
    WriteTurningStars(dir.File("m51.ser"), kFrames);
    const std::string csv = dir.File("stars.csv");
    const TRun run = RunCorvane("--batch --analyse " + std::string(c.options) + " --star-csv " + Quoted(csv) + " " +
                                Quoted(dir.File("m51.ser")));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("star tracking of " + dir.File("m51.ser")), std::string::npos) << run.out;
    const auto rows = TableRows(run.out);
    // Frame 0 has nothing to be compared with, so six frames give five rows; the CSV has its
    // heading in addition and so six lines.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFrames - 1)) << run.out;
    const std::vector<std::string> lines = Fields(ReadBytes(csv), '\n');
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFrames)) << ReadBytes(csv);
    EXPECT_EQ(lines[0], "recording,frame,seconds,mean_distance,shift_x,shift_y,rotation,matches");
    for (int32_t k = 1; k < kFrames; ++k) {
      // Against the previous frame the turn is 0.6 degrees each time; against the first it grows,
      // to 3.0 degrees at frame 5. The tolerance of 0.15 is a quarter of one step, so the two
      // modes cannot be confused from frame 2 on.
      const double truth = (c.first ? k : 1) * kDegreesPerFrame;
      const std::vector<std::string>& row = rows[static_cast<std::size_t>(k - 1)];
      EXPECT_EQ(row[0], std::to_string(k));
      EXPECT_EQ(row[1].back(), 's');
      EXPECT_NEAR(std::stod(row[5]), truth, 0.15) << k;
      EXPECT_GE(std::stoi(row[6]), 5) << k;
      const std::vector<std::string> fields = Fields(lines[static_cast<std::size_t>(k)], ',');
      ASSERT_EQ(fields.size(), 8u) << lines[static_cast<std::size_t>(k)];
      EXPECT_EQ(fields[0], dir.File("m51.ser"));
      EXPECT_EQ(fields[1], std::to_string(k));
      EXPECT_NEAR(std::stod(fields[6]), truth, 0.15) << k;
      EXPECT_EQ(fields[7], row[6]);
    }
  }
}

TEST(CliStarTracking, QuietPrintsNoTableButWritesTheCsv) {
  TTempDir dir;
  WriteTurningStars(dir.File("m51.ser"), 4);
  const TRun run = RunCorvane("-q --batch --analyse --star-tracking --star-csv " + Quoted(dir.File("s.csv")) + " " +
                              Quoted(dir.File("m51.ser")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(TableRows(run.out).empty()) << run.out;
  // One heading and three rows, for frames 1 to 3.
  EXPECT_EQ(Fields(ReadBytes(dir.File("s.csv")), '\n').size(), 4u);
}

// With --star-first every frame is paired with frame 0. A blank frame 3 therefore costs one
// pairing of five, while a blank frame 0 costs all five, though the other frames have their stars.
TEST(CliStarTracking, FramesWithoutStarsAreNamedAndMostOfThemStopTheRecording) {
  const struct {
    std::set<int32_t> blank;
    int exitCode;
    const char* said;
  } cases[] = {
      {{3}, 0, "star tracking paired fewer than two stars in 1 of 5 frames (3): they are left out"},
      {{1, 2, 3, 4}, 1, "star tracking paired fewer than two stars in 4 of 5 frames (1, 2, 3, 4): not analysed"},
      {{0}, 1, "star tracking paired fewer than two stars in 5 of 5 frames (1, 2, 3, 4, 5): not analysed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    TTempDir dir;
    WriteTurningStars(dir.File("m51.ser"), 6, c.blank);
    const TRun run = RunCorvane("--batch --analyse --star-tracking --star-first " + Quoted(dir.File("m51.ser")));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    if (c.exitCode != 0) {
      EXPECT_NE(run.out.find("1 whose stars could not be tracked"), std::string::npos) << run.out;
    }
  }
}

TEST(CliStarTracking, OnlyARecordingThatCanBeTrackedIsStacked) {
  const struct {
    std::set<int32_t> blank;
    int exitCode;
    bool stacked;
  } cases[] = {{{}, 0, true}, {{0}, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stacked ? "trackable" : "frame 0 without stars");
    TTempDir dir;
    WriteTurningStars(dir.File("m51.ser"), 6, c.blank);
    const TRun run = RunCorvane("--batch --star-tracking --star-first --ap-size 30 --ap-min-brightness 0 --out " + Quoted(dir.Path()) + " " +
                                Quoted(dir.File("m51.ser")));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    // Both comparisons are tied to the expected result: a tracked recording has no refusal and a
    // "wrote " line, an untracked one has the refusal and no such line.
    EXPECT_EQ(run.out.find("not stacked, as its frames cannot be derotated") == std::string::npos, c.stacked) << run.out;
    EXPECT_EQ(run.out.find("wrote ") != std::string::npos, c.stacked) << run.out;
  }
}

// The recording exists and is readable, so exit code 2 comes from the options alone.
TEST(CliStarTracking, OptionsThatWouldDoNothingAreRefused) {
  TTempDir dir;
  WriteTurningStars(dir.File("m51.ser"), 3);
  const std::string file = " " + Quoted(dir.File("m51.ser"));
  const struct {
    std::string arguments;
    std::string said;
  } cases[] = {
      {"--batch --star-first" + file, "--star-first needs --star-tracking"},
      {"--batch --star-csv s.csv" + file, "--star-csv needs --star-tracking"},
      {"--batch --star-tracking --star-csv ''" + file, "--star-csv needs a name"},
      {"--batch --star-tracking --star-csv " + Quoted(dir.Path()) + file, "--star-csv " + dir.Path() + ": is a folder"},
      {"--monitor " + Quoted(dir.Path()) + " --star-tracking --star-csv " + Quoted(dir.File("s.csv")),
       "--star-csv is for --batch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun run = RunCorvane(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
  }
}

}  // namespace
