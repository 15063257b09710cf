// SPDX-License-Identifier: GPL-3.0-or-later
// The experimental window's widgets: four groups, each built from the model and forwarding to it.
#include "gui/ExperimentalForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>
#include <tuple>

namespace {

// Shows the experimental model in a tool window and carries the user's edits back to it. The
// constructor builds four groups from the model, connects their widgets to it and then calls
// Render. Most edits take the same round: a signal passes the new value to the model, then Render
// copies the model back into the widgets, so whatever else the model changed shows too. The
// setters used by Render block signals, which keeps that round from starting itself again. Render
// uses the widget pointers unchecked, so all four Build methods must have run before it.
QString Text(const std::string& text) { return QString::fromStdString(text); }

// Hands back the same pointer with its own type, so a widget can be made, named and stored in a
// typed member in one expression.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The content layout arrives without a parent. Adding it to the group's layout makes the group the
// parent of its widgets, which then live and die with the group.
QGroupBox* Group(const char* caption, const char* note, QLayout* content) {
  auto* group = new QGroupBox(QString::fromLatin1(caption));
  auto* layout = new QVBoxLayout(group);
  auto* noteLabel = new QLabel(QString::fromLatin1(note));
  layout->addWidget(noteLabel);
  layout->addLayout(content);
  return group;
}

// The range goes in before the value, because a spin box clamps to its current range: with Qt's
// default of 0 to 99, a position of 150 set first would end as 99. Min, Max and Step are read
// here, while Render later refreshes the position alone.
QSpinBox* Spin(const char* name, const TSpinValue& value) {
  auto* spin = Named(new QSpinBox, name);
  spin->setRange(value.Min, value.Max);
  spin->setSingleStep(value.Step);
  spin->setValue(value.Position);
  return spin;
}

// The blocker holds until the function returns. Without it valueChanged would call the model's
// handler and Render again from inside Render.
void SetSpin(QSpinBox* spin, int value) {
  const QSignalBlocker blocker(spin);
  spin->setValue(value);
}

// Equal text is left alone because setText moves the cursor to the end. Render runs on each
// keystroke in the observing fields, so typing in the middle of a number would otherwise lose its
// place.
void SetEdit(QLineEdit* edit, const std::string& text) {
  if (edit->text() == Text(text)) return;
  const QSignalBlocker blocker(edit);
  edit->setText(Text(text));
}

// Takes the common base class, so it serves the check boxes and the sigma radio buttons alike.
void SetCheck(QAbstractButton* box, bool checked) {
  const QSignalBlocker blocker(box);
  box->setChecked(checked);
}

}  // namespace

// The model is initialised before the body runs, as the Build methods read their spin ranges and
// positions from it.
TExperimentalForm::TExperimentalForm(QWidget* parent, TProcessingState& state, TExperimentalHooks hooks)
    : QWidget(parent, Qt::Tool), model_(state, std::move(hooks)) {
  setObjectName(QStringLiteral("formAltAz"));
  setWindowTitle(QStringLiteral("Experimental Features"));
  auto* layout = new QVBoxLayout(this);
  auto* memo = Named(new QPlainTextEdit, "Memo1");
  memo->setPlainText(QStringLiteral(
      "Field derotation turns every frame back by the field rotation of an alt-azimuth mount, from the "
      "first frame's to the last frame's angle. The blur filters help the analysis and the alignment of "
      "noisy recordings; the stack is made from the unblurred frames. Sigma clipping leaves out outliers "
      "while stacking. The row and column values tune the line-noise correction of the Image Calibration menu."));
  memo->setEnabled(false);
  // Equal minimum and maximum fix the height at eight text lines, for example 136 pixels at a line
  // spacing of 17.
  memo->setMinimumHeight(memo->fontMetrics().lineSpacing() * 8);
  memo->setMaximumHeight(memo->minimumHeight());
  layout->addWidget(memo);
  layout->addWidget(BuildFieldRotation());
  layout->addWidget(BuildPreProcessing());
  layout->addWidget(BuildSigmaClipping());
  layout->addWidget(BuildRowColumn());
  // Fills the value labels, which were created empty, and brings the check boxes and radio buttons
  // to the model's state.
  Render();
}

QWidget* TExperimentalForm::BuildFieldRotation() {
  auto* form = new QFormLayout;
  checkActive_ = Named(new QCheckBox(QStringLiteral("Enable Field Derotation")), "checkActive");
  form->addRow(checkActive_);
  connect(checkActive_, &QCheckBox::toggled, this, [this](bool on) { model_.checkActiveClick(on); });
  // Holds the addresses of the members, since the loop below creates the edits and stores them
  // through these. The captions run parallel to this table by index, so both need the same order.
  const std::pair<QLineEdit**, const char*> edits[] = {{&rotFirst_, "rot_first"}, {&rotLast_, "rot_last"},
                                                      {&obsLat_, "obs_lat"},     {&objAlt_, "obj_alt"},
                                                      {&objAz_, "obj_az"},       {&recDur_, "rec_dur"}};
  const char* captions[] = {"Rotation first frame (deg.)", "Rotation last frame (deg.)", "Observer latitude (deg.)",
                            "Object altitude (deg.)",      "Object azimuth (deg.)",      "Recording duration (sec.)"};
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    *edits[i].first = Named(new QLineEdit, edits[i].second);
    form->addRow(QString::fromLatin1(captions[i]), *edits[i].first);
  }
  // textEdited reports the user's typing but not setText, so text that Render puts in does not
  // come back as an edit.
  connect(rotFirst_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.rot_first = t.toStdString(); });
  connect(rotLast_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.rot_last = t.toStdString(); });
  // Copies the pointers themselves, so it must stay after the loop that creates the edits.
  const std::pair<QLineEdit*, std::string*> observing[] = {
      {obsLat_, &model_.obs_lat}, {objAlt_, &model_.obj_alt}, {objAz_, &model_.obj_az}, {recDur_, &model_.rec_dur}};
  for (const auto& [edit, value] : observing) {
    // Copies the pointer to the model's string, because the table is gone when the signal arrives
    // while the string lives as long as the form.
    connect(edit, &QLineEdit::textEdited, this, [this, value = value](const QString& t) {
      *value = t.toStdString();
      // Takes no argument, so the new text has to be in the model before this call.
      model_.ObservingChange();
      Render();
    });
  }
  auto* apply = Named(new QPushButton(QStringLiteral("Apply")), "btnApplyRotation");
  connect(apply, &QPushButton::clicked, this, [this] {
    model_.ApplyExperimental();
    Render();
  });
  form->addRow(apply);
  return Group(kFieldRotationGroup, kRememberedNote, form);
}

QWidget* TExperimentalForm::BuildPreProcessing() {
  auto* grid = new QFormLayout;
  checkVerticalBlur_ = Named(new QCheckBox(QStringLiteral("Vertical Blur ")), "checkVerticalBlur");
  checkHorizontalBlur_ = Named(new QCheckBox(QStringLiteral("Horizontal Blur ")), "checkHorizontalBlur");
  udVerticalBlur_ = Spin("udVerticalBlur", model_.udVerticalBlur);
  udHorizontalBlur_ = Spin("udHorizontalBlur", model_.udHorizontalBlur);
  udBlurMultiplier_ = Spin("udBlurMultiplier", model_.udBlurMultiplier);
  lblVerticalBlur_ = Named(new QLabel, "lblVerticalBlur");
  lblHorizontalBlur_ = Named(new QLabel, "lblHorizontalBlur");
  lblBlurMultiplier_ = Named(new QLabel, "lblBlurMultiplier");
  // The lead may be a check box or a plain label; the spin box and its value label share the field
  // side of the row.
  const auto row = [grid](QWidget* lead, QSpinBox* spin, QLabel* label) {
    auto* line = new QHBoxLayout;
    line->addWidget(spin);
    line->addWidget(label);
    grid->addRow(lead, line);
  };
  row(checkVerticalBlur_, udVerticalBlur_, lblVerticalBlur_);
  row(checkHorizontalBlur_, udHorizontalBlur_, lblHorizontalBlur_);
  row(new QLabel(QStringLiteral("Brightness Modifier")), udBlurMultiplier_, lblBlurMultiplier_);
  checkOnlyHorizontalQuality_ = Named(new QCheckBox(QStringLiteral("Only Horizontal Quality")), "checkOnlyHorizontalQuality");
  grid->addRow(checkOnlyHorizontalQuality_);
  // The handler is a member pointer captured by value, as the parameter is gone by the time the
  // box is toggled.
  const auto onCheck = [this](QCheckBox* box, void (TExperimentalWindow::*handler)(bool)) {
    connect(box, &QCheckBox::toggled, this, [this, handler](bool on) {
      (model_.*handler)(on);
      Render();
    });
  };
  onCheck(checkVerticalBlur_, &TExperimentalWindow::checkVerticalBlurClick);
  onCheck(checkHorizontalBlur_, &TExperimentalWindow::checkHorizontalBlurClick);
  onCheck(checkOnlyHorizontalQuality_, &TExperimentalWindow::checkOnlyHorizontalQualityClick);
  // Connected after Spin has set the starting values, so building the window does not call the
  // handlers.
  ConnectSpin(udVerticalBlur_, &TExperimentalWindow::udVerticalBlurChange);
  ConnectSpin(udHorizontalBlur_, &TExperimentalWindow::udHorizontalBlurChange);
  ConnectSpin(udBlurMultiplier_, &TExperimentalWindow::udBlurMultiplierChange);
  return Group(kPreProcessingGroup, kNotRememberedNote, grid);
}

// Render follows the handler, so if the model settles on another position than the one entered,
// the box goes back to the model's.
void TExperimentalForm::ConnectSpin(QSpinBox* spin, void (TExperimentalWindow::*handler)(int32_t)) {
  connect(spin, &QSpinBox::valueChanged, this, [this, handler](int value) {
    (model_.*handler)(value);
    Render();
  });
}

// The index of a button is the model's value: 0 is off, 1 a single pass, 2 two passes. The buttons
// exclude one another because they end up under the same group box.
QWidget* TExperimentalForm::BuildSigmaClipping() {
  auto* line = new QHBoxLayout;
  const char* names[] = {"checkSigmaNone", "checkSigmaOne", "checkSigmaTwo"};
  const char* captions[] = {"Off", "Single Pass", "Two Pass"};
  for (int32_t i = 0; i < 3; ++i) {
    sigma_[i] = Named(new QRadioButton(QString::fromLatin1(captions[i])), names[i]);
    line->addWidget(sigma_[i]);
    connect(sigma_[i], &QRadioButton::toggled, this, [this, i](bool on) {
      // A change toggles two buttons. Going from "Off" to "Two Pass", button 0 reports off and is
      // ignored, and button 2 reports on and calls SigmaClick(2).
      if (on) model_.SigmaClick(i);
    });
  }
  line->addWidget(new QLabel(QString::fromLatin1(kSigmaClippingNote)));
  return Group(kSigmaClippingGroup, kNotRememberedNote, line);
}

QWidget* TExperimentalForm::BuildRowColumn() {
  auto* form = new QFormLayout;
  lblRowColScaling_ = Named(new QLabel, "lblRowColScaling");
  lblRowColPercentile_ = Named(new QLabel, "lblRowColPercentile");
  udRowColScaling_ = Spin("udRowColScaling", model_.udRowColScaling);
  udRowColPercentile_ = Spin("udRowColPercentile", model_.udRowColPercentile);
  ConnectSpin(udRowColScaling_, &TExperimentalWindow::udRowColScalingChange);
  ConnectSpin(udRowColPercentile_, &TExperimentalWindow::udRowColPercentileChange);
  // Copies the pointers, so the spin boxes and labels must exist by now.
  const std::tuple<const char*, QSpinBox*, QLabel*> rows[] = {
      {"Fixed New Background Value", udRowColScaling_, lblRowColScaling_},
      {"Offset Percentile Sampling", udRowColPercentile_, lblRowColPercentile_}};
  for (const auto& [caption, spin, label] : rows) {
    auto* line = new QHBoxLayout;
    line->addWidget(spin);
    line->addWidget(label);
    form->addRow(QString::fromLatin1(caption), line);
  }
  return Group(kRowColumnGroup, kNotRememberedNote, form);
}

// Renders itself because the window may already be open, when no show event would follow.
void TExperimentalForm::TakeRotationPoints() {
  model_.TakeRotationPoints();
  Render();
}

// The model is refreshed and drawn before the base class goes on. This also runs when the window
// system restores the window from minimised.
void TExperimentalForm::showEvent(QShowEvent* event) {
  model_.FormShow();
  Render();
  QWidget::showEvent(event);
}

void TExperimentalForm::Render() {
  SetCheck(checkActive_, model_.checkActive);
  SetEdit(rotFirst_, model_.rot_first);
  SetEdit(rotLast_, model_.rot_last);
  SetEdit(obsLat_, model_.obs_lat);
  SetEdit(objAlt_, model_.obj_alt);
  SetEdit(objAz_, model_.obj_az);
  SetEdit(recDur_, model_.rec_dur);
  SetCheck(checkVerticalBlur_, model_.checkVerticalBlur);
  SetCheck(checkHorizontalBlur_, model_.checkHorizontalBlur);
  SetCheck(checkOnlyHorizontalQuality_, model_.checkOnlyHorizontalQuality);
  SetSpin(udVerticalBlur_, model_.udVerticalBlur.Position);
  SetSpin(udHorizontalBlur_, model_.udHorizontalBlur.Position);
  SetSpin(udBlurMultiplier_, model_.udBlurMultiplier.Position);
  SetSpin(udRowColScaling_, model_.udRowColScaling.Position);
  SetSpin(udRowColPercentile_, model_.udRowColPercentile.Position);
  lblVerticalBlur_->setText(Text(TExperimentalWindow::TenthsLabel(model_.udVerticalBlur.Position)));
  lblHorizontalBlur_->setText(Text(TExperimentalWindow::TenthsLabel(model_.udHorizontalBlur.Position)));
  lblBlurMultiplier_->setText(Text(TExperimentalWindow::TenthsLabel(model_.udBlurMultiplier.Position)));
  lblRowColScaling_->setText(Text(model_.lblRowColScaling()));
  lblRowColPercentile_->setText(Text(model_.lblRowColPercentile()));
  // A checked radio button ignores being unchecked and goes off when another is turned on. From 0
  // to 2, the call on button 0 changes nothing, then the call on button 2 makes Qt switch 0 off.
  for (int32_t i = 0; i < 3; ++i) SetCheck(sigma_[i], model_.SigmaClipping == i);
}
