// SPDX-License-Identifier: GPL-3.0-or-later
// The frame image's gestures: "Manual Draw" rectangles, the crop window's drag, the surface anchor,
// the rotation points, completion when the pointer leaves, and undo and redo of point edits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SmallDemo.h"
#include "TestFiles.h"
#include "app/DriverStages.h"
#include "app/FrameViewRender.h"
#include "app/FrameViewRules.h"
#include "app/OpenRecordings.h"
#include "app/PointGestures.h"
#include "app/ProgramStart.h"
#include "frameview/ViewOverlays.h"

namespace {

// The small demo (160 × 120) opened, its first frame shown.
class PointGesturesTest : public ::testing::Test {
 public:
  void SetUp() override {
    const std::string file = folder_.File("rec.ser");
    WriteSmallDemo(file, 8);
    OpenRecordings({file}, state_, controls_, OpenOptionsFor(state_, TBatchOptions{}, nullptr, nullptr));
    ASSERT_TRUE(PrepareOpenedRecordingView(state_, controls_));
    // The output size is written directly here, without going through the bars; the tests take 160
    // × 120 as the basis of their margins and limits.
    state_.Work.Frames.OutputWidth = 160;
    state_.Work.Frames.OutputHeight = 120;
    controls_.FrameView.ShownFrame = 0;
    editor_.udAPSize2Change(30);
  }

  // The shared area equals the whole output window, so no part of it is lost to the stabilisation
  // and points near the border depend on the border rules alone.
  void ToStabilisedSurface() {
    state_.Options.PlanetMode = false;
    state_.Options.SurfaceMode = true;
    state_.Status.SurfaceStabilised = true;
    state_.Work.StableWidth = 160;
    state_.Work.StableHeight = 120;
  }

  // Clicks enter through the gestures and not through the editor, so they pass the choice between
  // drawing, dragging, anchor and rotation, and point edits become undoable.
  TGestureEffect Down(int32_t x, int32_t y, TPointerButton button = TPointerButton::Left, TPointerKeys keys = {}) {
    return gestures_.MouseDown(TOutputPoint{x, y}, button, keys);
  }

  TTempDir folder_;
  TProcessingState state_;
  TControls controls_;
  // Declaration order matters: the gestures receive the editor, and both receive the state and
  // controls, so these have to be built first. The members are public because the undo test's
  // lambdas reach them through a reference to this class, which protected access would refuse.
  TPointEditor editor_{state_, controls_, [] { return false; }};
  TPointGestures gestures_{state_, controls_, editor_, [] { return false; }};
};

// The edges are compared one by one with EXPECT, so a failure shows which of them is off and the
// others are still checked.
void ExpectBox(const TRect& box, const TRect& expected) {
  EXPECT_EQ(box.Left, expected.Left);
  EXPECT_EQ(box.Top, expected.Top);
  EXPECT_EQ(box.Right, expected.Right);
  EXPECT_EQ(box.Bottom, expected.Bottom);
}

TEST_F(PointGesturesTest, TwoManualDrawClicksUpAndLeftMakeOneNormalisedPoint) {
  editor_.checkCustomSizeClick(true);
  const TGestureEffect first = Down(100, 80);
  EXPECT_TRUE(first.StopRedrawTimer);
  // SelectedAP is 0 while a first corner waits for its partner and -1 when nothing is pending.
  EXPECT_EQ(gestures_.SelectedAP(), 0);
  EXPECT_EQ(controls_.Main.StatusBar.Panel(1), "Click Bottom Right");
  // The live outline is limited to 21 pixels off the right and bottom edges.
  const TGestureMove move = gestures_.MouseMove(TOutputPoint{150, 110}, {});
  ASSERT_EQ(move.Preview.Kind, TGesturePreview::TKind::Rectangle);
  // The pointer at (150, 110) is pulled back to 160 - 21 = 139 and 120 - 21 = 99.
  ExpectBox(move.Preview.Outline, TRect{100, 80, 139, 99});
  // This corner lies above and to the left of the first one, so the corners have to be sorted: 30
  // to 100 across and 20 to 80 down. It also shows that the click's own position counts and not
  // the last move's.
  Down(30, 20);
  const TAPList& list = state_.Work.Points;
  ASSERT_EQ(list.APCount, 1);
  ExpectBox(list.APs[1].Box, TRect{30, 20, 100, 80});
  EXPECT_TRUE(list.UserPlacedAPs);
  EXPECT_FALSE(list.APs[1].Pinned);
  EXPECT_EQ(gestures_.SelectedAP(), -1);
  EXPECT_EQ(controls_.Main.StatusBar.Panel(1), "Done! Reference Rectangle Set");
  EXPECT_EQ(controls_.FrameView.lblNumAPs.Caption(), "  1 APs");
}

TEST_F(PointGesturesTest, LeavingTheImageCompletesAPendingRectangleAtTheLastPosition) {
  editor_.checkCustomSizeClick(true);
  Down(20, 30);
  gestures_.MouseMove(TOutputPoint{70, 90}, {});
  // Leaving carries no coordinates, so the second corner must come from the last move. (70, 90) is
  // inside the limits of 139 and 99 and is taken unchanged.
  gestures_.MouseLeave();
  ASSERT_EQ(state_.Work.Points.APCount, 1);
  ExpectBox(state_.Work.Points.APs[1].Box, TRect{20, 30, 70, 90});
  EXPECT_EQ(gestures_.SelectedAP(), -1);
}

TEST_F(PointGesturesTest, ANewOutputSizeDropsThePendingRectangle) {
  // The first corner was taken in the old window: after any size change the next click is a new
  // first corner, and leaving the image draws nothing.
  const struct {
    const char* name;
    std::function<void(TProcessingState&, TControls&)> resize;
  } cases[] = {
      {"width bar", [](TProcessingState& s, TControls& c) {
         c.FrameView.trackWidth.SetPosition(18);
         OutputSizeChanged(s, c, {});
       }},
      {"height bar", [](TProcessingState& s, TControls& c) {
         c.FrameView.trackHeight.SetPosition(12);
         OutputSizeChanged(s, c, {.FromProgram = true});
       }},
      {"typed width", [](TProcessingState& s, TControls& c) { TakeSizeText(s, c, true, "144"); }},
  };
  // Each row starts from 160 × 120 again, so that its resize is a real change to 144 or 96 pixels.
  // Going back also drops the corner that the previous row left pending; otherwise the click at
  // (30, 30) would complete that rectangle and SelectedAP would be -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controls_.FrameView.trackWidth.SetPosition(20);
    controls_.FrameView.trackHeight.SetPosition(15);
    OutputSizeChanged(state_, controls_, {});
    state_.Work.Points = TAPList{};
    editor_.checkCustomSizeClick(true);
    Down(30, 30);
    ASSERT_EQ(gestures_.SelectedAP(), 0);
    // The resize gets only the state and controls, not the gestures object. The gestures therefore
    // have to learn of the new size through what they share with it.
    c.resize(state_, controls_);
    EXPECT_EQ(gestures_.SelectedAP(), -1);
    gestures_.MouseLeave();
    EXPECT_EQ(state_.Work.Points.APCount, 0);
    const TGestureEffect again = Down(60, 50);
    EXPECT_TRUE(again.StopRedrawTimer);
    EXPECT_EQ(gestures_.SelectedAP(), 0);
    EXPECT_EQ(state_.Work.Points.APCount, 0);
  }
}

// Shift has two meanings: on a stabilised surface it pins a new point, which then survives
// culling, and in planet mode it starts a drag and leaves the list alone.
TEST_F(PointGesturesTest, ShiftClickPinsAPointOnAStabilisedSurfaceAndDragsAPlanet) {
  ToStabilisedSurface();
  Down(5, 5, TPointerButton::Left, {.Shift = true});
  TAPList& list = state_.Work.Points;
  ASSERT_EQ(list.APCount, 1);
  EXPECT_TRUE(list.APs[1].Pinned);
  CullAlignmentPoints(list, PointContextOf(state_), false);
  EXPECT_EQ(list.APCount, 1);
  EXPECT_FALSE(gestures_.Dragging());

  state_.Options.PlanetMode = true;
  state_.Options.SurfaceMode = false;
  Down(50, 50, TPointerButton::Left, {.Shift = true});
  EXPECT_TRUE(gestures_.Dragging());
  EXPECT_EQ(list.APCount, 1);
}

TEST_F(PointGesturesTest, DraggingThirtyPixelsRightMovesTheCropWindowLeft) {
  // Both flags are set beforehand to show that a finished drag clears them: the analysis belongs
  // to the old crop window, and so does the sorted view.
  state_.Status.AnalysisDone = true;
  controls_.FrameView.SortedView = true;
  Down(50, 60, TPointerButton::Left, {.Shift = true});
  const TGestureMove move = gestures_.MouseMove(TOutputPoint{80, 60}, {.Shift = true});
  EXPECT_EQ(move.Cursor, TGestureCursor::Move);
  ASSERT_EQ(move.Preview.Kind, TGesturePreview::TKind::Drag);
  EXPECT_EQ(move.Preview.Shift.X, 30);
  EXPECT_EQ(move.Preview.Moved.X, 80 + 30);
  EXPECT_EQ(controls_.FrameView.lblOffset.Caption(), "30, 0");
  const TGestureEffect up = gestures_.MouseUp(TOutputPoint{80, 60}, TPointerButton::Left);
  EXPECT_TRUE(up.RequestRedraw);
  // The stored offset runs against the drag, since moving the picture 30 to the right means
  // cropping 30 further left. The label shows the drag's direction, so its sign is the opposite of
  // the stored one.
  EXPECT_EQ(state_.Work.Frames.CropOffsetX, -30);
  EXPECT_EQ(state_.Work.Frames.CropOffsetY, 0);
  EXPECT_EQ(controls_.FrameView.lblOffset.Caption(), "30, 0");
  EXPECT_FALSE(state_.Status.AnalysisDone);
  EXPECT_FALSE(controls_.FrameView.SortedView);
  EXPECT_FALSE(gestures_.Dragging());
  // A second drag adds to the offset; leaving the image ends it where the pointer was last.
  Down(80, 60, TPointerButton::Left, {.Shift = true});
  gestures_.MouseMove(TOutputPoint{80, 50}, {.Shift = true});
  // The last move was 10 pixels up, a drag of -10, so the vertical offset goes from 0 to 10. The
  // horizontal offset stays at -30 from the first drag.
  gestures_.MouseLeave();
  EXPECT_EQ(state_.Work.Frames.CropOffsetX, -30);
  EXPECT_EQ(state_.Work.Frames.CropOffsetY, 10);
  EXPECT_EQ(controls_.FrameView.lblOffset.Caption(), "30, -10");
}

// The margin is an eighth plus a twelfth of the size in whole numbers: 20 + 13 = 33 across and 15
// + 10 = 25 down. With Shift it is an eighth plus 2, so the click at (0, 119) gives 22 and 120 -
// 17 = 103.
TEST_F(PointGesturesTest, CtrlClickSetsTheAnchorAtLeastTheMarginOffTheBorder) {
  state_.Options.PlanetMode = false;
  state_.Options.SurfaceMode = true;
  state_.Work.Surface.Anchor.Divisor = 8;
  state_.Work.StableWidth = 160;
  state_.Work.StableHeight = 120;
  const struct {
    TOutputPoint at;
    bool shift;
    int32_t x, y;  // the clamped centre
  } cases[] = {
      {{0, 0}, false, 160 / 8 + 160 / 12, 120 / 8 + 120 / 12},  // 33, 25
      {{159, 119}, false, 160 - 33, 120 - 25},
      {{0, 119}, true, 160 / 8 + 2, 120 - (120 / 8 + 2)},  // the smaller margin with Shift
      {{80, 60}, false, 80, 60},
  };
  int modeChanges = 0;
  gestures_.ModeChange = [&] { ++modeChanges; };
  for (const auto& c : cases) {
    // Both flags are raised again for each row because the click before cleared them; a new anchor
    // makes the stabilisation and the analysis outdated.
    state_.Status.SurfaceStabilised = true;
    state_.Status.AnalysisDone = true;
    Down(c.at.X, c.at.Y, TPointerButton::Left, {.Shift = c.shift, .Ctrl = true});
    const TSurfaceAnchor& anchor = state_.Work.Surface.Anchor;
    // The anchor is kept in steps of 4 pixels relative to the middle of the window, with
    // whole-number division. A centre at 33 gives 33 / 4 - 20 = 8 - 20 = -12, and one at 80 gives
    // 0.
    EXPECT_EQ(anchor.X, c.x / 4 - (160 / 4) / 2) << c.at.X << "," << c.at.Y;
    EXPECT_EQ(anchor.Y, c.y / 4 - (120 / 4) / 2) << c.at.X << "," << c.at.Y;
    EXPECT_FALSE(state_.Status.SurfaceStabilised);
    EXPECT_FALSE(state_.Status.AnalysisDone);
  }
  EXPECT_EQ(modeChanges, 4);
  // The anchor box then lies inside the output window.
  const TRect box = AnchorBox(TAnchorPlacement{state_.Work.Surface.Anchor.X, state_.Work.Surface.Anchor.Y, 8}, 160, 120);
  EXPECT_GE(box.Left, 0);
  EXPECT_GE(box.Top, 0);
}

// Angles are stored in hundredths of a degree with the sign turned round: from (10, 10) to (20,
// 20) is 45 degrees, stored as -4500. The left button sets the first point and the right button
// the second.
TEST_F(PointGesturesTest, AltClicksSetTheRotationFromTheTwoPoints) {
  int applied = 0;
  gestures_.ApplyDerotation = [&] { ++applied; };
  TAltAzSettings& altAz = state_.Settings.AltAz;
  Down(10, 10, TPointerButton::Left, {.Alt = true});
  EXPECT_EQ(applied, 0);  // one point alone gives no angle
  Down(20, 20, TPointerButton::Right, {.Alt = true});
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(altAz.FieldDerotationActive);
  EXPECT_EQ(altAz.RotationFirstFrame, -4500);
  EXPECT_EQ(altAz.RotationLastFrame, -4500);
  // With Shift only the last frame's rotation changes, from the first frame's as base.
  Down(20, 10, TPointerButton::Right, {.Shift = true, .Alt = true});
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(altAz.RotationFirstFrame, -4500);
  EXPECT_EQ(altAz.RotationLastFrame, -4500);  // atan2(0, 10) = 0 from the base
  // The first point is still (10, 10), so this one lies straight below it at 90 degrees. The
  // result is counted from the first frame's -4500 and not from the last frame's previous value,
  // which makes repeated clicks replace each other.
  Down(10, 20, TPointerButton::Right, {.Shift = true, .Alt = true});
  EXPECT_EQ(altAz.RotationLastFrame, -4500 - 9000);
  EXPECT_EQ(state_.Work.Points.APCount, 0);
}

// A drawn rectangle takes two clicks but has to be one step: a single Undo must bring back the
// list as it was before the first corner. Its row unticks Manual Draw again so that the clicks of
// the next row add ordinary points.
TEST_F(PointGesturesTest, EveryPointEditIsUndoneAndRedone) {
  const struct {
    const char* name;
    std::function<void(PointGesturesTest&)> edit;
  } cases[] = {
      {"added", [](PointGesturesTest& t) { t.Down(80, 60); }},
      {"deleted", [](PointGesturesTest& t) { t.Down(41, 41, TPointerButton::Right); }},
      {"drawn",
       [](PointGesturesTest& t) {
         t.editor_.checkCustomSizeClick(true);
         t.Down(60, 50);
         t.Down(90, 70);
         t.editor_.checkCustomSizeClick(false);
       }},
      {"grid placed", [](PointGesturesTest& t) { t.gestures_.PlaceGrid(0, 0); }},
      {"cleared", [](PointGesturesTest& t) { t.gestures_.Clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAPList& list = state_.Work.Points;
    // Clearing and the two clicks are edits themselves, so older steps lie below the one under
    // test, and Undo must go back by exactly one.
    gestures_.Clear();
    Down(40, 40);
    Down(120, 80);
    const TPointSnapshot before = SnapshotOf(list);
    c.edit(*this);
    const TPointSnapshot after = SnapshotOf(list);
    // An edit that changed nothing would make the comparisons after Undo pass for no reason.
    ASSERT_FALSE(SameAs(before, list));
    EXPECT_TRUE(gestures_.Undo().RefreshOverlays);
    EXPECT_TRUE(SameAs(before, list));
    EXPECT_EQ(controls_.FrameView.lblNumAPs.Caption(), "  " + std::to_string(before.Points.size()) + " APs");
    gestures_.Redo();
    EXPECT_TRUE(SameAs(after, list));
    gestures_.Undo();
    EXPECT_TRUE(SameAs(before, list));
  }
}

TEST_F(PointGesturesTest, UndoStopsAtTheStartAndANewEditDropsTheRedo) {
  Down(40, 40);
  Down(100, 60);
  EXPECT_TRUE(gestures_.Undo().RefreshOverlays);
  EXPECT_TRUE(gestures_.Undo().RefreshOverlays);
  EXPECT_EQ(state_.Work.Points.APCount, 0);
  EXPECT_FALSE(gestures_.Undo().RefreshOverlays);
  // Both points were undone, and the redo starts with the step undone last, which is the first
  // click at (40, 40). The click that follows is a new edit, so the second point's redo is given
  // up.
  gestures_.Redo();
  EXPECT_EQ(state_.Work.Points.APCount, 1);
  Down(120, 80);
  EXPECT_FALSE(gestures_.Redo().RefreshOverlays);
  EXPECT_EQ(state_.Work.Points.APCount, 2);
  gestures_.Undo();
  EXPECT_EQ(state_.Work.Points.APCount, 1);
}

// Five points are added with room for three steps, so the two oldest steps are lost and undoing
// stops at 5 - 3 = 2 points. Begin takes the list before the change and Commit the list after it,
// so the change must stand between them.
TEST(PointUndo, IsBoundedAndForgottenForAnotherRecording) {
  TAPList list;
  TPointUndo undo(3);
  for (int32_t i = 0; i < 5; ++i) {
    undo.Begin(list, "a");
    AppendPoint(list, TRect{i, i, i + 10, i + 10}, TRect{}, false);
    undo.Commit(list);
  }
  EXPECT_EQ(undo.UndoSteps(), 3u);
  while (undo.Undo(list, "a")) {
  }
  EXPECT_EQ(list.APCount, 2);
  EXPECT_TRUE(undo.Redo(list, "a"));
  // Asking under another recording's name fails for both directions and leaves the list at 3
  // points, although steps for "a" had been there in both.
  EXPECT_FALSE(undo.Undo(list, "b"));
  EXPECT_FALSE(undo.Redo(list, "b"));
  EXPECT_EQ(list.APCount, 3);
}

}  // namespace
