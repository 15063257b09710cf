// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter groups' widgets: built once, drawn from the model, user changes forwarded to it.
#include "gui/ParameterGroups.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/ControlBinding.h"

namespace {

// Builds the five parameter groups as Qt widgets over the model's controls. Widgets that stand for
// a control are created through Make, and RenderAll hands the controls to RenderControls to be
// drawn. A user's change runs the other way, from a widget signal or an event filter into a
// TMainParameters handler. No parameter value is stored here, so the controls and parameters
// passed in by reference must outlive the widgets.
template <class TWidget>
TWidget* Make(const TControl& control, QWidget* parent) {
  // parent is dereferenced, so the helpers built on Make need a non-null one.
  return Named<TWidget>(control, *parent);
}

QGroupBox* MakeGroup(const TControl& control, QWidget* parent) {
  auto* group = Make<QGroupBox>(control, parent);
  group->setTitle(QString::fromStdString(control.Caption()));
  return group;
}

// Leaves range and position alone. Both sliders made with it are in the list that RenderAll draws
// from the model.
QSlider* MakeSlider(const TControl& control, QWidget* parent) {
  auto* slider = Make<QSlider>(control, parent);
  slider->setOrientation(Qt::Horizontal);
  slider->setMinimumWidth(100);
  return slider;
}

// allowed has to match the whole text, as QRegularExpressionValidator anchors the pattern itself.
// Qt holds back editingFinished while the text does not match, so handlers on that signal see only
// matching text. A width of 0 or less sets no maximum. The validator is a child of the edit and is
// deleted with it.
QLineEdit* MakeEdit(const TControl& control, QWidget* parent, const QString& allowed, int width) {
  auto* edit = Make<QLineEdit>(control, parent);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(allowed), edit));
  if (width > 0) edit->setMaximumWidth(width);
  return edit;
}

// The star accepts an empty field and any number of digits, so handlers can be given an empty
// string or a number too large for an int.
const QString kDigits = QStringLiteral("[0-9]*");

// Clicks on a colour dot open the output colour's pop-up menu.
class TDotClicks : public QObject {
 public:
  TDotClicks(QObject* parent, TMainParameters& parameters) : QObject(parent), parameters_(parameters) {}

 protected:
  // A QLabel has no clicked signal, so the release is caught here, whichever mouse button it came
  // from. exec waits until the menu closes and returns null when it is dismissed; null equals
  // neither action, so the setting then stays as it was. Returning true ends the handling of the
  // release, while other events pass on. watched must be a widget because of the static_cast.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease) return QObject::eventFilter(watched, event);
    auto* dot = static_cast<QWidget*>(watched);
    QMenu menu(dot);
    QAction* forced = menu.addAction(QStringLiteral("Force RGB output"));
    QAction* automatic = menu.addAction(QStringLiteral("Automatic (grayscale or RGB)"));
    const QAction* chosen = menu.exec(dot->mapToGlobal(static_cast<QMouseEvent*>(event)->position().toPoint()));
    if (chosen == forced) parameters_.SetAutomaticOutputColour(false);
    if (chosen == automatic) parameters_.SetAutomaticOutputColour(true);
    return true;
  }

 private:
  TMainParameters& parameters_;
};

// The quality graph's releases, with the share of the graph's width at the pointer.
class TGraphReleases : public QObject {
 public:
  TGraphReleases(QObject* parent, TMainParameters& parameters) : QObject(parent), parameters_(parameters) {}

 protected:
  // Passes on the pointer's x and the widget's width as two pixel numbers and leaves the division
  // to the model: a release at 150 on a graph 600 wide arrives as 150 and 600, a quarter of the
  // way. Qt sends the release to the widget that was pressed, so x can be negative or beyond the
  // width after a drag. The event is not consumed, so the graph still gets it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const Qt::KeyboardModifiers keys = mouse->modifiers();
      parameters_.OnQualityGraphRelease(mouse->position().toPoint().x(), static_cast<QWidget*>(watched)->width(),
                                        {.Ctrl = keys.testFlag(Qt::ControlModifier),
                                         .Alt = keys.testFlag(Qt::AltModifier)});
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TMainParameters& parameters_;
};

}  // namespace

// The filter is a child of the graph and goes away with it. Call this once per graph: a second
// call would install a second filter and report each release twice.
void ForwardQualityGraphReleases(QWidget& graph, TMainParameters& parameters) {
  graph.installEventFilter(new TGraphReleases(&graph, parameters));
}

// Builds one group after another, connecting each widget as it is made, then places the groups on
// the grid and draws them. Check boxes and radio buttons are connected through clicked, which Qt
// does not emit for setChecked, so drawing their state does not call the handlers.
TParameterGroups::TParameterGroups(TControls& controls, TMainParameters& parameters, QWidget* parent)
    : QWidget(parent), controls_(controls), parameters_(parameters) {
  TParameterControls& p = controls_.Parameters();
  TMainWindowControls& m = controls_.Main;
  // The lambdas copy this pointer, so they stay valid after the constructor's own variables are
  // gone.
  TMainParameters* h = &parameters_;
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);

  // A check box or radio button whose click goes to handler(checked).
  const auto check = [](auto* button, auto handler) {
    button->setCheckable(true);
    // clicked carries the new checked state. The radio handlers take no argument and drop it,
    // since a clicked radio button is the selected one. With the button as context, the connection
    // ends when the button is deleted.
    QObject::connect(button, &QAbstractButton::clicked, button, handler);
    return button;
  };
  // Radio buttons with the same parent exclude one another by default. The estimator pair and the
  // local/global pair both sit in the quality group box, so without a QButtonGroup for each pair,
  // choosing one of the second pair would clear the choice in the first.
  const auto exclusive = [this](std::initializer_list<QAbstractButton*> buttons) {
    auto* group = new QButtonGroup(this);
    for (QAbstractButton* button : buttons) group->addButton(button);
  };

  // Image Stabilization.
  QGroupBox* stabilisation = MakeGroup(m.groupImageStabilization, this);
  auto* s = new QVBoxLayout(stabilisation);
  auto* planet = check(Make<QRadioButton>(p.checkPlanet, stabilisation), [h] { h->OnPlanetClick(); });
  auto* surface = check(Make<QRadioButton>(p.checkSurface, stabilisation), [h] { h->OnSurfaceClick(); });
  exclusive({planet, surface});
  auto* modes = new QHBoxLayout;
  modes->addWidget(planet);
  modes->addWidget(surface);
  modes->addWidget(check(Make<QCheckBox>(p.checkDeepSky, stabilisation), [h](bool on) { h->OnDeepSkyClick(on); }));
  s->addLayout(modes);
  s->addWidget(check(Make<QCheckBox>(p.checkDynamicThreshold, stabilisation),
                     [h](bool on) { h->OnDynamicThresholdClick(on); }));
  auto* background = new QHBoxLayout;
  background->addWidget(Make<QLabel>(p.lblCogInfo, stabilisation));
  QSlider* cog = MakeSlider(m.TrackBar1, stabilisation);
  // valueChanged also fires when the program moves the slider, unlike clicked on the buttons
  // above.
  connect(cog, &QSlider::valueChanged, this, [h](int value) { h->OnBackgroundChange(value); });
  background->addWidget(cog);
  background->addWidget(Make<QLabel>(p.lblCog, stabilisation));
  s->addLayout(background);
  // A widget rather than a bare layout, so the row has a counterpart to panelSurfaceSize and its
  // contents are hidden or disabled together with it.
  QWidget* sizePanel = Make<QWidget>(p.panelSurfaceSize, stabilisation);
  auto* sizes = new QHBoxLayout(sizePanel);
  sizes->setContentsMargins(0, 0, 0, 0);
  auto* expand = check(Make<QRadioButton>(p.radioMaximumSize, sizePanel), [h] { h->OnOutputSizeClick(true); });
  auto* cropped = check(Make<QRadioButton>(p.radioOptimalSize, sizePanel), [h] { h->OnOutputSizeClick(false); });
  exclusive({expand, cropped});
  sizes->addWidget(expand);
  sizes->addWidget(cropped);
  sizes->addWidget(check(Make<QCheckBox>(p.checkSurfaceAccuracy, sizePanel),
                         [h](bool on) { h->OnImprovedTrackingClick(on); }));
  sizes->addWidget(check(Make<QCheckBox>(p.checkAutoSize, sizePanel), [h](bool on) { h->OnAutoSizeClick(on); }));
  s->addWidget(sizePanel);
  s->addStretch(1);

  // Quality Estimator.
  QGroupBox* quality = MakeGroup(m.groupQualityEstimator, this);
  auto* q = new QVBoxLayout(quality);
  auto* estimators = new QHBoxLayout;
  // The flag is true for edge and false for gradient. The order on screen comes from the addWidget
  // calls below, which put gradient first.
  auto* edge = check(Make<QRadioButton>(p.radEdge, quality), [h] { h->OnEstimatorClick(true); });
  auto* gradient = check(Make<QRadioButton>(p.radGrad, quality), [h] { h->OnEstimatorClick(false); });
  exclusive({edge, gradient});
  estimators->addWidget(gradient);
  estimators->addWidget(edge);
  q->addLayout(estimators);
  QWidget* edgePanel = Make<QWidget>(p.panelEdge, quality);
  auto* directions = new QGridLayout(edgePanel);
  directions->setContentsMargins(0, 0, 0, 0);
  // Laid out as the directions point: upper row, sides, lower row.
  const int cells[8][2] = {{2, 0}, {2, 1}, {2, 2}, {1, 0}, {1, 2}, {0, 0}, {0, 1}, {0, 2}};
  // One index selects the control, its cell and the number given to OnEdgeBoxClick, so EdgeBoxes
  // and cells must keep the same order. Index 0 lands in row 2, column 0 (lower left), index 4 in
  // row 1, column 2 (right); the centre cell stays empty. The lambda copies i because the loop
  // goes on changing it.
  for (int i = 0; i < 8; ++i) {
    TControl& box = *p.EdgeBoxes()[static_cast<std::size_t>(i)];
    directions->addWidget(check(Make<QCheckBox>(box, edgePanel), [h, i](bool on) { h->OnEdgeBoxClick(i, on); }),
                          cells[i][0], cells[i][1]);
  }
  q->addWidget(edgePanel);
  QWidget* gradientPanel = Make<QWidget>(p.panelGradient, quality);
  auto* scale = new QGridLayout(gradientPanel);
  scale->setContentsMargins(0, 0, 0, 0);
  auto* gradientSize = Make<QSpinBox>(p.udGradient2, gradientPanel);
  gradientSize->setMaximumWidth(60);
  connect(gradientSize, &QSpinBox::valueChanged, this, [h](int value) { h->OnGradientChange(value); });
  scale->addWidget(gradientSize, 0, 0);
  scale->addWidget(Make<QLabel>(p.lblGradientSize, gradientPanel), 0, 1);
  scale->addWidget(Make<QLabel>(p.Label23, gradientPanel), 1, 0, 1, 2);
  q->addWidget(gradientPanel);
  auto* local = check(Make<QRadioButton>(p.radLocalQuality, quality), [h] { h->OnQualityScopeClick(true); });
  auto* global = check(Make<QRadioButton>(p.radGlobalQuality, quality), [h] { h->OnQualityScopeClick(false); });
  exclusive({local, global});
  q->addWidget(local);
  q->addWidget(global);
  q->addStretch(1);

  // Reference Frame.
  QGroupBox* reference = MakeGroup(m.groupReferenceFrame, this);
  auto* r = new QVBoxLayout(reference);
  r->addWidget(check(Make<QCheckBox>(p.checkRestack, reference), [h](bool on) { h->OnRestackClick(on); }));
  r->addWidget(check(Make<QCheckBox>(p.checkAutoReferenceSize, reference),
                     [h](bool on) { h->OnAutoReferenceSizeClick(on); }));
  auto* count = new QHBoxLayout;
  count->addWidget(Make<QLabel>(p.Label2, reference));
  QSlider* refCount = MakeSlider(m.trackRefCount, reference);
  connect(refCount, &QSlider::valueChanged, this, [h](int value) { h->OnRefCountChange(value); });
  count->addWidget(refCount);
  QLineEdit* refEdit = MakeEdit(p.editRefCount, reference, kDigits, 60);
  // editingFinished comes on Enter or when the focus leaves, and carries no text, so the edit
  // itself is captured to read it.
  connect(refEdit, &QLineEdit::editingFinished, this, [h, refEdit] { h->OnRefCountExit(refEdit->text().toStdString()); });
  // textEdited follows each change by the user but not setText, so writing the model's value into
  // the field does not come back as typing.
  connect(refEdit, &QLineEdit::textEdited, this, [h](const QString& text) { h->OnRefCountKeyUp(text.toStdString()); });
  count->addWidget(refEdit);
  r->addLayout(count);
  r->addStretch(1);

  // Stack Options.
  QGroupBox* stack = MakeGroup(m.groupStackOptions, this);
  auto* so = new QGridLayout(stack);
  auto* formats = new QHBoxLayout;
  // The handler is given the extension with its dot.
  auto* tif = check(Make<QRadioButton>(p.radioTIF, stack), [h] { h->OnFormatClick(".tif"); });
  auto* png = check(Make<QRadioButton>(p.radioPNG, stack), [h] { h->OnFormatClick(".png"); });
  auto* fit = check(Make<QRadioButton>(p.radioFIT, stack), [h] { h->OnFormatClick(".fit"); });
  exclusive({tif, png, fit});
  for (QWidget* format : {static_cast<QWidget*>(tif), static_cast<QWidget*>(png), static_cast<QWidget*>(fit)})
    formats->addWidget(format);
  // Each dot gets its own filter, owned by the label, so a click on any of the three opens the
  // same menu.
  for (const TControl* dot : {&p.lblSO_r, &p.lblSO_g, &p.lblSO_b}) {
    auto* label = Make<QLabel>(*dot, stack);
    label->setFixedSize(12, 12);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(new TDotClicks(label, parameters_));
    formats->addWidget(label);
  }
  formats->addStretch(1);
  // Spans five columns: the one with the row captions and the four with edits below.
  so->addLayout(formats, 0, 0, 1, 5);
  so->addWidget(new QLabel(QStringLiteral("Frames"), stack), 1, 0);
  so->addWidget(new QLabel(QStringLiteral("%"), stack), 2, 0);
  // The first four edits fill the "Frames" row and the last four the "%" row. Index 5 gives row 1
  // + 5 / 4 = 2 and column 1 + 5 % 4 = 2. The same index tells ValidateStackEdit which edit was
  // left, so the order of StackEdits matters.
  for (int i = 0; i < 8; ++i) {
    TControl& control = *p.StackEdits()[static_cast<std::size_t>(i)];
    QLineEdit* edit = MakeEdit(control, stack, kDigits, 60);
    connect(edit, &QLineEdit::editingFinished, this, [h, i, edit] { h->ValidateStackEdit(i, edit->text().toStdString()); });
    so->addWidget(edit, 1 + i / 4, 1 + i % 4);
  }
  auto* normalize = new QHBoxLayout;
  normalize->addWidget(check(Make<QCheckBox>(p.checkNormBrightnessStack, stack),
                             [h](bool on) { h->OnNormalizeStackClick(on); }));
  auto* brightness = Make<QSpinBox>(p.udStackBrightness2, stack);
  // The step applies to the arrows and the wheel; a typed value need not be a multiple of 5.
  brightness->setSingleStep(5);
  brightness->setMaximumWidth(60);
  connect(brightness, &QSpinBox::valueChanged, this, [h](int value) { h->OnStackBrightnessChange(value); });
  normalize->addWidget(brightness);
  normalize->addWidget(Make<QLabel>(p.lblStackBright, stack));
  normalize->addStretch(1);
  so->addLayout(normalize, 3, 0, 1, 5);
  auto* sharpened = new QHBoxLayout;
  sharpened->addWidget(check(Make<QCheckBox>(p.checkOutputConvolved, stack), [h](bool on) { h->OnSharpenedClick(on); }));
  auto* blend = Make<QSpinBox>(p.udBlend2, stack);
  blend->setMaximumWidth(60);
  connect(blend, &QSpinBox::valueChanged, this, [h](int value) { h->OnBlendChange(value); });
  sharpened->addWidget(blend);
  sharpened->addWidget(Make<QLabel>(p.lblBlend, stack));
  sharpened->addWidget(Make<QLabel>(p.Label11, stack));
  sharpened->addStretch(1);
  sharpened->addWidget(check(Make<QCheckBox>(p.checkRGBalign, stack), [h](bool on) { h->OnRGBAlignClick(on); }));
  so->addLayout(sharpened, 4, 0, 1, 5);
  auto* files = new QHBoxLayout;
  files->addWidget(check(Make<QCheckBox>(p.checkFolders, stack), [h](bool on) { h->OnFoldersClick(on); }));
  // Refuses the listed characters, among them both slashes, so a prefix cannot name another
  // folder. The four backslashes in the source become one literal backslash in the pattern.
  // Spaces, dots and an empty prefix are accepted.
  QLineEdit* prefix = MakeEdit(p.editOutputPrefix, stack, QStringLiteral("[^#%&{}\\\\<>*?/$!'\":@+|=`]*"), 100);
  prefix->setPlaceholderText(QStringLiteral("prefix"));
  // The placeholder stays readable when the row is short of room (at 200 %).
  prefix->setMinimumWidth(prefix->fontMetrics().horizontalAdvance(QStringLiteral("prefix__")) + 12);
  // The prefix reaches the model with each edit, not only when the field is left.
  connect(prefix, &QLineEdit::textEdited, this, [h](const QString& text) { h->OnPrefixChange(text.toStdString()); });
  files->addWidget(prefix);
  files->addWidget(check(Make<QCheckBox>(p.checkSimpleFilename, stack), [h](bool on) { h->OnSimpleFilenameClick(on); }));
  so->addLayout(files, 5, 0, 1, 5);
  auto* more = Make<QPushButton>(p.btnMoreFileOptions, stack);
  connect(more, &QPushButton::clicked, this, [h] { h->OnMoreFileOptionsClick(); });
  so->addWidget(more, 6, 0, 1, 2);

  // Advanced Settings.
  QGroupBox* advanced = MakeGroup(m.groupAdvancedSettings, this);
  auto* a = new QGridLayout(advanced);
  a->addWidget(Make<QLabel>(p.lblDrizzle, advanced), 0, 0);
  // Drizzle and resampling are one choice: all four buttons share a group and a handler, although
  // they stand in two rows. Choosing the resample button therefore clears the drizzle one.
  auto* off = check(Make<QRadioButton>(p.checkDrizzleNone, advanced), [h] { h->OnDrizzleClick(kDrizzleOff); });
  auto* d15 = check(Make<QRadioButton>(p.checkDrizzle15, advanced), [h] { h->OnDrizzleClick(kDrizzle15); });
  auto* d30 = check(Make<QRadioButton>(p.checkDrizzle30, advanced), [h] { h->OnDrizzleClick(kDrizzle30); });
  auto* r20 = check(Make<QRadioButton>(p.checkResample20, advanced), [h] { h->OnDrizzleClick(kResample20); });
  exclusive({off, d15, d30, r20});
  a->addWidget(off, 0, 1);
  a->addWidget(d15, 0, 2);
  a->addWidget(d30, 0, 3);
  a->addWidget(Make<QLabel>(p.lblResample, advanced), 1, 0);
  a->addWidget(r20, 1, 2);
  a->addWidget(check(Make<QCheckBox>(p.checkHQRefine, advanced), [h](bool on) { h->OnHQRefineClick(on); }), 2, 0);
  QLineEdit* margin = MakeEdit(p.editSmartStackRect, advanced, kDigits, 50);
  // Reported only once editing ends, so half-typed numbers do not reach the model.
  connect(margin, &QLineEdit::editingFinished, this, [h, margin] { h->OnSmartStackRectExit(margin->text().toStdString()); });
  a->addWidget(margin, 2, 1);
  // Row 3 is empty and takes the spare height, which keeps the rows above it together at the top.
  a->setRowStretch(3, 1);

  grid->addWidget(stabilisation, 0, 0);
  grid->addWidget(quality, 0, 1);
  grid->addWidget(reference, 0, 2);
  grid->addWidget(stack, 1, 0, 1, 2);
  grid->addWidget(advanced, 1, 2);
  // Comes last because the widgets have to exist before the model's state can be drawn on them.
  RenderAll();
}

void TParameterGroups::RenderAll() {
  TMainWindowControls& m = controls_.Main;
  // This vector is a copy, so the controls added below do not change the model's own list.
  std::vector<TControl*> all = controls_.Parameters().All();
  // These seven belong to the main window's controls and are added by hand. Another control taken
  // from there for a group has to be added here too, or this method will not draw it. The casts
  // give the braced list a single element type.
  for (TControl* control : {&m.groupImageStabilization, &m.groupQualityEstimator, &m.groupReferenceFrame,
                            &m.groupStackOptions, &m.groupAdvancedSettings, static_cast<TControl*>(&m.TrackBar1),
                            static_cast<TControl*>(&m.trackRefCount)})
    all.push_back(control);
  RenderControls(*this, all);
}
