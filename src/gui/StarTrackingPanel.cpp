// SPDX-License-Identifier: GPL-3.0-or-later
// The hidden star tracking controls of the main window.
#include "gui/StarTrackingPanel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/ControlBinding.h"

// Builds a hidden column of controls and links it to the control model: clicks run the caller's
// two actions, and ticks are written straight into the model. Model state returns through the
// render calls, which the memo function completes by finding its widget by name under the window.
// The tick handler keeps a reference, so controls must outlive the panel.
QWidget* BuildStarTrackingPanel(QWidget& window, TStarTrackingControls& controls, TStarTrackingActions actions) {
  auto* panel = new QWidget(&window);
  panel->setObjectName(QStringLiteral("StarTrackingPanel"));
  auto* column = new QVBoxLayout(panel);
  auto* engage = AddNamed<QPushButton>(*column, controls.Button5, *panel);
  auto* first = AddNamed<QCheckBox>(*column, controls.checkFirst, *panel);
  auto* memo = AddNamed<QPlainTextEdit>(*column, controls.Memo6, *panel);
  memo->setReadOnly(true);
  memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));  // the memo's columns line up
  AddNamed<QLabel>(*column, controls.Label31, *panel);
  auto* reset = AddNamed<QPushButton>(*column, controls.Button1, *panel);
  // The lambda holds its own copy of actions; an empty one is skipped, as calling it would throw.
  QObject::connect(engage, &QPushButton::clicked, panel, [actions] {
    if (actions.Engage) actions.Engage();
  });
  QObject::connect(reset, &QPushButton::clicked, panel, [actions] {
    if (actions.Reset) actions.Reset();
  });
  // The box is the user's; the run reads it for every frame.
  QObject::connect(first, &QCheckBox::toggled, panel, [&controls](bool ticked) { controls.checkFirst.SetChecked(ticked); });
  RenderControls(window, {&controls.Button5, &controls.checkFirst, &controls.Memo6, &controls.Label31, &controls.Button1});
  RenderStarTrackingMemo(window, controls, controls.Memo6);
  // Without an explicit hide, a child widget appears when its parent is first shown.
  panel->hide();
  return panel;
}

bool RenderStarTrackingMemo(QWidget& window, const TStarTrackingControls& controls, const TControl& control) {
  // Matched by address, so a copy of the memo control yields false.
  if (&control != &controls.Memo6) return false;
  auto* memo = window.findChild<QPlainTextEdit*>(QString::fromStdString(controls.Memo6.Name()));
  // Still true: the control was the memo, only its widget is absent.
  if (memo == nullptr) return true;
  QStringList lines;
  for (const std::string& line : controls.Memo6.Lines()) lines.push_back(QString::fromStdString(line));
  // Replaces the whole text, so an empty list clears the memo.
  memo->setPlainText(lines.join(QLatin1Char('\n')));
  return true;
}
