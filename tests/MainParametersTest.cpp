// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's parameter groups: stack points, mode and colour rules, the quality graph's
// clicks, and the settings the handlers leave for the run and the settings file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MainParameters.h"
#include "app/ProcessingDriver.h"
#include "app/ProgramStart.h"
#include "app/SettingsFile.h"
#include "SmallDemo.h"
#include "TestFiles.h"

namespace {

// Fixture for the parameter groups of the main window. A test calls a handler of params_ as the
// window would, then reads the outcome from controls_ (captions, colours, enabled flags) and from
// state_ (settings, options, status). GoogleTest builds a new fixture object for each test, so
// nothing set in one test reaches the next.
class MainParameters : public ::testing::Test {
 protected:
  TProcessingState state_;
  TControls controls_;
  // Must stay below state_ and controls_: members are constructed in declaration order, and this
  // one is handed both of them.
  TMainParameters params_{state_, controls_};

  TParameterControls& P() { return controls_.Parameters(); }
  // Types the eight stack edits (F1 … F4, P1 … P4) and leaves each, in order.
  void TypeStackEdits(const std::vector<std::string>& texts) {
    // All eight texts go in before the first validation, so that the repeat check compares the new
    // set with itself and not with a mix of new and previous texts.
    for (int i = 0; i < 8; ++i) P().StackEdits()[static_cast<std::size_t>(i)]->SetCaption(texts[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 8; ++i) params_.ValidateStackEdit(i);
  }
  std::vector<std::string> StackEditTexts() {
    std::vector<std::string> texts;
    for (TControl* edit : P().StackEdits()) texts.push_back(edit->Caption());
    return texts;
  }
};

TEST_F(MainParameters, StackPointsFollowTheEditsAndTheFrameCount) {
  struct TCase {
    int32_t Frames;
    std::vector<std::string> Edits;
    // Zero-based index of the last frame of each stack, -1 where the edit asks for none. With 400
    // frames, "100" gives 99, and 50 % is 200 frames, so 199.
    std::array<int32_t, 4> F, P;
    // The largest index of F and P, limited to FrameCount - 1. In the third case 899 becomes 4.
    int32_t Max;
    std::vector<std::string> Shown;  // the edits afterwards
  };
  const TCase cases[] = {
      // The second 100 repeats the first: it shows "0", its value follows at the next computation.
      {400, {"100", "100", "0", "0", "50", "0", "0", "0"}, {99, 99, -1, -1}, {199, -1, -1, -1}, 199,
       {"100", "0", "0", "0", "50", "0", "0", "0"}},
      // 1.5 frames round to 2 (halves to even): the last frame of the stack is frame 1.
      {3, {"0", "0", "0", "0", "50", "0", "0", "0"}, {-1, -1, -1, -1}, {1, -1, -1, -1}, 1,
       {"0", "0", "0", "0", "50", "0", "0", "0"}},
      // 2.5 frames round to 2 as well; a stack beyond the recording is cut to its last frame in Max.
      {5, {"900", "0", "0", "0", "50", "50", "0", "0"}, {899, -1, -1, -1}, {1, 1, -1, -1}, 4,
       {"900", "0", "0", "0", "50", "0", "0", "0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Frames);
    // Has to be set before the computation, because the percentages are shares of this count and
    // Max is limited by it.
    state_.Work.Frames.FrameCount = c.Frames;
    for (int i = 0; i < 8; ++i) P().StackEdits()[static_cast<std::size_t>(i)]->SetCaption(c.Edits[static_cast<std::size_t>(i)]);
    // Returns the points and also rewrites the edits. The points still hold the values read before
    // a repeat was emptied, so F[1] is 99 while its edit already shows "0".
    const TStackPoints points = params_.ComputeStackPoints();
    EXPECT_EQ(points.F, c.F);
    EXPECT_EQ(points.P, c.P);
    EXPECT_EQ(points.Max, c.Max);
    EXPECT_EQ(StackEditTexts(), c.Shown);
    // The emptied repeat counts no more at the next computation.
    const TStackPoints again = params_.ComputeStackPoints();
    // Second pass over the rewritten edits: where "0" is shown the index is now -1, otherwise the
    // first result must come back unchanged.
    EXPECT_EQ(again.F[1], c.Shown[1] == "0" ? -1 : c.F[1]);
    EXPECT_EQ(again.P[1], c.Shown[5] == "0" ? -1 : c.P[1]);
  }
}

TEST_F(MainParameters, LeavingAStackEditClampsItsNumber) {
  state_.Work.Frames.FrameCount = 1000;
  struct TCase {
    int Edit;
    std::string Typed, Shown;
  };
  // The cases run in order on the same edits, and the last one depends on it: edit 7 is a repeat
  // only because edit 4 was clamped from 250 to 100 before. Numbers are limited to 99999 for
  // frames and 100 for percentages; empty, negative and non-numeric texts become 0, and leading
  // zeros are dropped.
  const TCase cases[] = {{0, "123456", "99999"}, {1, "7", "7"},     {2, "", "0"},      {3, "x1", "0"},
                         {4, "250", "100"},      {5, "0010", "10"}, {6, "-5", "0"},    {7, "100", "0"}};  // 100 % twice: the later one is emptied
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    // This form receives the typed text directly, so the caption checked below is written by the
    // handler and not by the test.
    params_.ValidateStackEdit(c.Edit, c.Typed);
    EXPECT_EQ(P().StackEdits()[static_cast<std::size_t>(c.Edit)]->Caption(), c.Shown);
  }
  // 99999 frames stay 99998 here although the recording has 1000; only Max is cut, to 999.
  EXPECT_EQ(params_.StackPoints().F, (std::array{99998, 6, -1, -1}));
  EXPECT_EQ(params_.StackPoints().P, (std::array{999, 99, -1, 999}));  // follows at the next computation
  EXPECT_EQ(params_.StackPoints().Max, 999);
}

TEST_F(MainParameters, StackEditsArePaintedGreenForAStackAndPinkForNone) {
  state_.Work.Frames.FrameCount = 400;
  // The second 100 is emptied by the validation, so its edit counts as "no stack" and gets the
  // same colour as the one left at 0.
  TypeStackEdits({"100", "100", "0", "25", "50", "0", "0", "0"});
  EXPECT_EQ(P().tSaveF1.Colour(), kEditGreen);
  EXPECT_EQ(P().tSaveF2.Colour(), kEditPink);  // the repeat
  EXPECT_EQ(P().tSaveF3.Colour(), kEditPink);
  EXPECT_EQ(P().tSaveF4.Colour(), kEditGreen);
  EXPECT_EQ(P().tSaveP1.Colour(), kEditGreen);
  EXPECT_EQ(P().tSaveF1.Hint(), "A stack will be produced when this amount of frames were processed");
  EXPECT_EQ(P().tSaveP3.Hint(), "A stack will be produced when this % of frames has been processed");
}

TEST_F(MainParameters, TheEditsFeedTheSameStackPlanAsTheBatch) {
  state_.Work.Frames.FrameCount = 400;
  TypeStackEdits({"100", "100", "0", "300", "50", "10", "0", "0"});
  const auto& out = state_.Settings.Output;
  // The settings keep the counts as typed, not the zero-based indexes of the stack points, and the
  // emptied repeat is stored as 0.
  EXPECT_EQ((std::array{out.atFrame1, out.atFrame2, out.atFrame3, out.atFrame4}), (std::array{100, 0, 0, 300}));
  EXPECT_EQ((std::array{out.atPercentage1, out.atPercentage2, out.atPercentage3, out.atPercentage4}),
            (std::array{50, 10, 0, 0}));
  // The plan is computed from the settings alone, without the controls. It can match the window
  // only if the validation stored what the edits show.
  const TStackPlan plan = ComputeStackPlan(state_.Settings, 400);
  std::vector<std::string> labels;
  for (const TStackSize& size : plan.Sizes) labels.push_back(size.Label);
  // Frame stacks come first, then percentages, each in the order of the edits. The two zero
  // percentages and the emptied repeat yield no entry.
  EXPECT_EQ(labels, (std::vector<std::string>{"CV_f100", "CV_f300", "CV_p50", "CV_p10"}));
  // Two separate computations must agree on where the run may stop: the largest stack has 300
  // frames, so both give 299.
  EXPECT_EQ(plan.LastPosition, params_.StackPoints().Max);
}

TEST_F(MainParameters, QualityGraphReleaseMovesTheFrameAndCtrlMakesOnePercentageStack) {
  state_.Work.Frames.FrameCount = 400;
  // The release sets a position on this track bar, so its range has to cover the recording first.
  controls_.FrameView.trackFrame.SetRange(0, 399);
  TypeStackEdits({"100", "200", "0", "0", "50", "25", "0", "0"});
  // Arguments are the click's x and the graph's width: 100 of 200 is half of the range 0 to 399.
  params_.OnQualityGraphRelease(100, 200, {});
  EXPECT_EQ(controls_.FrameView.trackFrame.Position(), 200);  // 199.5 rounds up
  EXPECT_EQ(StackEditTexts()[0], "100");                      // a plain release keeps the edits

  params_.OnQualityGraphRelease(100, 200, {.Ctrl = true});
  // Ctrl turns the clicked share into the first percentage, 100 / 200 = 50 %, and empties the
  // other seven edits, the 25 % included.
  EXPECT_EQ(StackEditTexts(), (std::vector<std::string>{"0", "0", "0", "0", "50", "0", "0", "0"}));
  // 50 % of 400 frames is 200, so the last index is 199. The points and the settings below follow
  // at once, without leaving an edit.
  EXPECT_EQ(params_.StackPoints().P[0], 199);
  EXPECT_EQ(state_.Settings.Output.atFrame1, 0);
  EXPECT_EQ(state_.Settings.Output.atPercentage2, 0);

  params_.OnQualityGraphRelease(20, 200, {.Ctrl = true});
  EXPECT_EQ(StackEditTexts()[4], "10");
}

TEST_F(MainParameters, AltReleaseSetsTheShareOfFramesKept) {
  state_.Settings.Settings.DiscardWorstGlobalQuality = true;
  // 150 of 200 keeps 0.75 of the frames; the status bar names the remainder, 25 %.
  params_.OnQualityGraphRelease(150, 200, {.Alt = true});
  EXPECT_DOUBLE_EQ(state_.Work.Frames.KeepFraction, 0.75);
  EXPECT_EQ(controls_.Main.StatusBar.Panel(1), "Discarding worst 25% of frames");

  state_.Settings.Settings.DiscardWorstGlobalQuality = false;
  // Removes the message of the first release, so that the empty panel below proves that the second
  // one wrote nothing.
  controls_.Main.StatusBar.SetPanel(1, "");
  params_.OnQualityGraphRelease(100, 200, {.Alt = true});
  // The share is stored even with discarding switched off; only the message depends on that
  // option.
  EXPECT_DOUBLE_EQ(state_.Work.Frames.KeepFraction, 0.5);
  EXPECT_EQ(controls_.Main.StatusBar.Panel(1), "");
}

TEST_F(MainParameters, QualityGraphIgnoresReleasesDuringARun) {
  controls_.FrameView.trackFrame.SetRange(0, 99);
  state_.Status.ProcessingRunning = true;
  // Outside a run this click would move the track bar to about the middle of 0 to 99. A position
  // still at 0 shows that the handler left early.
  params_.OnQualityGraphRelease(100, 200, {.Ctrl = true});
  EXPECT_EQ(controls_.FrameView.trackFrame.Position(), 0);
  EXPECT_EQ(P().tSaveP1.Caption(), "50");
  state_.Status.ProcessingRunning = false;
}

TEST_F(MainParameters, ColourModeSwitchesResamplingRefineAndRgbAlign) {
  struct TCase {
    int32_t Mode;
    bool Resample, HQRefine, RGBAlign;
    std::string GradientNote;
  };
  // Mono allows resampling and HQ refine but has no channels to align. RGB loses resampling and
  // gains RGB align. The Bayer modes leave only RGB align and add the override line to the
  // gradient note.
  const TCase cases[] = {
      {kColorMono, true, true, false, "Normal range"},
      {kColorRGB, false, true, true, "Normal range"},
      {kColorRGGB, false, false, true, "Normal range\r\n(bayer override -> 4)"},
      {kColorBGGR, false, false, true, "Normal range\r\n(bayer override -> 4)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    // Back to mono in each round, since 2.0 X can be chosen only there; the mode under test then
    // meets a selected resampling.
    params_.ApplyColourMode(kColorMono);
    params_.OnDrizzleClick(kResample20);
    params_.ApplyColourMode(c.Mode);
    EXPECT_EQ(P().checkResample20.Enabled(), c.Resample);
    EXPECT_EQ(P().lblResample.Enabled(), c.Resample);
    EXPECT_EQ(P().checkHQRefine.Enabled(), c.HQRefine);
    EXPECT_EQ(P().checkRGBalign.Enabled(), c.RGBAlign);
    EXPECT_EQ(P().Label23.Caption(), c.GradientNote);
    // A selected 2.0 X that can no longer be chosen falls back to "Off".
    EXPECT_EQ(P().checkResample20.Checked(), c.Resample);
    EXPECT_EQ(P().checkDrizzleNone.Checked(), !c.Resample);
    // The option has to fall back together with the radio button, or the run would use a
    // resampling that the window no longer shows.
    EXPECT_EQ(state_.Options.Drizzle, c.Resample ? kResample20 : kDrizzleOff);
  }
  // A drizzle choice is kept by a Bayer mode.
  params_.OnDrizzleClick(kDrizzle15);
  params_.ApplyColourMode(kColorRGGB);
  EXPECT_TRUE(P().checkDrizzle15.Checked());
  // Yellow marks the group's label and the chosen factor; a factor that isn't chosen has no colour
  // of its own.
  EXPECT_EQ(P().lblDrizzle.Colour(), kYellow);
  EXPECT_EQ(P().checkDrizzle15.Colour(), kYellow);
  EXPECT_EQ(P().checkDrizzle30.Colour(), std::nullopt);
}

TEST_F(MainParameters, GradientScaleNamesWhatItFocusesOn) {
  const std::pair<int, std::string> cases[] = {
      {2, "Focus on very small\r\n(high SNR data)!"}, {3, "Normal range"}, {5, "Normal range"},
      {6, "Focus on big features\r\n(oversampled data)"}, {7, "Focus on huge features\r\n(resized data)"},
      {8, "Focus on enormous features\r\n(resized data)"}};
  for (const auto& [scale, note] : cases) {
    // Set again in each round, because the handler must withdraw it: quality values computed with
    // another scale no longer apply.
    state_.Status.AnalysisDone = true;
    params_.OnGradientChange(scale);
    EXPECT_EQ(P().Label23.Caption(), note);
    EXPECT_EQ(P().lblGradientSize.Caption(), std::to_string(scale));
    EXPECT_EQ(state_.Settings.Quality.gradientScale, scale);
    EXPECT_FALSE(state_.Status.AnalysisDone);
  }
  EXPECT_EQ(GradientScaleNote(6, kColorGRBG), "Focus on big features\r\n(oversampled data)");
  // In a Bayer mode scale 8 is reduced to 6, while 6 itself, one line up, gets no override line.
  // The first line of the note still describes the scale that was chosen.
  EXPECT_EQ(GradientScaleNote(8, kColorGRBG), "Focus on enormous features\r\n(resized data)\r\n(bayer override -> 6)");
}

TEST_F(MainParameters, SurfaceModeSwitchesBothWindowsAndClearsTheAnalysis) {
  int cleared = 0;
  params_.Hooks.ClearPoints = [&] { ++cleared; };
  // Edge quality is chosen first, so that the fallback to the gradient in surface mode can be seen
  // below.
  params_.OnEstimatorClick(true);
  state_.Status.AnalysisDone = state_.Status.SurfaceStabilised = true;
  state_.Work.Frames.CropOffsetX = 16;
  params_.OnSurfaceClick();
  TFrameViewControls& view = controls_.FrameView;
  // The elements of a braced list in a range-based for must share one type, hence the casts on the
  // two track bars.
  for (const TControl* control : {static_cast<TControl*>(&view.trackWidth), static_cast<TControl*>(&view.trackHeight),
                                  &view.checkRememberSize, &view.lblOffset, &view.lblW, &view.lblH, &view.Label9,
                                  &view.Label21, &view.Label24}) {
    EXPECT_FALSE(control->Enabled()) << control->Name();
  }
  EXPECT_FALSE(state_.Status.AnalysisDone);
  EXPECT_FALSE(state_.Status.SurfaceStabilised);
  EXPECT_TRUE(state_.Options.SurfaceMode);
  EXPECT_FALSE(state_.Options.PlanetMode);
  EXPECT_TRUE(state_.Settings.Stabilization.Surface);
  EXPECT_EQ(state_.Work.Frames.CropOffsetX, 0);
  // Surface mode offers no edge estimator: the button is disabled, and both the selection and the
  // option move to the gradient.
  EXPECT_TRUE(P().radGrad.Checked());
  EXPECT_FALSE(P().radEdge.Enabled());
  EXPECT_FALSE(state_.Options.EdgeQuality);
  EXPECT_TRUE(P().panelSurfaceSize.Visible());
  EXPECT_FALSE(view.checkSaturn.Visible());
  EXPECT_FALSE(view.checkCompensateSubPixelShift.Checked());
  EXPECT_FALSE(controls_.Main.TrackBar1.Visible());
  EXPECT_FALSE(P().checkNormBrightnessStack.Visible());
  EXPECT_FALSE(view.PanelAP.Enabled());  // until the surface is stabilised
  EXPECT_EQ(cleared, 1);

  params_.OnPlanetClick();
  EXPECT_TRUE(view.trackWidth.Enabled());
  EXPECT_TRUE(view.checkSaturn.Visible());
  EXPECT_TRUE(P().radEdge.Enabled());
  EXPECT_TRUE(view.checkCompensateSubPixelShift.Checked());
  // Planet mode needs no stabilised surface, so the alignment point panel is available again at
  // once.
  EXPECT_TRUE(view.PanelAP.Enabled());
  EXPECT_TRUE(state_.Options.PlanetMode);
  // One call of the hook for each mode change, in both directions.
  EXPECT_EQ(cleared, 2);
}

TEST_F(MainParameters, ModeChangeWithoutAHookEmptiesThePoints) {
  // Without a hook the handler itself must drop the points, which were placed for the previous
  // mode.
  state_.Work.Points.APCount = 5;
  params_.OnSurfaceClick();
  EXPECT_EQ(state_.Work.Points.APCount, 0);
}

TEST_F(MainParameters, SizeButtonsAfterSurfaceStabilisationSpanTheShiftsInEighths) {
  TTempDir dir;
  WriteSmallDemo(dir.File("rec.ser"), 4);  // 160 x 120
  // The sizes below are derived from the recording, so the test can't go on without it; ASSERT
  // ends it here on failure.
  ASSERT_TRUE(state_.Recording.Open(dir.File("rec.ser"), 0, kWholeRecording, true, true, false));
  int cleared = 0;
  params_.Hooks.ClearPoints = [&] { ++cleared; };
  params_.OnSurfaceClick();
  // The track bars count in steps of 8 pixels: 160 / 8 = 20 and 120 / 8 = 15.
  EXPECT_EQ(controls_.FrameView.trackWidth.Position(), 20);
  EXPECT_EQ(controls_.FrameView.trackHeight.Position(), 15);
  // Before the stabilisation there are no shifts: only the choice is taken.
  params_.OnOutputSizeClick(false);
  EXPECT_FALSE(state_.Options.SurfaceExpand);
  EXPECT_EQ(controls_.FrameView.trackWidth.Position(), 20);
  state_.Status.SurfaceStabilised = true;
  // Lowest and highest shift in x, then in y: 6.2 + 3.5 = 9.7 gives 10, and 0 + 9 gives 9.
  state_.Work.ShiftRange = {-3.5, 6.2, -9.0, 0.0};  // spreads of 10 and 9 pixels, rounded up
  cleared = 0;
  params_.OnOutputSizeClick(true);
  // The maximum size adds the spread to the frame, the other one subtracts it. Integer division
  // drops the rest: 170 / 8 = 21 and 129 / 8 = 16, later 150 / 8 = 18 and 111 / 8 = 13.
  EXPECT_EQ(controls_.FrameView.trackWidth.Position(), (160 + 10) / 8);
  EXPECT_EQ(controls_.FrameView.trackHeight.Position(), (120 + 9) / 8);
  EXPECT_EQ(state_.Work.Frames.OutputWidth, 8 * 21);
  EXPECT_TRUE(state_.Settings.Stabilization.MaximumSize);
  params_.OnOutputSizeClick(false);
  EXPECT_EQ(controls_.FrameView.trackWidth.Position(), (160 - 10) / 8);
  EXPECT_EQ(controls_.FrameView.trackHeight.Position(), (120 - 9) / 8);
  EXPECT_TRUE(P().radioOptimalSize.Checked());
  // Counted from the reset above: each of the two size changes discards the points, since they
  // belong to the former output area.
  EXPECT_EQ(cleared, 2);
}

TEST_F(MainParameters, DynamicBackgroundSwitchesTheThresholdRange) {
  params_.OnDynamicThresholdClick(false);
  TRangeControl& track = controls_.Main.TrackBar1;
  EXPECT_EQ((std::array{track.Min(), track.Max(), track.Position()}), (std::array{0, 255, 20}));
  EXPECT_TRUE(track.Visible());
  params_.OnBackgroundChange(42);
  EXPECT_EQ(P().lblCog.Caption(), "42");
  EXPECT_EQ(state_.Options.CogThreshold, 42);
  EXPECT_EQ(state_.Settings.Settings.CogThreshold, 42);
  params_.OnDynamicThresholdClick(true);
  // The two kinds of threshold have different ranges, so the switch sets range and position
  // together; the 42 chosen before would lie outside 2 to 20.
  EXPECT_EQ((std::array{track.Min(), track.Max(), track.Position()}), (std::array{2, 20, 5}));
  EXPECT_EQ(P().lblCog.Caption(), "5");
  // The dynamic threshold still has a value, but its track bar and number are hidden.
  EXPECT_FALSE(track.Visible());
  EXPECT_FALSE(P().lblCog.Visible());
  EXPECT_TRUE(state_.Settings.Settings.CogDynamic);
}

TEST_F(MainParameters, EdgeBoxesSetTheirDirectionAndColour) {
  params_.OnEstimatorClick(true);
  EXPECT_TRUE(P().panelEdge.Visible());
  EXPECT_FALSE(P().panelGradient.Visible());
  for (int i = 0; i < 8; ++i) {
    TControl& box = *P().EdgeBoxes()[static_cast<std::size_t>(i)];
    state_.Status.AnalysisDone = true;
    params_.OnEdgeBoxClick(i, false);
    EXPECT_EQ(box.Colour(), kRed) << box.Name();
    // Box and flag are addressed by the same index, so this fails if the order of EdgeBoxes() and
    // that of EdgeFlagOf differ.
    EXPECT_FALSE(EdgeFlagOf(state_.Settings, i)) << box.Name();
    EXPECT_FALSE(state_.Status.AnalysisDone);
    params_.OnEdgeBoxClick(i, true);
    EXPECT_EQ(box.Colour(), kLime) << box.Name();
  }
  // The loop left all boxes ticked, so exactly this corner must go off while the one below it
  // stays on.
  params_.OnEdgeBoxClick(5, false);  // qLO: left, upper
  EXPECT_FALSE(state_.Settings.Edge.topleft);
  EXPECT_TRUE(state_.Settings.Edge.bottomleft);
}

TEST_F(MainParameters, ReferenceCountEditTakesValidNumbersOnly) {
  params_.OnAutoReferenceSizeClick(true);
  EXPECT_FALSE(controls_.Main.trackRefCount.Visible());
  params_.OnAutoReferenceSizeClick(false);
  EXPECT_TRUE(P().editRefCount.Visible());
  params_.OnRefCountExit("350");
  EXPECT_EQ(controls_.Main.trackRefCount.Position(), 350);
  // An invalid text is replaced by the last accepted number, and the track bar isn't moved.
  params_.OnRefCountExit("3x0");
  EXPECT_EQ(P().editRefCount.Caption(), "350");
  params_.OnRefCountKeyUp("60");  // still being typed
  EXPECT_EQ(controls_.Main.trackRefCount.Position(), 350);
  // On the way to 600 the text passes through "60"; only the finished number moves the track bar
  // and reaches the settings.
  params_.OnRefCountKeyUp("600");
  EXPECT_EQ(controls_.Main.trackRefCount.Position(), 600);
  EXPECT_EQ(state_.Settings.Reference.refCount, 600);
  // No last stack to use: the box unticks itself.
  params_.OnRestackClick(true);
  EXPECT_FALSE(P().checkRestack.Checked());
  EXPECT_FALSE(state_.Options.LastStackIsReference);
}

TEST_F(MainParameters, OptionsOfTheStackGoWhereTheRunReadsThem) {
  // The formats exclude each other: choosing one clears the flag of the one before.
  params_.OnFormatClick(".png");
  EXPECT_FALSE(state_.Settings.Output.tif);
  EXPECT_TRUE(state_.Settings.Output.png);
  params_.OnFormatClick(".fit");
  EXPECT_FALSE(state_.Settings.Output.png);
  params_.OnSharpenedClick(true);
  EXPECT_TRUE(P().udBlend2.Visible());
  // One step of the control is 5 %, so 7 is shown and stored as 35.
  params_.OnBlendChange(7);
  EXPECT_EQ(P().lblBlend.Caption(), "35");
  EXPECT_EQ(state_.Settings.Output.blendRawInConvolved, 35);
  params_.OnNormalizeStackClick(true);
  params_.OnStackBrightnessChange(40);
  EXPECT_EQ(P().lblStackBright.Caption(), "40%");
  EXPECT_EQ(state_.Settings.Settings.normalizeStackBrightness, 40);
  params_.OnSimpleFilenameClick(true);
  EXPECT_EQ(P().checkSimpleFilename.Colour(), kYellow);
  // One special character stands between each pair of letters from a to v, so a character that
  // isn't removed shows up in the result. The space is kept.
  params_.OnPrefixChange("a#b%c&d{e}f\\g<h>i*j?k/l$m!n'o\"p:q@r+s|t=u`v w");
  EXPECT_EQ(state_.Options.OutputPrefix, "abcdefghijklmnopqrstuv w");
  params_.SetAutomaticOutputColour(false);
  EXPECT_FALSE(state_.Settings.Output.automatic_rgb_grayscale);
  EXPECT_EQ(P().lblSO_g.Colour(), kLime);
  EXPECT_EQ(P().lblSO_b.Hint(), "Force RGB output (3 channel. Only for TIF/PNG)");
  params_.SetAutomaticOutputColour(true);
  EXPECT_EQ(P().lblSO_r.Colour(), kMaroon);
}

TEST_F(MainParameters, ARunDisablesTheGroupsAndEnablingKeepsTheColourRules) {
  // Works on the same state and controls as params_, so that each sees what the other has
  // switched.
  TProcessingDriver driver(state_, controls_);
  params_.ApplyColourMode(kColorMono);
  driver.SetControlsEnabled(false, false);
  for (const TControl* control : P().All()) EXPECT_FALSE(control->Enabled()) << control->Name();
  EXPECT_FALSE(controls_.Main.TrackBar1.Enabled());
  // A colour mode chosen meanwhile enables nothing.
  params_.ApplyColourMode(kColorRGB);
  EXPECT_FALSE(P().checkRGBalign.Enabled());
  // Enabling isn't a plain "all on": the rules of the current mode apply. RGB was chosen while the
  // groups were disabled, so RGB align comes on and resampling stays off, though mono had allowed
  // it before.
  driver.SetControlsEnabled(true, true);
  EXPECT_TRUE(P().checkRGBalign.Enabled());
  EXPECT_TRUE(P().checkHQRefine.Enabled());
  EXPECT_FALSE(P().checkResample20.Enabled());
  EXPECT_TRUE(P().tSaveF1.Enabled());
  EXPECT_TRUE(controls_.Main.TrackBar1.Enabled());
}

TEST_F(MainParameters, StartUpShowsTheSettingsAndTheSettingsFileKeepsTheChanges) {
  TTempDir dir;
  const std::string ini = dir.File("settings.ini");
  // A reference, not a copy: the handlers called further down change the same settings that are
  // saved at the end.
  TSettings& s = state_.Settings;
  s.Output.atFrame1 = 300;
  s.Output.atPercentage1 = 0;
  s.Output.atPercentage3 = 20;
  s.Quality.gradientScale = 6;
  s.Edge.top = false;
  s.Settings.CogDynamic = false;
  s.Settings.CogThreshold = 33;
  s.Output.png = true;
  s.Output.tif = false;
  // Settings go to the working state first, then to the controls, which are filled from that
  // state.
  state_.ApplySettings();
  TakeSettingsIntoControls(state_, controls_);
  EXPECT_EQ(StackEditTexts(), (std::vector<std::string>{"300", "0", "0", "0", "0", "0", "20", "0"}));
  EXPECT_EQ(P().tSaveP1.Colour(), kEditPink);
  EXPECT_EQ(P().udGradient2.Position(), 6);
  EXPECT_EQ(P().qO.Colour(), kRed);
  EXPECT_EQ(controls_.Main.TrackBar1.Position(), 33);
  EXPECT_TRUE(P().radioPNG.Checked());

  params_.OnSurfaceClick();
  params_.OnGradientChange(4);
  TypeStackEdits({"0", "0", "0", "0", "70", "0", "0", "0"});
  // An empty string means that the file was written; otherwise the text is shown by the failed
  // assertion.
  ASSERT_EQ(SaveProgramSettings(ini, s), "");
  // Read into a fresh object, so that the values below come from the file and not from the
  // settings in memory.
  TSettings read;
  LoadRunSettings(ini, {}, read);
  EXPECT_TRUE(read.Stabilization.Surface);
  EXPECT_FALSE(read.Stabilization.Planet);
  EXPECT_EQ(read.Quality.gradientScale, 4);
  EXPECT_EQ(read.Output.atFrame1, 0);
  EXPECT_EQ(read.Output.atPercentage1, 70);
  // Started as 20 and was set to 0 in the window: a stack that was removed must be written as 0,
  // or it would return at the next start.
  EXPECT_EQ(read.Output.atPercentage3, 0);
}

}  // namespace
