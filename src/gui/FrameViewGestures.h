// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's window gestures beyond its controls: the mouse wheel zooming around the pointer,
// and the title-bar toggle with the fit that follows the end of a move or resize.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>

#include "app/WindowToggle.h"
#include "frameview/WheelZoom.h"

class QScrollArea;
class QSlider;
class QWidget;

class TFrameViewGestures : public QObject {
 public:
  // window: the frame view; area: the frame image's scroll area; zoom: trackZoom; fit sizes the
  // window to its frame image (FitFrameView).
  TFrameViewGestures(QWidget& window, QScrollArea& area, QSlider& zoom, std::function<void()> fit);
  // After the frame image was drawn at its new size: the scroll position that keeps the point under
  // the pointer of the last wheel turn.
  void ImageShown();
  // After the window sized itself: what it looks like when nobody moves it.
  void Fitted();
  // The title-bar double click, however the platform tells it.
  void ToggleTitle();
  const TWindowToggle& Toggle() const { return toggle_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TAnchor {
    QPoint Pointer;  // in the view
    QPoint Scroll;   // before the zoom
    TZoom Before, After;
  };
  bool Wheel(QEvent& event);
  void ApplyAnchor();
  void MoveOrResizeEnded();
  void ToggleFrom(QPoint place);

  QWidget& window_;
  QScrollArea& area_;
  QSlider& zoom_;
  std::function<void()> fit_;
  TWheelSteps steps_;
  std::optional<TAnchor> anchor_;
  QTimer anchorTimer_;  // how long a new image size still follows the last wheel turn
  TWindowToggle toggle_;
  QTimer moveTimer_;    // a move or resize has ended when no other follows for a moment
  QTimer maximiseTimer_;  // a maximised window back in its place before it toggles
  QPoint normalPos_;      // the last place while not maximised
  QPoint fittedPos_;
  QSize fittedSize_;
};
