// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's frame after "1) Open": the recording made ready, and the picture and texts of a position.
#include <gtest/gtest.h>

#include "SmallDemo.h"
#include "TestFiles.h"
#include "app/FrameViewRender.h"
#include "app/OpenRecordings.h"

namespace {

// A program state with the small demo opened as "1) Open" leaves it for the view.
struct TOpenedDemo {
  // Writes rec.ser into the fixture's own folder, opens it and prepares the view. The result goes
  // to `prepared` because a fatal gtest assertion cannot stand in a constructor; each test that
  // needs the picture asserts it first.
  explicit TOpenedDemo(int32_t frames = 8) {
    const std::string ser = folder.File("rec.ser");
    WriteSmallDemo(ser, frames);
    OpenRecordings({ser}, state, controls, OpenOptionsFor(state, TBatchOptions{}, nullptr, nullptr));
    prepared = PrepareOpenedRecordingView(state, controls);
    // The size trackbars count in steps of 8 output pixels, so the window's sides are multiples of
    // 8.
    state.Work.Frames.OutputWidth = 8 * controls.FrameView.trackWidth.Position();
    state.Work.Frames.OutputHeight = 8 * controls.FrameView.trackHeight.Position();
  }
  // Declared before `state` and so destroyed after it: whatever the state still holds of rec.ser
  // goes before the folder.
  TTempDir folder;
  TProcessingState state;
  TControls controls;
  bool prepared = false;
};

}  // namespace

// The fixture has already prepared the view once. The test then sets what an earlier analysis
// would leave behind and prepares again, so each reset below is the work of the second call.
TEST(FrameViewRender, OpeningGivesFreshRecordsWithoutTheOldAnalysis) {
  TOpenedDemo demo;
  demo.state.Status.AnalysisDone = true;
  demo.controls.FrameView.SortedView = true;
  demo.controls.FrameView.trackFrame.SetPosition(5);
  ASSERT_TRUE(PrepareOpenedRecordingView(demo.state, demo.controls));
  const TFrames& frames = demo.state.Work.Frames;
  EXPECT_EQ(frames.FrameCount, 8);
  // One record more than there are frames, 9 for 8, so FrameCount and not the vector's size tells
  // how many frames there are.
  EXPECT_EQ(frames.FrameInformation.size(), 9u);
  EXPECT_EQ(frames.EnabledFrameCount, 8);
  EXPECT_FALSE(demo.state.Status.AnalysisDone);
  EXPECT_FALSE(demo.controls.FrameView.SortedView);
  // Positions count from 0: eight frames end at 7.
  EXPECT_EQ(demo.controls.FrameView.trackFrame.Max(), 7);
  EXPECT_EQ(demo.controls.FrameView.trackFrame.Position(), 0);
}

TEST(FrameViewRender, NothingOpenShowsNoPicture) {
  TProcessingState state;
  TControls controls;
  EXPECT_FALSE(PrepareOpenedRecordingView(state, controls));
  EXPECT_FALSE(RenderFrameViewPicture(state, controls.FrameView, {}).Shown);
}

TEST(FrameViewRender, PictureHasTheZoomsDisplaySizeAndTheFramesTexts) {
  TOpenedDemo demo;
  ASSERT_TRUE(demo.prepared);
  const TFrames& frames = demo.state.Work.Frames;
  const struct {
    int32_t position, tenths;
    bool details;
    const char* secondLine;
  } cases[] = {{0, 10, true, "frame # 1/8"}, {3, 5, true, "frame # 4/8"}, {7, 20, false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    const TFrameViewPicture picture =
        RenderFrameViewPicture(demo.state, demo.controls.FrameView, {c.position, TZoom{c.tenths}, 0, c.details});
    ASSERT_TRUE(picture.Shown);
    EXPECT_EQ(picture.Frame, c.position);
    // With sides that are multiples of 8, the zooms 1.0, 0.5 and 2.0 give whole pixels, so plain
    // integer arithmetic is enough here.
    EXPECT_EQ(picture.Display.Width, frames.OutputWidth * c.tenths / 10);
    EXPECT_EQ(picture.Display.Height, frames.OutputHeight * c.tenths / 10);
    if (c.secondLine == nullptr) {
      EXPECT_TRUE(picture.Overlay.Items.empty());
    } else {
      // Rows are told apart by Y alone. A missing row gives an empty string, which fails the
      // comparison instead of stopping the test.
      const auto lineAt = [&](int32_t y) {
        for (const TTextItem& item : picture.Overlay.Items)
          if (item.Y == y) return item.Text;
        return std::string();
      };
      EXPECT_EQ(lineAt(2), "gray");
      EXPECT_EQ(lineAt(16), c.secondLine);
    }
    // The view keeps no crop in use: a run may take every frame afterwards.
    EXPECT_EQ(frames.FrameInformation[c.position].CropInUse, 0);
  }
}

TEST(FrameViewRender, DisabledFrameShowsMaroonAndSortedOrderShowsTheRankedFrame) {
  TOpenedDemo demo;
  ASSERT_TRUE(demo.prepared);
  TFrames& frames = demo.state.Work.Frames;
  frames.FrameEnabled[2] = false;
  TFrameViewPicture picture = RenderFrameViewPicture(demo.state, demo.controls.FrameView, {2, TZoom{}, 0, true});
  EXPECT_EQ(picture.SizePanel, kMaroon);
  EXPECT_EQ(picture.Overlay.Background, kMaroon);
  // In quality order (after an analysis) position 0 shows the best frame.
  frames.SortedFrames = {6, 2, 0, 1, 3, 4, 5, 7};
  // The ranking written by hand above counts only with both flags set. Frame 6 is enabled, hence
  // the green panel, although frame 2 is still disabled.
  demo.state.Status.AnalysisDone = true;
  demo.controls.FrameView.SortedView = true;
  picture = RenderFrameViewPicture(demo.state, demo.controls.FrameView, {0, TZoom{}, 0, true});
  EXPECT_EQ(picture.Frame, 6);
  EXPECT_EQ(picture.SizePanel, kMoneyGreen);
}
