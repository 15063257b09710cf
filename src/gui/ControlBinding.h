// SPDX-License-Identifier: GPL-3.0-or-later
// Draws a control of the model on the widget of its name, and tells the program's changes from the user's.
#pragma once

#include <QLayout>
#include <QWidget>

#include "app/Controls.h"

// Shows the control's state on the widget inside window whose objectName is the control's name (if
// there is one): enabled, visible, caption, range and position. The widget's signals are blocked
// meanwhile, so that a change the program makes is not taken for one the user makes.
void RenderControl(QWidget& window, const TControl& control);

// The model's face colour of a widget, as the control last gave it (none: the window's face).
inline constexpr const char* kFaceColourProperty = "corvaneFaceColour";
// Paints the widget's face colour as the theme shown now has it (again after a change of theme).
void ShowFaceColour(QWidget& widget);

// A new widget in parent, named as the control is: RenderControl finds it by that name.
template <class TWidget>
TWidget* Named(const TControl& control, QWidget& parent) {
  auto* widget = new TWidget(&parent);
  widget->setObjectName(QString::fromStdString(control.Name()));
  return widget;
}

// The same, added to layout.
template <class TWidget>
TWidget* AddNamed(QLayout& layout, const TControl& control, QWidget& parent) {
  auto* widget = Named<TWidget>(control, parent);
  layout.addWidget(widget);
  return widget;
}

// Renders every control of the list, for a window that has just been built.
void RenderControls(QWidget& window, const std::vector<TControl*>& controls);
