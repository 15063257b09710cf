// SPDX-License-Identifier: GPL-3.0-or-later
// The star tracking's controls in the main window: "StarTrek! Engage!", "first", the memo, the
// duration and "reset ds". They exist and stay hidden; nothing shows them.
#pragma once

#include <functional>

#include <QWidget>

#include "app/Controls.h"

struct TStarTrackingActions {
  std::function<void()> Engage;  // Button5Click
  std::function<void()> Reset;   // Button1Click
};

// The hidden panel, a child of window, its widgets named after the controls.
QWidget* BuildStarTrackingPanel(QWidget& window, TStarTrackingControls& controls, TStarTrackingActions actions);

// Shows the memo's lines in its widget; false when control is not the memo.
bool RenderStarTrackingMemo(QWidget& window, const TStarTrackingControls& controls, const TControl& control);
