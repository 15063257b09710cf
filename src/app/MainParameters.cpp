// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's parameter groups: their controls with captions and hints, and their handlers.
#include "app/MainParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "analysis/FrameAnalysis.h"
#include "analysis/QualityEstimation.h"
#include "analysis/SurfaceStabilisation.h"
#include "stacking/ReferenceFrame.h"
#include "stacking/StackFileNames.h"

namespace {

// The constructor gives the frames hint to stack edits 0 to 3 and the percent hint to edits 4 to
// 7.
constexpr const char* kFramesHint = "A stack will be produced when this amount of frames were processed";
constexpr const char* kPercentHint = "A stack will be produced when this % of frames has been processed";
// Hints of the three colour dots: this one goes with their dark shades, the forced one with the
// bright shades; SetAutomaticOutputColour switches both together.
constexpr const char* kAutomaticColourHint = "Automatic RGB/Grayscale output (either 1 or 3 channels)";
constexpr const char* kForcedColourHint = "Force RGB output (3 channel. Only for TIF/PNG)";
// Upper limit of a frame-count edit. ComputeStackPoints applies it before narrowing to int32_t,
// which a 12-digit text would overflow.
constexpr int32_t kLargestFrameEdit = 99999;

// The number a digits-only text stands for; none for an empty text or any other character.
std::optional<int64_t> DigitsValue(const std::string& text) {
  // Twelve digits fit easily in int64_t, so the sum below cannot overflow. A longer text counts as
  // no number at all, not as a very large one, and leading zeros count towards the length.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    // A sign, blank or decimal point rejects the whole text, so a returned value is never
    // negative.
    if (c < '0' || c > '9') return std::nullopt;
    // For "250" the value goes 2, 25, 250.
    value = value * 10 + (c - '0');
  }
  return value;
}

// An open recording decides the count, with a negative count taken as 0; without one the count
// kept in the frame data is used as it stands.
int32_t FrameCountOf(const TProcessingState& state) {
  return state.Recording.IsOpen() ? std::max(0, state.Recording.GetFrameCount()) : state.Work.Frames.FrameCount;
}

// Radio-button behaviour for a group. The match is by address, so selected must be the group's own
// control; one from outside would leave the whole group unticked.
void Select(std::initializer_list<TControl*> group, const TControl& selected) {
  for (TControl* control : group) control->SetChecked(control == &selected);
}

// Pink marks an edit that asks for no stack. The text is compared, not the number, so the caption
// should already be in its normal form: "00" or an empty text would come out green.
void PaintStackEdit(TControl& edit) {
  edit.SetColour(edit.Caption() == "0" ? kEditPink : kEditGreen);
}

void PaintEdgeBox(TControl& box) { box.SetColour(box.Checked() ? kLime : kRed); }

// Sets the background slider for one of two scales: 2 to 20 for the dynamic background, 0 to 255
// for a fixed one. The range goes in before the position so that the position is set under the new
// limits, and the label reads the position back from the slider.
void ShowCogRange(TRangeControl& track, TControl& label, bool dynamic, int position) {
  if (dynamic) {
    track.SetRange(2, 20);
  } else {
    track.SetRange(0, 255);
  }
  track.SetPosition(position);
  label.SetCaption(std::to_string(track.Position()));
}

// The rules of the Color menu and of the hidden "Find Size" box, kept while the groups are enabled.
void ApplyEnablingRules(TParameterControls& p) {
  // The rules depend on p.ColourMode, so it has to be stored before this is called, as
  // ApplyColourMode does.
  const int32_t mode = p.ColourMode;
  p.checkHQRefine.SetEnabled(mode == kColorMono || mode == kColorRGB);
  p.checkResample20.SetEnabled(mode == kColorMono);
  p.lblResample.SetEnabled(mode == kColorMono);
  p.checkRGBalign.SetEnabled(mode != kColorMono);
  // Expand and Cropped can be chosen only while "Find Size" is ticked; the constructor ticks that
  // hidden box, which keeps both available.
  p.radioMaximumSize.SetEnabled(p.checkAutoSize.Checked());
  p.radioOptimalSize.SetEnabled(p.checkAutoSize.Checked());
}

}  // namespace

// Builds the controls on one model and puts them in their starting state;
// TakeSettingsIntoParameters later replaces much of it with the stored settings. The label
// captions are plain text here, so they must agree with the starting positions by hand: "3" for
// udGradient2, "75%" for udStackBrightness2, and "50" for udBlend2, whose position 10 stands for 5
// times as many percent.
TParameterControls::TParameterControls(TControlModel& m)
    : checkPlanet(m, "checkPlanet", "Planet (COG)"),
      checkSurface(m, "checkSurface", "Surface"),
      checkDeepSky(m, "checkDeepSky", "Deep Sky"),
      checkDynamicThreshold(m, "checkDynamicThreshold", "Dynamic Background"),
      lblCog(m, "lblCog", "20"),
      lblCogInfo(m, "lblCogInfo", "Background"),
      radioMaximumSize(m, "radioMaximumSize", "Expand"),
      radioOptimalSize(m, "radioOptimalSize", "Cropped"),
      checkSurfaceAccuracy(m, "checkSurfaceAccuracy", "Improved Tracking"),
      checkAutoSize(m, "checkAutoSize", "Find Size"),
      panelSurfaceSize(m, "panelSurfaceSize"),
      radEdge(m, "radEdge", "Edge"),
      radGrad(m, "radGrad", "Gradient"),
      panelEdge(m, "panelEdge"),
      panelGradient(m, "panelGradient"),
      qLB(m, "qLB"), qB(m, "qB"), qRB(m, "qRB"), qL(m, "qL"), qR(m, "qR"), qLO(m, "qLO"), qO(m, "qO"), qRO(m, "qRO"),
      udGradient2(m, "udGradient2", 2, 8, 3),
      lblGradientSize(m, "lblGradientSize", "3"),
      Label23(m, "Label23", "Normal range"),
      radLocalQuality(m, "radLocalQuality", "Local     ( AP )"),
      radGlobalQuality(m, "radGlobalQuality", "Global    ( Frame )"),
      checkRestack(m, "checkRestack", "Last Stack is Reference"),
      checkAutoReferenceSize(m, "checkAutoReferenceSize", "Auto size (quality based)"),
      editRefCount(m, "editRefCount", "200"),
      Label2(m, "Label2", "Frames"),
      radioTIF(m, "radioTIF", "TIF"),
      radioPNG(m, "radioPNG", "PNG"),
      radioFIT(m, "radioFIT", "FIT"),
      tSaveF1(m, "tSaveF1", "0"), tSaveF2(m, "tSaveF2", "0"), tSaveF3(m, "tSaveF3", "0"), tSaveF4(m, "tSaveF4", "0"),
      tSaveP1(m, "tSaveP1", "50"), tSaveP2(m, "tSaveP2", "0"), tSaveP3(m, "tSaveP3", "0"), tSaveP4(m, "tSaveP4", "0"),
      checkNormBrightnessStack(m, "checkNormBrightnessStack", "Normalize Stack"),
      udStackBrightness2(m, "udStackBrightness2", 5, 100, 75),
      lblStackBright(m, "lblStackBright", "75%"),
      checkOutputConvolved(m, "checkOutputConvolved", "Sharpened"),
      udBlend2(m, "udBlend2", 0, 19, 10),
      lblBlend(m, "lblBlend", "50"),
      Label11(m, "Label11", "% raw"),
      checkRGBalign(m, "checkRGBalign", "RGB Align"),
      checkFolders(m, "checkFolders", "Save in Folders"),
      editOutputPrefix(m, "editOutputPrefix"),
      checkSimpleFilename(m, "checkSimpleFilename", "Simple Filename for RAW"),
      btnMoreFileOptions(m, "btnMoreFileOptions", "More file options"),
      lblSO_r(m, "lblSO_r"), lblSO_g(m, "lblSO_g"), lblSO_b(m, "lblSO_b"),
      checkDrizzleNone(m, "checkDrizzleNone", "Off"),
      checkDrizzle15(m, "checkDrizzle15", "1.5 X"),
      checkDrizzle30(m, "checkDrizzle30", "3.0 X"),
      checkResample20(m, "checkResample20", "2.0 X"),
      lblDrizzle(m, "lblDrizzle", "Drizzle"),
      lblResample(m, "lblResample", "Resample"),
      checkHQRefine(m, "checkHQRefine", "HQ Refine"),
      editSmartStackRect(m, "editSmartStackRect", "12") {
  checkPlanet.SetChecked(true);
  checkDeepSky.SetVisible(false);
  checkAutoSize.SetVisible(false);
  // Ticked although hidden: ApplyEnablingRules disables Expand and Cropped when this box is clear.
  checkAutoSize.SetChecked(true);
  radioMaximumSize.SetChecked(true);
  panelSurfaceSize.SetVisible(false);
  // The gradient estimator is the starting choice, so its panel stays visible and the edge panel
  // is hidden.
  radGrad.SetChecked(true);
  panelEdge.SetVisible(false);
  for (TControl* box : EdgeBoxes()) {
    box->SetChecked(true);
    PaintEdgeBox(*box);
  }
  radLocalQuality.SetChecked(true);
  checkAutoReferenceSize.SetChecked(true);
  radioTIF.SetChecked(true);
  // Painting follows the captions given above: tSaveP1 starts at "50" and turns green, the other
  // seven start at "0" and turn pink.
  for (int i = 0; i < 8; ++i) {
    TControl& edit = *StackEdits()[static_cast<std::size_t>(i)];
    edit.SetHint(i < 4 ? kFramesHint : kPercentHint);
    PaintStackEdit(edit);
  }
  // The brightness controls belong to "Normalize Stack", which starts unticked;
  // OnNormalizeStackClick shows them.
  lblStackBright.SetVisible(false);
  udStackBrightness2.SetVisible(false);
  // Likewise the blend controls belong to "Sharpened" and appear through OnSharpenedClick.
  lblBlend.SetVisible(false);
  Label11.SetVisible(false);
  udBlend2.SetVisible(false);
  checkRGBalign.SetEnabled(false);  // a gray recording has no channels to align
  checkFolders.SetChecked(true);
  // The same shades and hint that SetAutomaticOutputColour(true) sets.
  lblSO_r.SetColour(kMaroon);
  lblSO_g.SetColour(kGreen);
  lblSO_b.SetColour(kNavy);
  for (TControl* dot : {&lblSO_r, &lblSO_g, &lblSO_b}) dot->SetHint(kAutomaticColourHint);
  checkDrizzleNone.SetChecked(true);
  checkHQRefine.SetVisible(false);
  checkHQRefine.SetChecked(true);
  editSmartStackRect.SetVisible(false);
}

// The order is a contract: index 0 to 3 are frame counts, 4 to 7 percentages, and index i + 4 is
// the percentage edit paired with frame edit i. ValidateStackEdit, ComputeStackPoints and
// OnQualityGraphRelease rely on it. The pointers refer to members of this object and are valid
// only as long as it lives.
std::array<TControl*, 8> TParameterControls::StackEdits() {
  return {&tSaveF1, &tSaveF2, &tSaveF3, &tSaveF4, &tSaveP1, &tSaveP2, &tSaveP3, &tSaveP4};
}

// Must keep the order of the flags in EdgeFlagOf, since boxes and flags are matched by index
// alone: qLB is bottomleft, qO is top, qRO is topright.
std::array<TControl*, 8> TParameterControls::EdgeBoxes() { return {&qLB, &qB, &qRB, &qL, &qR, &qLO, &qO, &qRO}; }

// SetParameterGroupsEnabled walks this list, so a control left out of it would stay usable when
// the groups are disabled. The edge boxes and stack edits are appended from their own arrays.
std::vector<TControl*> TParameterControls::All() {
  std::vector<TControl*> all = {&checkPlanet, &checkSurface, &checkDeepSky, &checkDynamicThreshold, &lblCog,
                                &lblCogInfo, &radioMaximumSize, &radioOptimalSize, &checkSurfaceAccuracy,
                                &checkAutoSize, &panelSurfaceSize, &radEdge, &radGrad, &panelEdge, &panelGradient,
                                &udGradient2, &lblGradientSize, &Label23, &radLocalQuality, &radGlobalQuality,
                                &checkRestack, &checkAutoReferenceSize, &editRefCount, &Label2, &radioTIF,
                                &radioPNG, &radioFIT, &checkNormBrightnessStack, &udStackBrightness2,
                                &lblStackBright, &checkOutputConvolved, &udBlend2, &lblBlend, &Label11,
                                &checkRGBalign, &checkFolders, &editOutputPrefix, &checkSimpleFilename,
                                &btnMoreFileOptions, &lblSO_r, &lblSO_g, &lblSO_b, &checkDrizzleNone,
                                &checkDrizzle15, &checkDrizzle30, &checkResample20, &lblDrizzle, &lblResample,
                                &checkHQRefine, &editSmartStackRect};
  for (TControl* box : EdgeBoxes()) all.push_back(box);
  for (TControl* edit : StackEdits()) all.push_back(edit);
  return all;
}

// Returns a reference into the given settings, so callers read and write the flag through it. An
// index outside 0 to 7 is moved to the nearest end, for example 9 to topright.
bool& EdgeFlagOf(TSettings& settings, int index) {
  auto& e = settings.Edge;
  bool* flags[] = {&e.bottomleft, &e.bottom, &e.bottomright, &e.left, &e.right, &e.topleft, &e.top, &e.topright};
  return *flags[std::clamp(index, 0, 7)];
}

// The test for '\0' is needed because strchr also finds the terminator of its search string and
// would report that character as refused.
bool PrefixRefuses(char c) { return c != '\0' && std::strchr("#%&{}\\<>*?/$!'\":@+|=`", c) != nullptr; }

// Describes the scale the user set, not the one in effect: 2 or less is very small, 3 to 5 normal,
// 6 big, 7 huge, anything above enormous.
std::string GradientScaleNote(int32_t scale, int32_t colourMode) {
  std::string note = scale <= 2   ? "Focus on very small\r\n(high SNR data)!"
                     : scale <= 5 ? "Normal range"
                     : scale == 6 ? "Focus on big features\r\n(oversampled data)"
                     : scale == 7 ? "Focus on huge features\r\n(resized data)"
                                  : "Focus on enormous features\r\n(resized data)";
  // The colour mode may replace the scale. If a setting of 3 took effect as 4, the note would end
  // in "(bayer override -> 4)"; without a difference nothing is added.
  const int32_t inEffect = EffectiveGradientScale(scale, colourMode);
  if (inEffect != scale) note += "\r\n(bayer override -> " + std::to_string(inEffect) + ")";
  return note;
}

// Brings the controls in line with the stabilisation mode. The mode is read from state.Options,
// not from the ticks, so callers must store a new mode there first. It also writes state: pixel
// shift compensation and the choice of quality estimator.
void ApplyModeVisibility(TControls& controls, TProcessingState& state) {
  TParameterControls& p = controls.Parameters();
  TFrameViewControls& view = controls.FrameView;
  const bool surface = state.Options.SurfaceMode;
  const bool planet = state.Options.PlanetMode;
  // The loop deduces its list type from the elements, which works only if they all have the same
  // type; the casts turn the range controls into plain TControl pointers.
  for (TControl* control : {static_cast<TControl*>(&view.checkRememberSize), &view.lblOffset,
                            static_cast<TControl*>(&view.trackWidth), static_cast<TControl*>(&view.trackHeight),
                            &view.Label9, &view.Label21, &view.lblW, &view.lblH, &view.Label24})
    control->SetEnabled(!surface);
  // Follows the mode at each call, so a tick set by hand lasts only until the next call, for
  // example by a change of the dynamic background.
  view.checkCompensateSubPixelShift.SetChecked(planet);
  state.Options.CompensatePixelShift = planet;

  // The background slider and its labels are shown only in planet mode with a fixed threshold.
  const bool background = planet && !p.checkDynamicThreshold.Checked();
  controls.Main.TrackBar1.SetVisible(background);
  p.lblCog.SetVisible(background);
  p.lblCogInfo.SetVisible(background);
  p.checkDynamicThreshold.SetVisible(planet);
  p.checkNormBrightnessStack.SetVisible(planet);
  // Needs both conditions; the tick of "Normalize Stack" survives a change to surface mode and
  // brings the slider back in planet mode.
  p.lblStackBright.SetVisible(planet && p.checkNormBrightnessStack.Checked());
  p.udStackBrightness2.SetVisible(planet && p.checkNormBrightnessStack.Checked());

  // Surface mode works with the gradient estimator only. The tick is moved here, before the last
  // lines of this function read radEdge into the options; going back to planet mode does not
  // restore an earlier edge choice.
  if (surface) {
    Select({&p.radEdge, &p.radGrad}, p.radGrad);
    p.panelEdge.SetVisible(false);
    p.panelGradient.SetVisible(true);
  }
  // The group's own state is part of the condition, so a mode change cannot enable the radio while
  // the group is disabled.
  p.radEdge.SetEnabled(!surface && controls.Main.groupQualityEstimator.Enabled());
  p.panelSurfaceSize.SetVisible(surface);
  controls.Main.im1.SetVisible(surface);
  controls.Main.lblProgress_Surface_Time.SetVisible(surface);
  view.checkSaturn.SetVisible(!surface);

  // The radio button is the source here, and all three values are derived from it, so options and
  // settings cannot disagree.
  state.Options.EdgeQuality = p.radEdge.Checked();
  state.Settings.Quality.edge = state.Options.EdgeQuality;
  state.Settings.Quality.gradient = !state.Options.EdgeQuality;
}

// Disables or enables the parameter controls as a whole. The two sliders are handled apart because
// they belong to the main window and are not in All(). For enabling, groupQualityEstimator should
// already be enabled, as ApplyModeVisibility reads its state for radEdge.
void SetParameterGroupsEnabled(TControls& controls, TProcessingState& state, bool enabled) {
  TParameterControls& p = controls.Parameters();
  for (TControl* control : p.All()) control->SetEnabled(enabled);
  controls.Main.TrackBar1.SetEnabled(enabled);
  controls.Main.trackRefCount.SetEnabled(enabled);
  // The rules must not run while disabling, since they would enable some controls again, such as
  // checkHQRefine for a mono recording. When enabling they have to come after the loop, which has
  // just enabled controls the colour or mode rules out.
  if (!enabled) return;
  ApplyEnablingRules(p);
  ApplyModeVisibility(controls, state);
}

// Carries the stored settings and options into the controls. The first part sets controls
// directly; the rest goes through the click handlers, which write the value back, so one that a
// handler rounds or replaces changes in the settings too.
void TakeSettingsIntoParameters(TProcessingState& state, TControls& controls) {
  TParameterControls& p = controls.Parameters();
  const TSettings& s = state.Settings;
  const TRunOptions& o = state.Options;
  Select({&p.checkPlanet, &p.checkSurface}, o.SurfaceMode ? p.checkSurface : p.checkPlanet);
  // Select above has to tick one of the two, so planet is cleared again when neither mode is set.
  if (!o.PlanetMode && !o.SurfaceMode) p.checkPlanet.SetChecked(false);
  p.checkDeepSky.SetChecked(o.DeepSkyMode);
  p.checkDynamicThreshold.SetChecked(s.Settings.CogDynamic);
  ShowCogRange(controls.Main.TrackBar1, p.lblCog, s.Settings.CogDynamic, o.CogThreshold);
  Select({&p.radioMaximumSize, &p.radioOptimalSize}, o.SurfaceExpand ? p.radioMaximumSize : p.radioOptimalSize);
  Select({&p.radEdge, &p.radGrad}, o.EdgeQuality ? p.radEdge : p.radGrad);
  p.panelEdge.SetVisible(o.EdgeQuality);
  p.panelGradient.SetVisible(!o.EdgeQuality);
  // A second, non-const name for the same settings, because EdgeFlagOf returns a writable
  // reference; the loop only reads through it.
  TSettings& settings = state.Settings;
  for (int i = 0; i < 8; ++i) {
    TControl& box = *p.EdgeBoxes()[static_cast<std::size_t>(i)];
    box.SetChecked(EdgeFlagOf(settings, i));
    PaintEdgeBox(box);
  }
  // The caption and the note below take the position back from the control, so they describe what
  // it really holds.
  p.udGradient2.SetPosition(s.Quality.gradientScale);
  p.lblGradientSize.SetCaption(std::to_string(p.udGradient2.Position()));
  p.Label23.SetCaption(GradientScaleNote(p.udGradient2.Position(), p.ColourMode));
  p.checkRestack.SetChecked(o.LastStackIsReference);
  // The slider's present position is shown; the stored refCount is not read here.
  p.editRefCount.SetCaption(std::to_string(controls.Main.trackRefCount.Position()));
  // Two sets of four pointers into the output settings, matching edits 0 to 3 and 4 to 7.
  const auto [frames, percentages] = StackSizeFields(s.Output);
  for (std::size_t i = 0; i < 4; ++i) {
    p.StackEdits()[i]->SetCaption(std::to_string(*frames[i]));
    p.StackEdits()[i + 4]->SetCaption(std::to_string(*percentages[i]));
  }
  // Colours depend on the captions, so painting waits until all eight are filled.
  for (TControl* edit : p.StackEdits()) PaintStackEdit(*edit);
  p.editOutputPrefix.SetCaption(o.OutputPrefix);
  p.editSmartStackRect.SetCaption(std::to_string(o.SmartStackRect));
  // The handlers of the rest set what the settings already say, and show it.
  TMainParameters shown(state, controls);
  shown.OnImprovedTrackingClick(o.ImprovedTracking);
  shown.OnQualityScopeClick(o.LocalQuality);
  // This handler also decides which reference controls are visible from the tick of checkRestack,
  // which is therefore set further up.
  shown.OnAutoReferenceSizeClick(s.Settings.AutoReferenceSize);
  // FIT has no flag of its own: neither tif nor png means FIT, the same convention by which
  // OnFormatClick stores it.
  shown.OnFormatClick(s.Output.tif ? ".tif" : s.Output.png ? ".png" : ".fit");
  shown.OnStackBrightnessChange(s.Settings.normalizeStackBrightness);
  // The setting is in percent, the control in steps of 5: 50 becomes position 10 and is stored as
  // 50 again, while 52 also becomes 10 and is stored as 50.
  shown.OnBlendChange(s.Output.blendRawInConvolved / 5);
  shown.OnSharpenedClick(s.Output.saveConvolved);
  shown.OnRGBAlignClick(s.Output.checkRGBalign);
  shown.OnFoldersClick(s.Settings.folders);
  shown.OnSimpleFilenameClick(s.Settings.simple_filename);
  shown.SetAutomaticOutputColour(s.Output.automatic_rgb_grayscale);
  shown.OnHQRefineClick(s.Settings.RefineSuperPixel);
  shown.OnDrizzleClick(o.Drizzle);
  ApplyEnablingRules(p);
  ApplyModeVisibility(controls, state);
  // Comes last because the handler asks whether checkNormBrightnessStack is visible, which
  // ApplyModeVisibility has just decided.
  shown.OnNormalizeStackClick(s.Settings.normalizeStack);  // shown in planet mode only
}

// ---------------------------------------------------------------- Image Stabilization

void TMainParameters::ClearPoints() {
  // A hook that is set takes over the whole job. Without one, only the count and the user-placed
  // flag are reset; other point data stays but is no longer counted.
  if (Hooks.ClearPoints) {
    Hooks.ClearPoints();
  } else {
    state_.Work.Points.APCount = 0;
    state_.Work.Points.UserPlacedAPs = false;
  }
}

// Switches between planet and surface. The ticks are set first and the options and settings
// derived from them; then the frame is shown, the controls adapted, the output window reset and
// the alignment points dropped. ModeChanged runs last, so that it finds the finished state.
void TMainParameters::OnModeClick(bool surface) {
  TParameterControls& p = controls_.Parameters();
  TRunOptions& o = state_.Options;
  Select({&p.checkPlanet, &p.checkSurface}, surface ? p.checkSurface : p.checkPlanet);
  // The analysis and the stabilisation were made for the former mode, and so was the sorted frame
  // order.
  state_.Status.AnalysisDone = false;
  state_.Status.SurfaceStabilised = false;
  controls_.FrameView.SortedView = false;
  o.PlanetMode = p.checkPlanet.Checked();
  o.SurfaceMode = p.checkSurface.Checked();
  // Deep sky is an addition to planet mode, not a third alternative: both flags can be true, but
  // surface rules it out.
  o.DeepSkyMode = !o.SurfaceMode && p.checkDeepSky.Checked();
  state_.Settings.Stabilization.Planet = o.PlanetMode;
  state_.Settings.Stabilization.Surface = o.SurfaceMode;
  state_.Settings.Stabilization.Deepsky = o.DeepSkyMode;
  TFrames& frames = state_.Work.Frames;
  // Cleared before the first frame is shown. With an open recording the offset is cleared for
  // either mode further down.
  if (o.SurfaceMode) frames.CropOffsetX = frames.CropOffsetY = 0;
  Call(Hooks.ShowFirstFrame);
  ApplyModeVisibility(controls_, state_);
  if (state_.Recording.IsOpen()) {
    TFrameViewControls& view = controls_.FrameView;
    // The size sliders count in steps of 8 pixels. A width of 1004 gives position 125 and an
    // output width of 1000, so the output size is computed from the slider, not from the
    // recording.
    view.trackWidth.SetPosition(state_.Recording.GetWidth() / 8);
    view.trackHeight.SetPosition(state_.Recording.GetHeight() / 8);
    frames.CropOffsetX = frames.CropOffsetY = 0;
    view.lblOffset.SetCaption("0, 0");
    frames.OutputWidth = 8 * view.trackWidth.Position();
    frames.OutputHeight = 8 * view.trackHeight.Position();
  }
  // In surface mode the points wait for the stabilisation, which was just cleared.
  controls_.FrameView.PanelAP.SetEnabled(!o.SurfaceMode || state_.Status.SurfaceStabilised);
  ClearPoints();
  Call(Hooks.ModeChanged);
}

// In surface mode the box can be ticked while the option stays false; OnModeClick reads the tick
// again when the user returns to planet mode.
void TMainParameters::OnDeepSkyClick(bool checked) {
  controls_.Parameters().checkDeepSky.SetChecked(checked);
  state_.Options.DeepSkyMode = checked && !state_.Options.SurfaceMode;
  state_.Settings.Stabilization.Deepsky = state_.Options.DeepSkyMode;
}

void TMainParameters::OnDynamicThresholdClick(bool checked) {
  TParameterControls& p = controls_.Parameters();
  p.checkDynamicThreshold.SetChecked(checked);
  state_.Settings.Settings.CogDynamic = checked;
  // The two scales are not comparable, so a switch does not convert the old value but starts
  // afresh at 5 for dynamic or 20 for fixed.
  ShowCogRange(controls_.Main.TrackBar1, p.lblCog, checked, checked ? 5 : 20);
  state_.Options.CogThreshold = controls_.Main.TrackBar1.Position();
  // The settings keep the fixed threshold only. A dynamic value goes to the options alone, so it
  // does not overwrite the stored one.
  if (!checked) state_.Settings.Settings.CogThreshold = state_.Options.CogThreshold;
  ApplyModeVisibility(controls_, state_);
}

void TMainParameters::OnBackgroundChange(int position) {
  TRangeControl& track = controls_.Main.TrackBar1;
  track.SetPosition(position);
  state_.Options.CogThreshold = track.Position();
  if (!state_.Settings.Settings.CogDynamic) state_.Settings.Settings.CogThreshold = track.Position();
  controls_.Parameters().lblCog.SetCaption(std::to_string(track.Position()));
  // A negative ShownFrame means there is no frame to redraw.
  if (controls_.FrameView.ShownFrame >= 0) Call(Hooks.RedrawFrameView);
}

// Stores the choice, and for a stabilised recording resizes the output window at once.
void TMainParameters::OnOutputSizeClick(bool expand) {
  TParameterControls& p = controls_.Parameters();
  Select({&p.radioMaximumSize, &p.radioOptimalSize}, expand ? p.radioMaximumSize : p.radioOptimalSize);
  state_.Options.SurfaceExpand = expand;
  state_.Settings.Stabilization.MaximumSize = expand;
  // The output size depends on the measured shift range, so before stabilisation or without a
  // recording only the choice is kept.
  if (!state_.Status.SurfaceStabilised || !state_.Recording.IsOpen()) return;
  const TTrackPositions size =
      SurfaceOutputPositions(state_.Work.ShiftRange, state_.Recording.GetWidth(), state_.Recording.GetHeight(), expand);
  TFrameViewControls& view = controls_.FrameView;
  // The computed size is in slider units of 8 pixels; the output size in pixels is again taken
  // from the slider.
  view.trackWidth.SetPosition(size.Width);
  view.trackHeight.SetPosition(size.Height);
  state_.Work.Frames.OutputWidth = 8 * view.trackWidth.Position();
  state_.Work.Frames.OutputHeight = 8 * view.trackHeight.Position();
  // The points were placed for the former output window.
  ClearPoints();
}

void TMainParameters::OnImprovedTrackingClick(bool checked) {
  controls_.Parameters().checkSurfaceAccuracy.SetChecked(checked);
  state_.Options.ImprovedTracking = checked;
}

// Writes nothing to the run state; the tick matters through ApplyEnablingRules, which ties Expand
// and Cropped to it.
void TMainParameters::OnAutoSizeClick(bool checked) {
  TParameterControls& p = controls_.Parameters();
  p.checkAutoSize.SetChecked(checked);
  ApplyEnablingRules(p);
}

// ---------------------------------------------------------------- Quality Estimator

void TMainParameters::OnEstimatorClick(bool edge) {
  TParameterControls& p = controls_.Parameters();
  Select({&p.radEdge, &p.radGrad}, edge ? p.radEdge : p.radGrad);
  p.panelEdge.SetVisible(edge);
  p.panelGradient.SetVisible(!edge);
  state_.Options.EdgeQuality = edge;
  state_.Settings.Quality.edge = edge;
  state_.Settings.Quality.gradient = !edge;
  // The frame qualities came from the other estimator, so both the analysis and the sorted view
  // based on it are dropped.
  state_.Status.AnalysisDone = false;
  controls_.FrameView.SortedView = false;
}

void TMainParameters::OnEdgeBoxClick(int index, bool checked) {
  // Clamped in the same way as in EdgeFlagOf, so that an index out of range still changes a box
  // and the flag that belongs to it.
  TControl& box = *controls_.Parameters().EdgeBoxes().at(static_cast<std::size_t>(std::clamp(index, 0, 7)));
  box.SetChecked(checked);
  PaintEdgeBox(box);
  EdgeFlagOf(state_.Settings, index) = checked;
  state_.Status.AnalysisDone = false;
}

void TMainParameters::OnGradientChange(int value) {
  TParameterControls& p = controls_.Parameters();
  p.udGradient2.SetPosition(value);
  const int32_t scale = p.udGradient2.Position();
  p.lblGradientSize.SetCaption(std::to_string(scale));
  p.Label23.SetCaption(GradientScaleNote(scale, p.ColourMode));
  state_.Settings.Quality.gradientScale = scale;
  // The analysis parameters depend on scale and colour mode together; ApplyColourMode makes the
  // same call when the colour changes instead.
  ComputeQualityParameters(scale, p.ColourMode, state_.Work.Analysis);
  state_.Status.AnalysisDone = false;
  controls_.FrameView.SortedView = false;
}

void TMainParameters::OnQualityScopeClick(bool local) {
  TParameterControls& p = controls_.Parameters();
  Select({&p.radLocalQuality, &p.radGlobalQuality}, local ? p.radLocalQuality : p.radGlobalQuality);
  state_.Options.LocalQuality = !p.radGlobalQuality.Checked();
}

// ---------------------------------------------------------------- Reference Frame

void TMainParameters::ShowReferenceSize() {
  TParameterControls& p = controls_.Parameters();
  const bool counted = !p.checkRestack.Checked() && !p.checkAutoReferenceSize.Checked();
  for (TControl* control : {static_cast<TControl*>(&controls_.Main.trackRefCount), &p.Label2, &p.editRefCount})
    control->SetVisible(counted);
  p.checkAutoReferenceSize.SetVisible(!p.checkRestack.Checked());
}

void TMainParameters::OnRestackClick(bool checked) {
  TParameterControls& p = controls_.Parameters();
  if (checked) {
    // Only a last stack of the present output window can stand in for the reference.
    TImageStack unused;
    const TRunOutputs& out = state_.Outputs;
    // A trial run: the built reference goes into a throwaway stack and only the answer is used.
    // Without a stack in memory the width test already says no.
    checked = out.OutputStack.Width > 0 &&
              UseLastStackAsReference(out.OutputStack, out.ScaleFactor, state_.Work.Frames, unused, false);
  }
  // Shows the outcome, not the click: a refused stack leaves the box unticked.
  p.checkRestack.SetChecked(checked);
  state_.Options.LastStackIsReference = checked;
  ShowReferenceSize();
}

void TMainParameters::OnAutoReferenceSizeClick(bool checked) {
  controls_.Parameters().checkAutoReferenceSize.SetChecked(checked);
  state_.Settings.Settings.AutoReferenceSize = checked;
  ShowReferenceSize();
}

void TMainParameters::OnRefCountChange(int position) {
  TRangeControl& track = controls_.Main.trackRefCount;
  track.SetPosition(position);
  controls_.Parameters().editRefCount.SetCaption(std::to_string(track.Position()));
  state_.Settings.Reference.refCount = track.Position();
}

// Takes the typed number over when the edit is left, including the small ones OnRefCountKeyUp
// passes by. The slider's maximum is applied before the value is narrowed to int.
void TMainParameters::OnRefCountExit(const std::string& text) {
  TRangeControl& track = controls_.Main.trackRefCount;
  if (const std::optional<int64_t> value = DigitsValue(text)) {
    track.SetPosition(static_cast<int>(std::min<int64_t>(*value, track.Max())));
    state_.Settings.Reference.refCount = track.Position();
  }
  // An invalid text shows the position again; SetCaption alone would skip an unchanged caption.
  TControl& edit = controls_.Parameters().editRefCount;
  edit.SetCaption(std::to_string(track.Position()));
  edit.Repaint();
}

// Follows the typing: for 250 the texts "2" and "25" leave the slider alone and "250" moves it.
// The caption stays as typed, even above the maximum, until OnRefCountExit puts it right.
void TMainParameters::OnRefCountKeyUp(const std::string& text) {
  controls_.Parameters().editRefCount.SetCaption(text);
  const std::optional<int64_t> value = DigitsValue(text);
  if (!value || *value <= 100) return;  // smaller numbers are likely still being typed
  TRangeControl& track = controls_.Main.trackRefCount;
  track.SetPosition(static_cast<int>(std::min<int64_t>(*value, track.Max())));
  state_.Settings.Reference.refCount = track.Position();
}

// ---------------------------------------------------------------- Stack Options

void TMainParameters::OnFormatClick(const std::string& extension) {
  TParameterControls& p = controls_.Parameters();
  // An extension other than ".png" or ".fit" selects TIF.
  TControl& selected = extension == ".png" ? p.radioPNG : extension == ".fit" ? p.radioFIT : p.radioTIF;
  Select({&p.radioTIF, &p.radioPNG, &p.radioFIT}, selected);
  // FIT is stored as both flags false.
  state_.Settings.Output.tif = p.radioTIF.Checked();
  state_.Settings.Output.png = p.radioPNG.Checked();
}

// Puts one stack edit into normal form: "abc" or an empty text becomes 0, and 250 in a percentage
// edit becomes 100. All edits are then evaluated together, since the new value may repeat another.
void TMainParameters::ValidateStackEdit(int index, const std::string& text) {
  index = std::clamp(index, 0, 7);
  const int64_t largest = index < 4 ? kLargestFrameEdit : 100;
  const int64_t value = std::min(DigitsValue(text).value_or(0), largest);
  TControl& edit = Edit(index);
  edit.SetCaption(std::to_string(value));
  edit.Repaint();  // the text the user typed is replaced even when the caption stays
  PaintStackEdit(edit);
  ComputeStackPoints();
}

// Turns the eight edits into zero-based indices of the last frame of each stack. A typed 50 gives
// 49, and a typed 0 gives -1, meaning no stack. The result is also kept in points_. Besides
// computing, it can change captions and writes the output settings.
TStackPoints TMainParameters::ComputeStackPoints() {
  const int32_t frameCount = FrameCountOf(state_);
  std::array<int32_t, 8> typed{};
  for (int i = 0; i < 8; ++i) {
    const std::optional<int64_t> value = DigitsValue(Edit(i).Caption());
    // Text that is no number becomes -1, which stays negative in the formulas below and so counts
    // as no stack.
    typed[static_cast<std::size_t>(i)] = value ? static_cast<int32_t>(std::min<int64_t>(*value, kLargestFrameEdit)) : -1;
  }
  TStackPoints points;
  int32_t largest = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    points.F[i] = typed[i] - 1;
    // nearbyint rounds halves to even in the default rounding mode.
    points.P[i] = static_cast<int32_t>(std::nearbyint(typed[i + 4] / 100.0 * frameCount)) - 1;
    largest = std::max({largest, points.F[i], points.P[i]});
  }
  // Kept within the recording: with 500 frames a typed 1000 gives index 999, and Max becomes 499.
  // Without frames it is 0.
  points.Max = std::clamp(largest, 0, std::max(0, frameCount - 1));
  // A stack asked for twice: the later edit is emptied, the values follow at the next computation.
  for (std::size_t i = 1; i < 4; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Negative values are skipped, or two unused edits would count as duplicates. With 100 typed
      // twice, the later edit changes to "0" while points.F still holds 99 for both.
      if (points.F[i] >= 0 && points.F[i] == points.F[j]) Edit(static_cast<int>(i)).SetCaption("0");
      // Percentages are compared as frame indices: with 10 frames, 50 and 51 percent both end at
      // index 4, so the later one is emptied. Frame counts and percentages are not compared with
      // each other.
      if (points.P[i] >= 0 && points.P[i] == points.P[j]) Edit(static_cast<int>(i + 4)).SetCaption("0");
    }
  }
  // The settings are what the edits show: the stack plan of a run reads them, as the batch's does.
  const auto [frames, percentages] = StackSizeFields(state_.Settings.Output);
  for (std::size_t i = 0; i < 4; ++i) {
    TControl& f = Edit(static_cast<int>(i));
    TControl& p = Edit(static_cast<int>(i + 4));
    *frames[i] = static_cast<int32_t>(DigitsValue(f.Caption()).value_or(0));
    *percentages[i] = static_cast<int32_t>(std::min<int64_t>(DigitsValue(p.Caption()).value_or(0), 100));
    // An edit just emptied as a duplicate has to turn pink here; ValidateStackEdit paints only the
    // edit it was called for.
    if (f.Caption() == "0") PaintStackEdit(f);
    if (p.Caption() == "0") PaintStackEdit(p);
  }
  points_ = points;
  return points;
}

void TMainParameters::OnNormalizeStackClick(bool checked) {
  TParameterControls& p = controls_.Parameters();
  p.checkNormBrightnessStack.SetChecked(checked);
  state_.Settings.Settings.normalizeStack = checked;
  // The slider needs a visible check box as well, so setting the tick in surface mode does not
  // bring it up.
  p.lblStackBright.SetVisible(checked && p.checkNormBrightnessStack.Visible());
  p.udStackBrightness2.SetVisible(checked && p.checkNormBrightnessStack.Visible());
}

// Adding 2 before the whole-number division rounds to the nearest multiple of 5: 72 gives 70, 73
// gives 75, and 0 is raised to 5.
void TMainParameters::OnStackBrightnessChange(int value) {
  TParameterControls& p = controls_.Parameters();
  // Steps of 5 within 5 … 100.
  p.udStackBrightness2.SetPosition(std::clamp((value + 2) / 5 * 5, 5, 100));
  p.lblStackBright.SetCaption(std::to_string(p.udStackBrightness2.Position()) + "%");
  state_.Settings.Settings.normalizeStackBrightness = p.udStackBrightness2.Position();
}

void TMainParameters::OnSharpenedClick(bool checked) {
  TParameterControls& p = controls_.Parameters();
  p.checkOutputConvolved.SetChecked(checked);
  state_.Settings.Output.saveConvolved = checked;
  for (TControl* control : {&p.Label11, &p.lblBlend, static_cast<TControl*>(&p.udBlend2)}) control->SetVisible(checked);
}

void TMainParameters::OnBlendChange(int value) {
  TParameterControls& p = controls_.Parameters();
  p.udBlend2.SetPosition(value);
  // Positions 0 to 19 stand for 0 to 95 percent.
  const int32_t percent = 5 * p.udBlend2.Position();
  p.lblBlend.SetCaption(std::to_string(percent));
  state_.Settings.Output.blendRawInConvolved = percent;
}

void TMainParameters::OnRGBAlignClick(bool checked) {
  controls_.Parameters().checkRGBalign.SetChecked(checked);
  state_.Settings.Output.checkRGBalign = checked;
}

void TMainParameters::OnFoldersClick(bool checked) {
  controls_.Parameters().checkFolders.SetChecked(checked);
  state_.Settings.Settings.folders = checked;
}

// Filters the whole text at each change, so pasted characters are caught as well: "a/b:c" becomes
// "abc", in both the edit and the option.
void TMainParameters::OnPrefixChange(const std::string& text) {
  std::string prefix;
  for (const char c : text) {
    if (!PrefixRefuses(c)) prefix += c;
  }
  controls_.Parameters().editOutputPrefix.SetCaption(prefix);
  state_.Options.OutputPrefix = prefix;
}

void TMainParameters::OnSimpleFilenameClick(bool checked) {
  TControl& box = controls_.Parameters().checkSimpleFilename;
  box.SetChecked(checked);
  // The cast gives both branches one type, which a colour and std::nullopt would not have by
  // themselves.
  box.SetColour(checked ? std::optional<TRgb>(kYellow) : std::nullopt);
  state_.Settings.Settings.simple_filename = checked;
}

void TMainParameters::OnMoreFileOptionsClick() { Call(Hooks.ShowAfterStack); }

// Dark dots stand for automatic output, bright ones for forced RGB; the hint changes with them.
void TMainParameters::SetAutomaticOutputColour(bool automatic) {
  TParameterControls& p = controls_.Parameters();
  p.lblSO_r.SetColour(automatic ? kMaroon : kRed);
  p.lblSO_g.SetColour(automatic ? kGreen : kLime);
  p.lblSO_b.SetColour(automatic ? kNavy : kBlue);
  for (TControl* dot : {&p.lblSO_r, &p.lblSO_g, &p.lblSO_b})
    dot->SetHint(automatic ? kAutomaticColourHint : kForcedColourHint);
  state_.Settings.Output.automatic_rgb_grayscale = automatic;
}

// ---------------------------------------------------------------- Advanced Settings

void TMainParameters::ShowDrizzle(int32_t drizzle) {
  TParameterControls& p = controls_.Parameters();
  TControl& selected = drizzle == kDrizzle15   ? p.checkDrizzle15
                       : drizzle == kDrizzle30 ? p.checkDrizzle30
                       : drizzle == kResample20 ? p.checkResample20
                                                : p.checkDrizzleNone;
  Select({&p.checkDrizzleNone, &p.checkDrizzle15, &p.checkDrizzle30, &p.checkResample20}, selected);
  // The 2.0 X resample is not a drizzle, so it leaves the "Drizzle" label without highlight.
  const bool drizzled = drizzle == kDrizzle15 || drizzle == kDrizzle30;
  p.lblDrizzle.SetColour(drizzled ? std::optional<TRgb>(kYellow) : std::nullopt);
  p.checkDrizzle15.SetColour(drizzle == kDrizzle15 ? std::optional<TRgb>(kYellow) : std::nullopt);
  p.checkDrizzle30.SetColour(drizzle == kDrizzle30 ? std::optional<TRgb>(kYellow) : std::nullopt);
}

void TMainParameters::OnDrizzleClick(int32_t drizzle) {
  // An unknown value becomes Off before it is stored, so that state and display agree.
  if (drizzle != kDrizzle15 && drizzle != kDrizzle30 && drizzle != kResample20) drizzle = kDrizzleOff;
  state_.Options.Drizzle = drizzle;
  ShowDrizzle(drizzle);
}

void TMainParameters::OnHQRefineClick(bool checked) {
  controls_.Parameters().checkHQRefine.SetChecked(checked);
  state_.Settings.Settings.RefineSuperPixel = checked;
}

void TMainParameters::OnSmartStackRectExit(const std::string& text) {
  TControl& edit = controls_.Parameters().editSmartStackRect;
  // Invalid text keeps the former value, which is then shown again; a number above 1000 is cut to
  // 1000 before it is narrowed.
  if (const std::optional<int64_t> value = DigitsValue(text)) state_.Options.SmartStackRect = static_cast<int32_t>(std::min<int64_t>(*value, 1000));
  edit.SetCaption(std::to_string(state_.Options.SmartStackRect));
  edit.Repaint();
}

// ---------------------------------------------------------------- menu and graph

void TMainParameters::ApplyColourMode(int32_t colourMode) {
  TParameterControls& p = controls_.Parameters();
  // Stored first, because ApplyEnablingRules reads it from here.
  p.ColourMode = colourMode;
  // During a run the groups stay disabled; the rules apply when they are enabled again.
  if (controls_.Main.groupAdvancedSettings.Enabled()) ApplyEnablingRules(p);
  // The 2.0 X resample exists for mono only. The rules would merely disable the ticked box, so the
  // choice itself is taken back.
  if (p.checkResample20.Checked() && colourMode != kColorMono) OnDrizzleClick(kDrizzleOff);
  const int32_t scale = p.udGradient2.Position();
  p.Label23.SetCaption(GradientScaleNote(scale, colourMode));
  ComputeQualityParameters(scale, colourMode, state_.Work.Analysis);
  Call(Hooks.RedrawFrameView);
}

// Moves the frame slider to the clicked place in the graph; with Ctrl the place also sets the
// stack size, with Alt the share of frames to keep. Ctrl wins when both are held.
void TMainParameters::OnQualityGraphRelease(int x, int width, TModifierKeys keys) {
  // The width is a divisor below, so an empty graph has to be turned away here.
  if (state_.Status.ProcessingRunning || width <= 0) return;
  // The button may be released outside the graph, hence the limits. At x = 150 of 600 the share is
  // 0.25, and a slider with maximum 999 goes to 250.
  const double at = std::clamp(static_cast<double>(x) / width, 0.0, 1.0);
  TRangeControl& track = controls_.FrameView.trackFrame;
  track.SetPosition(static_cast<int>(std::lround(at * track.Max())));
  Call(Hooks.RedrawFrameView);
  if (keys.Ctrl) {
    // One stack of the share of frames left of the pointer.
    for (int i = 0; i < 8; ++i) Edit(i).SetCaption("0");
    // Index 4 is the first percentage edit; a share of 0.25 writes "25".
    Edit(4).SetCaption(std::to_string(std::lround(at * 100)));
    // Runs after all eight captions are set, so no old value can be taken for a duplicate of the
    // new one. It also repaints the edits and updates the settings.
    for (int i = 0; i < 8; ++i) ValidateStackEdit(i);
  } else if (keys.Alt) {
    // The share is kept even when discarding is switched off; the setting below decides only about
    // the message. A share of 0.25 reads "Discarding worst 75% of frames".
    state_.Work.Frames.KeepFraction = at;
    if (state_.Settings.Settings.DiscardWorstGlobalQuality) {
      controls_.Main.StatusBar.SetPanel(
          1, "Discarding worst " + std::to_string(std::lround((1.0 - at) * 100)) + "% of frames");
    }
  }
}
