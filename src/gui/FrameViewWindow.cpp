// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's widgets, bound to the model's controls by name; the picture comes from the
// headless frame view and is only converted and painted here.
#include "gui/FrameViewWindow.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/FrameViewRules.h"
#include "gui/ControlBinding.h"
#include "gui/FrameViewGestures.h"

namespace {

// A panel whose face the model colours.
QFrame* Panel(const TControl& control, QWidget& parent) {
  auto* panel = Named<QFrame>(control, parent);
  // A child widget leaves its own palette background unpainted by default, so without this a
  // colour set there would not appear.
  panel->setAutoFillBackground(true);
  return panel;
}

QColor ColourOf(TRgb rgb) { return QColor(rgb.R, rgb.G, rgb.B); }

// The display image at the screen's pixel density, nearest neighbour so that each frame pixel
// stays a sharp block, with the overlay's texts over it in device-independent pixels.
QImage PaintPicture(const TFrameViewPicture& picture, qreal ratio) {
  const TDisplayImage& display = picture.Display;
  // The image borrows the bytes of picture.Display instead of copying them. The stride is given
  // because QImage otherwise expects rows padded to 4 bytes: a row 5 pixels wide is 15 bytes here,
  // not 16.
  QImage image(display.Rgb.data(), display.Width, display.Height, display.Width * 3, QImage::Format_RGB888);
  // Rounds to whole device pixels: a width of 101 at a ratio of 1.5 gives 151.5 and becomes 152.
  const QSize device(static_cast<int>(std::lround(display.Width * ratio)),
                     static_cast<int>(std::lround(display.Height * ratio)));
  // The conversion also gives the result pixels of its own, so it may outlive the borrowed bytes
  // even when the ratio is 1 and nothing is scaled.
  QImage shown = image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                     .convertToFormat(QImage::Format_RGB32);
  // Must be set before the painter starts. From here on coordinates are device-independent, so a
  // text at X 10 lands on device pixel 20 at a ratio of 2, and its position needs no scaling by
  // hand.
  shown.setDevicePixelRatio(ratio);
  if (picture.Overlay.Items.empty()) return shown;
  QPainter painter(&shown);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(8);
  painter.setFont(font);
  // Measured against the image itself, so that the boxes fit the text at the density it is painted
  // with.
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

// The widgets are built first, then the timers, and last the state goes into the controls and
// RenderAll draws them. The lambdas capture only this and read the members when they run, so a
// member has to be filled before its signal can fire.
TFrameViewWindow::TFrameViewWindow(TProcessingState& state, TControls& controls, std::function<bool()> runActive,
                                   std::function<void()> onDestroyed)
    : state_(state), all_(controls), controls_(controls.FrameView), runActive_(std::move(runActive)),
      onDestroyed_(std::move(onDestroyed)) {
  setWindowTitle(QStringLiteral("Frame View"));
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* column = new QVBoxLayout(this);
  // A frame image larger than the monitor's work area scrolls within the window.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("FrameImageScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setMinimumSize(320, 240);
  // A small recording sits in the middle of the black area the panels leave beside it.
  scroll_->setAlignment(Qt::AlignCenter);
  scroll_->viewport()->setStyleSheet(QStringLiteral("background: black"));
  image_ = new QLabel;
  image_->setObjectName(QStringLiteral("FrameImage"));
  image_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  image_->setStyleSheet(QStringLiteral("background: black"));
  // The scroll area takes ownership of the label. It does not resize the label to the viewport, so
  // the resize in ShowPicture decides how far the image can scroll.
  scroll_->setWidget(image_);
  column->addWidget(scroll_, 1);

  auto* frameRow = new QHBoxLayout;
  column->addLayout(frameRow);
  frameLabel_ = Named<QLabel>(controls_.lblFrame, *this);
  frameLabel_->setAutoFillBackground(true);
  frameRow->addWidget(frameLabel_);
  frameBar_ = new QSlider(Qt::Horizontal, this);
  frameBar_->setObjectName(QString::fromStdString(controls_.trackFrame.Name()));
  frameBar_->setTickInterval(10);
  frameRow->addWidget(frameBar_, 1);
  frameNumber_ = new QLineEdit(this);
  frameNumber_->setObjectName(QString::fromStdString(controls_.editFrameNr.Name()));
  frameNumber_->setToolTip(QStringLiteral("Manually enter a frame number (starts at 1!)"));
  frameNumber_->setMaximumWidth(70);
  frameRow->addWidget(frameNumber_);
  play_ = Named<QPushButton>(controls_.btnPlay, *this);
  frameRow->addWidget(play_);
  connect(play_, &QPushButton::clicked, this, [this] { TogglePlayback(); });
  // The model gets the position before the redraw is requested, because Choices reads it from
  // trackFrame and not from the slider.
  connect(frameBar_, &QSlider::valueChanged, this, [this](int value) {
    controls_.trackFrame.SetPosition(value);
    TakeFramePosition(value);
  });
  connect(frameNumber_, &QLineEdit::editingFinished, this, [this] { TakeFrameNumber(frameNumber_->text()); });
  // Each typed key already moves the frame: typing 120 asks for frames 1, 12 and 120. An emptied
  // edit is left alone so the user can type a new number.
  connect(frameNumber_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!text.isEmpty()) TakeFrameNumber(text);
  });

  // The display and scaling panels go off together while a run reads the frames.
  auto* group = Named<QWidget>(controls_.groupDisplay, *this);
  column->addWidget(group);
  auto* groupColumn = new QVBoxLayout(group);
  groupColumn->setContentsMargins(0, 0, 0, 0);
  auto* visualisation = Panel(controls_.PanelVisualisation, *group);
  groupColumn->addWidget(visualisation);
  auto* display = new QFormLayout(visualisation);
  zoom_ = new QSlider(Qt::Horizontal, visualisation);
  zoom_->setObjectName(QStringLiteral("trackZoom"));
  // The slider counts tenths, so its ends stand for 0.1 and 2.0 and the value 10 for the original
  // size. Range and value are set before the signal is connected, so building the window asks for
  // no redraw.
  zoom_->setRange(1, 20);
  zoom_->setValue(10);
  zoomLabel_ = new QLabel(QString::fromStdString(ZoomText(TZoom{10})), visualisation);
  zoomLabel_->setObjectName(QStringLiteral("lblZoom"));
  auto* zoomRow = new QHBoxLayout;
  zoomRow->addWidget(zoom_, 1);
  zoomRow->addWidget(zoomLabel_);
  display->addRow(QStringLiteral("Zoom"), zoomRow);
  connect(zoom_, &QSlider::valueChanged, this, [this](int tenths) {
    // Goes through Valid() just as Choices does, so the label names the zoom that the drawing
    // uses.
    zoomLabel_->setText(QString::fromStdString(ZoomText(TZoom{tenths}.Valid())));
    RequestRedraw();
  });
  shrShow_ = new QSpinBox(visualisation);
  shrShow_->setObjectName(QStringLiteral("udShrShow"));
  shrShow_->setRange(0, 8);
  shrShowLabel_ = new QLabel(QString::fromStdString(ShrShowText(DisplayShiftOf(0))), visualisation);
  shrShowLabel_->setObjectName(QStringLiteral("lblShrShow"));
  details_ = new QCheckBox(QStringLiteral("Details"), visualisation);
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

  // Needs scroll_ and zoom_ to exist already, as it keeps references to both. The two classes call
  // each other: the gestures fit the window through this callback, and FitToFrame reports back
  // with Fitted().
  gestures_ = new TFrameViewGestures(*this, *scroll_, *zoom_, [this] { FitToFrame(); });
  BuildScalingPanel(*group, *groupColumn);
  BuildSizePanel(*column);
  // An empty place that SetPointPanel fills later. Adding it before panelExport_ keeps the point
  // panel above the export panel whenever it arrives.
  pointSlot_ = new QVBoxLayout;
  column->addLayout(pointSlot_);
  panelExport_ = Panel(controls_.panelExport, *this);
  column->addWidget(panelExport_);

  // Starting a running timer begins its wait again, so a burst of moves less than 10 ms apart ends
  // in one drawing of the last position.
  frameTimer_.setSingleShot(true);
  frameTimer_.setInterval(10);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { RedrawCurrent(); });
  redrawTimer_.setSingleShot(true);
  redrawTimer_.setInterval(50);
  connect(&redrawTimer_, &QTimer::timeout, this, [this] { RedrawCurrent(); });
  slowRedrawTimer_.setSingleShot(true);
  slowRedrawTimer_.setInterval(500);
  connect(&slowRedrawTimer_, &QTimer::timeout, this, [this] { RedrawCurrent(); });
  // Repeats until stopped. Each tick restarts frameTimer_ through TakeFramePosition, so this
  // interval has to stay longer than that timer's 10 ms, or playback would advance without drawing
  // a frame.
  playTimer_.setInterval(kPlayIntervalMs);
  connect(&playTimer_, &QTimer::timeout, this, [this] {
    AdvancePlayback(controls_.trackFrame);
    TakeFramePosition(controls_.trackFrame.Position());
  });
  sizeTimer_.setSingleShot(true);
  sizeTimer_.setInterval(2000);
  // One timer serves both edits, and sizeTimerWidth_ tells which was typed in last. Text that
  // yields no position changes nothing. The position is read back from the track after it was set,
  // so that what the model took is what gets applied.
  connect(&sizeTimer_, &QTimer::timeout, this, [this] {
    const QLineEdit* edit = sizeTimerWidth_ ? width_ : height_;
    if (const std::optional<int32_t> position = TimedSizePosition(edit->text().toStdString())) {
      TRangeControl& track = sizeTimerWidth_ ? controls_.trackWidth : controls_.trackHeight;
      track.SetPosition(*position);
      TrackBarMoved(track, track.Position());
    }
  });
  // The window previews the keys pressed in any of its widgets, and sees the clicks on its labels.
  qApp->installEventFilter(this);
  controls_.checkRememberSize.SetChecked(state_.Settings.Settings.rememberSize);
  // The track bars count steps of 8 pixels: position 80 is shown as 640.
  controls_.lblW.SetCaption(std::to_string(8 * controls_.trackWidth.Position()));
  controls_.lblH.SetCaption(std::to_string(8 * controls_.trackHeight.Position()));
  ShowFrameOrder(state_, controls_);
  ShowScaling(state_, controls_);
  ShowCropOffset(state_, controls_);
  RenderAll();
}

void TFrameViewWindow::BuildScalingPanel(QWidget& group, QVBoxLayout& column) {
  auto* panel = Panel(controls_.PanelScaling, group);
  column.addWidget(panel);
  auto* row = new QHBoxLayout(panel);
  auto* autoScale = Named<QCheckBox>(controls_.checkAutoScale, *panel);
  row->addWidget(autoScale);
  // Uses clicked and not toggled, because clicked stays silent when the program sets the tick
  // itself.
  connect(autoScale, &QCheckBox::clicked, this, [this](bool ticked) {
    AutoScaleClicked(state_, controls_, ticked);
    RequestRedraw();
  });
  scalingShift_ = Named<QSpinBox>(controls_.udScalingShift, *panel);
  // Keeps an out-of-range setting usable: 0 becomes 1, as a step of 0 would leave the arrows
  // without effect, and 9 becomes 4.
  scalingShift_->setSingleStep(std::clamp(state_.Settings.Scaling.udShiftIncrement, 1, 4));
  row->addWidget(scalingShift_);
  // The program sets the spin box with its signals blocked: what arrives here is the user's.
  connect(scalingShift_, &QSpinBox::valueChanged, this, [this](int shift) {
    ScalingShiftChangedByUser(state_, controls_, shift);
    RequestRedraw();
  });
  scalingShift_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The inner edit would open its own text menu on a right click. With NoContextMenu it passes the
  // request up to the spin box, which then shows the step menu.
  if (auto* edit = scalingShift_->findChild<QLineEdit*>()) edit->setContextMenuPolicy(Qt::NoContextMenu);
  connect(scalingShift_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowScalingStepMenu(scalingShift_->mapToGlobal(at)); });
  row->addWidget(Named<QLabel>(controls_.lblValuesScaling, *panel));
  row->addStretch(1);
}

void TFrameViewWindow::ShowScalingStepMenu(const QPoint& at) {
  QMenu menu(this);
  for (const int step : {1, 2, 4}) {
    QAction* action = menu.addAction(QStringLiteral("Step %1").arg(step));
    action->setCheckable(true);
    action->setChecked(state_.Settings.Scaling.udShiftIncrement == step);
    connect(action, &QAction::triggered, this, [this, step] {
      // Choosing a step can move the shift too. Comparing the position before and after limits the
      // redraw to the case where the scaling really changed.
      const int before = controls_.udScalingShift.Position();
      ChooseScalingStep(state_, controls_, step);
      scalingShift_->setSingleStep(step);
      if (controls_.udScalingShift.Position() != before) RequestRedraw();
    });
  }
  // Blocks until the menu closes, and the chosen action's handler runs within that time, so the
  // menu can live on the stack.
  menu.exec(at);
}

void TFrameViewWindow::BuildSizePanel(QVBoxLayout& column) {
  auto* panel = Panel(controls_.PanelSize, *this);
  column.addWidget(panel);
  auto* grid = new QGridLayout(panel);
  // The edit column holds references to the members width_ and height_, so the loop below fills
  // those members while it creates the widgets.
  const struct {
    TControl& label;
    TRangeControl& track;
    TControl& text;
    QLineEdit*& edit;
    bool width;
  } axes[] = {{controls_.Label9, controls_.trackWidth, controls_.lblW, width_, true},
              {controls_.Label21, controls_.trackHeight, controls_.lblH, height_, false}};
  int row = 0;
  for (const auto& axis : axes) {
    grid->addWidget(Named<QLabel>(axis.label, *panel), row, 0);
    auto* slider = Named<QSlider>(axis.track, *panel);
    slider->setOrientation(Qt::Horizontal);
    grid->addWidget(slider, row, 1);
    // The lambda must refer to the model's control, which outlives this method. Capturing axis
    // instead would leave it pointing into the local table after the return.
    TRangeControl& track = axis.track;
    connect(slider, &QSlider::valueChanged, this, [this, &track](int position) { TrackBarMoved(track, position); });
    axis.edit = Named<QLineEdit>(axis.text, *panel);
    axis.edit->setMaximumWidth(60);
    grid->addWidget(axis.edit, row, 2);
    const bool width = axis.width;
    connect(axis.edit, &QLineEdit::editingFinished, this, [this, width] { SizeTextDone(width); });
    // Each key starts the 2 s wait again. Enter or leaving the edit does not wait for it, but goes
    // through SizeTextDone.
    connect(axis.edit, &QLineEdit::textEdited, this, [this, width] {
      sizeTimerWidth_ = width;
      sizeTimer_.start();
    });
    ++row;
  }
  auto* remember = Named<QCheckBox>(controls_.checkRememberSize, *panel);
  remember->setToolTip(QStringLiteral("Set output size as default"));
  grid->addWidget(remember, row, 0);
  connect(remember, &QCheckBox::clicked, this,
          [this](bool ticked) { RememberSizeClicked(state_, all_, ticked, RecordingShown()); });
  offsetLabel_ = Named<QLabel>(controls_.Label24, *panel);
  offset_ = Named<QLabel>(controls_.lblOffset, *panel);
  grid->addWidget(offsetLabel_, row, 1, Qt::AlignRight);
  grid->addWidget(offset_, row, 2);
}

void TFrameViewWindow::TrackBarMoved(TRangeControl& track, int position) {
  track.SetPosition(position);
  // The new size is judged by OutputSizeChanged, which is also told whether a run is active; the
  // picture is redrawn only when it answers true.
  if (OutputSizeChanged(state_, all_, {.RunActive = RunActive()})) RequestRedraw();
}

void TFrameViewWindow::SizeTextDone(bool width) {
  // The text is taken now, so a wait still pending from typing must not take it a second time.
  sizeTimer_.stop();
  const QLineEdit* edit = width ? width_ : height_;
  if (TakeSizeText(state_, all_, width, edit->text().toStdString())) RequestRedraw();
}

void TFrameViewWindow::SetPointPanel(QWidget* panel) {
  // Changing the parent hides a widget, so this is skipped when the panel already belongs to the
  // window.
  if (panel->parentWidget() != this) panel->setParent(this);
  pointSlot_->addWidget(panel);
}

void TFrameViewWindow::TogglePlayback() {
  // The timer is the playback state itself, and Playing() reads it too, so no separate flag can
  // disagree with it.
  if (playTimer_.isActive()) {
    StopPlayback();
    return;
  }
  playTimer_.start();
  ShowPlaying(controls_, true);
}

void TFrameViewWindow::StopPlayback() {
  playTimer_.stop();
  ShowPlaying(controls_, false);
}

TFrameViewWindow::~TFrameViewWindow() {
  // The filter goes before the callback, so that events arising while the callback runs no longer
  // reach this window's eventFilter.
  qApp->removeEventFilter(this);
  if (onDestroyed_) onDestroyed_();
}

void TFrameViewWindow::RenderAll() {
  TFrameViewControls& c = controls_;
  // The casts give the braced list a single element type, since its pointers would otherwise
  // differ. A control missing from this list is not drawn by this pass.
  for (const TControl* control :
       {static_cast<TControl*>(&c.trackFrame), &c.editFrameNr, static_cast<TControl*>(&c.trackWidth),
        static_cast<TControl*>(&c.trackHeight), &c.btnPlay, &c.lblFrame, &c.checkAutoScale,
        static_cast<TControl*>(&c.udScalingShift), &c.lblValuesScaling, &c.PanelScaling, &c.PanelVisualisation,
        &c.PanelSize, &c.panelExport, &c.groupDisplay, &c.checkRememberSize, &c.lblOffset, &c.lblW, &c.lblH, &c.Label9, &c.Label21,
        &c.Label24})
    Render(*control);
  ShowCaption();
}

void TFrameViewWindow::ShowCaption() {
  const std::string& caption = controls_.FormImage.Caption();
  setWindowTitle(caption.empty() ? QStringLiteral("Frame View") : QString::fromStdString(caption));
}

void TFrameViewWindow::Render(const TControl& control) {
  // The caption follows the run's status line: only the title changes with it.
  if (&control == &controls_.FormImage) {
    ShowCaption();
    return;
  }
  RenderControl(*this, control);
  // setText moves the cursor to the end, so an edit that already holds the text is left alone and
  // the user can go on typing in the middle of it.
  const auto showText = [](QLineEdit* edit, const std::string& text) {
    if (edit == nullptr || edit->text().toStdString() == text) return;
    const QSignalBlocker blocker(edit);
    edit->setText(QString::fromStdString(text));
  };
  if (&control == &controls_.lblW) showText(width_, control.Caption());
  if (&control == &controls_.lblH) showText(height_, control.Caption());
  // The edits show the size in pixels whoever moved the track bars (opening does too).
  if (&control == &controls_.trackWidth) controls_.lblW.SetCaption(std::to_string(8 * controls_.trackWidth.Position()));
  if (&control == &controls_.trackHeight) controls_.lblH.SetCaption(std::to_string(8 * controls_.trackHeight.Position()));
}

void TFrameViewWindow::TakeFramePosition(int position) {
  // Positions count from 0 and the numbers shown from 1: position 0 is frame 1.
  const QString number = QString::number(position + 1);
  controls_.editFrameNr.SetCaption(number.toStdString());
  if (frameNumber_->text() != number) {
    const QSignalBlocker blocker(frameNumber_);
    frameNumber_->setText(number);
  }
  // Without frames there is nothing to draw, so a request still waiting is dropped as well.
  if (state_.Work.Frames.FrameCount > 0) {
    frameTimer_.start();
  } else {
    frameTimer_.stop();
  }
}

void TFrameViewWindow::TakeFrameNumber(const QString& text) {
  bool valid = false;
  // Text such as "12a", or a number too large for an int, fails here and leaves frame and edit as
  // they are. If the bar ends at position 199, a typed 500 asks for 499, is clamped to 199, and
  // the edit then shows 200.
  const int number = text.trimmed().toInt(&valid);
  if (!valid) return;
  // The model clamps the position into the track bar's range and shows it on the bar.
  controls_.trackFrame.SetPosition(number - 1);
  TakeFramePosition(controls_.trackFrame.Position());
}

// The wait counts from the latest request: requests at 0 and 30 ms draw at 80 ms.
void TFrameViewWindow::RequestRedraw() { redrawTimer_.start(); }

void TFrameViewWindow::RequestSlowRedraw() { slowRedrawTimer_.start(); }

void TFrameViewWindow::StopRedrawTimers() {
  // frameTimer_ is not touched, so a frame change that is still waiting gets drawn.
  redrawTimer_.stop();
  slowRedrawTimer_.stop();
}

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
  // Guards against a nested call, which is dropped and not queued. A return added before the flag
  // is cleared would keep every later frame from being drawn.
  rendering_ = true;
  RenderControl(*this, controls_.trackFrame);
  TakeFramePosition(controls_.trackFrame.Position());
  // TakeFramePosition has just started this timer. Left running, it would call this method again
  // after 10 ms, and so on without end.
  frameTimer_.stop();
  ShowPicture(RenderFrameViewPicture(state_, controls_, Choices()));
  rendering_ = false;
}

void TFrameViewWindow::ShowPicture(const TFrameViewPicture& picture) {
  if (!picture.Shown || picture.Display.Width == 0 || picture.Display.Height == 0) {
    // With no picture both images become null and the label shrinks to nothing. The window keeps
    // its size, and OnFrameShown is not called.
    shown_ = QImage();
    clean_ = QImage();
    image_->clear();
    image_->resize(0, 0);
    return;
  }
  controls_.ShownFrame = picture.Frame;
  controls_.PanelSize.SetColour(picture.SizePanel);
  shown_ = PaintPicture(picture, devicePixelRatioF());
  const TDisplayImage& display = picture.Display;
  // The copy is needed because the wrapped bytes belong to the picture, which RedrawCurrent passes
  // as a temporary that is gone after this call.
  clean_ = QImage(display.Rgb.data(), display.Width, display.Height, display.Width * 3, QImage::Format_RGB888).copy();
  image_->setPixmap(QPixmap::fromImage(shown_));
  // The size is in device-independent pixels: an image 1280 pixels wide at a ratio of 2 makes the
  // label 640 wide.
  image_->resize(shown_.deviceIndependentSize().toSize());
  // The renderer's scaling, shown without counting as the user's change.
  ShowScaling(state_, controls_);
  ShowCropOffset(state_, controls_);
  FitToFrame();
  // Comes after the fit, because the range of the scroll bars depends on the window size that the
  // fit leaves.
  gestures_->ImageShown();
  if (OnFrameShown) OnFrameShown();
}

void TFrameViewWindow::FitToFrame() {
  if (!isVisible()) return;
  const QRect frame = geometry();
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  // The monitor under the window's horizontal centre, else the first.
  const int centre = frame.center().x();
  QRect work = screens.front()->availableGeometry();
  for (const QScreen* screen : screens) {
    const QRect area = screen->availableGeometry();
    if (centre >= area.left() && centre <= area.right()) {
      work = area;
      break;
    }
  }
  // The lowest panel is the last one put into the point slot, or the export panel while the slot
  // is empty.
  QWidget* lowest = pointSlot_->count() > 0 ? pointSlot_->itemAt(pointSlot_->count() - 1)->widget() : panelExport_;
  TFitInput in;
  in.WindowLeft = frame.left();
  in.WindowTop = frame.top();
  // QRect::right() is the last pixel inside: an area from 0 with a width of 1920 gives 1919, so 1
  // is added to get the edge.
  in.WorkRight = work.right() + 1;
  in.WorkBottom = work.bottom() + 1;
  in.PanelAPBottom = lowest != nullptr ? lowest->geometry().bottom() + 1 : 0;
  in.PanelExportRight = panelExport_->geometry().right() + 1;
  // The controls below the picture take the rest of the height.
  in.ImageWidth = shown_.deviceIndependentSize().toSize().width();
  // Adds the height of everything in the window but the scroll area: an image of 480 in a window
  // of 900 with a scroll area of 600 asks for 480 + 300 = 780.
  in.ImageHeight = shown_.deviceIndependentSize().toSize().height() + (height() - scroll_->height());
  const TFitSize size = FitFrameView(in);
  resize(size.Width, size.Height);
  gestures_->Fitted();
}

void TFrameViewWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

bool TFrameViewWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    // The filter sits on the application and sees other windows' events too, as well as objects
    // that are no widgets, for which the cast gives null. Only keys for widgets of this window are
    // previewed.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this && PreviewKey(*static_cast<QKeyEvent*>(event))) return true;
    return QWidget::eventFilter(watched, event);
  }
  if (type != QEvent::MouseButtonPress) return QWidget::eventFilter(watched, event);
  // Setting the slider is enough: its valueChanged signal updates the label and asks for the
  // redraw, and stays silent if the zoom is 10 already.
  if (watched == zoomLabel_) zoom_->setValue(10);
  if (watched == frameLabel_) {
    SetFrameOrder(state_, controls_, true);
    RequestRedraw();
  }
  // The run is checked first, so ResetCropOffset is not even called while a run owns the crops.
  if ((watched == offset_ || watched == offsetLabel_) && !RunActive() &&
      ResetCropOffset(state_, controls_, RecordingShown()))
    RequestRedraw();
  return QWidget::eventFilter(watched, event);
}

bool TFrameViewWindow::PreviewKey(QKeyEvent& key) {
  const Qt::KeyboardModifiers modifiers = key.modifiers();
  if (key.type() == QEvent::KeyRelease) {
    image_->unsetCursor();
    return false;
  }
  switch (CursorForModifiers(state_.Options.PlanetMode, modifiers & Qt::ShiftModifier, modifiers & Qt::AltModifier,
                             modifiers & Qt::ControlModifier)) {
    case TViewCursor::Move: image_->setCursor(Qt::SizeAllCursor); break;
    case TViewCursor::Cross: image_->setCursor(Qt::CrossCursor); break;
    case TViewCursor::Default: image_->unsetCursor(); break;
    case TViewCursor::Keep: break;
  }
  if (key.key() == Qt::Key_F4 && (modifiers & Qt::AltModifier)) return true;
  if (key.key() == Qt::Key_Space) {
    // Space is taken even when nothing was toggled; otherwise a focused button or check box would
    // react to it as a press.
    if (ToggleShownFrame(state_, all_, RunActive())) RequestRedraw();
    return true;
  }
  char anchor = 0;
  if (key.key() >= Qt::Key_1 && key.key() <= Qt::Key_9) anchor = static_cast<char>('1' + (key.key() - Qt::Key_1));
  // On many keyboards plus is the shifted equals key, so that key counts without Shift too.
  if (key.key() == Qt::Key_Plus || key.key() == Qt::Key_Equal) anchor = '+';
  if (key.key() == Qt::Key_Minus) anchor = '-';
  // A key that AnchorKey does not take goes on to the focused widget, so digits can still be typed
  // into the edits.
  if (anchor != 0 && AnchorKey(state_, anchor, RunActive())) {
    RequestRedraw();
    return true;
  }
  return false;
}

void TFrameViewWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The stored place is applied at the first show only; a window hidden and shown again stays
  // where it was.
  if (shownBefore_) return;
  shownBefore_ = true;
  const auto& position = state_.Settings.Position;
  if (position.frame_left != kBesideMainWindow && position.frame_top != kBesideMainWindow)
    move(position.frame_left, position.frame_top);
  PaintPanels(controls_);
}

void TFrameViewWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A move while hidden is not the user's and would overwrite the stored place before showEvent
  // has read it.
  if (!isVisible()) return;
  // x() and y() include the window's frame, as move() in showEvent expects. With geometry() the
  // window would shift by its title bar at each start.
  state_.Settings.Position.frame_left = x();
  state_.Settings.Position.frame_top = y();
}
