// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's five parameter groups as widgets, named as the model's controls and forwarding
// the user's changes to the model's handlers.
#pragma once

#include <QWidget>

#include "app/MainParameters.h"

class TParameterGroups : public QWidget {
 public:
  TParameterGroups(TControls& controls, TMainParameters& parameters, QWidget* parent = nullptr);
  // Draws every control of the groups as the model holds it.
  void RenderAll();

 private:
  TControls& controls_;
  TMainParameters& parameters_;
};

// Mouse releases on the quality graph go to the model with the pointer's place and the keys held.
void ForwardQualityGraphReleases(QWidget& graph, TMainParameters& parameters);
