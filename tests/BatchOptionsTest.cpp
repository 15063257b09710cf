// SPDX-License-Identifier: GPL-3.0-or-later
// The batch command line: parsing its options, refusing wrong ones, and laying them over the settings.
#include "app/BatchOptions.h"

#include <gtest/gtest.h>

#include "CapturedOutput.h"
#include "TestFiles.h"
#include "app/ProcessingState.h"

namespace {

// ParseWholeNumber answers through its return value and hands the number back in its last
// argument. Both bounds are inclusive: with 20 to 400, the texts 20 and 400 pass while 19 and 401
// fail. Text before or after the digits is refused, as is an empty text. The row of twenty nines
// is too large even for a 64-bit integer, so it shows that overflow must end in a refusal and not
// in a wrapped number that might fall within the bounds.
TEST(BatchOptions, WholeNumbersMustFillTheTextAndStayWithinBounds) {
  const struct {
    const char* text;
    int low, high;
    bool ok;
    // Compared only when ok is true. The 0 in the refused rows says nothing about what the call
    // leaves in its output.
    int value;
  } cases[] = {
      {"20", 20, 400, true, 20},  {"400", 20, 400, true, 400}, {"19", 20, 400, false, 0},
      {"401", 20, 400, false, 0}, {"-3", -5, 5, true, -3},     {"", 0, 9, false, 0},
      {"7x", 0, 9, false, 0},     {"x7", 0, 9, false, 0},      {"99999999999999999999", 0, 1000000, false, 0},
  };
  for (const auto& c : cases) {
    int value = 0;
    EXPECT_EQ(ParseWholeNumber(c.text, c.low, c.high, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// One long command line mixes switches, options with a value and two recordings, so a value taken
// for a file name, or the reverse, would show up in the files list.
TEST(BatchOptions, EveryOptionIsReadAndFilesKeepTheirOrder) {
  TTempDir dir;
  TBatchOptions options;
  std::vector<std::string> files;
  TCapturedOutput captured;
  // An ASSERT and not an EXPECT, because after a failed parse the field checks below would only
  // add noise.
  ASSERT_TRUE(ParseBatchOptions({"b.ser", "--analyze", "--ap-grid", "--ap-size", "40", "--ap-min-brightness", "0",
                                 "--close-to-edge", "--quality-csv", "q.csv", "a.ser", "--frames", "100,2000",
                                 "--percent", "5,10,25,100", "--format", "FITS", "--sharpened", "--normalize", "80",
                                 "--out", dir.Path(), "--limit-frames", "100,199", "--split", "0,99,20,5", "--ini",
                                 "my.ini", "--set", "Settings.MAP_AP_size=120", "--set", "Output.atFrame2=300"},
                                options, files, captured.err));
  // The order is that of the command line, not alphabetical: b.ser comes first although several
  // options stand between it and a.ser.
  EXPECT_EQ(files, (std::vector<std::string>{"b.ser", "a.ser"}));
  EXPECT_TRUE(options.AnalyseOnly);
  EXPECT_TRUE(options.APGrid);
  EXPECT_EQ(options.APSize, 40);
  // Zero is the lowest brightness accepted and has to survive as a real choice, distinct from the
  // option not being given.
  EXPECT_EQ(options.APMinBrightness, 0);
  EXPECT_TRUE(options.CloseToEdge);
  EXPECT_EQ(options.QualityCsv, "q.csv");
  EXPECT_EQ(options.FrameCounts, (std::vector<int>{100, 2000}));
  EXPECT_EQ(options.Percentages, (std::vector<int>{5, 10, 25, 100}));
  // The upper-case FITS is stored as "fit", the one spelling that ApplyBatchOptions is tested with
  // further down.
  EXPECT_EQ(options.Format, "fit");
  EXPECT_TRUE(options.Sharpened);
  EXPECT_EQ(options.Normalize, 80);
  EXPECT_EQ(options.OutputFolder, dir.Path());
  EXPECT_TRUE(options.LimitFrames);
  EXPECT_EQ(options.MinFrame, 100);
  // MaxFrame keeps the END number as typed, and END itself is not included. So 100,199 means
  // frames 100 to 198, which is 99 frames.
  EXPECT_EQ(options.MaxFrame, 199);
  // The order is first frame, last frame, frames per part, step. Unlike the end of --limit-frames,
  // the second number here is named as the last frame.
  EXPECT_EQ(options.Split, (std::vector<int>{0, 99, 20, 5}));
  EXPECT_EQ(options.IniFile, "my.ini");
  // Assignments stay as unsplit text in the order given, although a value out of range is already
  // refused while parsing, as the --set row of the next test shows.
  EXPECT_EQ(options.Assignments, (std::vector<std::string>{"Settings.MAP_AP_size=120", "Output.atFrame2=300"}));
  // A successful parse must write nothing to the error stream.
  EXPECT_EQ(captured.Err(), "");
  // The same options object is used again and still has APGrid true from the first call, so the
  // switch has to turn it off and cannot pass by doing nothing.
  ASSERT_TRUE(ParseBatchOptions({"--no-ap-grid"}, options, files, captured.err));
  EXPECT_FALSE(options.APGrid);
}

// The rows cover values out of range, malformed lists, unknown words and options left without
// their value at the end of the line. Some refusals are less obvious: 101 percent gets the same
// message as a malformed list, "1.50" fails although it equals the accepted 1.5 because the
// spelling has to match, and 200,100 fails because the first frame must lie below the end.
TEST(BatchOptions, WrongValuesAreRefusedWithAMessageThatQuotesThem) {
  const struct {
    // Never empty, since the first argument labels a failing row.
    std::vector<std::string> args;
    // The whole error output including the newline. The comparison is exact, so a second message
    // or a changed word fails the row.
    const char* message;
  } cases[] = {
      {{"--ap-size", "19"}, "corvane: --ap-size needs a number from 20 to 400, not \"19\"\n"},
      {{"--ap-min-brightness", "246"}, "corvane: --ap-min-brightness needs a number from 0 to 245, not \"246\"\n"},
      {{"--frames", "1,,2"},
       "corvane: --frames needs up to four positive numbers separated by commas, not \"1,,2\"\n"},
      {{"--frames", "0"}, "corvane: --frames needs up to four positive numbers separated by commas, not \"0\"\n"},
      {{"--percent", "1,2,3,4,5"},
       "corvane: --percent needs up to four positive numbers separated by commas, not \"1,2,3,4,5\"\n"},
      {{"--percent", "101"},
       "corvane: --percent needs up to four positive numbers separated by commas, not \"101\"\n"},
      {{"--percent", "50,"},
       "corvane: --percent needs up to four positive numbers separated by commas, not \"50,\"\n"},
      {{"--format", "jpg"}, "corvane: --format is tif, png or fit, not \"jpg\"\n"},
      {{"--normalize", "4"}, "corvane: --normalize needs a white level from 5 to 100, not \"4\"\n"},
      {{"--stack-harder"}, "corvane: unknown option --stack-harder\n"},
      {{"--format", "jpeg"}, "corvane: --format is tif, png or fit, not \"jpeg\"\n"},
      {{"--limit-frames", "200,100"},
       "corvane: --limit-frames needs FIRST,END with FIRST < END (frames from 0, END not included), not \"200,100\"\n"},
      {{"--split", "0,99,20"},
       "corvane: --split needs FIRST,LAST,FRAMES,EVERY (frames per part and the step at least 1), not \"0,99,20\"\n"},
      {{"--quality", "fast"}, "corvane: --quality is gradient or edge, not \"fast\"\n"},
      {{"--recombination", "best"}, "corvane: --recombination is sharpest, nearest or ultra-smooth, not \"best\"\n"},
      {{"--search-radius", "11"}, "corvane: --search-radius needs a number from 1 to 10, not \"11\"\n"},
      {{"--priority", "high"}, "corvane: --priority is idle, below, normal or above, not \"high\"\n"},
      {{"--prefix", "a/b"}, "corvane: --prefix is put before file names and cannot hold a \"/\", not \"a/b\"\n"},
      {{"--set", "Settings.MAP_AP_size=5"},
       "corvane: --set Settings.MAP_AP_size=5: Settings.MAP_AP_size is a whole number from 20 to 400\n"},
      {{"--colour", "colour"}, "corvane: --colour is auto, gray, rgb, bayer, rggb, grbg, gbrg or bggr, not \"colour\"\n"},
      {{"--drizzle", "1.50"}, "corvane: --drizzle is 1, 1.5, 2 or 3, not \"1.50\"\n"},
      {{"--mode", "moon"}, "corvane: --mode is planet, surface or auto, not \"moon\"\n"},
      {{"--surface-size", "max"}, "corvane: --surface-size is expand or cropped, not \"max\"\n"},
      {{"a.ser", "--quality-csv"}, "corvane: --quality-csv needs a value\n"},
      {{"a.ser", "--out"}, "corvane: --out needs a value\n"},
  };
  for (const auto& c : cases) {
    // Options, files and captured output are new for each row, so text from an earlier refusal
    // cannot leak into the exact comparison.
    TBatchOptions options;
    std::vector<std::string> files;
    TCapturedOutput captured;
    EXPECT_FALSE(ParseBatchOptions(c.args, options, files, captured.err)) << c.args[0];
    EXPECT_EQ(captured.Err(), c.message);
  }
}

// Most fields are compared with an untouched state instead of fixed numbers, so a changed default
// does not break the test; only a field that ApplyBatchOptions alters without being asked does.
TEST(BatchOptions, DefaultsLeaveTheSettingsAlone) {
  TProcessingState fresh, state;
  ApplyBatchOptions(TBatchOptions{}, state);
  EXPECT_EQ(state.Settings.Settings.MAP_AP_size, fresh.Settings.Settings.MAP_AP_size);
  EXPECT_EQ(state.Settings.Settings.MAP_Background_threshold, fresh.Settings.Settings.MAP_Background_threshold);
  EXPECT_EQ(state.Settings.Settings.normalizeStack, fresh.Settings.Settings.normalizeStack);
  EXPECT_EQ(state.Settings.Output.atFrame1, fresh.Settings.Output.atFrame1);
  EXPECT_EQ(state.Settings.Output.atPercentage1, fresh.Settings.Output.atPercentage1);
  EXPECT_EQ(state.Settings.Output.tif, fresh.Settings.Output.tif);
  EXPECT_EQ(state.Settings.Output.png, fresh.Settings.Output.png);
  EXPECT_EQ(state.Settings.Output.saveConvolved, fresh.Settings.Output.saveConvolved);
  EXPECT_EQ(state.Work.Frames.BufferingMode, fresh.Work.Frames.BufferingMode);
  EXPECT_TRUE(state.Options.AutoGridWhenEmpty);  // headless, a recording without points gets the grid
  EXPECT_FALSE(state.Options.CloseToEdge);
  EXPECT_EQ(state.Options.ColourSetting, fresh.Options.ColourSetting);
  // Zero stands for no drizzling, the same value that an explicit --drizzle 1 gives.
  EXPECT_EQ(state.Options.Drizzle, 0);
  EXPECT_EQ(state.Settings.Output.checkRGBalign, fresh.Settings.Output.checkRGBalign);
  EXPECT_EQ(state.Options.SurfaceMode, fresh.Options.SurfaceMode);
  EXPECT_EQ(state.Options.PlanetMode, fresh.Options.PlanetMode);
  EXPECT_EQ(state.Options.SurfaceExpand, fresh.Options.SurfaceExpand);
}

TEST(BatchOptions, ModeChoosesPlanetOrSurfaceStabilisation) {
  for (const bool surface : {true, false}) {
    TBatchOptions options;
    std::vector<std::string> files;
    TCapturedOutput captured;
    ASSERT_TRUE(ParseBatchOptions({"--mode", surface ? "surface" : "planet"}, options, files, captured.err));
    TProcessingState state;
    if (!surface) {  // a planet run after a surface one
      // Without this earlier surface run the planet case could pass on the defaults alone. With
      // it, applying "planet" must also clear what "surface" has set.
      TBatchOptions before;
      before.Mode = "surface";
      ApplyBatchOptions(before, state);
    }
    ApplyBatchOptions(options, state);
    // The choice is held in three fields that must agree: two opposite flags in Options and the
    // stabilisation setting.
    EXPECT_EQ(state.Options.SurfaceMode, surface);
    EXPECT_EQ(state.Options.PlanetMode, !surface);
    EXPECT_EQ(state.Settings.Stabilization.Surface, surface);
  }
}

// Follows options from the command line into the state, together with the switches that start with
// a slash. Those are matched without regard to case and surrounding spaces, as "/Priority_Normal"
// and " /INIFILE " show.
TEST(BatchOptions, NamedOptionsAndTheDesktopSwitchesReachTheRun) {
  TBatchOptions options;
  std::vector<std::string> files;
  TCapturedOutput captured;
  ASSERT_TRUE(ParseBatchOptions({"--quality", "edge", "--quality-scale", "5", "--sigma-clipping", "2", "--recombination",
                                 "nearest", "--quality-scope", "global", "--reference-frames", "300", "--search-radius",
                                 "4", "--prefix", "m_", "--kernel", "k.acf", "/Priority_Normal", " /INIFILE ", "x.ini",
                                 "/monitoring_no_raw", "/expanding", "a.ser"},
                                options, files, captured.err))
      << captured.Err();
  EXPECT_EQ(files, std::vector<std::string>{"a.ser"});
  EXPECT_EQ(options.IniFile, "x.ini");
  // The monitoring switch lowers the priority to idle after /priority_normal set it.
  EXPECT_EQ(options.Priority, TPriorityClass::Idle);
  // Entries follow the order of the switches. The priority and ini file switches add none.
  EXPECT_EQ(options.SwitchLog, (std::vector<std::string>{
                                   " monitoring no raw activated, lowered priority class from below normal to idle",
                                   " expanding mode activated"}));
  TProcessingState state;
  ApplyBatchOptions(options, state);
  // The quality choice is written twice, to the run options and to the settings, and both must say
  // edge.
  EXPECT_TRUE(state.Options.EdgeQuality);
  EXPECT_TRUE(state.Settings.Quality.edge);
  EXPECT_EQ(state.Settings.Quality.gradientScale, 5);
  EXPECT_EQ(state.Options.SigmaClipping, 2);
  EXPECT_TRUE(state.Options.UseNearest);
  EXPECT_FALSE(state.Options.LocalQuality);
  // Giving a number of reference frames also turns the automatic size off, so that the 300 below
  // is the count in force.
  EXPECT_FALSE(state.Settings.Settings.AutoReferenceSize);
  EXPECT_EQ(state.Settings.Reference.refCount, 300);
  EXPECT_EQ(state.Options.SearchRadius, 4);
  EXPECT_EQ(state.Options.OutputPrefix, "m_");
  EXPECT_EQ(state.Settings.Output.defaultKernel, "k.acf");
  EXPECT_TRUE(state.Options.NoRawStacks);
  EXPECT_TRUE(state.Settings.Output.saveConvolved);  // sharpened stacks are then all there is
  // A priority switch that is not the last word still counts; an unknown one is a file name.
  ASSERT_TRUE(ParseBatchOptions({"/priority_above", "/priority_nonsense"}, options, files, captured.err));
  EXPECT_EQ(options.Priority, TPriorityClass::AboveNormal);
  // Only the last entry is checked because the list was already filled by the first parse.
  EXPECT_EQ(files.back(), "/priority_nonsense");
  // The shorter spelling of the sigma clipping passes, checked alike.
  ASSERT_TRUE(ParseBatchOptions({"--sigma-clip", "1"}, options, files, captured.err));
  EXPECT_EQ(options.SigmaClipping, 1);
  // Two was accepted above under the longer spelling and 3 is refused here.
  EXPECT_FALSE(ParseBatchOptions({"--sigma-clip", "3"}, options, files, captured.err));
}

TEST(BatchOptions, SurfaceSizeChoosesExpandOrCropped) {
  for (const bool expand : {false, true}) {
    TBatchOptions options;
    std::vector<std::string> files;
    TCapturedOutput captured;
    ASSERT_TRUE(ParseBatchOptions({"--surface-size", expand ? "expand" : "cropped"}, options, files, captured.err));
    TProcessingState state;
    // Starting from the opposite value makes sure that the result comes from the option and not
    // from a default.
    state.Options.SurfaceExpand = !expand;
    ApplyBatchOptions(options, state);
    EXPECT_EQ(state.Options.SurfaceExpand, expand);
    EXPECT_EQ(state.Settings.Stabilization.MaximumSize, expand);
  }
}

// Drizzle is kept in tenths, so 1.5 becomes 15 and 3 becomes 30. A factor of 1 is the exception:
// it becomes 0 and not 10, the same as leaving the option out.
TEST(BatchOptions, ColourDrizzleAndRGBAlignmentReachTheRun) {
  const struct {
    std::vector<std::string> args;
    int32_t colour, drizzle;
  } cases[] = {
      {{"--colour", "auto", "--drizzle", "1"}, kColorAutoDetect, 0},
      {{"--colour", "gray", "--drizzle", "1.5"}, kColorMono, 15},
      {{"--colour", "rgb", "--drizzle", "2"}, kColorRGB, 20},
      {{"--colour", "bayer", "--drizzle", "3"}, kColorAnyBayer, 30},
      {{"--colour", "gbrg"}, kColorGBRG, 0},
  };
  for (const auto& c : cases) {
    TBatchOptions options;
    std::vector<std::string> files;
    TCapturedOutput captured;
    std::vector<std::string> args = c.args;
    // Added last on purpose: --rgb-align is a plain switch, and an option that needs a value would
    // be refused at the end of the line.
    args.push_back("--rgb-align");
    ASSERT_TRUE(ParseBatchOptions(args, options, files, captured.err)) << captured.Err();
    TProcessingState state;
    ApplyBatchOptions(options, state);
    EXPECT_EQ(state.Options.ColourSetting, c.colour) << c.args[1];
    EXPECT_EQ(state.Options.Drizzle, c.drizzle) << c.args[1];
    EXPECT_TRUE(state.Settings.Output.checkRGBalign);
  }
}

// Giving a list replaces all four slots of its kind, and slots without a number become 0. Old
// sizes left in place would produce stacks nobody asked for on this run.
TEST(BatchOptions, StackSizesGivenReplaceAllEightSettings) {
  TProcessingState state;
  state.Settings.Output.atFrame4 = 7;
  state.Settings.Output.atPercentage1 = 50;
  TBatchOptions options;
  options.FrameCounts = {100};
  options.Percentages = {25, 10};
  ApplyBatchOptions(options, state);
  const auto& out = state.Settings.Output;
  // The 7 set in atFrame4 beforehand must be gone, although only one count was given.
  EXPECT_EQ((std::vector<int>{out.atFrame1, out.atFrame2, out.atFrame3, out.atFrame4}),
            (std::vector<int>{100, 0, 0, 0}));
  // The percentages keep the order given, 25 before 10, and are not sorted.
  EXPECT_EQ((std::vector<int>{out.atPercentage1, out.atPercentage2, out.atPercentage3, out.atPercentage4}),
            (std::vector<int>{25, 10, 0, 0}));
}

// The format is set directly in its stored spelling, without the parser. Choosing one type must
// also switch the other off, and "fit" is expressed by both flags being false.
TEST(BatchOptions, FormatChoosesOneFileTypeAndFitMeansNeitherTifNorPng) {
  const struct {
    const char* format;
    bool tif, png;
  } cases[] = {{"tif", true, false}, {"png", false, true}, {"fit", false, false}};
  for (const auto& c : cases) {
    TProcessingState state;
    TBatchOptions options;
    options.Format = c.format;
    ApplyBatchOptions(options, state);
    EXPECT_EQ(state.Settings.Output.tif, c.tif) << c.format;
    EXPECT_EQ(state.Settings.Output.png, c.png) << c.format;
  }
}

// Fills the options by hand to check ApplyBatchOptions apart from the parser.
TEST(BatchOptions, GridOutputAndAnalysisChoicesReachTheState) {
  TProcessingState state;
  TBatchOptions options;
  options.AnalyseOnly = true;
  options.APGrid = true;
  options.APSize = 40;
  options.APMinBrightness = 0;  // zero is a choice, not "the setting"
  options.CloseToEdge = true;
  options.Sharpened = true;
  options.Normalize = 90;
  options.OutputFolder = "/stacks";
  ApplyBatchOptions(options, state);
  EXPECT_TRUE(state.Options.AutoGridWhenEmpty);
  EXPECT_TRUE(state.Options.CloseToEdge);
  EXPECT_EQ(state.Settings.Settings.MAP_AP_size, 40);
  EXPECT_EQ(state.Settings.Settings.MAP_Background_threshold, 0);
  EXPECT_TRUE(state.Settings.Output.saveConvolved);
  // One number sets two things: giving a white level turns normalising on, and the 90 becomes its
  // brightness.
  EXPECT_TRUE(state.Settings.Settings.normalizeStack);
  EXPECT_EQ(state.Settings.Settings.normalizeStackBrightness, 90);
  EXPECT_EQ(state.Options.OutputFolder, "/stacks");
  EXPECT_EQ(state.Work.Frames.BufferingMode, 0);  // an analysis alone keeps no crops
}

}  // namespace
