// SPDX-License-Identifier: GPL-3.0-or-later
// The window "What to do after Stacking?": the three after-stack switches and "(re)send".
#pragma once

#include <functional>

#include <QWidget>

#include "app/Settings.h"

class QCheckBox;

class TAfterStackWindow : public QWidget {
 public:
  // A tool window over parent that stays on top; resend is "(re)send".
  TAfterStackWindow(TSettings& settings, std::function<void()> resend, QWidget* parent);
  // "More file options": shown centred on the main window, or hidden when it is shown.
  void Toggle();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TSettings& settings_;
  QCheckBox* preview_;
  QCheckBox* editor_;
  QCheckBox* sharpener_;
};
