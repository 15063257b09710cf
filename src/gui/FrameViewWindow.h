// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view ("Frame View"): the frame image with its information overlay, the frame, zoom
// and brightness controls and the output window's size; it cannot be closed.
#pragma once

#include <functional>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "app/Controls.h"
#include "app/FrameViewRender.h"
#include "app/ProcessingState.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;

class TFrameViewWindow : public QWidget {
 public:
  // runActive tells while a run owns the frames: the view draws nothing then. onDestroyed runs
  // when the window goes at program end (it writes the settings file).
  TFrameViewWindow(TProcessingState& state, TFrameViewControls& controls, std::function<bool()> runActive,
                   std::function<void()> onDestroyed);
  ~TFrameViewWindow() override;
  void RenderAll();
  // Draws the frame the track bar shows now (after a run, after "1) Open", and on every request).
  void RedrawCurrent();
  // Asks for RedrawCurrent in 50 ms; requests meanwhile make one redraw.
  void RequestRedraw();
  // The frame image as shown, in device-independent pixels the display image's size; null when hidden.
  const QImage& ShownImage() const { return shown_; }

 protected:
  // The Close item and Alt+F4 do nothing: the window lives as long as the program.
  void closeEvent(QCloseEvent* event) override;
  // A click on lblZoom sets the zoom back to 100 %.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TakeFramePosition(int position);
  void TakeFrameNumber(const QString& text);
  void ShowPicture(const TFrameViewPicture& picture);
  TFrameViewChoices Choices() const;

  TProcessingState& state_;
  TFrameViewControls& controls_;
  std::function<bool()> runActive_;
  std::function<void()> onDestroyed_;
  QLabel* image_ = nullptr;
  QSlider* frameBar_ = nullptr;
  QLineEdit* frameNumber_ = nullptr;
  QSlider* zoom_ = nullptr;
  QLabel* zoomLabel_ = nullptr;
  QSpinBox* shrShow_ = nullptr;
  QLabel* shrShowLabel_ = nullptr;
  QCheckBox* details_ = nullptr;
  QTimer frameTimer_;   // Timer1: a track-bar move drawn after 10 ms
  QTimer redrawTimer_;  // RedrawCurrentTimerFast
  QImage shown_;
  bool rendering_ = false;
};
