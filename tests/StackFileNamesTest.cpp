// SPDX-License-Identifier: GPL-3.0-or-later
// Stack file names for every combination of folders, simple names, drizzle and batch index.
#include "stacking/StackFileNames.h"

#include <gtest/gtest.h>

namespace {

// One naming case: the inputs that vary between cases and the two full paths they must give. The
// test body fixes all other parts, so a change there alters the expected paths of every case.
struct NameCase {
  const char* name;
  bool folders;
  bool simple;
  int drizzle;
  // Zero leaves the names without an index. With 3, the suffix is the current index that the test
  // sets, 12, padded to six digits: _000012.
  int firstIndex;
  const char* raw;
  // Keeps the quality and point-size tags even where folders and simple names together strip them
  // from the raw name.
  const char* sharpened;
};

// gtest prints the case by its name rather than as a dump of its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class StackFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(StackFileNames, FollowTheNameScheme) {
  const NameCase& c = GetParam();
  TStackNameParts p;
  p.OutputFolder = "/caps";
  p.Base = StackBaseName("/data/night/jup_0001.ser");
  p.SizePart = "CV_f500";
  // Gives "_g3_ap24"; each tag brings its own leading underscore, so parts join without
  // separators.
  p.Method = QualityTag(false, 3, {}) + "_ap24";
  p.DrizzleTag = DrizzleTagFor(c.drizzle);
  p.Extension = ".tif";
  p.SaveInFolders = c.folders;
  p.SimpleFileName = c.simple;
  p.FirstFileIndex = c.firstIndex;
  p.CurrentFileIndex = 12;
  const TStackFileNames n = ComposeStackFileNames(p);
  EXPECT_EQ(n.Raw, c.raw);
  EXPECT_EQ(n.Sharpened, c.sharpened);
}

// The sharpened names also pin the suffix order: _conv follows the drizzle tag but precedes the
// file index.
INSTANTIATE_TEST_SUITE_P(
    Cases, StackFileNames,
    ::testing::Values(
        NameCase{"FoldersOff", false, false, 0, 0, "/caps/jup_0001_CV_f500_g3_ap24.tif",
                 "/caps/jup_0001_CV_f500_g3_ap24_conv.tif"},
        NameCase{"FoldersOn", true, false, 0, 0, "/caps/CV_f500/jup_0001_g3_ap24.tif",
                 "/caps/CV_f500/jup_0001_g3_ap24_conv.tif"},
        NameCase{"FoldersOnSimple", true, true, 0, 0, "/caps/CV_f500/jup_0001.tif",
                 "/caps/CV_f500/jup_0001_g3_ap24_conv.tif"},
        NameCase{"Drizzle30", false, false, 30, 0, "/caps/jup_0001_CV_f500_g3_ap24_Drizzle30.tif",
                 "/caps/jup_0001_CV_f500_g3_ap24_Drizzle30_conv.tif"},
        NameCase{"AfterExpand", false, false, 0, 3, "/caps/jup_0001_CV_f500_g3_ap24_000012.tif",
                 "/caps/jup_0001_CV_f500_g3_ap24_conv_000012.tif"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StackFileNames, TagsAndBaseNames) {
  // The eight flags become eight digits in order, 1 for true; the 3 does not appear in this form.
  EXPECT_EQ(QualityTag(true, 3, {true, false, true, true, false, false, true, true}), "_e10110011");
  EXPECT_EQ(QualityTag(false, 6, {}), "_g6");
  EXPECT_EQ(DrizzleTagFor(15), "_Drizzle15");
  EXPECT_EQ(DrizzleTagFor(20), "_Resample20");
  EXPECT_EQ(DrizzleTagFor(0), "");
  // A folder of images has no extension to lose: two folders told apart only by their last
  // characters keep apart.
  EXPECT_EQ(StackBaseName("/data/moon_frames/"), "moon_frames");
  EXPECT_EQ(StackBaseName("/data/jup_png/"), "jup_png");
  EXPECT_EQ(StackBaseName("/data/jup_tif/"), "jup_tif");
  EXPECT_EQ(StackBaseName("a.ser"), "a");
  // Only the last extension is dropped.
  EXPECT_EQ(StackBaseName("/data/clip.mp4.avi"), "clip.mp4");
}

TEST(StackFileNames, TheProgressNamesASizeAsItWasAskedFor) {
  EXPECT_EQ(StackSizeText({500, "CV_f500"}), "500 frames");
  // The tag's prefix picks the wording: CV_p20 supplies the percentage and the number beside it
  // the frame count, while CV_f500 shows frames alone.
  EXPECT_EQ(StackSizeText({300, "CV_p20"}), "20 % (300 frames)");
  EXPECT_EQ(StackSizeText({1, "CV_p1"}), "1 % (1 frame)");
}

}  // namespace
