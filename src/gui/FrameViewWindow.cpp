// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's widgets, bound to the model's controls by name.
#include "gui/FrameViewWindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "gui/ControlBinding.h"

namespace {

// A track bar whose moves by the user go to its control; the program's own changes come back
// through the model with the signals blocked.
QSlider* AddTrackBar(QFormLayout& form, const QString& label, TRangeControl& control, QWidget& parent) {
  auto* slider = new QSlider(Qt::Horizontal, &parent);
  slider->setObjectName(QString::fromStdString(control.Name()));
  form.addRow(label, slider);
  QObject::connect(slider, &QSlider::valueChanged, &parent, [&control](int value) { control.SetPosition(value); });
  return slider;
}

}  // namespace

TFrameViewWindow::TFrameViewWindow(TFrameViewControls& controls, std::function<void()> onDestroyed)
    : controls_(controls), onDestroyed_(std::move(onDestroyed)) {
  setWindowTitle(QStringLiteral("Frame View"));
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* column = new QVBoxLayout(this);
  auto* image = new QLabel(this);
  image->setObjectName(QStringLiteral("FrameImage"));
  image->setMinimumSize(320, 240);
  image->setAlignment(Qt::AlignCenter);
  image->setStyleSheet(QStringLiteral("background: black"));
  column->addWidget(image, 1);
  auto* size = new QFormLayout;
  column->addLayout(size);
  AddTrackBar(*size, QStringLiteral("Width"), controls_.trackWidth, *this);
  AddTrackBar(*size, QStringLiteral("Height"), controls_.trackHeight, *this);
  RenderAll();
}

TFrameViewWindow::~TFrameViewWindow() {
  if (onDestroyed_) onDestroyed_();
}

void TFrameViewWindow::RenderAll() {
  RenderControls(*this, {&controls_.trackWidth, &controls_.trackHeight});
  const std::string& caption = controls_.FormImage.Caption();
  setWindowTitle(caption.empty() ? QStringLiteral("Frame View") : QString::fromStdString(caption));
}

void TFrameViewWindow::closeEvent(QCloseEvent* event) { event->ignore(); }
