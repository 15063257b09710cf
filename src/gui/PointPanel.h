// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's alignment-point panel (PanelAP) and the point clicks on its image: widgets that
// forward the user's actions to the point editor and show what it changed.
#pragma once

#include <functional>

#include <QFrame>

#include "app/Controls.h"
#include "app/PointEditing.h"
#include "app/PointGestures.h"
#include "app/ProcessingState.h"

class QSpinBox;
class TFrameViewWindow;

class TPointPanel : public QFrame {
 public:
  // Builds the panel at the foot of the frame view and watches the view's frame image.
  // runActive tells while a run owns the frames.
  TPointPanel(TProcessingState& state, TControls& controls, TFrameViewWindow& view, std::function<bool()> runActive);

  TPointEditor& Editor() { return editor_; }
  TPointGestures& Gestures() { return gestures_; }

 protected:
  // Mouse presses on the frame image become point clicks.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply(const TPointEditEffect& effect);
  void Apply(const TGestureEffect& effect);
  void ShowPreview(const TGesturePreview& preview);
  TZoom ViewZoom() const;
  int32_t ViewDisplayShift() const;

  TControls& controls_;
  TFrameViewWindow& view_;
  TPointEditor editor_;
  TPointGestures gestures_;
  QWidget* image_ = nullptr;
  QSpinBox* size_ = nullptr;
};
