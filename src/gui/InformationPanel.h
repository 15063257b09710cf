// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's information panel (threads, "Monitor Folder", stage icons with their times,
// memory and notes) and its status bar of three panels.
#pragma once

#include <functional>

#include <QStatusBar>
#include <QWidget>

#include "app/Controls.h"

// A stage icon: one of four small pictures drawn for its state (stopped, finished, pending, running).
class TStageIconView : public QWidget {
 public:
  explicit TStageIconView(QWidget* parent);
  int State() const { return state_; }
  void SetState(int state);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int state_ = kStagePending;
};

// What the panel's controls do when the user changes them.
struct TInformationPanelActions {
  std::function<void(int threads)> ThreadCountChanged;  // udThreadCount's OnChange
  std::function<void()> ThreadLabelClicked;             // lblThreads: all processors
  std::function<void(bool ticked)> MonitorFolderClicked;
};

// Builds the panel's widgets, each named as its control, and draws them as the model holds them.
QWidget* BuildInformationPanel(QWidget& window, TMainWindowControls& main, TInformationPanelActions actions);
// "StatusBar" with the panels StatusBarPanel0 … 2 (widths 90, 480 and 50 at 100 %).
QStatusBar* BuildMainStatusBar(QWidget& window, const TStatusBar& status);

// Draws what RenderControl does not: a stage icon's picture and caption line, the thread spin edit,
// the status bar's panels. False when the control is none of these.
bool RenderInformationControl(QWidget& window, const TControl& control);
