// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view ("Frame View"): the frame image with its information overlay, playback and frame
// order, zoom, brightness and SER/FITS scaling, the output window's size and offset, a place for the
// alignment-point panel, and the keys it previews; it cannot be closed.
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
class QPushButton;
class QScrollArea;
class TFrameViewGestures;
class QSlider;
class QSpinBox;
class QVBoxLayout;

class TFrameViewWindow : public QWidget {
 public:
  // runActive tells while a run owns the frames: the view draws nothing then. onDestroyed runs
  // when the window goes at program end (it writes the settings file).
  TFrameViewWindow(TProcessingState& state, TControls& controls, std::function<bool()> runActive,
                   std::function<void()> onDestroyed);
  ~TFrameViewWindow() override;
  void RenderAll();
  void ShowCaption();
  // Draws a changed control of the model (the size edits, which the generic binding leaves out, too).
  void Render(const TControl& control);
  // The alignment-point panel goes below the size controls.
  void SetPointPanel(QWidget* panel);
  // panelExport, which the export panel fills.
  QWidget& ExportPanel() { return *panelExport_; }
  // Opening, drops and the runs stop the video.
  void StopPlayback();
  bool Playing() const { return playTimer_.isActive(); }
  // Called after each frame drawn, e.g. to move the quality graph's position bar along.
  std::function<void()> OnFrameShown;
  // Draws the frame the track bar shows now (after a run, after "1) Open", and on every request).
  void RedrawCurrent();
  // Asks for RedrawCurrent in 50 ms; requests meanwhile make one redraw.
  void RequestRedraw();
  // Asks for RedrawCurrent in 500 ms, for settings whose effect the user should see settle first.
  void RequestSlowRedraw();
  // Drops the pending redraws: a gesture's preview is on the image and must stay there.
  void StopRedrawTimers();
  bool RedrawPending() const { return redrawTimer_.isActive() || slowRedrawTimer_.isActive(); }
  // The frame image as shown, in device-independent pixels the display image's size; null when hidden.
  const QImage& ShownImage() const { return shown_; }
  // The frame alone, without the overlay's texts, at the display image's size; null when hidden.
  const QImage& CleanImage() const { return clean_; }
  TFrameViewGestures& Gestures() { return *gestures_; }

 protected:
  // The Close item and Alt+F4 do nothing: the window lives as long as the program.
  void closeEvent(QCloseEvent* event) override;
  // Clicks on lblZoom, lblFrame and the offset labels; the keys pressed anywhere in the window.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildScalingPanel(QWidget& group, QVBoxLayout& column);
  void BuildSizePanel(QVBoxLayout& column);
  void TogglePlayback();
  void TrackBarMoved(TRangeControl& track, int position);
  void SizeTextDone(bool width);
  bool RecordingShown() const { return state_.Work.Frames.FrameCount > 0; }
  bool RunActive() const { return runActive_ && runActive_(); }
  // The window's key preview; true when the key was taken.
  bool PreviewKey(QKeyEvent& key);
  void FitToFrame();
  void ShowScalingStepMenu(const QPoint& at);
  void TakeFramePosition(int position);
  void TakeFrameNumber(const QString& text);
  void ShowPicture(const TFrameViewPicture& picture);
  TFrameViewChoices Choices() const;

  TProcessingState& state_;
  TControls& all_;
  TFrameViewControls& controls_;
  std::function<bool()> runActive_;
  std::function<void()> onDestroyed_;
  QScrollArea* scroll_ = nullptr;
  QLabel* image_ = nullptr;
  TFrameViewGestures* gestures_ = nullptr;  // owned by the window
  QSlider* frameBar_ = nullptr;
  QLineEdit* frameNumber_ = nullptr;
  QSlider* zoom_ = nullptr;
  QLabel* zoomLabel_ = nullptr;
  QSpinBox* shrShow_ = nullptr;
  QLabel* shrShowLabel_ = nullptr;
  QCheckBox* details_ = nullptr;
  QTimer frameTimer_;   // Timer1: a track-bar move drawn after 10 ms
  QTimer redrawTimer_;  // RedrawCurrentTimerFast
  QTimer slowRedrawTimer_;  // RedrawCurrentTimer
  QTimer playTimer_;    // timerPlayVideo
  QTimer sizeTimer_;    // timerSize: a typed size taken 2 s after the last key
  bool sizeTimerWidth_ = true;
  QPushButton* play_ = nullptr;
  QLabel* frameLabel_ = nullptr;
  QSpinBox* scalingShift_ = nullptr;
  QLineEdit* width_ = nullptr;
  QLineEdit* height_ = nullptr;
  QLabel* offset_ = nullptr;
  QLabel* offsetLabel_ = nullptr;
  QVBoxLayout* pointSlot_ = nullptr;
  QWidget* panelExport_ = nullptr;
  bool shownBefore_ = false;
  QImage shown_;
  QImage clean_;
  bool rendering_ = false;
};
