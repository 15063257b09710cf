// SPDX-License-Identifier: GPL-3.0-or-later
// The after-stack window: check boxes that set the switches, and the button that sends again.
#include "gui/AfterStackWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Builds one box and ties its toggled signal to value by reference, so value must outlive the box.
// The box starts unticked whatever value holds; showEvent brings the two together. It has no
// parent until addWidget hands it to the widget that owns the layout.
QCheckBox* AddSwitch(QVBoxLayout& layout, const char* name, const char* caption, const char* hint, bool& value) {
  auto* box = new QCheckBox(QString::fromUtf8(caption));
  box->setObjectName(QString::fromLatin1(name));
  if (hint != nullptr) box->setToolTip(QString::fromUtf8(hint));
  // A click sets the switch; the window's own setting on showing does not come here.
  QObject::connect(box, &QCheckBox::toggled, [&value](bool on) { value = on; });
  layout.addWidget(box);
  return box;
}

}  // namespace

TAfterStackWindow::TAfterStackWindow(TSettings& settings, std::function<void()> resend, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), settings_(settings) {
  setObjectName(QStringLiteral("TFormAfterStack"));
  setWindowTitle(QStringLiteral("What to do after Stacking?"));
  auto* layout = new QVBoxLayout(this);
  auto* send = new QGroupBox(QStringLiteral("Send the Stack to... (EXPERIMENTAL!)"));
  auto* sendLayout = new QVBoxLayout(send);
  // Must stay a reference: the boxes keep the addresses of these fields, and a local copy would be
  // gone once the constructor returns.
  auto& out = settings_.Output;
  preview_ = AddSwitch(*sendLayout, "checkPreviewStack", "Show in the image viewer", nullptr, out.formAfterStack_PreviewStack);
  editor_ = AddSwitch(*sendLayout, "checkPhotoshop", "Open in the image editor (advanced editing)",
                      "The image editor MUST be running!", out.formAfterStack_SendToPhotoshop);
  sharpener_ = AddSwitch(*sendLayout, "checkRegistax", "Open in the wavelet sharpener (for wavelet editing)",
                         "The wavelet sharpener MUST be running!", out.formAfterStack_SendToRegistax);
  auto* again = new QPushButton(QStringLiteral("(re)send"));
  again->setObjectName(QStringLiteral("btnResend"));
  QObject::connect(again, &QPushButton::clicked, [resend = std::move(resend)] {
    // An empty function makes the click do nothing; calling it would throw.
    if (resend) resend();
  });
  sendLayout->addWidget(again);
  layout->addWidget(send);
  // Kept as the window has it, hidden and without behaviour.
  auto* naming = new QGroupBox(QStringLiteral("Filenaming Options"));
  (new QVBoxLayout(naming))->addWidget(new QLabel(QStringLiteral("To be implemented")));
  // Hidden explicitly, so showing the window does not bring it up, and the layout gives it no
  // room.
  naming->hide();
  layout->addWidget(naming);
}

void TAfterStackWindow::Toggle() {
  if (isVisible()) {
    hide();
    return;
  }
  // The size has to be settled before the move, which takes half of it off the main window's
  // centre: a centre at x = 499 and a window 300 wide (own centre 149) give a left edge of 350.
  adjustSize();
  if (QWidget* main = parentWidget()) move(main->geometry().center() - rect().center());
  show();
  raise();
}

// Reads the settings anew at each showing, so a switch changed elsewhere while the window was
// hidden appears as it now stands.
void TAfterStackWindow::showEvent(QShowEvent* event) {
  const auto& out = settings_.Output;
  for (auto [box, on] : {std::pair{preview_, out.formAfterStack_PreviewStack},
                         std::pair{editor_, out.formAfterStack_SendToPhotoshop},
                         std::pair{sharpener_, out.formAfterStack_SendToRegistax}}) {
    // Lasts for one pass of the loop, after which the box reports clicks again.
    const QSignalBlocker quiet(box);
    box->setChecked(on);
  }
  QWidget::showEvent(event);
}
