// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's "Export Frame(s)" panel: "Current" and "All", and the "Save Frame" dialog.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/FrameExport.h"

class TFrameExportPanel : public QObject {
 public:
  // Fills panel (panelExport) with its buttons; the dialog opens over dialogParent.
  TFrameExportPanel(TProcessingState& state, TControls& controls, TProcessingDriver& driver, QWidget& panel,
                    QWidget* dialogParent);

  // The "Save Frame" dialog; a test answers in its place.
  TSaveFrameDialog Dialog;
  // After an export: what the windows show again (the frame, the menu items' states).
  std::function<void()> AfterExport;
  // True while an export runs: the windows then leave the frames and the recording alone.
  bool Exporting() const { return exporting_; }

  // "Current": the frame shown; "All": every frame in the order shown.
  void btnExportFrameClick() { Run(false); }
  void btnExportFramesClick() { Run(true); }

 private:
  void Run(bool all);

  TProcessingState& state_;
  TControls& controls_;
  TProcessingDriver& driver_;
  QPointer<QWidget> dialogParent_;
  bool exporting_ = false;
};
