// SPDX-License-Identifier: GPL-3.0-or-later
// Alignment points by hand: clicks that add and delete points, the point panel's buttons and
// settings, the count label, and the grid of "Place AP grid" against the batch's.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SmallDemo.h"
#include "TestFiles.h"
#include "app/DriverStages.h"
#include "app/FrameViewRender.h"
#include "app/OpenRecordings.h"
#include "app/PointEditing.h"
#include "app/ProgramStart.h"

namespace {

// Slots in a point list are counted from 1, so the loop runs up to and including APCount and
// leaves APs[0] alone. The boxes come out in slot order, which lets the comparisons below notice a
// point that changed its slot as well as one that moved.
std::vector<TRect> Boxes(const TAPList& list) {
  std::vector<TRect> boxes;
  for (int32_t slot = 1; slot <= list.APCount; ++slot) boxes.push_back(list.APs[slot].Box);
  return boxes;
}

// The comparison is exact and depends on order: the same boxes in other slots do not match. The
// sizes are compared first because the loop indexes b by the length of a.
bool SameBoxes(const std::vector<TRect>& a, const std::vector<TRect>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Left != b[i].Left || a[i].Top != b[i].Top || a[i].Right != b[i].Right || a[i].Bottom != b[i].Bottom)
      return false;
  }
  return true;
}

// The small demo (160 × 120) opened as "1) Open" leaves it, its first frame shown in the view.
class PointEditingTest : public ::testing::Test {
 protected:
  void SetUp() override { Open({"rec.ser"}); }

  // Tests call this again to replace the queue with another one. Files are written before they are
  // opened, and the view is prepared before its width and height bars are read. A failed ASSERT
  // leaves just this function; GoogleTest skips the test body when that happens during SetUp, but
  // a test that calls Open itself runs on.
  void Open(const std::vector<std::string>& names, int32_t frames = 8) {
    std::vector<std::string> files;
    for (const std::string& name : names) {
      files.push_back(folder_.File(name));
      WriteSmallDemo(files.back(), frames);
    }
    OpenRecordings(files, state_, controls_, OpenOptionsFor(state_, TBatchOptions{}, nullptr, nullptr));
    ASSERT_TRUE(PrepareOpenedRecordingView(state_, controls_));
    // The bars count in steps of 8 pixels, so position 20 stands for an output width of 160.
    state_.Work.Frames.OutputWidth = 8 * controls_.FrameView.trackWidth.Position();
    state_.Work.Frames.OutputHeight = 8 * controls_.FrameView.trackHeight.Position();
    controls_.FrameView.ShownFrame = 0;
    // Switched off on purpose, so that a test which later finds the button enabled knows that the
    // point edit did it and not the opening.
    controls_.Main.btnProcess.SetEnabled(false);
    // With a size of 30, a click away from the borders gives a box reaching 15 pixels to each side
    // of the pointer. The expected boxes in the tests rest on this.
    editor_.udAPSize2Change(30);
  }

  // The coordinates are output pixels already, so no zoom is applied on this path; the conversion
  // from display pixels has its own test below.
  TPointEditEffect Click(int32_t x, int32_t y, TPointerButton button = TPointerButton::Left, TPointerKeys keys = {}) {
    return editor_.FrameImageMouseDown(TOutputPoint{x, y}, button, keys);
  }

  TTempDir folder_;
  TProcessingState state_;
  TControls controls_;
  bool runActive_ = false;
  // The lambda reads runActive_ at the moment the editor asks, so a test can start or end a run by
  // setting the flag. The editor is declared last because members are built in declaration order
  // and destroyed in reverse: the state and controls handed to it exist before it and outlive it.
  TPointEditor editor_{state_, controls_, [this] { return runActive_; }};
};

// The zoom is given in tenths, so 20 means twice the size and 200 display pixels become 200 * 10 /
// 20 = 100 output pixels. The row with 15 tenths tells rounding from cutting off: 151 * 10 / 15 is
// 100.67 and has to give 101, not 100.
TEST(PointCoordinates, DisplayPixelsAreDividedByTheZoomToTheNearest) {
  const struct {
    int32_t tenths, x, y;
    TOutputPoint output;
  } cases[] = {
      {20, 200, 100, {100, 50}},
      {5, 50, 25, {100, 50}},
      {10, 37, 0, {37, 0}},
      {15, 151, 10, {101, 7}},  // 100.67 and 6.67
  };
  for (const auto& c : cases) {
    const TOutputPoint at = ToOutputWindow(c.x, c.y, TZoom{c.tenths});
    EXPECT_EQ(at.X, c.output.X) << c.tenths << " " << c.x;
    EXPECT_EQ(at.Y, c.output.Y) << c.tenths << " " << c.y;
  }
}

TEST_F(PointEditingTest, LeftClickAddsAHandPlacedPointOfTheShownSizeAndEnablesStacking) {
  const TPointEditEffect effect = Click(100, 50);
  const TAPList& list = state_.Work.Points;
  ASSERT_EQ(list.APCount, 1);
  // The box is centred on the click: 100 - 15 = 85 to 100 + 15 = 115 across, and 50 - 15 = 35 to
  // 50 + 15 = 65 down.
  EXPECT_TRUE(SameBoxes(Boxes(list), {TRect{85, 35, 115, 65}}));
  EXPECT_TRUE(list.UserPlacedAPs);
  EXPECT_FALSE(list.APs[1].Pinned);
  EXPECT_TRUE(effect.RefreshOverlays);
  EXPECT_TRUE(effect.FocusSize);
  EXPECT_EQ(controls_.Main.StatusBar.Panel(1), "Done! Click for new reference");
  EXPECT_EQ(controls_.FrameView.lblNumAPs.Caption(), "  1 APs");
  EXPECT_TRUE(controls_.Main.btnProcess.Enabled());
}

// The number of enabled frames decides about the stacking button and not about the point: the
// click still adds its point, while the button stays as SetUp left it.
TEST_F(PointEditingTest, StackingStaysDisabledWithTwoEnabledFrames) {
  state_.Work.Frames.EnabledFrameCount = 2;
  Click(100, 50);
  EXPECT_EQ(state_.Work.Points.APCount, 1);
  EXPECT_FALSE(controls_.Main.btnProcess.Enabled());
}

// Each row departs in one condition from the plain click in planet mode that does add a point, so
// a failing row names the check that let the click through.
TEST_F(PointEditingTest, ClicksAreIgnoredWhereNoPointMayBeAdded) {
  const struct {
    const char* why;
    bool runActive, shown, surface, stabilised, manualDraw;
    TPointerKeys keys;
  } cases[] = {
      {"a run is active", true, true, false, false, false, {}},
      {"no recording shown", false, false, false, false, false, {}},
      {"surface mode before stabilisation", false, true, true, false, false, {}},
      {"Shift in planet mode drags the crop", false, true, false, false, false, {.Shift = true}},
      {"Ctrl sets the anchor", false, true, false, false, false, {.Ctrl = true}},
      {"Alt picks rotation points", false, true, false, false, false, {.Alt = true}},
      {"Manual Draw draws rectangles", false, true, false, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The loop writes the run flag, shown frame, mode, stabilisation and Manual Draw anew for each
    // row, so nothing carries over from the row before. A shown frame of -1 stands for no picture
    // in the view.
    runActive_ = c.runActive;
    controls_.FrameView.ShownFrame = c.shown ? 0 : -1;
    state_.Options.PlanetMode = !c.surface;
    state_.Options.SurfaceMode = c.surface;
    state_.Status.SurfaceStabilised = c.stabilised;
    editor_.checkCustomSizeClick(c.manualDraw);
    Click(100, 50, TPointerButton::Left, c.keys);
    EXPECT_EQ(state_.Work.Points.APCount, 0);
    EXPECT_FALSE(controls_.Main.btnProcess.Enabled());
  }
}

// The stable size equals the output size at first, so the whole window is usable. A box centred on
// (5, 5) would start at -10; it is shifted and not cut, which keeps its 30 pixels. Pinned it may
// touch the border at 0, unpinned it starts at 16 and ends at 46.
TEST_F(PointEditingTest, ShiftClickInSurfaceModeAfterStabilisationAddsAPinnedPointThatIsNeverCulled) {
  state_.Options.PlanetMode = false;
  state_.Options.SurfaceMode = true;
  state_.Status.SurfaceStabilised = true;
  state_.Work.StableWidth = 160;
  state_.Work.StableHeight = 120;
  Click(5, 5, TPointerButton::Left, {.Shift = true});
  Click(5, 5);  // unpinned: kept 16 pixels off the border
  TAPList& list = state_.Work.Points;
  ASSERT_EQ(list.APCount, 2);
  EXPECT_TRUE(list.APs[1].Pinned);
  EXPECT_FALSE(list.APs[2].Pinned);
  EXPECT_TRUE(SameBoxes(Boxes(list), {TRect{0, 0, 30, 30}, TRect{16, 16, 46, 46}}));
  // With less of the frames shared, the usable area starts at x = 26: an unpinned point there goes
  // at once, the pinned ones stay through every culling.
  state_.Work.StableWidth = 100;
  // The count stays at 2 because the new point does not survive its own click. The older unpinned
  // point is still there at this stage; the explicit culling below removes it and leaves the
  // pinned box alone.
  Click(5, 60);
  EXPECT_EQ(list.APCount, 2);
  CullAlignmentPoints(list, PointContextOf(state_), false);
  EXPECT_TRUE(SameBoxes(Boxes(list), {TRect{0, 0, 30, 30}}));
}

// A deletion fills the freed slot with the last point instead of moving the others up, so slot
// numbers are not stable across deletions. That is why c comes before b in the list after the
// first right click.
TEST_F(PointEditingTest, RightClickDeletesTheNearestPointTheFirstOfATie) {
  Click(40, 40);
  Click(80, 40);
  Click(60, 80);
  const TRect a{25, 25, 55, 55}, b{65, 25, 95, 55}, c{45, 65, 75, 95};
  ASSERT_TRUE(SameBoxes(Boxes(state_.Work.Points), {a, b, c}));
  // (60, 40) lies 20 from a and from b: the first slot goes, the last point takes its place.
  EXPECT_TRUE(Click(60, 40, TPointerButton::Right).RefreshOverlays);
  EXPECT_TRUE(SameBoxes(Boxes(state_.Work.Points), {c, b}));
  EXPECT_EQ(controls_.FrameView.lblNumAPs.Caption(), "  2 APs");
  EXPECT_TRUE(controls_.Main.btnProcess.Enabled());
  // The list now holds c with centre (60, 80) and b with centre (80, 40). This click is about 3
  // pixels from b and removes it, so the next one can find just c, however far away in this small
  // window.
  Click(78, 42, TPointerButton::Right);
  Click(0, 119, TPointerButton::Right);  // clamped into the usable area first; still the nearest
  EXPECT_EQ(state_.Work.Points.APCount, 0);
  // Deleting the last point also clears the mark for hand-placed points, so an empty list does not
  // go on counting as the user's own choice.
  EXPECT_FALSE(state_.Work.Points.UserPlacedAPs);
  EXPECT_FALSE(controls_.Main.btnProcess.Enabled());
  EXPECT_EQ(controls_.FrameView.lblNumAPs.Caption(), "  0 APs");
}

TEST_F(PointEditingTest, RightClickReachesNoFartherThan300Pixels) {
  // The demo's 160 × 120 window has a diagonal of 200 pixels, so the limit of 300 could not be
  // reached in it. The larger output size makes room for clicks on both sides of the limit.
  state_.Work.Frames.OutputWidth = 800;
  state_.Work.Frames.OutputHeight = 600;
  Click(100, 100);
  ASSERT_EQ(state_.Work.Points.APCount, 1);
  EXPECT_FALSE(Click(400, 100, TPointerButton::Right).RefreshOverlays);  // 300 away
  EXPECT_FALSE(Click(400, 300, TPointerButton::Right).RefreshOverlays);
  EXPECT_EQ(state_.Work.Points.APCount, 1);
  // At 299 pixels the point is within reach, while exactly 300 above was not: the limit itself is
  // excluded.
  Click(399, 100, TPointerButton::Right);
  EXPECT_EQ(state_.Work.Points.APCount, 0);
}

TEST_F(PointEditingTest, ClearRemovesEveryPointAndReappliesManualDraw) {
  Click(40, 40);
  Click(80, 40);
  // Ticking Manual Draw hides the size group, and the next line shows it again by force. The group
  // can then be hidden at the end only if clearing applies the ticked state once more.
  editor_.checkCustomSizeClick(true);
  controls_.FrameView.groupMAPsize.SetVisible(true);  // as a window might have left it
  EXPECT_TRUE(editor_.btnResetAPClick().RefreshOverlays);
  EXPECT_EQ(state_.Work.Points.APCount, 0);
  EXPECT_FALSE(state_.Work.Points.UserPlacedAPs);
  EXPECT_FALSE(controls_.Main.btnProcess.Enabled());
  EXPECT_EQ(controls_.FrameView.lblNumAPs.Caption(), "  0 APs");
  EXPECT_FALSE(controls_.FrameView.groupMAPsize.Visible());
}

// The switch is tried in both directions, because unticking has to bring back both the first help
// text and the size group.
TEST_F(PointEditingTest, ManualDrawSwitchesTheHelpTextAndHidesTheSizes) {
  TFrameViewControls& view = controls_.FrameView;
  EXPECT_EQ(view.lblAPhelp.Caption(), "Click in image\r\nto add an\r\nalignment point");
  editor_.checkCustomSizeClick(true);
  EXPECT_EQ(view.lblAPhelp.Caption(), "Draw in image\r\nto add single\r\nalignment point");
  EXPECT_FALSE(view.groupMAPsize.Visible());
  editor_.checkCustomSizeClick(false);
  EXPECT_EQ(view.lblAPhelp.Caption(), "Click in image\r\nto add an\r\nalignment point");
  EXPECT_TRUE(view.groupMAPsize.Visible());
}

// The yellow warning needs three things together: surface mode, hand-placed points and more than
// one recording in the queue. Taking away one of them gives silver, and the hint stays empty in
// planet mode or with a single recording.
TEST_F(PointEditingTest, CountLabelWarnsWhenABatchWouldKeepHandPlacedSurfacePoints) {
  const struct {
    bool surface, userPlaced;
    int32_t queued;
    TRgb colour;
    const char* hint;
  } cases[] = {
      {false, true, 2, kSilver, ""},
      {true, true, 2, kYellow, "APs will NOT be reset during batch processing, Clear all APs first"},
      {true, false, 2, kSilver, "APs will be reset during batch processing"},
      {true, true, 1, kSilver, ""},
      {true, false, 1, kSilver, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.surface) + " " + std::to_string(c.userPlaced) + " " + std::to_string(c.queued));
    // The recordings are opened again only when the queue length changes, and before the mode and
    // points are set, so that the opening cannot overwrite the values under test.
    if (state_.Recording.GetRecordingCount() != c.queued)
      Open(c.queued == 1 ? std::vector<std::string>{"rec.ser"} : std::vector<std::string>{"a.ser", "b.ser"});
    ASSERT_EQ(state_.Recording.GetRecordingCount(), c.queued);
    state_.Options.SurfaceMode = c.surface;
    state_.Options.PlanetMode = !c.surface;
    // The count is set directly without filling the slots, which is enough here because the label
    // is checked for the number and not for boxes.
    state_.Work.Points.APCount = 3;
    state_.Work.Points.UserPlacedAPs = c.userPlaced;
    UpdateAPCountLabel(state_, controls_.FrameView);
    const TControl& label = controls_.FrameView.lblNumAPs;
    EXPECT_EQ(label.Caption(), "  3 APs");
    EXPECT_EQ(label.Colour(), std::optional<TRgb>(c.colour));
    EXPECT_EQ(label.Hint(), c.hint);
  }
}

TEST_F(PointEditingTest, SizeButtonsAndSpinEditsShowTheirValueAndStoreTheSettings) {
  TFrameViewControls& view = controls_.FrameView;
  // A size equal to a preset ticks that preset's button, and other sizes such as 65 tick the
  // custom one. The 500 is limited to 400, and the limited value is what the label and the stored
  // setting must show too.
  const struct {
    int32_t size, shown;
    TControl* ticked;
  } sizes[] = {{50, 50, &view.rad50}, {65, 65, &view.radCustom}, {200, 200, &view.rad200}, {500, 400, &view.radCustom},
               {25, 25, &view.rad25}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.size);
    editor_.udAPSize2Change(s.size);
    EXPECT_EQ(view.udAPSize2.Position(), s.shown);
    EXPECT_EQ(view.lblSQRef.Caption(), std::to_string(s.shown));
    EXPECT_EQ(state_.Settings.Settings.MAP_AP_size, s.shown);
    // The loop goes through the five buttons so that a button left ticked from the previous size
    // is noticed, not just a wrong new one.
    for (TControl* radio : {&view.rad25, &view.rad50, &view.rad100, &view.rad200, &view.radCustom})
      EXPECT_EQ(radio->Checked(), radio == s.ticked) << radio->Name();
  }
  // A click adds a point of the size shown.
  editor_.udAPSize2Change(40);
  Click(80, 60);
  // Size 40 reaches 20 pixels to each side of (80, 60), giving 60 to 100 across and 40 to 80 down.
  EXPECT_TRUE(SameBoxes(Boxes(state_.Work.Points), {TRect{60, 40, 100, 80}}));

  editor_.udRefMinBright2Change(45);
  EXPECT_EQ(view.lblRefMinBright.Caption(), "45");
  editor_.checkReplaceClick(false);
  editor_.checkSaturnClick(true);
  EXPECT_TRUE(state_.Options.CloseToEdge);
  const std::string ini = folder_.File("Corvane.ini");
  ASSERT_EQ(SaveProgramSettings(ini, state_.Settings), "");
  // The saved file is read back as plain bytes, so the test holds the key names and the form of
  // the values, with 0 for a switch that is off. A renamed key would fail here.
  const std::string saved = ReadBytes(ini);
  for (const char* line : {"MAP_AP_size=40", "MAP_Background_threshold=45", "ReplaceAPGrid=0"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

// This is the opposite direction to the test above: values go from the settings into the controls.
// The size of 100 differs from the 30 that SetUp applied, so a panel that kept its old state would
// fail.
TEST_F(PointEditingTest, StartTakesThePanelsSettings) {
  state_.Settings.Settings.MAP_AP_size = 100;
  state_.Settings.Settings.MAP_Background_threshold = 55;
  state_.Settings.Settings.ReplaceAPGrid = false;
  state_.Options.CloseToEdge = true;
  TakeSettingsIntoControls(state_, controls_);
  const TFrameViewControls& view = controls_.FrameView;
  EXPECT_EQ(view.udAPSize2.Position(), 100);
  EXPECT_EQ(view.lblSQRef.Caption(), "100");
  EXPECT_TRUE(view.rad100.Checked());
  EXPECT_FALSE(view.radCustom.Checked());
  EXPECT_EQ(view.udRefMinBright2.Position(), 55);
  EXPECT_EQ(view.lblRefMinBright.Caption(), "55");
  EXPECT_FALSE(view.checkReplace.Checked());
  EXPECT_TRUE(view.checkSaturn.Checked());
}

TEST_F(PointEditingTest, SetAPControlsEnabledSwitchesTheWholePanel) {
  TFrameViewControls& view = controls_.FrameView;
  // Disabling comes first so that the enabled state checked afterwards is the work of the second
  // call and not what the controls began with.
  SetAPControlsEnabled(view, false);
  EXPECT_FALSE(view.PanelAP.Enabled());
  for (const TControl* control : view.APPanelControls()) EXPECT_FALSE(control->Enabled()) << control->Name();
  SetAPControlsEnabled(view, true);
  for (const TControl* control : view.APPanelControls()) EXPECT_TRUE(control->Enabled()) << control->Name();
}

// After "2) Analyse" the view shows the best frame: the button's grid is the one a stacking run
// without points places for the same recording and settings.
TEST_F(PointEditingTest, PlaceAPGridPlacesTheBatchsGridAndEnablesStacking) {
  // Both sides go through this same preparation, with the size set before opening, so that the
  // grids can differ only by the way they are placed.
  const auto analysed = [&](TProcessingState& state, TControls& controls) {
    state.Settings.Settings.MAP_AP_size = 30;
    state.Options.OutputFolder = folder_.Path();
    OpenRecordings({folder_.File("rec.ser")}, state, controls, OpenOptionsFor(state, TBatchOptions{}, nullptr, nullptr));
    PrepareOpenedRecordingView(state, controls);
  };
  TProcessingDriver driver(state_, controls_);
  analysed(state_, controls_);
  driver.TakeOutputSize();
  driver.btnAnalyzeClick();
  ASSERT_TRUE(state_.Status.AnalysisDone);
  // The analysis must leave the list empty; otherwise the boxes read below would not be the grid's
  // alone.
  ASSERT_EQ(state_.Work.Points.APCount, 0);
  controls_.Main.btnProcess.SetEnabled(false);
  // This editor asks the driver whether a run is active, in place of the fixture's flag, so the
  // two are tied together as they work on the same state.
  TPointEditor editor(state_, controls_, [&driver] { return driver.Active(); });
  EXPECT_TRUE(editor.btnPlaceAPsClick(state_.Work.Frames.SortedFrames[0], 8).RefreshOverlays);
  const std::vector<TRect> placed = Boxes(state_.Work.Points);
  // Without a lower bound, two empty lists would compare as equal further down and the test would
  // prove nothing.
  ASSERT_GT(placed.size(), 2u);
  // Points from the grid do not count as hand-placed, unlike those from a click.
  EXPECT_FALSE(state_.Work.Points.UserPlacedAPs);
  EXPECT_TRUE(controls_.Main.btnProcess.Enabled());
  EXPECT_EQ(controls_.FrameView.lblNumAPs.Caption(), "  " + std::to_string(placed.size()) + " APs");

  TProcessingState batch;
  TControls batchControls;
  // The second state has no points of its own, and this option lets the stacking run place a grid
  // in that case. It runs straight from the process button, without a separate click on analyse.
  batch.Options.AutoGridWhenEmpty = true;
  TProcessingDriver batchDriver(batch, batchControls);
  analysed(batch, batchControls);
  batchDriver.TakeOutputSize();
  batchDriver.btnProcessClick();
  ASSERT_FALSE(batchDriver.LastRun().Halted);
  EXPECT_TRUE(SameBoxes(Boxes(batch.Work.Points), placed));

  // "Replace" off adds the grid to the points there; on, the grid replaces them.
  editor.checkReplaceClick(false);
  editor.btnPlaceAPsClick(state_.Work.Frames.SortedFrames[0], 8);
  // The same grid placed again doubles the count: boxes that coincide with existing ones are added
  // and not merged.
  EXPECT_EQ(state_.Work.Points.APCount, static_cast<int32_t>(2 * placed.size()));
  editor.checkReplaceClick(true);
  editor.btnPlaceAPsClick(state_.Work.Frames.SortedFrames[0], 8);
  EXPECT_TRUE(SameBoxes(Boxes(state_.Work.Points), placed));
}

TEST_F(PointEditingTest, TheViewDrawsThePointsWhileDrawAPsIsTicked) {
  Click(80, 60);
  // The box is 65 to 95 by 45 to 75, so the pixel tested below is (65, 55) on its left edge. At a
  // zoom of 10 tenths display and output pixels coincide, and the box can be used without
  // conversion.
  const TRect box = state_.Work.Points.APs[1].Box;
  // The unticked pass shows that the cyan comes from the overlay and is not part of the recorded
  // picture.
  for (const bool ticked : {true, false}) {
    SCOPED_TRACE(ticked);
    controls_.FrameView.checkDrawRef.SetChecked(ticked);
    const TFrameViewPicture picture = RenderFrameViewPicture(state_, controls_.FrameView, {0, TZoom{10}, 0, false});
    ASSERT_TRUE(picture.Shown);
    // The only point is the last added: its outline is the brightest cyan.
    const bool outlined = PixelAt(picture.Display, box.Left, (box.Top + box.Bottom) / 2 - 5) == TRgb{0, 255, 255};
    EXPECT_EQ(outlined, ticked);
  }
}

}  // namespace
