// SPDX-License-Identifier: GPL-3.0-or-later
// The alignment-point panel's widgets, bound to the model's controls by name.
#include "gui/PointPanel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "frameview/FrameViewTexts.h"
#include "gui/ControlBinding.h"
#include "gui/FrameViewWindow.h"

namespace {

// Puts the alignment-point panel into the frame view and turns input on the frame picture into
// point edits. The panel's size, brightness and option widgets call editor_, while mouse events on
// the picture pass through the event filter to gestures_, converted to output coordinates with the
// current zoom. Clicks, undo and redo answer with an effect, which Apply turns into redraws and
// focus changes. A pointer move answers with a cursor and a preview, which is painted straight
// into the picture's label.
template <typename Widget>
Widget* Named(Widget* widget, const TControl& control) {
  widget->setObjectName(QString::fromStdString(control.Name()));
  return widget;
}

// The range has to be set before the value, because QSpinBox clamps to its current range, 0 to 99
// by default: a position of 150 set first would become 99. The value is also set before the caller
// connects the box, so no handler runs for it.
QSpinBox* SpinFor(const TRangeControl& control, int step, QWidget& parent) {
  auto* spin = Named(new QSpinBox(&parent), control);
  spin->setRange(control.Min(), control.Max());
  spin->setSingleStep(step);
  spin->setValue(control.Position());
  return spin;
}

TPointerKeys KeysOf(Qt::KeyboardModifiers modifiers) {
  return TPointerKeys{.Shift = modifiers.testFlag(Qt::ShiftModifier),
                      .Ctrl = modifiers.testFlag(Qt::ControlModifier),
                      .Alt = modifiers.testFlag(Qt::AltModifier)};
}

TPointerButton ButtonOf(Qt::MouseButton button) {
  return button == Qt::LeftButton ? TPointerButton::Left
         : button == Qt::RightButton ? TPointerButton::Right
                                     : TPointerButton::Other;
}

}  // namespace

// Builds the widgets, connects them, draws the model's state and then attaches to the picture and
// the shortcuts. gestures_ is given editor_, so mouse gestures and the panel's widgets work
// through one editor. The panel is a child of view and keeps a reference to it.
TPointPanel::TPointPanel(TProcessingState& state, TControls& controls, TFrameViewWindow& view,
                         std::function<bool()> runActive)
    : QFrame(&view),
      controls_(controls),
      view_(view),
      editor_(state, controls, runActive),
      gestures_(state, controls, editor_, runActive) {
  TFrameViewControls& c = controls_.FrameView;
  setObjectName(QString::fromStdString(c.PanelAP.Name()));
  setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(this);

  auto* points = new QVBoxLayout;
  row->addLayout(points);
  points->addWidget(Named(new QLabel(this), c.lblNumAPs));
  auto* clear = Named(new QPushButton(this), c.btnResetAP);
  points->addWidget(clear);
  auto* draw = Named(new QCheckBox(this), c.checkDrawRef);
  points->addWidget(draw);
  auto* manual = Named(new QCheckBox(this), c.checkCustomSize);
  points->addWidget(manual);
  points->addWidget(Named(new QLabel(this), c.lblAPhelp));
  points->addStretch(1);

  auto* sizeGroup = Named(new QGroupBox(QStringLiteral("Size"), this), c.groupMAPsize);
  row->addWidget(sizeGroup);
  auto* sizes = new QGridLayout(sizeGroup);
  size_ = SpinFor(c.udAPSize2, 5, *sizeGroup);
  sizes->addWidget(size_, 0, 0);
  sizes->addWidget(Named(new QLabel(sizeGroup), c.lblSQRef), 0, 1);
  const struct {
    TControl& button;
    int size;
  } buttons[] = {{c.rad25, 25}, {c.rad50, 50}, {c.rad100, 100}, {c.rad200, 200}, {c.radCustom, 0}};
  // Cells 0 and 1, the first row, hold the spin box and its label. Counting on from 2 in two
  // columns puts the first radio button at row 1, column 0 and the fifth, cell 6, at row 3, column
  // 0.
  int cell = 2;
  for (const auto& b : buttons) {
    auto* radio = Named(new QRadioButton(sizeGroup), b.button);
    sizes->addWidget(radio, cell / 2, cell % 2);
    ++cell;
    // "Custom" only shows that the size is none of the others.
    if (b.size > 0) connect(radio, &QRadioButton::clicked, this, [this, size = b.size] { editor_.udAPSize2Change(size); });
  }
  connect(size_, &QSpinBox::valueChanged, this, [this](int size) { editor_.udAPSize2Change(size); });

  auto* autoGroup = Named(new QGroupBox(QStringLiteral("Automatic"), this), c.groupAutoAP);
  row->addWidget(autoGroup);
  auto* automatic = new QGridLayout(autoGroup);
  auto* brightness = SpinFor(c.udRefMinBright2, 5, *autoGroup);
  automatic->addWidget(brightness, 0, 0);
  automatic->addWidget(Named(new QLabel(autoGroup), c.lblRefMinBright), 0, 1);
  auto* place = Named(new QPushButton(autoGroup), c.btnPlaceAPs);
  automatic->addWidget(place, 1, 0, 1, 2);
  auto* replace = Named(new QCheckBox(autoGroup), c.checkReplace);
  automatic->addWidget(replace, 2, 0);
  auto* edge = Named(new QCheckBox(autoGroup), c.checkSaturn);
  automatic->addWidget(edge, 2, 1);
  row->addStretch(1);

  connect(clear, &QPushButton::clicked, this, [this] { Apply(gestures_.Clear()); });
  connect(draw, &QCheckBox::toggled, this, [this](bool checked) {
    // The model is changed before the redraw is requested, so the redraw finds the new state.
    controls_.FrameView.checkDrawRef.SetChecked(checked);
    view_.RequestRedraw();
  });
  connect(manual, &QCheckBox::toggled, this, [this](bool checked) { editor_.checkCustomSizeClick(checked); });
  connect(brightness, &QSpinBox::valueChanged, this, [this](int value) { editor_.udRefMinBright2Change(value); });
  // The shown frame and the display shift are read at the click, not when the panel is built.
  connect(place, &QPushButton::clicked, this,
          [this] { Apply(gestures_.PlaceGrid(controls_.FrameView.ShownFrame, ViewDisplayShift())); });
  connect(replace, &QCheckBox::toggled, this, [this](bool checked) { editor_.checkReplaceClick(checked); });
  connect(edge, &QCheckBox::toggled, this, [this](bool checked) { editor_.checkSaturnClick(checked); });

  std::vector<TControl*> shown = c.APPanelControls();
  shown.push_back(&c.checkDrawRef);
  shown.push_back(&c.PanelAP);
  // The root passed is the view, because PanelAP is this panel itself and so is not among its own
  // children.
  RenderControls(view_, shown);

  view_.SetPointPanel(this);
  image_ = view_.findChild<QWidget*>(QStringLiteral("FrameImage"));
  // Without a picture widget the panel still works, but mouse gestures and previews are off.
  if (image_ != nullptr) {
    image_->installEventFilter(this);
    image_->setMouseTracking(true);  // the drag and the rectangle follow the pointer
  }
  // Undo and redo of the point edits, anywhere in the frame view.
  auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), &view_);
  connect(undo, &QShortcut::activated, this, [this] { Apply(gestures_.Undo()); });
  auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), &view_);
  connect(redo, &QShortcut::activated, this, [this] { Apply(gestures_.Redo()); });
}

// Read from the slider at each call, so a zoom change takes effect with the next event. Without a
// slider the default zoom is used.
TZoom TPointPanel::ViewZoom() const {
  const auto* zoom = view_.findChild<QSlider*>(QStringLiteral("trackZoom"));
  return zoom != nullptr ? TZoom{zoom->value()}.Valid() : TZoom{};
}

// A missing spin box counts as brightness 0.
int32_t TPointPanel::ViewDisplayShift() const {
  const auto* brightness = view_.findChild<QSpinBox*>(QStringLiteral("udShrShow"));
  return DisplayShiftOf(brightness != nullptr ? brightness->value() : 0);
}

void TPointPanel::Apply(const TPointEditEffect& effect) {
  if (effect.RefreshOverlays) view_.RedrawCurrent();
  // isVisibleTo asks whether the spin box would show if the view did, so a hidden panel or group
  // keeps the focus where it is.
  if (effect.FocusSize && size_->isVisibleTo(&view_) && size_->isEnabled()) size_->setFocus();
}

// Hands the two shared flags to the other overload first. A refresh has already redrawn the frame,
// so a plain redraw request is dropped in that case. The timers are stopped before the request, so
// a timer it may start is not stopped again.
void TPointPanel::Apply(const TGestureEffect& effect) {
  Apply(TPointEditEffect{.RefreshOverlays = effect.RefreshOverlays, .FocusSize = effect.FocusSize});
  if (effect.StopRedrawTimer) view_.StopRedrawTimers();
  if (effect.RequestRedraw && !effect.RefreshOverlays) view_.RequestRedraw();
}

// Paints onto a fresh picture and puts it in the label, leaving the view's own images untouched. A
// drag draws the clean image moved by the shift, with a white cross at the centre and a yellow one
// at the moved point; otherwise the shown image gets a white outline. Nothing happens without a
// label or an image.
void TPointPanel::ShowPreview(const TGesturePreview& preview) {
  auto* label = qobject_cast<QLabel*>(image_);
  const bool drag = preview.Kind == TGesturePreview::TKind::Drag;
  const QImage& base = drag ? view_.CleanImage() : view_.ShownImage();
  if (label == nullptr || base.isNull()) return;
  const TZoom zoom = ViewZoom();
  QImage picture(base.size(), QImage::Format_RGB32);
  // With the ratio copied, the painter works in the label's units: an image 1200 pixels wide at
  // ratio 2 is drawn on as 600 units.
  picture.setDevicePixelRatio(base.devicePixelRatio());
  // A new QImage has undefined contents, and a shifted image leaves a strip at the edges
  // uncovered.
  picture.fill(Qt::black);
  QPainter painter(&picture);
  const auto screen = [zoom](int32_t v) { return zoom.ToScreen(v); };
  // half is in output coordinates and is scaled with the zoom, so the cross grows with the
  // picture. A half of 6 runs from X - 6 to X + 6.
  const auto plus = [&](TOutputPoint at, int32_t half, QColor colour) {
    painter.setPen(QPen(colour, 1));
    painter.drawLine(screen(at.X - half), screen(at.Y), screen(at.X + half), screen(at.Y));
    painter.drawLine(screen(at.X), screen(at.Y - half), screen(at.X), screen(at.Y + half));
  };
  if (drag) {
    painter.drawImage(QPoint(screen(preview.Shift.X), screen(preview.Shift.Y)), base);
    plus(preview.Centre, 6, Qt::white);
    plus(preview.Moved, 4, Qt::yellow);
  } else {
    painter.drawImage(QPoint(0, 0), base);
    const TRect& r = preview.Outline;
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(QRect(QPoint(screen(r.Left), screen(r.Top)), QPoint(screen(r.Right), screen(r.Bottom))));
  }
  // Painting has to be finished before the image is copied into a pixmap.
  painter.end();
  label->setPixmap(QPixmap::fromImage(picture));
}

// Watches the picture only and passes the events it handles on to the base class, so the label
// still receives them.
bool TPointPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != image_) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->position().toPoint();
      Apply(gestures_.MouseDown(ToOutputWindow(at.x(), at.y(), ViewZoom()), ButtonOf(mouse->button()),
                                KeysOf(mouse->modifiers())));
      break;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->position().toPoint();
      // Mouse tracking is on, so moves arrive with no button held too and keep the cursor up to
      // date. A preview of kind None leaves the label as it is.
      const TGestureMove move = gestures_.MouseMove(ToOutputWindow(at.x(), at.y(), ViewZoom()), KeysOf(mouse->modifiers()));
      image_->setCursor(move.Cursor == TGestureCursor::Move    ? Qt::SizeAllCursor
                        : move.Cursor == TGestureCursor::Cross ? Qt::CrossCursor
                                                               : Qt::ArrowCursor);
      if (move.Preview.Kind != TGesturePreview::TKind::None) ShowPreview(move.Preview);
      break;
    }
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->position().toPoint();
      Apply(gestures_.MouseUp(ToOutputWindow(at.x(), at.y(), ViewZoom()), ButtonOf(mouse->button())));
      break;
    }
    case QEvent::Leave:
      image_->unsetCursor();
      Apply(gestures_.MouseLeave());
      break;
    case QEvent::Enter:
      // MouseEnter stands first so that it is called on each entry; after the visibility tests it
      // would be skipped while the spin box is hidden or disabled.
      if (gestures_.MouseEnter() && size_->isVisibleTo(&view_) && size_->isEnabled()) size_->setFocus();
      break;
    default:
      break;
  }
  return QFrame::eventFilter(watched, event);
}
