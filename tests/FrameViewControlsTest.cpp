// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's control rules without a window: output size, frame order, scaling, keys, geometry.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "app/FrameViewRules.h"
#include "frameview/PenDrawing.h"

namespace {

// A state with frames, as "1) Open" leaves it, and an output window of 400 × 400.
struct TViewState {
  // The track bars count in steps of 8 pixels, so position 50 stands for the 400 set as output
  // size. The two must agree: OutputSizeChanged on untouched bars then finds nothing new.
  // FrameInformation gets one entry more than there are frames, for the reference record at its
  // end, while FrameEnabled has exactly one flag per frame.
  explicit TViewState(int32_t frameCount = 8) {
    TFrames& frames = state.Work.Frames;
    frames.FrameCount = frameCount;
    frames.FrameInformation.resize(static_cast<std::size_t>(frameCount) + 1);
    frames.FrameEnabled.assign(static_cast<std::size_t>(frameCount), true);
    frames.EnabledFrameCount = frameCount;
    frames.OutputWidth = frames.OutputHeight = 400;
    // Positions are zero-based, so the last one is frameCount - 1; AdvancePlayback wraps at this
    // upper end.
    controls.FrameView.trackFrame.SetRange(0, frameCount - 1);
    controls.FrameView.trackWidth.SetPosition(50);
    controls.FrameView.trackHeight.SetPosition(50);
  }
  // The analysis sorted the frames best first: the last frame is the best.
  void Analysed() {
    // Filling through the reverse iterators puts the highest frame number first: three frames give
    // {2, 1, 0}, so position 0 of the sorted view shows frame 2. The list is sized from
    // FrameCount, which the constructor has to have set already.
    std::vector<int32_t>& sorted = state.Work.Frames.SortedFrames;
    sorted.resize(static_cast<std::size_t>(state.Work.Frames.FrameCount));
    std::iota(sorted.rbegin(), sorted.rend(), 0);
    state.Status.AnalysisDone = true;
  }
  // Slot 0 of APs is the scratch box and real points start at slot 1. The new entry goes to the
  // end, so APCount is the index of the newest point only as long as the list holds exactly
  // APCount + 1 entries.
  void AddPoint(TRect box) {
    TAPList& points = state.Work.Points;
    points.APs.emplace_back();
    points.APs.back().Box = box;
    ++points.APCount;
  }
  // Walks slots 1 to APCount, leaving out the scratch box in slot 0, and returns copies, so the
  // result stays valid after a later size change deletes points.
  std::vector<TRect> Boxes() const {
    std::vector<TRect> boxes;
    for (int32_t slot = 1; slot <= state.Work.Points.APCount; ++slot) boxes.push_back(state.Work.Points.APs[slot].Box);
    return boxes;
  }
  TProcessingState state;
  TControls controls;
};

// Compares the four edges exactly, so a box that is one pixel off counts as different.
bool SameBox(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

// With three frames the bar runs over 0 to 2. From 0, four steps give 1, 2, then back to 0, then
// 1; the step on the disabled bar leaves it at that 1.
TEST(FrameViewControls, PlaybackAdvancesWrapsAndRestsWhileTheBarIsDisabled) {
  TViewState view(3);
  TRangeControl& track = view.controls.FrameView.trackFrame;
  std::vector<int32_t> seen;
  for (int i = 0; i < 4; ++i) {
    AdvancePlayback(track);
    seen.push_back(track.Position());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 0, 1}));
  track.SetEnabled(false);
  AdvancePlayback(track);
  EXPECT_EQ(track.Position(), 1);
  ShowPlaying(view.controls.FrameView, true);
  EXPECT_EQ(view.controls.FrameView.btnPlay.Caption(), "Stop");
  ShowPlaying(view.controls.FrameView, false);
  EXPECT_EQ(view.controls.FrameView.btnPlay.Caption(), "Play");
}

// A smaller window deletes the points whose boxes come closer than 20 pixels to an edge.
TEST(FrameViewControls, SizeChangeDeletesPointsNearTheNewEdges) {
  TViewState view;
  // Switched on by hand, because AddPoint changes only the point list. The button can then be seen
  // to stay on while points remain and to go off with the last one.
  view.controls.Main.btnProcess.SetEnabled(true);
  const TRect inside{30, 30, 80, 80}, nearRight{150, 30, 200, 80}, nearBottom{30, 150, 80, 200};
  view.AddPoint(inside);
  view.AddPoint(nearRight);
  view.AddPoint(nearBottom);
  view.Analysed();
  view.controls.FrameView.SortedView = true;
  view.controls.FrameView.trackWidth.SetPosition(26);  // 208: Right 200 > 208 - 21
  // 40 steps are 320 pixels. The lower limit is then 320 - 21 = 299, so nearBottom, ending at 200,
  // survives.
  view.controls.FrameView.trackHeight.SetPosition(40);
  EXPECT_TRUE(OutputSizeChanged(view.state, view.controls, {}));
  const std::vector<TRect> left = view.Boxes();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(SameBox(left[0], inside));
  EXPECT_TRUE(SameBox(left[1], nearBottom));
  EXPECT_EQ(view.state.Work.Frames.OutputWidth, 208);
  EXPECT_EQ(view.state.Work.Frames.OutputHeight, 320);
  // The smaller of the new sides, 208 and 320.
  EXPECT_EQ(view.state.Work.SmallerOutputSide, 208);
  EXPECT_EQ(view.controls.FrameView.lblW.Caption(), "208");
  EXPECT_EQ(view.controls.FrameView.lblH.Caption(), "320");
  // A new output size invalidates the analysis, and the sorted view has to go with it because its
  // order came from that analysis.
  EXPECT_FALSE(view.state.Status.AnalysisDone);
  EXPECT_FALSE(view.controls.FrameView.SortedView);
  EXPECT_TRUE(view.controls.Main.btnProcess.Enabled());
  // The scratch box and the last-added box become the usable area.
  EXPECT_TRUE(SameBox(view.state.Work.Points.LastAddedBox, TRect{20, 20, 186, 298}));
  // The usable area starts 20 pixels in and ends 22 short of the size: 208 - 22 = 186 and 320 - 22
  // = 298.
  EXPECT_TRUE(SameBox(view.state.Work.Points.APs[0].Box, TRect{20, 20, 186, 298}));

  // Lower still: the last points go, and "3) Stack" with them.
  view.controls.FrameView.trackHeight.SetPosition(12);
  // 12 steps are 96 pixels, which puts the lower limit at 96 - 21 = 75. Both remaining boxes end
  // below it, at 80 and 200, so both are deleted.
  EXPECT_TRUE(OutputSizeChanged(view.state, view.controls, {}));
  EXPECT_EQ(view.state.Work.Points.APCount, 0);
  EXPECT_FALSE(view.controls.Main.btnProcess.Enabled());
}

TEST(FrameViewControls, SizeChangeRedrawsOnlyForTheUsersOwnNewSize) {
  const struct {
    TSizeChangeOrigin origin;
    int32_t width;
    bool redraw;
  } cases[] = {
      {{}, 50, false},  // unchanged
      {{}, 40, true},
      {{.FromProgram = true}, 40, false},
      {{.RunActive = true}, 40, false},
  };
  for (const auto& c : cases) {
    TViewState view;
    view.controls.FrameView.trackWidth.SetPosition(c.width);
    // The return value only tells the caller whether to redraw. The output width follows the bar
    // in each case, including those that return false, such as 40 steps giving 320 during a run.
    EXPECT_EQ(OutputSizeChanged(view.state, view.controls, c.origin), c.redraw) << c.width;
    EXPECT_EQ(view.state.Work.Frames.OutputWidth, 8 * c.width);
  }
}

TEST(FrameViewControls, RememberedSizeFollowsOnlyWhenTickedAndTheBarIsEnabled) {
  const struct {
    bool remember, barEnabled;
    int32_t prefWidth;
  } cases[] = {{true, true, 320}, {false, true, 400}, {true, false, 400}};
  // The bar is moved to 40 steps, or 320 pixels. The preferred width takes that value only when
  // the box is ticked and the bar is enabled; otherwise it keeps its earlier 400.
  for (const auto& c : cases) {
    TViewState view;
    view.controls.FrameView.checkRememberSize.SetChecked(c.remember);
    view.controls.FrameView.trackWidth.SetEnabled(c.barEnabled);
    view.controls.FrameView.trackWidth.SetPosition(40);
    OutputSizeChanged(view.state, view.controls, {});
    EXPECT_EQ(view.state.Settings.Settings.prefWidth, c.prefWidth) << c.remember << c.barEnabled;
  }
  TViewState view;
  view.controls.FrameView.trackWidth.SetPosition(30);
  // No size change is reported after the bar moved, so the click itself has to read both bars: 30
  // steps give 240 and the untouched 50 give 400.
  RememberSizeClicked(view.state, view.controls, true, true);
  EXPECT_TRUE(view.state.Settings.Settings.rememberSize);
  EXPECT_EQ(view.state.Settings.Settings.prefWidth, 240);
  EXPECT_EQ(view.state.Settings.Settings.prefHeight, 400);
}

TEST(FrameViewControls, SizeTextsMoveTheTrackBarsAndAWrongOneRestoresThePreferredSize) {
  TViewState view;
  TFrameViewControls& fv = view.controls.FrameView;
  view.state.Settings.Settings.prefWidth = 360;
  view.state.Settings.Settings.prefHeight = 280;
  // A typed size is cut down to whole steps: 300 / 8 gives 37, and 37 * 8 = 296 is what the label
  // and the output width then show. The flag selects width when true and height when false.
  EXPECT_TRUE(TakeSizeText(view.state, view.controls, true, "300"));
  EXPECT_EQ(fv.trackWidth.Position(), 37);
  EXPECT_EQ(fv.lblW.Caption(), "296");
  EXPECT_EQ(view.state.Work.Frames.OutputWidth, 296);
  const char* wrong[] = {"", "abc", "30x", "3 0"};
  for (const char* text : wrong) {
    // The labels hold the user's own typing at this point, so a rejected text must be overwritten.
    // They go back to the preferred 360 and 280, while the bar stays at 37 from the last accepted
    // size.
    fv.lblW.SetCaption(text);
    fv.lblH.SetCaption(text);
    EXPECT_FALSE(TakeSizeText(view.state, view.controls, true, text)) << text;
    EXPECT_FALSE(TakeSizeText(view.state, view.controls, false, text)) << text;
    EXPECT_EQ(fv.lblW.Caption(), "360") << text;
    EXPECT_EQ(fv.lblH.Caption(), "280") << text;
    EXPECT_EQ(fv.trackWidth.Position(), 37) << text;
  }
  // The timer takes only sizes above 80.
  const struct {
    const char* text;
    std::optional<int32_t> position;
  } timed[] = {{"80", std::nullopt}, {"81", 10}, {"640", 80}, {"6x", std::nullopt}, {" 200 ", 25}};
  // Accepted sizes are divided by 8 and truncated, so 81 gives position 10. Spaces around the
  // number are tolerated, but a trailing letter rejects the whole text.
  for (const auto& t : timed) EXPECT_EQ(TimedSizePosition(t.text), t.position) << t.text;
}

TEST(FrameViewControls, OffsetResetsOnlyInPlanetModeWithARecordingShown) {
  TViewState view;
  view.state.Work.Frames.CropOffsetX = 3;
  view.state.Work.Frames.CropOffsetY = -5;
  ShowCropOffset(view.state, view.controls.FrameView);
  // The label shows the offset with both signs reversed: a stored 3, -5 reads "-3, 5".
  EXPECT_EQ(view.controls.FrameView.lblOffset.Caption(), "-3, 5");
  EXPECT_FALSE(ResetCropOffset(view.state, view.controls.FrameView, false));
  view.state.Options.PlanetMode = false;
  EXPECT_FALSE(ResetCropOffset(view.state, view.controls.FrameView, true));
  // Both refusals, first without a recording shown and then outside planet mode, leave the stored
  // offset alone.
  EXPECT_EQ(view.state.Work.Frames.CropOffsetX, 3);
  view.state.Options.PlanetMode = true;
  view.Analysed();
  EXPECT_TRUE(ResetCropOffset(view.state, view.controls.FrameView, true));
  EXPECT_EQ(view.controls.FrameView.lblOffset.Caption(), "0, 0");
  // Moving the crop makes the analysis stale, so a successful reset clears it.
  EXPECT_FALSE(view.state.Status.AnalysisDone);
}

// Space disables the shown frame (a maroon size panel) and enables it again; "3) Stack" needs
// more than two enabled frames and a point.
TEST(FrameViewControls, SpaceTogglesTheShownFrame) {
  TViewState view(3);
  view.AddPoint({30, 30, 80, 80});
  view.Analysed();
  view.controls.FrameView.SortedView = true;
  view.controls.FrameView.trackFrame.SetPosition(0);  // sorted: the best frame, 2
  // Position 0 is looked up in the sorted list {2, 1, 0}, so the flag of frame 2 changes and not
  // that of frame 0. Two enabled frames are left, which is not more than two, so the button goes
  // off despite the point.
  ASSERT_TRUE(ToggleShownFrame(view.state, view.controls, false));
  const TFrames& frames = view.state.Work.Frames;
  EXPECT_FALSE(frames.FrameEnabled[2]);
  EXPECT_TRUE(frames.FrameEnabled[0]);
  EXPECT_EQ(frames.EnabledFrameCount, 2);
  EXPECT_EQ(view.controls.FrameView.PanelSize.Colour(), kMaroon);
  EXPECT_FALSE(view.controls.Main.btnProcess.Enabled());
  ASSERT_TRUE(ToggleShownFrame(view.state, view.controls, false));
  EXPECT_TRUE(frames.FrameEnabled[2]);
  EXPECT_EQ(frames.EnabledFrameCount, 3);
  EXPECT_EQ(view.controls.FrameView.PanelSize.Colour(), kMoneyGreen);
  EXPECT_TRUE(view.controls.Main.btnProcess.Enabled());
  // Not during a run, whose jobs read the enabled frames.
  EXPECT_FALSE(ToggleShownFrame(view.state, view.controls, true));
  EXPECT_TRUE(frames.FrameEnabled[2]);
}

TEST(FrameViewControls, ScalingStepsTruncateTheShiftAsAUserChange) {
  const struct {
    int32_t step, shift, result;
  } cases[] = {{4, 7, 4}, {2, 7, 6}, {1, 7, 7}, {4, -7, -4}, {4, 3, 0}};
  for (const auto& c : cases) {
    TViewState view;
    TFrameViewControls& fv = view.controls.FrameView;
    fv.udScalingShift.SetPosition(c.shift);
    view.Analysed();
    // The shift is truncated towards zero to a multiple of the step: 7 with step 4 becomes 4, and
    // -7 becomes -4, not -8.
    ChooseScalingStep(view.state, fv, c.step);
    EXPECT_EQ(view.state.Settings.Scaling.udShiftIncrement, c.step);
    EXPECT_EQ(fv.udScalingShift.Position(), c.result) << c.step << " " << c.shift;
    // Only a shift that really moved counts as a user change, which reaches the recording, unticks
    // auto scaling and drops the analysis. With step 1 the 7 stays, so the recording still reads
    // 0. From 3 to 0 also reads 0, yet it is a move and has the other two effects.
    const bool moved = c.result != c.shift;
    EXPECT_EQ(view.state.Recording.GetScalingShift(), moved ? c.result : 0);
    EXPECT_EQ(fv.checkAutoScale.Checked(), !moved);
    EXPECT_EQ(view.state.Status.AnalysisDone, !moved);
  }
}

TEST(FrameViewControls, ScalingShiftAndAutoShowTheRange) {
  TViewState view;
  TFrameViewControls& fv = view.controls.FrameView;
  ScalingShiftChangedByUser(view.state, fv, 4);
  // The range is 16 bits less the shift, here 16 - 4 = 12. Turning auto scaling on sets the shift
  // back to 0, which gives 16 again, marked with (A).
  EXPECT_EQ(fv.lblValuesScaling.Caption(), "Range 12 bit");
  EXPECT_FALSE(fv.checkAutoScale.Checked());
  AutoScaleClicked(view.state, fv, true);
  EXPECT_EQ(view.state.Recording.GetScalingShift(), 0);
  EXPECT_EQ(fv.udScalingShift.Position(), 0);
  EXPECT_EQ(fv.lblValuesScaling.Caption(), "Range 16 bit(A)");
}

TEST(FrameViewControls, FrameOrderColoursAndHints) {
  const struct {
    bool analysed, sortedBefore, toggle, sortedAfter;
  } cases[] = {
      {true, false, false, true},  {true, true, false, true},   {true, false, true, true},
      {true, true, true, false},   {false, false, true, false}, {false, true, false, false},
  };
  for (const auto& c : cases) {
    TViewState view;
    TFrameViewControls& fv = view.controls.FrameView;
    if (c.analysed) view.Analysed();
    fv.SortedView = c.sortedBefore;
    // Without an analysis there is no quality order, so both such cases end in the standard order
    // whatever was shown before. With one, a plain call selects the sorted view and a toggle flips
    // the current view.
    SetFrameOrder(view.state, fv, c.toggle);
    SCOPED_TRACE(testing::Message() << c.analysed << c.sortedBefore << c.toggle);
    EXPECT_EQ(fv.SortedView, c.sortedAfter);
    const std::string hint = c.sortedAfter ? "The frames are now sorted by quality" : "Standard frame order";
    EXPECT_EQ(fv.trackFrame.Hint(), hint);
    // The invitation to click appears only after an analysis, when there is a second order to
    // switch to.
    EXPECT_EQ(fv.lblFrame.Hint(), c.analysed ? hint + " (click to switch viewing mode)" : hint);
    EXPECT_EQ(fv.lblFrame.Colour().has_value(), c.sortedAfter);
  }
}

TEST(FrameViewControls, AnchorKeysSetTheSurfaceAnchorsDivisor) {
  const struct {
    char key;
    int32_t before, after;
  } cases[] = {{'1', 8, 128}, {'5', 64, 8}, {'6', 8, 6}, {'9', 8, 2}, {'+', 2, 1}, {'+', 1, 1}, {'-', 8, 9}};
  for (const auto& c : cases) {
    TViewState view;
    view.state.Options.PlanetMode = false;
    view.state.Options.SurfaceMode = true;
    view.state.Work.Surface.Anchor.Divisor = c.before;
    // Digits set a fixed divisor whatever it was before, as '5' takes 64 to 8. '+' lowers it by
    // one but stops at 1, and '-' raises it by one. The key counts as handled even when '+' at 1
    // changes nothing.
    EXPECT_TRUE(AnchorKey(view.state, c.key, false)) << c.key;
    EXPECT_EQ(view.state.Work.Surface.Anchor.Divisor, c.after) << c.key;
  }
  // Not in planet mode, during a run, once stabilised, nor for other keys.
  TViewState view;
  EXPECT_FALSE(AnchorKey(view.state, '1', false));
  view.state.Options.SurfaceMode = true;
  EXPECT_FALSE(AnchorKey(view.state, '1', true));
  EXPECT_FALSE(AnchorKey(view.state, '0', false));
  view.state.Status.SurfaceStabilised = true;
  EXPECT_FALSE(AnchorKey(view.state, '1', false));
  // The refused keys leave the divisor at its starting value.
  EXPECT_EQ(view.state.Work.Surface.Anchor.Divisor, 8);
}

TEST(FrameViewControls, ModifierCursorsInPlanetModeOnly) {
  EXPECT_EQ(CursorForModifiers(true, true, false, false), TViewCursor::Move);
  EXPECT_EQ(CursorForModifiers(true, false, true, false), TViewCursor::Cross);
  // The last flag cancels the cross cursor that the same modifier gives in the case before.
  EXPECT_EQ(CursorForModifiers(true, false, true, true), TViewCursor::Keep);
  EXPECT_EQ(CursorForModifiers(false, true, false, false), TViewCursor::Keep);
}

TEST(FrameViewControls, WindowFitsTheImageWithinTheWorkAreaButNotBelowThePanels) {
  const struct {
    TFitInput in;
    TFitSize size;
  } cases[] = {
      {{.WindowLeft = 100, .WindowTop = 50, .WorkRight = 1920, .WorkBottom = 1080, .PanelAPBottom = 500,
        .PanelExportRight = 300, .ImageWidth = 400, .ImageHeight = 400},
       {520, 536}},
      // A large image is limited by the work area.
      {{.WindowLeft = 100, .WindowTop = 50, .WorkRight = 1920, .WorkBottom = 1080, .PanelAPBottom = 500,
        .PanelExportRight = 300, .ImageWidth = 2400, .ImageHeight = 2400},
       {1820, 1030}},
      // A small one by the panels.
      {{.WindowLeft = 0, .WindowTop = 0, .WorkRight = 1920, .WorkBottom = 1080, .PanelAPBottom = 500,
        .PanelExportRight = 300, .ImageWidth = 64, .ImageHeight = 48},
       {308, 536}},
  };
  for (const auto& c : cases) {
    // The first and third cases share the height 536 although their images are 400 and 48 high:
    // the panel sets it, 500 + 36. The widths are 400 + 120 = 520 from the image and 300 + 8 = 308
    // from the panel. The large image gets what lies between the window's corner and the work
    // area's end, 1920 - 100 by 1080 - 50.
    const TFitSize size = FitFrameView(c.in);
    EXPECT_EQ(size.Width, c.size.Width);
    EXPECT_EQ(size.Height, c.size.Height);
  }
}
