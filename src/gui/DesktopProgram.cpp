// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: start-up, the windows' wiring to the driver, and the end.
#include "gui/DesktopProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <variant>

#include <QApplication>
#include <QScreen>
#include <QMessageBox>

#include "app/ControlReport.h"
#include "app/FrameViewRules.h"
#include "app/Log.h"
#include "app/OpenRecordings.h"
#include "app/ProgramStart.h"
#include "app/StarTrackingRun.h"
#include "app/WindowPlaces.h"
#include "gui/ControlBinding.h"
#include "gui/ExperimentalForm.h"
#include "gui/ParameterGroups.h"
#include "gui/PointPanel.h"
#include "gui/StarTrackingPanel.h"
#include "gui/InformationPanel.h"
#include "gui/MainMenuBar.h"
#include "gui/OpenDialog.h"
#include "gui/ViewThemeMenu.h"
#include "gui/X11WindowList.h"
#include "platform/Files.h"

TDesktopProgram::TDesktopProgram(TBatchOptions options, std::vector<std::string> recordings)
    : options_(std::move(options)), recordings_(std::move(recordings)), messages_(controls_),
      driver_(state_, controls_), parameters_(state_, controls_) {
  if (!OpenProgramLog()) std::fprintf(stderr, "corvane: no folder for the log could be created; running without a log\n");
  LogProgramStarting();
  const TProgramStart start = StartProgram(options_, state_);
  settingsPath_ = start.Settings.Path;
  for (const TStartNote& note : start.Said) {
    if (note.Problem) std::fprintf(stderr, "corvane: %s\n", note.Text.c_str());
  }
  TakeSettingsIntoControls(state_, controls_);
  if (const std::string problem = TakeStartSwitches(options_); !problem.empty())
    std::fprintf(stderr, "corvane: %s\n", problem.c_str());
  driver_.UpdateStatusLabels();

  listener_ = controls_.AddListener([this](const TControl& control) { Render(control); });
  // Message boxes may come from a worker thread: shown on the windows' thread, without blocking a run.
  messageBoxes_ = controls_.Subscribe([this](const TRunEvent& event) {
    const auto* message = std::get_if<TMessageEvent>(&event);
    if (message == nullptr) return;
    QMetaObject::invokeMethod(
        qApp,
        [window = mainShown_, text = message->Text] {
          auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Corvane!2"),
                                      QString::fromStdString(text), QMessageBox::Ok, window);
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->show();
        },
        Qt::QueuedConnection);
  });
  // The driver runs on this thread; between its units of work the windows draw the gauges and
  // handle their events, at most every 20 ms: a run calls the pump between every few rows.
  controls_.SetEventPump([this, last = std::chrono::steady_clock::time_point{}]() mutable {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kEventPumpInterval) return;
    last = now;
    RenderPendingGauges();
    QCoreApplication::processEvents();
  });

  TMainWindowActions actions;
  actions.Open = [this] { ShowOpenDialog(); };
  // Once a run has returned, the graph shows its analysis and the view the current frame again.
  actions.Analyse = [this] {
    if (frameShown_) frameShown_->StopPlayback();
    driver_.btnAnalyzeClick();
    AfterRun();
  };
  actions.Stack = [this] { StackCurrent(); };
  actions.Cancel = [this] { driver_.btnCancelClick(); };
  // Active until the run has returned, where ProcessingRunning already falls when it is cancelled:
  // a close during a cancelled run's wind-down still waits for it.
  actions.Running = [this] { return Busy(); };
  mainWindow_ = std::make_unique<TMainWindow>(controls_.Main, std::move(actions));
  frameView_ = std::make_unique<TFrameViewWindow>(
      state_, controls_, [this] { return Busy(); }, [this] { SaveSettingsFile(); });
  QPointer<TPointPanel> points =
      new TPointPanel(state_, controls_, *frameView_, [this] { return Busy(); });  // owned by the frame view
  // A new surface anchor changes the stabilisation mode as its button would.
  points->Gestures().ModeChange = [this] { parameters_.OnSurfaceClick(); };
  // The two rotation points clicked in the frame view go into the experimental window, which applies them.
  points->Gestures().ApplyDerotation = [this] { menuCommands_->ShowExperimental()->TakeRotationPoints(); };
  exportPanel_ = new TFrameExportPanel(state_, controls_, driver_, frameView_->ExportPanel(), mainWindow_.get());
  // An export is a short run: afterwards the menu items and the view are those of before it.
  exportPanel_->AfterExport = [this] {
    menuCommands_->UpdateStates();
    if (frameShown_) frameShown_->RedrawCurrent();
    // A close asked for during the export cancelled it and waited for its end.
    if (mainShown_) mainShown_->RunThenMaybeClose({});
  };
  // The graph's position bar follows the frame shown.
  frameView_->OnFrameShown = [this] { ShowQualityGraph(); };
  // Owned by their windows; the frame view hands its drops to the same opening.
  new TFileDropTarget(*mainWindow_, [this](const std::vector<std::string>& paths) { OpenDropped(paths); });
  new TFileDropTarget(*frameView_, [this](const std::vector<std::string>& paths) { OpenDropped(paths); });
  mainWindow_->AddParameterGroups(*new TParameterGroups(controls_, parameters_, mainWindow_.get()));
  if (auto* graph = mainWindow_->findChild<QWidget*>(QStringLiteral("ImageQuality")))
    ForwardQualityGraphReleases(*graph, parameters_);
  // A parameter that changes the output window presses the frame view's "Clear".
  parameters_.Hooks.ClearPoints = [this, points] {
    if (!points) return;
    points->Editor().btnResetAPClick();
    if (frameShown_) frameShown_->RequestRedraw();
  };
  parameters_.Hooks.RedrawFrameView = [this] {
    if (frameShown_) frameShown_->RequestRedraw();
  };
  parameters_.Hooks.ShowFirstFrame = [this] {
    controls_.FrameView.trackFrame.SetPosition(0);
    if (frameShown_) frameShown_->RequestRedraw();
  };
  afterStackSystem_.Windows = ReadX11Windows;
  afterStackWindow_ = new TAfterStackWindow(
      state_.Settings, [this] { ResendStack(state_.Settings, state_.Outputs.LastStackFile, afterStackSystem_); },
      mainWindow_.get());
  parameters_.Hooks.ShowAfterStack = [this] {
    if (afterStackWindow_) afterStackWindow_->Toggle();
  };
  mainShown_ = mainWindow_.get();
  frameShown_ = frameView_.get();
  monitorTimers_ = std::make_unique<TMonitorTimers>(
      state_, controls_,
      [this](const std::string& path) {
        Open({path});
        return state_.Work.Frames.FrameCount > 0;
      },
      [this] { StackCurrent(); });
  AddMainWindowPanels();
  memoryTimer_.setInterval(5000);
  QObject::connect(&memoryTimer_, &QTimer::timeout, [this] { driver_.timerMemoryTimer(); });
  memoryTimer_.start();
  LogProgramStarted();
}

TDesktopProgram::~TDesktopProgram() {
  memoryTimer_.stop();
  monitorTimers_.reset();
  menuCommands_.reset();
  controls_.SetEventPump(nullptr);
  listener_.Reset();
  messageBoxes_.Reset();
  // The main window's place goes into the settings the frame view writes as it goes; a program
  // never shown keeps the place it read.
  if (shown_) {
    state_.Settings.Position.main_left = mainWindow_->x();
    state_.Settings.Position.main_top = mainWindow_->y();
  }
  frameView_.reset();
  mainWindow_.reset();
  state_.Status.ProcessingRunning = false;
  state_.Pool.EndActivePool();
  LogProgramClosing();
  LogProgramClosed();
}

void TDesktopProgram::Show() {
  // The remembered places, where a screen still shows them.
  std::vector<TWorkArea> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    areas.push_back({area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
  }
  const TWindowPlaces mainPlace = PlaceWindows(state_.Settings, 0, areas);
  mainWindow_->move(mainPlace.MainLeft, mainPlace.MainTop);
  mainWindow_->show();
  shown_ = true;
  // The frame view's place may depend on the main window's width, known once it is shown.
  const TWindowPlaces places = PlaceWindows(state_.Settings, mainWindow_->frameGeometry().width(), areas);
  state_.Settings.Position.frame_left = places.FrameLeft;  // the frame view goes there when first shown
  state_.Settings.Position.frame_top = places.FrameTop;
  frameView_->show();
  if (!recordings_.empty()) Open(recordings_);
}

std::vector<TQueueProblem> TDesktopProgram::Open(const std::vector<std::string>& files) {
  if (frameShown_) frameShown_->StopPlayback();
  const TOpenOptions open = OpenOptionsFor(
      state_, options_,
      [this](const std::string& text) {
        controls_.ShowStatus(TStatusPlace::Notes, text);
        controls_.ProcessEvents();
      },
      [this] { controls_.ProcessEvents(); },
      [this](int64_t done, int64_t expected) {
        ShowConversionProgress(controls_.Main.progressBarCurrentFile, done, expected);
        controls_.ProcessEvents();
      });
  const TOpenResult opened = OpenRecordings(files, state_, controls_, open);
  for (const TQueueProblem& problem : opened.Problems) WriteLog(" " + problem.File + ": " + problem.Reason, false);
  if (!opened.Opened) return opened.Problems;
  if (mainShown_) mainShown_->HideQualityGraph();
  if (!driver_.Active()) {
    driver_.SetControlsEnabled(PrepareOpenedRecordingView(state_, controls_), false);
    driver_.TakeOutputSize();
    if (frameShown_) frameShown_->RedrawCurrent();
    FollowColourMode();
  }
  menuCommands_->UpdateStates();
  return opened.Problems;
}

void TDesktopProgram::ShowOpenDialog() { ShowOpenDialog(false); }

void TDesktopProgram::ShowOpenImagesDialog() { ShowOpenDialog(true); }

void TDesktopProgram::ShowOpenDialog(bool imagesFirst) {
  if (Busy()) return;
  TOpenDialog dialog(mainWindow_.get(), state_.Settings.Directories.avi, state_.Settings.Input.FFmpegFiles, imagesFirst);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::vector<std::string> chosen = dialog.Chosen();
  if (!chosen.empty()) Open(chosen);
}

void TDesktopProgram::CloseRecordings() {
  if (Busy()) return;
  ::CloseRecordings(state_, controls_, driver_);
  // The last stack is gone; the two frame options wait for the next recording.
  menuCommands_->UpdateStates();
  menus_.VariableTransparency1.SetEnabled(false);
  menus_.NormalizeBrightness1.SetEnabled(false);
  if (mainShown_) mainShown_->HideQualityGraph();
  if (frameShown_) frameShown_->RedrawCurrent();
}

void TDesktopProgram::OpenDropped(const std::vector<std::string>& paths) {
  if (Busy()) return;
  Open(paths);
}

void TDesktopProgram::ShowQualityGraph() {
  const TFrames& frames = state_.Work.Frames;
  // A cancelled or refused run left no analysis to show.
  if (!state_.Status.AnalysisDone || frames.SortedFrames.empty()) return;
  TQualityGraphView view;
  view.SortedOrder = controls_.FrameView.SortedView;
  view.TrackPosition = controls_.FrameView.trackFrame.Position();
  TQualityGraph graph;
  DrawQualityGraph(frames, view, graph);
  // With every frame rejected the analysis is of no use: the next run analyses again.
  if (graph.ClearAnalysis) {
    state_.Status.AnalysisDone = false;
    ToRecordingOrder(state_, controls_.FrameView);
  }
  if (mainShown_) mainShown_->ShowQualityGraph(graph);
}

void TDesktopProgram::AddMainWindowPanels() {
  menuCommands_ = std::make_unique<TMainMenuCommands>(state_, controls_, menus_, driver_);
  menuCommands_->Hooks.OpenRecordings = [this] { ShowOpenDialog(); };
  menuCommands_->Hooks.OpenImages = [this] { ShowOpenImagesDialog(); };
  menuCommands_->Hooks.Close = [this] { CloseRecordings(); };
  menuCommands_->Hooks.SendStack = [this] {
    ResendStack(state_.Settings, state_.Outputs.LastStackFile, afterStackSystem_);
  };
  // "2.0 X", "HQ Refine", "RGB Align" and the gradient's note follow the colour chosen in the menu.
  menuCommands_->Hooks.ColourModeChanged = [this](int32_t mode) { parameters_.ApplyColourMode(mode); };
  parameters_.Hooks.ModeChanged = [this] { menuCommands_->UpdateStates(); };
  TInformationPanelActions panel;
  // The spin edit and a click on its label (all processors) set the thread count, which the
  // settings keep.
  const auto takeThreads = [this](int threads) {
    state_.Options.ThreadCount = threads;
    state_.Settings.Settings.multithreading = threads;
    driver_.UpdateStatusLabels();
  };
  panel.ThreadCountChanged = takeThreads;
  panel.ThreadLabelClicked = [this, takeThreads] { takeThreads(controls_.Main.udThreadCount.Max()); };
  panel.MonitorFolderClicked = [this](bool ticked) { Monitoring().checkMonitorFolderClick(ticked); };
  TMainWindow& window = *mainWindow_;
  QMenuBar* bar = BuildMainMenuBar(window, controls_.Main, menus_, [this](TControl& item) { menuCommands_->Trigger(item); });
  themes_ = std::make_unique<TViewThemeMenu>(state_.Settings, controls_, window, *bar,
                                             QString::fromStdString(controls_.Main.menuHelp.Name()));
  window.AddPanels(bar,
                   BuildInformationPanel(window, controls_.Main, std::move(panel)),
                   BuildMainStatusBar(window, controls_.Main.StatusBar));
  menuCommands_->SetWindows(mainWindow_.get(), frameView_.get());
  TStarTrackingActions stars;
  stars.Engage = [this] { EngageStarTracking(); };
  stars.Reset = [this] { Button1Click(state_); };
  BuildStarTrackingPanel(window, controls_.Main.StarTracking, std::move(stars));
}

void TDesktopProgram::EngageStarTracking() {
  if (Busy() || !state_.Recording.IsOpen() || state_.Work.Frames.FrameCount <= 0) return;
  // A run of its own: the windows' controls are off meanwhile, and Cancel stops it.
  starRun_ = true;
  driver_.SetControlsEnabled(false, true);
  TControlReport report(controls_, state_.Status.ProcessingRunning);
  Button5Click(state_, controls_.Main.StarTracking, report);
  starRun_ = false;
  driver_.SetControlsEnabled(true, true);
  AfterRun();
}

void TDesktopProgram::Render(const TControl& control) {
  // A run moves its gauges thousands of times between two looks of the user, and a gauge repaints
  // at once: during a run they are drawn when the windows next handle their events.
  if (driver_.Active() &&
      (&control == &controls_.Main.progressBarCurrentFile || &control == &controls_.Main.progressBarAllFiles)) {
    if (std::find(pendingGauges_.begin(), pendingGauges_.end(), &control) == pendingGauges_.end())
      pendingGauges_.push_back(&control);
    return;
  }
  RenderNow(control);
}

void TDesktopProgram::RenderPendingGauges() {
  const std::vector<const TControl*> pending = std::move(pendingGauges_);
  pendingGauges_.clear();
  for (const TControl* control : pending) RenderNow(*control);
}

void TDesktopProgram::RenderNow(const TControl& control) {
  if (mainShown_) {
    if (RenderStarTrackingMemo(*mainShown_, controls_.Main.StarTracking, control)) return;
    RenderControl(*mainShown_, control);
    if (!RenderMenuControl(*mainShown_, control)) RenderInformationControl(*mainShown_, control);
  }
  if (frameShown_) frameShown_->Render(control);
}

void TDesktopProgram::StackCurrent() {
  if (frameShown_) frameShown_->StopPlayback();
  driver_.btnProcessClick();
  AfterRun();
  // Every stack the run wrote under its own name; "Save Stack As" never comes here.
  for (const TWrittenStack& stack : state_.Outputs.WrittenPairs)
    RunAfterStackActions(state_.Settings, stack.Raw, stack.Sharpened, afterStackSystem_);
}

void TDesktopProgram::AfterRun() {
  RenderPendingGauges();
  menuCommands_->UpdateStates();
  // The run chose the order (sorted after an analysis); the view shows it and the current frame.
  ShowFrameOrder(state_, controls_.FrameView);
  ShowQualityGraph();
  if (frameShown_) frameShown_->RedrawCurrent();
  FollowColourMode();
}

void TDesktopProgram::FollowColourMode() {
  // The recording's colour, known once a frame was read, decides "RGB Align", "2.0 X" and the
  // gradient's note as the Color menu does.
  if (controls_.Parameters().ColourMode != state_.Work.ColourMode) parameters_.ApplyColourMode(state_.Work.ColourMode);
}

void TDesktopProgram::SaveSettingsFile() {
  if (const std::string problem = SaveProgramSettings(settingsPath_, state_.Settings); !problem.empty()) {
    WriteLog(" " + problem, false);
    std::fprintf(stderr, "corvane: %s\n", problem.c_str());
  }
}

int RunDesktopProgram(int argc, char** argv, const std::vector<std::string>& args) {
  TBatchOptions options;
  std::vector<std::string> recordings;
  if (!ParseDesktopCommandLine(args, options, recordings, stderr)) return 2;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane!2"));
  TDesktopProgram program(std::move(options), std::move(recordings));
  program.Show();
  return QApplication::exec();
}
