// SPDX-License-Identifier: GPL-3.0-or-later
// The alignment-point panel's widgets, bound to the model's controls by name.
#include "gui/PointPanel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "frameview/FrameViewTexts.h"
#include "gui/ControlBinding.h"
#include "gui/FrameViewWindow.h"

namespace {

template <typename Widget>
Widget* Named(Widget* widget, const TControl& control) {
  widget->setObjectName(QString::fromStdString(control.Name()));
  return widget;
}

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

TPointPanel::TPointPanel(TProcessingState& state, TControls& controls, TFrameViewWindow& view,
                         std::function<bool()> runActive)
    : QFrame(&view), controls_(controls), view_(view), editor_(state, controls, std::move(runActive)) {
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

  connect(clear, &QPushButton::clicked, this, [this] { Apply(editor_.btnResetAPClick()); });
  connect(draw, &QCheckBox::toggled, this, [this](bool checked) {
    controls_.FrameView.checkDrawRef.SetChecked(checked);
    view_.RequestRedraw();
  });
  connect(manual, &QCheckBox::toggled, this, [this](bool checked) { editor_.checkCustomSizeClick(checked); });
  connect(brightness, &QSpinBox::valueChanged, this, [this](int value) { editor_.udRefMinBright2Change(value); });
  connect(place, &QPushButton::clicked, this,
          [this] { Apply(editor_.btnPlaceAPsClick(controls_.FrameView.ShownFrame, ViewDisplayShift())); });
  connect(replace, &QCheckBox::toggled, this, [this](bool checked) { editor_.checkReplaceClick(checked); });
  connect(edge, &QCheckBox::toggled, this, [this](bool checked) { editor_.checkSaturnClick(checked); });

  std::vector<TControl*> shown = c.APPanelControls();
  shown.push_back(&c.checkDrawRef);
  shown.push_back(&c.PanelAP);
  RenderControls(view_, shown);

  view_.SetPointPanel(this);
  image_ = view_.findChild<QWidget*>(QStringLiteral("FrameImage"));
  if (image_ != nullptr) image_->installEventFilter(this);
}

TZoom TPointPanel::ViewZoom() const {
  const auto* zoom = view_.findChild<QSlider*>(QStringLiteral("trackZoom"));
  return zoom != nullptr ? TZoom{zoom->value()}.Valid() : TZoom{};
}

int32_t TPointPanel::ViewDisplayShift() const {
  const auto* brightness = view_.findChild<QSpinBox*>(QStringLiteral("udShrShow"));
  return DisplayShiftOf(brightness != nullptr ? brightness->value() : 0);
}

void TPointPanel::Apply(const TPointEditEffect& effect) {
  if (effect.RefreshOverlays) view_.RedrawCurrent();
  if (effect.FocusSize && size_->isVisibleTo(&view_) && size_->isEnabled()) size_->setFocus();
}

bool TPointPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == image_ && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    Apply(editor_.FrameImageMouseDown(ToOutputWindow(at.x(), at.y(), ViewZoom()), ButtonOf(mouse->button()),
                                      KeysOf(mouse->modifiers())));
  }
  return QFrame::eventFilter(watched, event);
}
