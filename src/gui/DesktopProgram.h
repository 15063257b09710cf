// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: the run state, the control model, the driver and the two windows over them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "app/AfterStack.h"
#include "app/BatchOptions.h"
#include "app/Controls.h"
#include "app/MainMenus.h"
#include "app/MainParameters.h"
#include "app/ProcessingDriver.h"
#include "app/ProcessingState.h"
#include "app/RecordingQueue.h"
#include "gui/AfterStackWindow.h"
#include "gui/FileDrops.h"
#include "gui/FrameExportPanel.h"
#include "gui/FrameViewWindow.h"
#include "gui/MainMenuCommands.h"
#include "gui/MainWindow.h"
#include "gui/MonitorTimers.h"
#include "gui/ViewThemeMenu.h"

// How often a run lets the windows handle their events.
inline constexpr std::chrono::milliseconds kEventPumpInterval{20};

class TDesktopProgram {
 public:
  // Start-up: the log opened, the settings file read (the one options name, else the usual one),
  // the switches applied, both windows created (not shown yet). recordings are opened by Show.
  TDesktopProgram(TBatchOptions options, std::vector<std::string> recordings);
  // The frame view goes first and writes the settings file; then the main window, and the log closes.
  ~TDesktopProgram();
  TDesktopProgram(const TDesktopProgram&) = delete;
  TDesktopProgram& operator=(const TDesktopProgram&) = delete;

  // Shows both windows and opens the recordings of the command line.
  void Show();
  // "1) Open" on the files chosen in the open dialog (or dropped); what was left out comes back.
  // Nothing usable among them leaves the open recordings as they were.
  std::vector<TQueueProblem> Open(const std::vector<std::string>& files);
  // The open dialog, videos first ("1) Open", "Open AVI/SER") or images first ("Open Images", which
  // also takes a folder), then "1) Open" on what was chosen.
  void ShowOpenDialog();
  void ShowOpenImagesDialog();
  // "Close": the recordings closed and the windows emptied; refused while a run is active.
  void CloseRecordings();

  TMainWindow& MainWindow() { return *mainWindow_; }
  TFrameViewWindow& FrameView() { return *frameView_; }
  TControls& Controls() { return controls_; }
  TMainMenus& Menus() { return menus_; }
  TMainMenuCommands& MenuCommands() { return *menuCommands_; }
  // The parameter groups' handlers (the Color menu calls ApplyColourMode).
  TMainParameters& Parameters() { return parameters_; }
  TProcessingState& State() { return state_; }
  TProcessingDriver& Driver() { return driver_; }
  const std::string& SettingsPath() const { return settingsPath_; }
  TDesktopMonitoring& Monitoring() { return monitorTimers_->Monitoring(); }
  TMonitorTimers& MonitorTimers() { return *monitorTimers_; }
  // What the after-stack actions start programs and read the process table through.
  TAfterStackSystem& AfterStackSystem() { return afterStackSystem_; }
  TAfterStackWindow& AfterStackWindow() { return *afterStackWindow_; }
  TFrameExportPanel& ExportPanel() { return *exportPanel_; }
  TViewThemeMenu& Themes() { return *themes_; }

 private:
  void ShowOpenDialog(bool imagesFirst);
  // A run or a frame export is active: the recording and its frames are theirs.
  bool Busy() const { return driver_.Active() || starRun_ || (exportPanel_ && exportPanel_->Exporting()); }
  // "StarTrek! Engage!": the star tracking of the open recording, as a short run.
  void EngageStarTracking();
  // The menus, the information panel and the status bar of the main window, and what they do.
  void AddMainWindowPanels();
  // Dropped onto either window: "1) Open" on the paths, unless a run is active.
  void OpenDropped(const std::vector<std::string>& paths);
  // After a run, the analysis it left (if any) as the quality graph of the main window.
  void ShowQualityGraph();
  // "3) Stack", clicked or started by folder monitoring.
  void StackCurrent();
  // After "2) Analyse" or "3) Stack" has returned.
  void AfterRun();
  void Render(const TControl& control);
  void RenderNow(const TControl& control);
  void RenderPendingGauges();
  void FollowColourMode();
  void SaveSettingsFile();

  TBatchOptions options_;
  std::vector<std::string> recordings_;
  TProcessingState state_;
  TControls controls_;
  TMainMenus menus_{controls_};
  TMessageRoute messages_;
  TProcessingDriver driver_;
  TMainParameters parameters_;
  std::string settingsPath_;
  QTimer memoryTimer_;
  std::vector<const TControl*> pendingGauges_;
  bool starRun_ = false;  // the star tracking runs
  bool shown_ = false;    // Show was called: the main window has a place of its own to save  // moved during a run, drawn at the next look
  TListenerHandle listener_, messageBoxes_;
  std::unique_ptr<TMainWindow> mainWindow_;
  std::unique_ptr<TFrameViewWindow> frameView_;
  std::unique_ptr<TMainMenuCommands> menuCommands_;
  std::unique_ptr<TMonitorTimers> monitorTimers_;
  TAfterStackSystem afterStackSystem_;
  QPointer<TAfterStackWindow> afterStackWindow_;  // owned by the main window
  QPointer<TFrameExportPanel> exportPanel_;  // owned by the frame view's panel
  std::unique_ptr<TViewThemeMenu> themes_;
  // A window may be gone while the model still changes.
  QPointer<TMainWindow> mainShown_;
  QPointer<TFrameViewWindow> frameShown_;
};

// The desktop program's whole run on the command line's arguments (the program's name not among
// them): returns the exit code of the event loop, 2 for a wrong command line.
int RunDesktopProgram(int argc, char** argv, const std::vector<std::string>& args);
