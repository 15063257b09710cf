// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: "1) Open", "2) Analyse", "3) Stack" and Cancel, the run's notes and gauges.
#pragma once

#include <functional>

#include <QWidget>

#include "app/Controls.h"
#include "frameview/QualityGraph.h"

class QLabel;
class QMenuBar;
class QStatusBar;
class QVBoxLayout;

// What the main window's buttons do; the window itself holds no processing logic.
struct TMainWindowActions {
  std::function<void()> Open;     // btnOpenFilesClick: the open dialog, then "1) Open" on what was chosen
  std::function<void()> Analyse;  // the driver's btnAnalyzeClick
  std::function<void()> Stack;    // the driver's btnProcessClick
  std::function<void()> Cancel;   // the driver's btnCancelClick
  std::function<bool()> Running;  // ProcessingRunning
};

class TMainWindow : public QWidget {
 public:
  TMainWindow(TMainWindowControls& controls, TMainWindowActions actions);
  // Draws every control of the window as the model holds it.
  void RenderAll();
  // The quality graph replaces the picture of ImageQuality, which becomes visible.
  void ShowQualityGraph(const TQualityGraph& graph);
  // A new recording has no analysis to show.
  void HideQualityGraph();
  // The menu bar on top, the information panel under the notes and gauges, the status bar at the bottom.
  void AddPanels(QMenuBar* menuBar, QWidget* informationPanel, QStatusBar* statusBar);
  // The parameter groups below the buttons.
  void AddParameterGroups(QWidget& groups);
  // Runs a click that may run the driver (or another window's short run), and closes afterwards
  // when closing was asked meanwhile.
  void RunThenMaybeClose(const std::function<void()>& click);

 protected:
  // Closing during a run cancels it; the window closes once the run has returned.
  void closeEvent(QCloseEvent* event) override;

 private:
  TMainWindowControls& controls_;
  TMainWindowActions actions_;
  QLabel* qualityGraph_ = nullptr;
  QVBoxLayout* outer_ = nullptr;  // the menu bar, the two columns, the status bar
  QVBoxLayout* left_ = nullptr;   // the buttons and the parameter groups
  QVBoxLayout* right_ = nullptr;
  QWidget* runColumn_ = nullptr;  // holds right_  // the run's notes, gauges, stage icons and the quality graph
  bool closeAfterRun_ = false;
};
