// SPDX-License-Identifier: GPL-3.0-or-later
// Draws a control of the model on the widget of its name.
#include "gui/ControlBinding.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVariant>

#include "gui/ViewThemeMenu.h"

void RenderControl(QWidget& window, const TControl& control) {
  QWidget* widget = window.findChild<QWidget*>(QString::fromStdString(control.Name()));
  if (widget == nullptr) return;
  const QSignalBlocker blocker(widget);
  widget->setEnabled(control.Enabled());
  widget->setVisible(control.Visible());
  const QString hint = QString::fromStdString(control.Hint());
  if (widget->toolTip() != hint) widget->setToolTip(hint);
  // Its own face only: a panel's colour is not handed down to the controls on it. A style sheet
  // is set only when it changes: setting one styles the widget and all it holds anew, which a
  // run's thousands of gauge steps would pay for each time.
  const std::optional<TRgb>& colour = control.Colour();
  widget->setProperty(kFaceColourProperty, colour ? QVariant(QColor(colour->R, colour->G, colour->B)) : QVariant());
  ShowFaceColour(*widget);
  QString caption = QString::fromStdString(control.Caption());
  caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));  // the model's line breaks
  if (const auto* status = dynamic_cast<const TStatusBar*>(&control)) {
    // The three panels side by side.
    caption = QStringLiteral("%1   %2   %3")
                  .arg(QString::fromStdString(status->Panel(0)), QString::fromStdString(status->Panel(1)),
                       QString::fromStdString(status->Panel(2)));
  }
  const auto* range = dynamic_cast<const TRangeControl*>(&control);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(caption);
    if (button->isCheckable()) button->setChecked(control.Checked());
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(caption);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // An edit's caption is its text; setting an equal text would move the cursor under the user.
    if (edit->text() != caption) edit->setText(caption);
  } else if (auto* bar = qobject_cast<QProgressBar*>(widget); bar != nullptr && range != nullptr) {
    bar->setRange(range->Min(), range->Max());
    bar->setValue(range->Position());
  } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget); slider != nullptr && range != nullptr) {
    slider->setRange(range->Min(), range->Max());
    slider->setValue(range->Position());
  } else if (auto* spin = qobject_cast<QSpinBox*>(widget); spin != nullptr && range != nullptr) {
    spin->setRange(range->Min(), range->Max());
    spin->setValue(range->Position());
  }
}

void ShowFaceColour(QWidget& widget) {
  QString style;
  const QVariant face = widget.property(kFaceColourProperty);
  if (face.isValid()) {
    const QColor c = face.value<QColor>();
    const TThemedFace themed = ThemedFace(ShownViewTheme(), TRgb{static_cast<uint8_t>(c.red()),
                                                                 static_cast<uint8_t>(c.green()),
                                                                 static_cast<uint8_t>(c.blue())});
    const QString name = widget.objectName();
    style = QStringLiteral("#%1 { background-color: rgb(%2, %3, %4) }")
                .arg(name)
                .arg(themed.Background.R)
                .arg(themed.Background.G)
                .arg(themed.Background.B);
    // The captions on a panel take its text colour too; edits keep their own field colours.
    if (themed.Text)
      style += QStringLiteral(" #%1, #%1 QLabel, #%1 QCheckBox, #%1 QRadioButton { color: rgb(%2, %3, %4) }")
                   .arg(name)
                   .arg(themed.Text->R)
                   .arg(themed.Text->G)
                   .arg(themed.Text->B);
  }
  if (widget.styleSheet() != style) widget.setStyleSheet(style);
}

void RenderControls(QWidget& window, const std::vector<TControl*>& controls) {
  for (const TControl* control : controls) RenderControl(window, *control);
}
