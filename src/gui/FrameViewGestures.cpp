// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's wheel zoom and title-bar toggle.
#include "gui/FrameViewGestures.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>

TFrameViewGestures::TFrameViewGestures(QWidget& window, QScrollArea& area, QSlider& zoom, std::function<void()> fit)
    : QObject(&window), window_(window), area_(area), zoom_(zoom), fit_(std::move(fit)) {
  area_.viewport()->installEventFilter(this);
  window_.installEventFilter(this);
  anchorTimer_.setSingleShot(true);
  anchorTimer_.setInterval(500);
  connect(&anchorTimer_, &QTimer::timeout, this, [this] { anchor_.reset(); });
  // The window manager may give the scroll area its new size after the image was drawn.
  for (QScrollBar* bar : {area_.horizontalScrollBar(), area_.verticalScrollBar()})
    connect(bar, &QScrollBar::rangeChanged, this, [this] { ApplyAnchor(); });
  moveTimer_.setSingleShot(true);
  moveTimer_.setInterval(300);
  connect(&moveTimer_, &QTimer::timeout, this, [this] { MoveOrResizeEnded(); });
  maximiseTimer_.setSingleShot(true);
  maximiseTimer_.setInterval(150);
  connect(&maximiseTimer_, &QTimer::timeout, this, [this] { ToggleFrom(normalPos_); });
  normalPos_ = window_.pos();
}

bool TFrameViewGestures::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_.viewport() && event->type() == QEvent::Wheel) return Wheel(*event);
  if (watched != &window_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::NonClientAreaMouseButtonDblClick:
      // Platforms that tell the title bar's clicks (Windows).
      ToggleTitle();
      return true;
    case QEvent::WindowStateChange:
      // On X11 and Wayland the window manager takes the title bar's double click and maximises:
      // the frame view sizes itself, so the toggle is done instead.
      // The window goes back to its place first; the toggle follows once it is there.
      if ((window_.windowState() & Qt::WindowMaximized) &&
          !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMaximized)) {
        window_.setWindowState(window_.windowState() & ~Qt::WindowMaximized);
        maximiseTimer_.start();
      }
      break;
    case QEvent::Move:
      if (!(window_.windowState() & Qt::WindowMaximized) && !maximiseTimer_.isActive()) normalPos_ = window_.pos();
      if (window_.isVisible()) moveTimer_.start();
      break;
    case QEvent::Resize:
      if (window_.isVisible()) moveTimer_.start();
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

bool TFrameViewGestures::Wheel(QEvent& event) {
  auto& wheel = static_cast<QWheelEvent&>(event);
  const int steps = steps_.Take(wheel.angleDelta().y());
  const TZoom before{zoom_.value()};
  const TZoom after = WheelZoomed(before, steps);
  if (after.Tenths != before.Tenths) {
    anchor_ = TAnchor{wheel.position().toPoint(),
                      {area_.horizontalScrollBar()->value(), area_.verticalScrollBar()->value()},
                      before,
                      after};
    anchorTimer_.stop();
    zoom_.setValue(after.Tenths);
  }
  // The wheel zooms; it does not scroll the image as well.
  event.accept();
  return true;
}

void TFrameViewGestures::ImageShown() {
  if (!anchor_) return;
  ApplyAnchor();
  anchorTimer_.start();
}

void TFrameViewGestures::ApplyAnchor() {
  if (!anchor_ || area_.widget() == nullptr) return;
  const QSize image = area_.widget()->size();
  const QSize view = area_.viewport()->size();
  const TAnchor& a = *anchor_;
  area_.horizontalScrollBar()->setValue(
      AnchoredScroll(a.Scroll.x(), a.Pointer.x(), a.Before, a.After, image.width(), view.width()));
  area_.verticalScrollBar()->setValue(
      AnchoredScroll(a.Scroll.y(), a.Pointer.y(), a.Before, a.After, image.height(), view.height()));
}

void TFrameViewGestures::Fitted() {
  fittedPos_ = window_.pos();
  fittedSize_ = window_.size();
}

void TFrameViewGestures::ToggleTitle() { ToggleFrom(window_.pos()); }

void TFrameViewGestures::ToggleFrom(QPoint place) {
  QScreen* screen = window_.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QPoint work = screen->availableGeometry().topLeft();
  const TWindowPlace to = toggle_.Toggle({place.x(), place.y()}, {work.x(), work.y()});
  window_.move(to.Left, to.Top);
  if (fit_) fit_();
  Fitted();
}

void TFrameViewGestures::MoveOrResizeEnded() {
  // The window's own moves and fits end here too: only a place or size it did not give itself counts.
  if (window_.pos() == fittedPos_ && window_.size() == fittedSize_) return;
  toggle_.Clear();
  if (fit_) fit_();
  Fitted();
}
