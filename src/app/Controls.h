// SPDX-License-Identifier: GPL-3.0-or-later
// The window controls the driver touches, as plain objects a front end observes and renders.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Listeners.h"
#include "app/RunEvents.h"
#include "base/Messages.h"
#include "frameview/PenDrawing.h"
#include "threading/StageReport.h"

class TControlModel;

// One control: a name as the window calls it, a caption, enabled and visible states.
// Every change notifies the model's listeners.
class TControl {
 public:
  TControl(TControlModel& model, std::string name, std::string caption = {});
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Caption() const { return caption_; }
  bool Enabled() const { return enabled_; }
  bool Visible() const { return visible_; }
  bool Checked() const { return checked_; }  // check boxes, radio buttons and menu items
  // The face colour; none is the window's normal face.
  const std::optional<TRgb>& Colour() const { return colour_; }
  // The hint shown when the pointer rests on the control (and, for the status bar, in its panel).
  const std::string& Hint() const { return hint_; }
  void SetCaption(const std::string& caption);
  void SetEnabled(bool enabled);
  void SetVisible(bool visible);
  void SetChecked(bool checked);
  void SetColour(std::optional<TRgb> colour);
  void SetHint(const std::string& hint);
  // Asks the front end to draw the control now (a repaint without a change).
  void Repaint();

 protected:
  void Changed();

 private:
  TControlModel& model_;
  std::string name_;
  std::string caption_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  std::optional<TRgb> colour_;
  std::string hint_;
};

// A gauge, track bar or spin edit: a position within a range.
class TRangeControl : public TControl {
 public:
  TRangeControl(TControlModel& model, std::string name, int min, int max, int position);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetRange(int min, int max);  // clamps the position into the new range
  void SetPosition(int position);   // clamped to the range
  void ToMax() { SetPosition(max_); }

 protected:
  // The new range and position (clamped into it), without telling the listeners.
  void TakeRange(int min, int max, int position);

 private:
  int min_, max_, position_;
};

// The current file's gauge: a range control that also knows what its positions count.
class TGauge : public TRangeControl {
 public:
  TGauge(TControlModel& model, std::string name, int min, int max, int position)
      : TRangeControl(model, std::move(name), min, max, position) {}
  TProgressUnit Unit() const { return unit_; }
  // A new count of 0 … max of unit, from 0, told as one change.
  void Restart(int max, TProgressUnit unit);

 private:
  TProgressUnit unit_ = TProgressUnit::FrameIndex;
};

// The four images of a stage icon.
enum TStageState : int { kStageStopped = 0, kStageFinished = 1, kStagePending = 2, kStageRunning = 3 };

// Its caption names what the stage works on when it runs more than once (a stack size).
class TStageIcon : public TControl {
 public:
  TStageIcon(TControlModel& model, std::string name, std::string stageLabel);
  int State() const { return state_; }
  void SetState(int state);
  const std::string& StageLabel() const { return label_; }

 private:
  int state_ = kStagePending;
  std::string label_;
};

// Three panels (0 frame count, 1 file and state, 2 entry of entries) and a hint.
class TStatusBar : public TControl {
 public:
  TStatusBar(TControlModel& model, std::string name);
  const std::string& Panel(int i) const { return panels_.at(static_cast<std::size_t>(i)); }
  void SetPanel(int i, const std::string& text);

 private:
  std::array<std::string, 3> panels_;
};

// Owns the listeners, the run's event subscribers and the message boxes; the window structs below
// hold the controls.
class TControlModel {
 public:
  using TListener = std::function<void(const TControl&)>;
  using TEventListener = std::function<void(const TRunEvent&)>;

  TControlModel() = default;
  virtual ~TControlModel() = default;
  TControlModel(const TControlModel&) = delete;
  TControlModel& operator=(const TControlModel&) = delete;

  // Listeners run on the thread that changed the control (the driver's). Each stays until its
  // handle goes.
  [[nodiscard]] TListenerHandle AddListener(TListener listener) { return listeners_.Add(std::move(listener)); }
  // The run's events, once the model has shown them in its controls. A message can come from any
  // thread; the other events come from the driver's.
  [[nodiscard]] TListenerHandle Subscribe(TEventListener listener) { return subscribers_.Add(std::move(listener)); }
  // Shows the event in the controls, then hands it to the subscribers.
  void Emit(const TRunEvent& event);
  void ShowStatus(TStatusPlace place, const std::string& text, const std::string& entry = {}) {
    Emit(TStatusEvent{place, text, entry});
  }

  // The front end's event pump: lets queued events (Cancel, timers) run.
  void SetEventPump(std::function<void()> pump) { pump_ = std::move(pump); }
  void ProcessEvents() {
    if (pump_) pump_();
  }

  // A modal message box: recorded and handed to the subscribers.
  void ShowMessageBox(const std::string& text) { Emit(TMessageEvent{text}); }
  std::vector<std::string> MessageBoxes() const;

  void NotifyChanged(const TControl& control) { listeners_.Notify(control); }

 protected:
  // What the controls show of an event; the model itself keeps the message boxes.
  virtual void Show(const TRunEvent& event);

 private:
  TListenerList<const TControl&> listeners_;
  TListenerList<const TRunEvent&> subscribers_;
  std::function<void()> pump_;
  mutable std::mutex messageLock_;
  std::vector<std::string> messages_;
};

// A memo: lines of text.
class TMemo : public TControl {
 public:
  using TControl::TControl;
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear();
  void AppendLine(const std::string& line);

 private:
  std::vector<std::string> lines_;
};

// The star tracking's controls: in the main window, all hidden, and nothing shows them.
struct TStarTrackingControls {
  explicit TStarTrackingControls(TControlModel& m);

  TControl Button5;   // "StarTrek! Engage!": the run
  TControl checkFirst;  // "first": every frame against frame 0 instead of the frame before
  TMemo Memo6;        // a line per measured frame
  TControl Label31;   // the run's duration
  TControl Button1;   // "reset ds": the frames are no longer turned by the measurement
};

// The main window's controls that the driver and the status code touch.
struct TMainWindowControls {
  explicit TMainWindowControls(TControlModel& m);

  TControl btnOpenFiles, btnAnalyze, btnProcess, btnCancel, checkMonitorFolder;
  // Menus and parameter groups switched by SetControlsEnabled.
  TControl menuFile, menuMemoryUsage, menuColor, menuAdvanced, menuImageCalibration, menuHelp;
  TControl groupImageStabilization, groupQualityEstimator, groupReferenceFrame, groupStackOptions,
      groupAdvancedSettings;
  TRangeControl udThreadCount;
  TControl lblThreads;
  TRangeControl TrackBar1, trackRefCount;
  TRangeControl progressBarAllFiles;
  TGauge progressBarCurrentFile;
  TStageIcon im1, im2, im3, im4, im5, im6, im7;
  TControl lblProgress_Surface_Time, lblProgress_Analysis_Time, lblProgress_Reference_Time,
      lblProgress_Alignment_Time, lblProgress_Stacking_Time, lblProgress_MAP1_Time, lblProgress_MAP2_Time;
  TControl lblProgress_Notes, lblNotes2, lblCores, lblMemory, lblMemory2;
  TStatusBar StatusBar;
  TStarTrackingControls StarTracking;

  // Icon 1 … 7 and its time label.
  TStageIcon& StageIcon(int index);
  TControl& StageTimeLabel(int index);
  std::vector<TControl*> MenuControls();
  std::vector<TControl*> ParameterControls();
};

// The frame view's controls that the driver touches.
struct TFrameViewControls {
  explicit TFrameViewControls(TControlModel& m);

  TControl FormImage;  // the window itself: its caption repeats status panel 1 during runs
  TRangeControl trackFrame;
  TControl editFrameNr;
  TRangeControl trackWidth, trackHeight;
  TControl lblNumAPs;
  TControl PanelAP;  // the alignment-point controls
  TControl groupDisplay, panelExport, PanelSize;
  // The output size's labels and offset, and what the stabilisation mode switches in this window.
  TControl checkRememberSize, lblOffset, lblW, lblH, Label9, Label21, Label24;
  TControl checkSaturn;                   // "Close to Edge" of the point grid
  TControl checkCompensateSubPixelShift;  // hidden: each point stacked around its mean position
  // The alignment-point panel inside PanelAP, and "Draw AP's" of the display options.
  TControl btnResetAP, checkCustomSize, lblAPhelp, groupMAPsize;
  TRangeControl udAPSize2;  // the size of a point added by a click, 20 … 400
  TControl lblSQRef, rad25, rad50, rad100, rad200, radCustom;
  TControl groupAutoAP;
  TRangeControl udRefMinBright2;  // the grid's minimum brightness, 0 … 245
  TControl lblRefMinBright, btnPlaceAPs, checkReplace;
  TControl checkDrawRef;
  // Every control of the alignment-point panel, as SetAPControlsEnabled switches them.
  std::vector<TControl*> APPanelControls();
  // Playback, the frame order's label, the SER/FITS scaling and the coloured panels.
  TControl btnPlay, lblFrame, checkAutoScale;
  TRangeControl udScalingShift;
  TControl lblValuesScaling, PanelScaling, PanelVisualisation;
  int ImageWidth = 0, ImageHeight = 0;  // FrameImage, sized to the output window
  bool SortedView = false;              // quality order instead of recording order
  int ShownFrame = -1;
  // 0 while a "Manual Draw" rectangle waits for its second corner, else -1; a new output size or
  // an added point ends the wait.
  int SelectedAP = -1;

  std::vector<TControl*> ParameterControls();
};

struct TParameterControls;  // the main window's parameter groups (app/MainParameters.h)

// Both windows in one observable model.
struct TControls : TControlModel {
  TControls();
  ~TControls() override;
  TMainWindowControls Main;
  TFrameViewControls FrameView;
  TParameterControls& Parameters() { return *parameters_; }

 private:
  std::unique_ptr<TParameterControls> parameters_;

 protected:
  // A step's icon and time label, the current file's gauge, the status labels and panels.
  void Show(const TRunEvent& event) override;
};

// While alive, ShowMessage lands in the model's message boxes.
class TMessageRoute {
 public:
  explicit TMessageRoute(TControlModel& model);
  ~TMessageRoute();
  TMessageRoute(const TMessageRoute&) = delete;
  TMessageRoute& operator=(const TMessageRoute&) = delete;

 private:
  TMessageSink previous_;
};
