// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view ("Frame View"): the output window's size and the frame image; it cannot be closed.
#pragma once

#include <functional>

#include <QWidget>

#include "app/Controls.h"

class TFrameViewWindow : public QWidget {
 public:
  // onDestroyed runs when the window goes at program end (it writes the settings file).
  TFrameViewWindow(TFrameViewControls& controls, std::function<void()> onDestroyed);
  ~TFrameViewWindow() override;
  void RenderAll();

 protected:
  // The Close item and Alt+F4 do nothing: the window lives as long as the program.
  void closeEvent(QCloseEvent* event) override;

 private:
  TFrameViewControls& controls_;
  std::function<void()> onDestroyed_;
};
