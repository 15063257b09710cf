// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's "Current" and "All": the files' names and order, their pixel format, Cancel and
// what a failed write says.
#include <gtest/gtest.h>

#include <filesystem>

#include "SmallDemo.h"
#include "TestFiles.h"
#include "app/FrameExport.h"
#include "app/FrameViewRender.h"
#include "app/OpenRecordings.h"
#include "input/ImageFileReaders.h"

namespace {

// A recording opened as "1) Open" leaves it for the view, with a driver for the export's run.
class FrameExportTest : public ::testing::Test {
 protected:
  // The file's stem, rec, is what the dialog proposals in the tests below are built from: "rec"
  // for All, "rec_F_00000002" for Current on frame 2.
  void OpenDemo(int32_t frames = 3) { Open(Dir("in") + "/rec.ser", [&](const std::string& f) { WriteSmallDemo(f, frames); }); }

  // Takes any callable that writes a recording to the path it is given, so a test can open its own
  // kind of recording through the same steps.
  template <typename Write>
  void Open(const std::string& file, Write write) {
    write(file);
    OpenRecordings({file}, state_, controls_, OpenOptionsFor(state_, TBatchOptions{}, nullptr, nullptr));
    ASSERT_TRUE(PrepareOpenedRecordingView(state_, controls_));
    // Set once the recording is open. Exports of the demo come out at this size, while RGB frames
    // ignore it.
    state_.Work.Frames.OutputWidth = 64;
    state_.Work.Frames.OutputHeight = 48;
  }

  std::string Dir(const std::string& name) const {
    // An existing folder is no error here, so a test may ask for the same name again, as for "in"
    // after the recording was written there.
    std::filesystem::create_directories(folder_.File(name));
    return folder_.File(name);
  }

  // The dialog answers with file, and remembers what it was proposed.
  TSaveFrameDialog Answer(const std::string& file) {
    // The path is captured by value, because the parameter is gone by the time the export calls
    // the dialog. The proposals go to the fixture through this.
    return [this, file](const std::string&, const std::string& proposed) -> std::optional<std::string> {
      proposals_.push_back(proposed);
      return file;
    };
  }

  TFrameExportResult All(const std::string& file) {
    return btnExportFramesClick(state_, controls_, driver_, Answer(file));
  }

  // A directory iterator gives no fixed order, hence the sort. The zero-padded indices make the
  // sorted names run in index order too.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // EXPECT rather than ASSERT, since the function returns a value. After a failed load the caller
  // still gets an image, so tests assert its channels or samples before indexing them.
  static TStillImage Load(const std::string& file) {
    TStillImage image;
    std::string reason;
    EXPECT_TRUE(LoadStillImage(file, image, reason)) << file << ": " << reason;
    return image;
  }

  // Members are built in this order and destroyed in reverse: the folder outlives the state that
  // has a recording from it open, and the state and controls exist before the driver that is bound
  // to them.
  TTempDir folder_;
  TProcessingState state_;
  TControls controls_;
  TProcessingDriver driver_{state_, controls_};
  std::vector<std::string> proposals_;
};

}  // namespace

TEST(FrameExportNames, IndexIsAnUnderscoreAndEightDigitsBeforeTheExtension) {
  // Eight digits is a minimum width: 12 is padded to 00000012, while the nine digits of 123456789
  // are written in full.
  const struct {
    const char *base, *prefix;
    int32_t index;
    const char* ext;
    const char* name;
  } cases[] = {{"/d/m", "_F", 12, ".tif", "/d/m_F_00000012.tif"},
               {"m", "_QualitySortedF", 0, ".png", "m_QualitySortedF_00000000.png"},
               {"m", "_F", 123456789, ".fit", "m_F_123456789.fit"}};
  for (const auto& c : cases) EXPECT_EQ(ExportFileName(c.base, c.prefix, c.index, c.ext), c.name);
}

// In quality order file i holds the frame of rank i, the best first; in recording order frame i.
TEST_F(FrameExportTest, AllIsNumberedByRankInQualityOrderAndByFrameInRecordingOrder) {
  OpenDemo();
  const std::string byFrame = Dir("byFrame"), byRank = Dir("byRank");
  TFrameExportResult inOrder = All(byFrame + "/m.tif");
  EXPECT_EQ(Names(byFrame), (std::vector<std::string>{"m_F_00000000.tif", "m_F_00000001.tif", "m_F_00000002.tif"}));
  EXPECT_EQ(inOrder.Written.size(), 3u);
  // One entry for three files: the dialog is asked once, and its proposal carries neither prefix
  // nor index.
  EXPECT_EQ(proposals_, std::vector<std::string>{"rec"});

  // A ranking set by hand in place of a real analysis. Rank 0 is frame 2, so
  // m_QualitySortedF_00000000.tif must hold the same samples as m_F_00000002.tif.
  state_.Status.AnalysisDone = true;
  state_.Work.Frames.SortedFrames = {2, 0, 1};
  controls_.FrameView.SortedView = true;
  All(byRank + "/m.tif");
  ASSERT_EQ(Names(byRank), (std::vector<std::string>{"m_QualitySortedF_00000000.tif", "m_QualitySortedF_00000001.tif",
                                                     "m_QualitySortedF_00000002.tif"}));
  // The frames differ, so the comparison below tells them apart.
  ASSERT_NE(Load(byFrame + "/m_F_00000000.tif").Samples16, Load(byFrame + "/m_F_00000002.tif").Samples16);
  for (int32_t rank = 0; rank < 3; ++rank) {
    SCOPED_TRACE(rank);
    const TStillImage ranked = Load(ExportFileName(byRank + "/m", "_QualitySortedF", rank, ".tif"));
    EXPECT_EQ(ranked.Width, 64);
    EXPECT_EQ(ranked.Height, 48);
    EXPECT_EQ(ranked.Samples16,
              Load(ExportFileName(byFrame + "/m", "_F", state_.Work.Frames.SortedFrames[rank], ".tif")).Samples16);
  }
  // Quality order without an analysis is recording order.
  state_.Status.AnalysisDone = false;
  // SortedView is still on here, so the names with _F show that the missing analysis alone decides
  // the order.
  const std::string unranked = Dir("unranked");
  All(unranked + "/m.png");
  EXPECT_EQ(Names(unranked), (std::vector<std::string>{"m_F_00000000.png", "m_F_00000001.png", "m_F_00000002.png"}));
}

TEST_F(FrameExportTest, CurrentIsNamedByTheFrameAndForceRgbWritesThreeEqualChannels) {
  OpenDemo();
  const struct {
    bool automatic;
    int32_t channels;
  } cases[] = {{true, 1}, {false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.automatic);
    state_.Settings.Output.automatic_rgb_grayscale = c.automatic;
    controls_.FrameView.trackFrame.SetPosition(2);
    // The fixture collects proposals over the whole test, so the first case's entry has to go
    // before the second is compared.
    proposals_.clear();
    // For a single frame the dialog's answer is used as it stands, without prefix or index, unlike
    // All.
    const std::string file = Dir(c.automatic ? "gray" : "rgb") + "/one.png";
    const TFrameExportResult result = btnExportFrameClick(state_, controls_, driver_, Answer(file));
    EXPECT_EQ(result.Written, std::vector<std::string>{file});
    EXPECT_EQ(proposals_, std::vector<std::string>{"rec_F_00000002"});
    const TStillImage image = Load(file);
    EXPECT_EQ(image.Bits, 16);
    ASSERT_EQ(image.Channels, c.channels);
    ASSERT_FALSE(image.Samples16.empty());
    bool equal = true, varied = false;
    // Steps one pixel at a time. With three channels the first sample is compared with the third
    // and the second; with one channel it is compared with itself, so only the variation counts
    // there.
    for (std::size_t i = 0; i + 2 < image.Samples16.size(); i += c.channels) {
      equal = equal && image.Samples16[i] == image.Samples16[i + c.channels - 1] &&
              image.Samples16[i] == image.Samples16[i + (c.channels > 1 ? 1 : 0)];
      varied = varied || image.Samples16[i] != image.Samples16[0];
    }
    EXPECT_TRUE(equal);
    EXPECT_TRUE(varied);  // a picture, not a blank
  }
  // The run is over after the last export, so the controls must be back in their idle state.
  EXPECT_FALSE(state_.Status.ProcessingRunning);
  EXPECT_TRUE(controls_.FrameView.panelExport.Enabled());
  EXPECT_FALSE(controls_.Main.btnCancel.Enabled());
}

TEST_F(FrameExportTest, CancelAfterTheFirstFileKeepsItAndSaysSo) {
  OpenDemo();
  // Cancel reaches the export through the event pump it runs between two files.
  bool cancelEnabled = false, panelEnabled = true;
  // Notes the button states in the middle of the export, then cancels. Both flags start at the
  // opposite of what is expected, so a pump that is never called fails the test too.
  controls_.SetEventPump([&] {
    cancelEnabled = controls_.Main.btnCancel.Enabled();
    panelEnabled = controls_.FrameView.panelExport.Enabled();
    driver_.btnCancelClick();
  });
  const std::string out = Dir("out");
  const TFrameExportResult result = All(out + "/m.tif");
  EXPECT_TRUE(cancelEnabled);
  EXPECT_FALSE(panelEnabled);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(Names(out), std::vector<std::string>{"m_F_00000000.tif"});
  EXPECT_EQ(result.Written, std::vector<std::string>{out + "/m_F_00000000.tif"});
  // The note counts the files written against those asked for and names the folder, not the file
  // chosen in the dialog.
  EXPECT_EQ(controls_.Main.lblProgress_Notes.Caption(), "Export cancelled: 1 of 3 frames written to " + out);
  EXPECT_TRUE(controls_.FrameView.panelExport.Enabled());
}

TEST_F(FrameExportTest, AFolderThatCannotBeWrittenIsNamedWithTheReasonOnce) {
  OpenDemo();
  // A plain file stands where the folder should be, so creating anything below it fails whatever
  // rights the user running the test has.
  const std::string notAFolder = folder_.File("plain");
  WriteBytes(notAFolder, "x");
  const TFrameExportResult result = All(notAFolder + "/m.tif");
  EXPECT_TRUE(result.Written.empty());
  ASSERT_FALSE(result.Problem.empty());
  EXPECT_NE(result.Problem.find(notAFolder), std::string::npos) << result.Problem;
  // Comparing the whole list also proves that there was a single message box, though three frames
  // were to be written.
  EXPECT_EQ(controls_.MessageBoxes(), std::vector<std::string>{result.Problem});
  EXPECT_FALSE(state_.Status.ProcessingRunning);
}

TEST_F(FrameExportTest, ACancelledDialogOrNoFramesWritesNothing) {
  // An empty optional is how the dialog reports that the user closed it.
  const TSaveFrameDialog never = [](const std::string&, const std::string&) { return std::optional<std::string>(); };
  // Nothing is open yet: All refuses silently, while Current refuses with a message that gives
  // frame and count as 0/0.
  EXPECT_TRUE(btnExportFramesClick(state_, controls_, driver_, never).Refused);
  EXPECT_TRUE(controls_.MessageBoxes().empty());
  EXPECT_TRUE(btnExportFrameClick(state_, controls_, driver_, never).Refused);
  EXPECT_EQ(controls_.MessageBoxes(), std::vector<std::string>{"Sorry, there are no frames to export! 0/0"});
  OpenDemo();
  const TFrameExportResult result = btnExportFramesClick(state_, controls_, driver_, never);
  EXPECT_TRUE(result.Refused);
  EXPECT_TRUE(result.Written.empty());
  EXPECT_TRUE(Names(Dir("in")) == std::vector<std::string>{"rec.ser"});
  // Frames run from 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(ExportFrames(state_, controls_, driver_, 3, never).Refused, true);
  EXPECT_EQ(controls_.MessageBoxes().back(), "Sorry, there are no frames to export! 3/3");
}

// RGB recordings are written as their full calibrated frames, not the output window.
TEST_F(FrameExportTest, RgbFramesAreWrittenWholeInColour) {
  // Deliberately unlike the 64 x 48 output window, so the size checks below tell a whole frame
  // from a cropped one.
  const int w = 24, h = 16;
  Open(Dir("in") + "/colour.ser", [&](const std::string& f) {
    std::vector<std::vector<uint16_t>> frames;
    for (int k = 0; k < 3; ++k) {
      std::vector<uint16_t> rgb;
      // Three samples a pixel in the order red, green, blue. Only red changes with the frame: 10,
      // 11, 12.
      for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {uint16_t(10 + k), uint16_t(100), uint16_t(200)});
      frames.push_back(rgb);
    }
    TSerWriteOptions options;
    options.Width = w;
    options.Height = h;
    options.ColorID = 100;
    WriteSer(f, options, frames);
  });
  // Had the recording opened in another colour mode, the checks below would say nothing about the
  // RGB path.
  ASSERT_EQ(state_.Work.ColourMode, kColorRGB);
  const std::string out = Dir("out");
  EXPECT_EQ(All(out + "/c.png").Written.size(), 3u);
  const TStillImage image = Load(out + "/c_F_00000002.png");
  EXPECT_EQ(image.Width, w);
  EXPECT_EQ(image.Height, h);
  ASSERT_EQ(image.Channels, 3);
  // Frame 2 was written as 12, 100, 200. Checking the order alone leaves the scaling to 16 bits
  // open, yet still catches swapped red and blue.
  EXPECT_GT(image.Samples16[2], image.Samples16[1]);
  EXPECT_GT(image.Samples16[1], image.Samples16[0]);
}
