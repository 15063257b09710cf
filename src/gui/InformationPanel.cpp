// SPDX-License-Identifier: GPL-3.0-or-later
// The information panel's widgets, the stage icons' four pictures and the status bar's panels.
#include "gui/InformationPanel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/ControlBinding.h"

namespace {

// Builds the information panel and the status bar, then keeps both in step with the model's
// controls. The builders give each widget the name of its control or a name from a table, and
// RenderInformationControl later finds it under the window by that name, so a widget must hang
// below the window before it can be drawn. User changes leave through the action callbacks, while
// drawing goes the other way and must not set those callbacks off. One table of stage rows serves
// both building and drawing.
QString Text(const std::string& text) { return QString::fromStdString(text); }

// The line of a stage: its icon, its time label and the label that names it.
struct TStageRow {
  // Must equal the icon control's Name(), because drawing compares the two to find the caption
  // label of the row.
  const char* IconName;
  // Pointers to members let the table be constexpr and serve whichever TMainWindowControls is
  // passed in.
  TStageIcon TMainWindowControls::*Icon;
  TControl TMainWindowControls::*Time;
  const char* Label;
};

// The order here is the order of the rows in the panel's grid, from top to bottom.
constexpr TStageRow kStageRows[] = {
    {"im1", &TMainWindowControls::im1, &TMainWindowControls::lblProgress_Surface_Time, "lblProgress_Surface"},
    {"im2", &TMainWindowControls::im2, &TMainWindowControls::lblProgress_Analysis_Time, "lblProgress_Analysis"},
    {"im3", &TMainWindowControls::im3, &TMainWindowControls::lblProgress_Reference_Time, "lblProgress_Reference"},
    {"im4", &TMainWindowControls::im4, &TMainWindowControls::lblProgress_Alignment_Time, "lblProgress_Alignment"},
    {"im5", &TMainWindowControls::im5, &TMainWindowControls::lblProgress_Stacking_Time, "lblProgress_Stacking"},
    {"im6", &TMainWindowControls::im6, &TMainWindowControls::lblProgress_MAP1_Time, "lblProgress_MAP1"},
    {"im7", &TMainWindowControls::im7, &TMainWindowControls::lblProgress_MAP2_Time, "lblProgress_MAP2"},
};

// Clicks on a label, which has no signal of its own.
class TClickFilter : public QObject {
 public:
  TClickFilter(QObject* parent, std::function<void()> clicked) : QObject(parent), clicked_(std::move(clicked)) {}

 protected:
  // Acts on the release rather than the press, and hands the event on so that the label still
  // handles it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && clicked_) clicked_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> clicked_;
};

}  // namespace

// The size is fixed because the offsets in paintEvent are worked out for 16 by 16 pixels.
TStageIconView::TStageIconView(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

void TStageIconView::SetState(int state) {
  // Drawing may repeat the same state many times during a run; only a change costs a repaint.
  if (state_ == state) return;
  state_ = state;
  update();
}

void TStageIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Leaves a margin for the pens: 0 to 16 becomes 1.5 to 14.5, a box 13 wide with its centre at 8.
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  switch (state_) {
    case kStageStopped:  // a red square
      painter.setPen(QPen(QColor(120, 0, 0), 1));
      painter.setBrush(QColor(220, 40, 40));
      painter.drawRect(box.adjusted(1, 1, -1, -1));
      break;
    case kStageFinished: {  // a green disc with a tick
      painter.setPen(QPen(QColor(0, 100, 0), 1));
      painter.setBrush(QColor(40, 170, 40));
      painter.drawEllipse(box);
      painter.setPen(QPen(Qt::white, 2));
      QPainterPath tick;
      // The tick goes from (4.5, 8) down to (7, 11.5) and up to (11.5, 4.5).
      tick.moveTo(box.left() + 3, box.center().y());
      tick.lineTo(box.center().x() - 1, box.bottom() - 3);
      tick.lineTo(box.right() - 3, box.top() + 3);
      // With a brush still set, drawPath would close the open tick and fill it.
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(tick);
      break;
    }
    case kStageRunning: {  // an orange arrow
      painter.setPen(QPen(QColor(140, 70, 0), 1));
      painter.setBrush(QColor(255, 150, 0));
      const QPointF arrow[] = {{box.left() + 2, box.top()}, {box.right(), box.center().y()}, {box.left() + 2, box.bottom()}};
      painter.drawPolygon(arrow, 3);
      break;
    }
    // Any state without a case of its own is drawn as pending too.
    default:  // pending: a grey ring
      painter.setPen(QPen(QColor(140, 140, 140), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(box.adjusted(1, 1, -1, -1));
      break;
  }
}

// The window owns the panel, but placing it in a layout is left to the caller. Callbacks are
// copied into the connections, and each may be empty.
QWidget* BuildInformationPanel(QWidget& window, TMainWindowControls& main, TInformationPanelActions actions) {
  auto* panel = new QWidget(&window);
  panel->setObjectName(QStringLiteral("panelInformation"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);

  auto* threads = new QHBoxLayout;
  auto* spin = Named<QSpinBox>(main.udThreadCount, *panel);
  auto* threadLabel = Named<QLabel>(main.lblThreads, *panel);
  // The filter is a child of the label it watches, so it is deleted with it.
  threadLabel->installEventFilter(new TClickFilter(threadLabel, actions.ThreadLabelClicked));
  auto* monitor = Named<QCheckBox>(main.checkMonitorFolder, *panel);
  threads->addWidget(spin);
  threads->addWidget(threadLabel, 1);
  column->addLayout(threads);
  // A row of its own: while monitoring its caption counts the queue and is too long to share one.
  column->addWidget(monitor);
  // valueChanged also fires when code sets the value, which is why RenderInformationControl blocks
  // the spin box's signals.
  QObject::connect(spin, &QSpinBox::valueChanged, panel, [changed = actions.ThreadCountChanged](int value) {
    if (changed) changed(value);
  });
  // clicked, unlike toggled, is not emitted by setChecked, so drawing the tick does not call back.
  QObject::connect(monitor, &QCheckBox::clicked, panel, [clicked = actions.MonitorFolderClicked](bool ticked) {
    if (clicked) clicked(ticked);
  });

  auto* stages = new QGridLayout;
  int row = 0;
  for (const TStageRow& stage : kStageRows) {
    TStageIcon& icon = main.*stage.Icon;
    auto* view = new TStageIconView(panel);
    view->setObjectName(Text(icon.Name()));
    // The stage's name has no control of its own; its object name comes from the table so that
    // drawing can find it.
    auto* label = new QLabel(Text(icon.StageLabel()), panel);
    label->setObjectName(QString::fromLatin1(stage.Label));
    auto* time = Named<QLabel>(main.*stage.Time, *panel);
    stages->addWidget(view, row, 0);
    stages->addWidget(label, row, 1);
    stages->addWidget(time, row, 2, Qt::AlignRight);
    ++row;
  }
  // The names take the spare width, which keeps the times at the right edge.
  stages->setColumnStretch(1, 1);
  column->addLayout(stages);
  for (TControl* label : {&main.lblMemory, &main.lblMemory2, &main.lblNotes2})
    column->addWidget(Named<QLabel>(*label, *panel));

  std::vector<TControl*> drawn = {&main.udThreadCount, &main.lblThreads, &main.checkMonitorFolder,
                                  &main.lblMemory,     &main.lblMemory2, &main.lblNotes2};
  for (const TStageRow& stage : kStageRows) {
    drawn.push_back(&(main.*stage.Icon));
    drawn.push_back(&(main.*stage.Time));
  }
  // Both renderers see each control, since each draws a different share; the one that does not
  // know a control just returns false.
  for (TControl* control : drawn) {
    RenderControl(window, *control);
    RenderInformationControl(window, *control);
  }
  return panel;
}

QStatusBar* BuildMainStatusBar(QWidget& window, const TStatusBar& status) {
  auto* bar = new QStatusBar(&window);
  bar->setObjectName(Text(status.Name()));
  bar->setSizeGripEnabled(false);
  // Least widths, not fixed ones: the middle panel has stretch 1 and takes what the window has
  // left over.
  const int widths[] = {90, 480, 50};
  for (int i = 0; i < 3; ++i) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("StatusBarPanel%1").arg(i));
    panel->setMinimumWidth(widths[i]);
    panel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addWidget(panel, i == 1 ? 1 : 0);
  }
  // The bar is already the window's child and named, so the same lookup as for later updates draws
  // its first texts.
  RenderInformationControl(window, status);
  return bar;
}

// Picks the drawing by the control's dynamic type. False also means that the widget of that name
// is not in the window.
bool RenderInformationControl(QWidget& window, const TControl& control) {
  if (const auto* status = dynamic_cast<const TStatusBar*>(&control)) {
    auto* bar = window.findChild<QStatusBar*>(Text(status->Name()));
    if (bar == nullptr) return false;
    for (int i = 0; i < 3; ++i) {
      if (auto* panel = bar->findChild<QLabel*>(QStringLiteral("StatusBarPanel%1").arg(i)))
        panel->setText(Text(status->Panel(i)));
    }
    // The hint holds the recording's full name.
    bar->setToolTip(Text(status->Hint()));
    return true;
  }
  if (const auto* icon = dynamic_cast<const TStageIcon*>(&control)) {
    auto* view = window.findChild<TStageIconView*>(Text(icon->Name()));
    if (view == nullptr) return false;
    view->SetState(icon->State());
    // The caption line names the stage and, while it runs more than once, what it works on; it is
    // shown with its icon (the surface line in surface mode only).
    for (const TStageRow& row : kStageRows) {
      if (icon->Name() != row.IconName) continue;
      if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(row.Label))) {
        // The detail follows after two blanks: a stage label "A" with the caption "B" reads "A
        // B", and an empty caption adds nothing.
        const std::string detail = icon->Caption().empty() ? std::string() : "  " + icon->Caption();
        label->setText(Text(icon->StageLabel() + detail));
        label->setVisible(icon->Visible());
      }
    }
    return true;
  }
  if (const auto* range = dynamic_cast<const TRangeControl*>(&control)) {
    auto* spin = window.findChild<QSpinBox*>(Text(range->Name()));
    if (spin == nullptr) return false;
    // setRange can move the value by itself: 8 becomes 4 when the range shrinks to 1 to 4.
    // Unblocked, that would reach ThreadCountChanged as if the user had chosen it.
    const QSignalBlocker blocker(spin);
    // The range comes first, because setValue clamps to the range in force at that moment.
    spin->setRange(range->Min(), range->Max());
    spin->setValue(range->Position());
    return true;
  }
  return false;
}
