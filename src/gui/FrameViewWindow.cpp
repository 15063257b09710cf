// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's widgets, bound to the model's controls by name; the picture comes from the
// headless frame view and is only converted and painted here.
#include "gui/FrameViewWindow.h"

#include <cmath>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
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

QColor ColourOf(TRgb rgb) { return QColor(rgb.R, rgb.G, rgb.B); }

// The display image at the screen's pixel density, nearest neighbour so that each frame pixel
// stays a sharp block, with the overlay's texts over it in device-independent pixels.
QImage PaintPicture(const TFrameViewPicture& picture, qreal ratio) {
  const TDisplayImage& display = picture.Display;
  QImage image(display.Rgb.data(), display.Width, display.Height, display.Width * 3, QImage::Format_RGB888);
  const QSize device(static_cast<int>(std::lround(display.Width * ratio)),
                     static_cast<int>(std::lround(display.Height * ratio)));
  QImage shown = image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                     .convertToFormat(QImage::Format_RGB32);
  shown.setDevicePixelRatio(ratio);
  if (picture.Overlay.Items.empty()) return shown;
  QPainter painter(&shown);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(8);
  painter.setFont(font);
  const QFontMetrics metrics(font, &shown);
  for (const TTextItem& item : picture.Overlay.Items) {
    const QString text = QString::fromStdString(item.Text);
    const QRect box(item.X, item.Y, metrics.horizontalAdvance(text), metrics.height());
    if (item.Background) painter.fillRect(box, ColourOf(*item.Background));
    painter.setPen(ColourOf(item.Colour));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
  }
  return shown;
}

}  // namespace

TFrameViewWindow::TFrameViewWindow(TProcessingState& state, TFrameViewControls& controls,
                                   std::function<bool()> runActive, std::function<void()> onDestroyed)
    : state_(state), controls_(controls), runActive_(std::move(runActive)), onDestroyed_(std::move(onDestroyed)) {
  setWindowTitle(QStringLiteral("Frame View"));
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* column = new QVBoxLayout(this);
  image_ = new QLabel(this);
  image_->setObjectName(QStringLiteral("FrameImage"));
  image_->setMinimumSize(320, 240);
  image_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  image_->setStyleSheet(QStringLiteral("background: black"));
  column->addWidget(image_, 1);

  auto* frameRow = new QHBoxLayout;
  column->addLayout(frameRow);
  frameBar_ = new QSlider(Qt::Horizontal, this);
  frameBar_->setObjectName(QString::fromStdString(controls_.trackFrame.Name()));
  frameBar_->setTickInterval(10);
  frameBar_->setToolTip(QStringLiteral("Standard frame order"));
  frameRow->addWidget(frameBar_, 1);
  frameNumber_ = new QLineEdit(this);
  frameNumber_->setObjectName(QString::fromStdString(controls_.editFrameNr.Name()));
  frameNumber_->setToolTip(QStringLiteral("Manually enter a frame number (starts at 1!)"));
  frameNumber_->setMaximumWidth(70);
  frameRow->addWidget(frameNumber_);
  connect(frameBar_, &QSlider::valueChanged, this, [this](int value) {
    controls_.trackFrame.SetPosition(value);
    TakeFramePosition(value);
  });
  connect(frameNumber_, &QLineEdit::editingFinished, this, [this] { TakeFrameNumber(frameNumber_->text()); });
  connect(frameNumber_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!text.isEmpty()) TakeFrameNumber(text);
  });

  auto* display = new QFormLayout;
  column->addLayout(display);
  zoom_ = new QSlider(Qt::Horizontal, this);
  zoom_->setObjectName(QStringLiteral("trackZoom"));
  zoom_->setRange(1, 20);
  zoom_->setValue(10);
  zoomLabel_ = new QLabel(QString::fromStdString(ZoomText(TZoom{10})), this);
  zoomLabel_->setObjectName(QStringLiteral("lblZoom"));
  zoomLabel_->installEventFilter(this);
  auto* zoomRow = new QHBoxLayout;
  zoomRow->addWidget(zoom_, 1);
  zoomRow->addWidget(zoomLabel_);
  display->addRow(QStringLiteral("Zoom"), zoomRow);
  connect(zoom_, &QSlider::valueChanged, this, [this](int tenths) {
    zoomLabel_->setText(QString::fromStdString(ZoomText(TZoom{tenths}.Valid())));
    RequestRedraw();
  });
  shrShow_ = new QSpinBox(this);
  shrShow_->setObjectName(QStringLiteral("udShrShow"));
  shrShow_->setRange(0, 8);
  shrShowLabel_ = new QLabel(QString::fromStdString(ShrShowText(DisplayShiftOf(0))), this);
  shrShowLabel_->setObjectName(QStringLiteral("lblShrShow"));
  details_ = new QCheckBox(QStringLiteral("Details"), this);
  details_->setObjectName(QStringLiteral("checkShowDetails"));
  details_->setChecked(true);
  auto* brightnessRow = new QHBoxLayout;
  brightnessRow->addWidget(shrShow_);
  brightnessRow->addWidget(shrShowLabel_);
  brightnessRow->addStretch(1);
  brightnessRow->addWidget(details_);
  display->addRow(QStringLiteral("Brightness"), brightnessRow);
  connect(shrShow_, &QSpinBox::valueChanged, this, [this](int value) {
    shrShowLabel_->setText(QString::fromStdString(ShrShowText(DisplayShiftOf(value))));
    RequestRedraw();
  });
  connect(details_, &QCheckBox::toggled, this, [this] { RequestRedraw(); });

  auto* size = new QFormLayout;
  column->addLayout(size);
  AddTrackBar(*size, QStringLiteral("Width"), controls_.trackWidth, *this);
  AddTrackBar(*size, QStringLiteral("Height"), controls_.trackHeight, *this);

  frameTimer_.setSingleShot(true);
  frameTimer_.setInterval(10);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { RedrawCurrent(); });
  redrawTimer_.setSingleShot(true);
  redrawTimer_.setInterval(50);
  connect(&redrawTimer_, &QTimer::timeout, this, [this] { RedrawCurrent(); });
  RenderAll();
}

TFrameViewWindow::~TFrameViewWindow() {
  if (onDestroyed_) onDestroyed_();
}

void TFrameViewWindow::RenderAll() {
  RenderControls(*this, {&controls_.trackFrame, &controls_.editFrameNr, &controls_.trackWidth, &controls_.trackHeight});
  const std::string& caption = controls_.FormImage.Caption();
  setWindowTitle(caption.empty() ? QStringLiteral("Frame View") : QString::fromStdString(caption));
}

void TFrameViewWindow::TakeFramePosition(int position) {
  const QString number = QString::number(position + 1);
  controls_.editFrameNr.SetCaption(number.toStdString());
  if (frameNumber_->text() != number) {
    const QSignalBlocker blocker(frameNumber_);
    frameNumber_->setText(number);
  }
  if (state_.Work.Frames.FrameCount > 0) {
    frameTimer_.start();
  } else {
    frameTimer_.stop();
  }
}

void TFrameViewWindow::TakeFrameNumber(const QString& text) {
  bool valid = false;
  const int number = text.trimmed().toInt(&valid);
  if (!valid) return;
  // The model clamps the position into the track bar's range and shows it on the bar.
  controls_.trackFrame.SetPosition(number - 1);
  TakeFramePosition(controls_.trackFrame.Position());
}

void TFrameViewWindow::RequestRedraw() { redrawTimer_.start(); }

TFrameViewChoices TFrameViewWindow::Choices() const {
  TFrameViewChoices choices;
  choices.Position = controls_.trackFrame.Position();
  choices.Zoom = TZoom{zoom_->value()}.Valid();
  choices.ShrShow = shrShow_->value();
  choices.Details = details_->isChecked();
  return choices;
}

void TFrameViewWindow::RedrawCurrent() {
  // A run owns the frames' crops; it asks for a redraw when it has returned.
  if (rendering_ || (runActive_ && runActive_())) return;
  rendering_ = true;
  RenderControl(*this, controls_.trackFrame);
  TakeFramePosition(controls_.trackFrame.Position());
  frameTimer_.stop();
  ShowPicture(RenderFrameViewPicture(state_, controls_, Choices()));
  rendering_ = false;
}

void TFrameViewWindow::ShowPicture(const TFrameViewPicture& picture) {
  if (!picture.Shown || picture.Display.Width == 0 || picture.Display.Height == 0) {
    shown_ = QImage();
    image_->clear();
    return;
  }
  controls_.ShownFrame = picture.Frame;
  shown_ = PaintPicture(picture, devicePixelRatioF());
  image_->setPixmap(QPixmap::fromImage(shown_));
}

void TFrameViewWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

bool TFrameViewWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == zoomLabel_ && event->type() == QEvent::MouseButtonPress) zoom_->setValue(10);
  return QWidget::eventFilter(watched, event);
}
