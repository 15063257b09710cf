// SPDX-License-Identifier: GPL-3.0-or-later
// Change notification of the control model and the controls of both windows with their captions.
#include "app/Controls.h"

#include "app/MainParameters.h"
#include "app/StatusTexts.h"

#include <algorithm>
#include <utility>

// Stores its texts without telling the listeners. The model is held by reference, so it must
// outlive the control.
TControl::TControl(TControlModel& model, std::string name, std::string caption)
    : model_(model), name_(std::move(name)), caption_(std::move(caption)) {}

// Listeners get the control itself and read its state from it, so each setter stores the new value
// before calling this.
void TControl::Changed() { model_.NotifyChanged(*this); }
void TControl::Repaint() { Changed(); }

// Setting the caption it already has returns early, so repeated status texts cause no
// notifications.
void TControl::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  Changed();
}

// Silent when the state stays the same, which is why TControlReport::Cancellable adds a Repaint:
// an already enabled Cancel button is then still announced.
void TControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed();
}

void TControl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Changed();
}

void TControl::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  Changed();
}

// An empty optional equals another empty one, so returning to the normal face notifies only if a
// colour was set before.
void TControl::SetColour(std::optional<TRgb> colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  Changed();
}

void TControl::SetHint(const std::string& hint) {
  if (hint_ == hint) return;
  hint_ = hint;
  Changed();
}

// The clamp of position reads max_, which works because min_, max_ and position_ are declared, and
// so initialised, in that order. Raising max to at least min keeps the bounds valid for
// std::clamp.
TRangeControl::TRangeControl(TControlModel& model, std::string name, int min, int max, int position)
    : TControl(model, std::move(name)), min_(min), max_(std::max(min, max)), position_(std::clamp(position, min, max_)) {}

// A max below min collapses the range onto min: 0 and -5 give 0 … 0 with position 0. The limits
// are stored first because the position is clamped against them. Callers notify afterwards.
void TRangeControl::TakeRange(int min, int max, int position) {
  min_ = min;
  max_ = std::max(min, max);
  position_ = std::clamp(position, min_, max_);
}

// Keeps the position where the new range allows it: 80 in 0 … 100 becomes 50 when the range
// shrinks to 0 … 50. Notifies even if nothing differs.
void TRangeControl::SetRange(int min, int max) {
  TakeRange(min, max, position_);
  Changed();
}

// Clamping comes before the comparison, so a request beyond the end is no change once the end is
// reached: at 100 of 0 … 100, asking for 150 notifies nobody.
void TRangeControl::SetPosition(int position) {
  position = std::clamp(position, min_, max_);
  if (position_ == position) return;
  position_ = position;
  Changed();
}

// Unit, range and position are all in place before the single notification, so no listener sees
// the new range with the old position. A restart with identical values is announced too.
void TGauge::Restart(int max, TProgressUnit unit) {
  unit_ = unit;
  TakeRange(0, max, 0);
  Changed();
}

// The stage label is kept apart from the caption, which starts empty and later takes a step's
// detail. TControlReport reads the label to name the step in its events.
TStageIcon::TStageIcon(TControlModel& model, std::string name, std::string stageLabel)
    : TControl(model, std::move(name)), label_(std::move(stageLabel)) {}

void TStageIcon::SetState(int state) {
  state_ = state;
  Changed();  // also when unchanged: the window shows the image at once
}

TStatusBar::TStatusBar(TControlModel& model, std::string name) : TControl(model, std::move(name)) {}

// An index outside 0 … 2 throws std::out_of_range; a negative one does too, as the cast turns it
// into a huge value.
void TStatusBar::SetPanel(int i, const std::string& text) {
  std::string& panel = panels_.at(static_cast<std::size_t>(i));
  if (panel == text) return;
  panel = text;
  Changed();
}


// Showing first means a subscriber that looks at the controls finds the event already applied.
// Show is virtual, so a TControls updates both windows here.
void TControlModel::Emit(const TRunEvent& event) {
  Show(event);
  subscribers_.Notify(event);
}

// Messages may arrive from worker threads, hence the lock. It is released before Emit notifies the
// subscribers, so one of them can call MessageBoxes without deadlocking on this non-recursive
// mutex.
void TControlModel::Show(const TRunEvent& event) {
  if (const auto* message = std::get_if<TMessageEvent>(&event)) {
    std::lock_guard<std::mutex> guard(messageLock_);
    messages_.push_back(message->Text);
  }
}

// Returns a copy made under the lock, so the caller can walk it while other threads add messages.
std::vector<std::string> TControlModel::MessageBoxes() const {
  std::lock_guard<std::mutex> guard(messageLock_);
  return messages_;
}

TMainWindowControls::TMainWindowControls(TControlModel& m)
    : btnOpenFiles(m, "btnOpenFiles", "1) Open"),
      btnAnalyze(m, "btnAnalyze", "2) Analyse"),
      btnProcess(m, "btnProcess", "3) Stack"),
      btnCancel(m, "btnCancel", "Cancel"),
      checkMonitorFolder(m, "checkMonitorFolder", "Monitor Folder"),
      menuFile(m, "menuFile", "File"),
      menuMemoryUsage(m, "menuMemoryUsage", "Memory Usage"),
      menuColor(m, "menuColor", "Color"),
      menuAdvanced(m, "menuAdvanced", "Advanced"),
      menuImageCalibration(m, "menuImageCalibration", "Image Calibration"),
      menuHelp(m, "menuHelp", "Help"),
      groupImageStabilization(m, "groupImageStabilization", "Image Stabilization"),
      groupQualityEstimator(m, "groupQualityEstimator", "Quality Estimator"),
      groupReferenceFrame(m, "groupReferenceFrame", "Reference Frame"),
      groupStackOptions(m, "groupStackOptions", "Stack Options"),
      groupAdvancedSettings(m, "groupAdvancedSettings", "Advanced Settings"),
      udThreadCount(m, "udThreadCount", 1, 1, 1),
      lblThreads(m, "lblThreads"),
      TrackBar1(m, "TrackBar1", 2, 40, 5),
      trackRefCount(m, "trackRefCount", 10, 1000, 200),
      progressBarAllFiles(m, "progressBarAllFiles", 0, 100, 0),
      progressBarCurrentFile(m, "progressBarCurrentFile", 0, 100, 0),
      im1(m, "im1", "Surface Image Stabilization"),
      im2(m, "im2", "Buffering and Image Analysis"),
      im3(m, "im3", "Reference Image"),
      im4(m, "im4", "Image Alignment"),
      im5(m, "im5", "Image Stacking"),
      im6(m, "im6", "MAP Analysis"),
      im7(m, "im7", "MAP Recombination"),
      lblProgress_Surface_Time(m, "lblProgress_Surface_Time"),
      lblProgress_Analysis_Time(m, "lblProgress_Analysis_Time"),
      lblProgress_Reference_Time(m, "lblProgress_Reference_Time"),
      lblProgress_Alignment_Time(m, "lblProgress_Alignment_Time"),
      lblProgress_Stacking_Time(m, "lblProgress_Stacking_Time"),
      lblProgress_MAP1_Time(m, "lblProgress_MAP1_Time"),
      lblProgress_MAP2_Time(m, "lblProgress_MAP2_Time"),
      lblProgress_Notes(m, "lblProgress_Notes", "0 recordings open"),
      lblNotes2(m, "lblNotes2"),
      lblCores(m, "lblCores"),
      lblMemory(m, "lblMemory"),
      lblMemory2(m, "lblMemory2"),
      StatusBar(m, "StatusBar"),
      StarTracking(m) {
  // Nothing can be cancelled at the start; TControlReport::Cancellable switches the button on and
  // off.
  btnCancel.SetEnabled(false);
  checkMonitorFolder.SetVisible(false);
  im1.SetVisible(false);  // surface mode only
  lblProgress_Surface_Time.SetVisible(false);
}

void TMemo::Clear() {
  lines_.clear();
  Changed();
}

void TMemo::AppendLine(const std::string& line) {
  lines_.push_back(line);
  Changed();
}

TStarTrackingControls::TStarTrackingControls(TControlModel& m)
    : Button5(m, "Button5", "StarTrek! Engage!"),
      checkFirst(m, "checkFirst", "first"),
      Memo6(m, "Memo6"),
      Label31(m, "Label31"),
      Button1(m, "Button1", "reset ds") {
  Memo6.AppendLine("Memo Startrek");
  Memo6.AppendLine("");
  // The cast gives the braced list one element type: &Memo6 is a TMemo*, and the list's type could
  // not be deduced from mixed pointers.
  for (TControl* control : {&Button5, &checkFirst, static_cast<TControl*>(&Memo6), &Label31, &Button1}) {
    control->SetVisible(false);
  }
}

// Counts from 1, so index 3 is slot 2, im3. Numbers outside 1 … 7 land on the nearest end: 0 gives
// im1 and 9 gives im7. Callers cast a TStageStep to get the index.
TStageIcon& TMainWindowControls::StageIcon(int index) {
  TStageIcon* icons[] = {&im1, &im2, &im3, &im4, &im5, &im6, &im7};
  return *icons[std::clamp(index, 1, 7) - 1];
}

// Must keep the same order as the icons in StageIcon, since one step number selects both: 3 is the
// reference image's icon and its time label.
TControl& TMainWindowControls::StageTimeLabel(int index) {
  TControl* labels[] = {&lblProgress_Surface_Time,   &lblProgress_Analysis_Time, &lblProgress_Reference_Time,
                        &lblProgress_Alignment_Time, &lblProgress_Stacking_Time, &lblProgress_MAP1_Time,
                        &lblProgress_MAP2_Time};
  return *labels[std::clamp(index, 1, 7) - 1];
}

// The pointers refer to members of this struct and are valid only while it lives. Of the main
// buttons only btnOpenFiles is listed, so switching this list leaves Cancel alone.
std::vector<TControl*> TMainWindowControls::MenuControls() {
  return {&menuFile, &menuMemoryUsage, &menuColor, &menuAdvanced, &menuImageCalibration, &menuHelp,
          &udThreadCount, &lblThreads, &btnOpenFiles};
}

std::vector<TControl*> TMainWindowControls::ParameterControls() {
  return {&groupImageStabilization, &groupQualityEstimator, &groupReferenceFrame, &groupStackOptions,
          &groupAdvancedSettings};
}

TFrameViewControls::TFrameViewControls(TControlModel& m)
    : FormImage(m, "FormImage", "Frame View"),
      trackFrame(m, "trackFrame", 0, 0, 0),
      editFrameNr(m, "editFrameNr"),
      trackWidth(m, "trackWidth", 1, 1000, 50),
      trackHeight(m, "trackHeight", 1, 750, 50),
      lblNumAPs(m, "lblNumAPs"),
      PanelAP(m, "PanelAP"),
      groupDisplay(m, "groupDisplay"),
      panelExport(m, "panelExport"),
      PanelSize(m, "PanelSize"),
      checkRememberSize(m, "checkRememberSize", "remember"),
      lblOffset(m, "lblOffset", "0, 0"),
      lblW(m, "lblW", "400"),
      lblH(m, "lblH", "400"),
      Label9(m, "Label9", "Width"),
      Label21(m, "Label21", "Height"),
      Label24(m, "Label24", "offset"),
      checkSaturn(m, "checkSaturn", "Close to Edge"),
      checkCompensateSubPixelShift(m, "checkCompensateSubPixelShift", "CompensatePixelShift (Don't use on Surface!)"),
      btnResetAP(m, "btnResetAP", "Clear"),
      checkCustomSize(m, "checkCustomSize", "Manual Draw"),
      lblAPhelp(m, "lblAPhelp", "Click in image\r\nto add an\r\nalignment point"),
      groupMAPsize(m, "groupMAPsize"),
      udAPSize2(m, "udAPSize2", 20, 400, 70),
      lblSQRef(m, "lblSQRef", "70"),
      rad25(m, "rad25", "25"),
      rad50(m, "rad50", "50"),
      rad100(m, "rad100", "100"),
      rad200(m, "rad200", "200"),
      radCustom(m, "radCustom", "Custom"),
      groupAutoAP(m, "groupAutoAP"),
      udRefMinBright2(m, "udRefMinBright2", 0, 245, 30),
      lblRefMinBright(m, "lblRefMinBright", "30"),
      btnPlaceAPs(m, "btnPlaceAPs", "Place AP grid"),
      checkReplace(m, "checkReplace", "Replace"),
      checkDrawRef(m, "checkDrawRef", "Draw AP's"),
      btnPlay(m, "btnPlay", "Play"),
      lblFrame(m, "lblFrame", "Frame"),
      checkAutoScale(m, "checkAutoScale", "Auto"),
      udScalingShift(m, "udScalingShift", -16, 16, 0),
      lblValuesScaling(m, "lblValuesScaling", "Range 16 bit(A)"),
      PanelScaling(m, "PanelScaling"),
      PanelVisualisation(m, "PanelVisualisation") {
  // Hidden but checked: Checked() returns true although the window does not show the box.
  checkCompensateSubPixelShift.SetVisible(false);
  checkCompensateSubPixelShift.SetChecked(true);
  lblNumAPs.SetCaption("  0 APs");
  lblNumAPs.SetColour(kSilver);
  lblSQRef.SetHint("Size of alignment point to add");
  udRefMinBright2.SetHint("Minimal brightness to automatically set APs");
  btnPlaceAPs.SetHint("(Not recommended for planets) Automatically place APs ");
  checkSaturn.SetHint("Relaxes AP placement");
  radCustom.SetVisible(false);
  radCustom.SetChecked(true);  // 70 is none of the buttons' sizes
  checkReplace.SetChecked(true);
  checkDrawRef.SetChecked(true);
  checkAutoScale.SetChecked(true);
  udScalingShift.SetHint("Shift left raw data values (not stable for 8-bit files!)");
  lblValuesScaling.SetHint("Input values rescaled to 0 - 65535");
  lblFrame.SetHint("Standard frame order");
  trackFrame.SetHint("Standard frame order");
}

// Lists the panel's controls singly, whereas ParameterControls names PanelAP as a whole.
// checkDrawRef is left out because it belongs to the display options.
std::vector<TControl*> TFrameViewControls::APPanelControls() {
  return {&lblNumAPs,       &btnResetAP,      &checkCustomSize, &lblAPhelp,   &groupMAPsize,
          &udAPSize2,       &lblSQRef,        &rad25,           &rad50,       &rad100,
          &rad200,          &radCustom,       &groupAutoAP,     &udRefMinBright2, &lblRefMinBright,
          &btnPlaceAPs,     &checkReplace,    &checkSaturn};
}

std::vector<TControl*> TFrameViewControls::ParameterControls() {
  return {&trackFrame, &editFrameNr, &panelExport, &groupDisplay, &PanelSize, &PanelAP};
}

namespace {

// Shows the run's events in the controls of both windows.
struct TShowInControls {
  TControls& c;

  // The detail replaces the caption of an earlier run of the step, and an empty detail clears it.
  // SetState then notifies in either case.
  void operator()(const TStepBegan& e) const {
    TStageIcon& icon = c.Main.StageIcon(static_cast<int>(e.Step));
    icon.SetCaption(e.Detail);
    icon.SetState(kStageRunning);
  }
  // The label shows the note while the step still runs. TControlReport also remembers it, so a
  // finished step's event brings the same note back.
  void operator()(const TStepNoted& e) const {
    c.Main.StageTimeLabel(static_cast<int>(e.Step)).SetCaption(StepNoteLabel(e.Note));
  }
  // A finished step shows its note if it has one, otherwise its seconds; a cancelled one shows its
  // seconds with the flag set to true. NotBuilt returns early to skip the icon change below, while
  // Stopped leaves the time label as it was.
  void operator()(const TStepEnded& e) const {
    const int index = static_cast<int>(e.Step);
    TControl& time = c.Main.StageTimeLabel(index);
    switch (e.Outcome) {
      case TStageOutcome::NotBuilt: time.SetCaption(kStageNotBuilt); return;  // the icon stays pending
      case TStageOutcome::Stopped: break;                                       // no time to show
      case TStageOutcome::Finished:
        time.SetCaption(e.Note != TStepNote::None ? StepNoteLabel(e.Note) : StageTimeLabel(e.Seconds, false));
        break;
      case TStageOutcome::Cancelled: time.SetCaption(StageTimeLabel(e.Seconds, true)); break;
    }
    // Only Finished gets the finished image; Stopped and Cancelled both end on kStageStopped.
    c.Main.StageIcon(index).SetState(e.Outcome == TStageOutcome::Finished ? kStageFinished : kStageStopped);
  }
  void operator()(const TProgressEvent& e) const {
    TGauge& gauge = c.Main.progressBarCurrentFile;
    // A new count always starts from 0, whatever Position says. Otherwise only Position is used:
    // the event's Max and Unit are there for the subscribers.
    if (e.NewCount) {
      gauge.Restart(e.Max, e.Unit);
    } else {
      gauge.SetPosition(e.Position);
    }
  }
  void operator()(const TStatusEvent& e) const {
    switch (e.Place) {
      case TStatusPlace::Notes: c.Main.lblProgress_Notes.SetCaption(e.Text); break;
      case TStatusPlace::Notes2: c.Main.lblNotes2.SetCaption(e.Text); break;
      case TStatusPlace::File:
        // An empty entry means that none was given, so the panel keeps its earlier text.
        if (!e.Entry.empty()) c.Main.StatusBar.SetPanel(2, e.Entry);
        c.Main.StatusBar.SetPanel(1, e.Text);
        c.FrameView.FormImage.SetCaption(e.Text);
        break;
    }
  }
  // std::visit needs an overload for every kind of event. The text has already been recorded by
  // TControlModel::Show.
  void operator()(const TMessageEvent&) const {}
};

}  // namespace

// The TControlModel base is complete before the windows' controls take a reference to it, and
// parameters_ is declared last, so both windows exist when it is built.
TControls::TControls()
    : Main(*this), FrameView(*this), parameters_(std::make_unique<TParameterControls>(*this)) {}
// Defined here because destroying the unique_ptr needs the complete TParameterControls, which the
// header only declares.
TControls::~TControls() = default;

// The override replaces the base version, so it has to call it, or message boxes would no longer
// be recorded.
void TControls::Show(const TRunEvent& event) {
  TControlModel::Show(event);
  std::visit(TShowInControls{*this}, event);
}

// SetMessageSink hands back the sink it replaces, kept for the destructor. The lambda holds the
// model by reference, so the model must outlive the route.
TMessageRoute::TMessageRoute(TControlModel& model)
    : previous_(SetMessageSink([&model](const std::string& text) { model.ShowMessageBox(text); })) {}

// Nested routes must end in reverse order: each puts back the sink it found, so ending the outer
// one first would let the inner one reinstate a sink whose route is gone.
TMessageRoute::~TMessageRoute() { SetMessageSink(previous_); }
