// SPDX-License-Identifier: GPL-3.0-or-later
// The export options window: a few choices laid out, "Export" and "Close".
#include "gui/ExportOptionsWindow.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// Lays out two choice lists and two buttons in a tool window that its parent owns. "Export" runs
// the callback given at construction, and ShowOver places the window over its parent each time it
// is opened.
TExportOptionsWindow::TExportOptionsWindow(std::function<void()> exportClicked, QWidget* parent)
    : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("TFormExport"));
  setWindowTitle(QStringLiteral("Export"));
  auto* layout = new QVBoxLayout(this);
  auto* options = new QGroupBox(QStringLiteral("Export options"));
  auto* form = new QFormLayout(options);
  auto* what = new QComboBox;
  what->setObjectName(QStringLiteral("comboExportWhat"));
  what->addItems({QStringLiteral("Stack"), QStringLiteral("Alignment points"), QStringLiteral("Frame qualities")});
  form->addRow(QStringLiteral("Export"), what);
  auto* format = new QComboBox;
  format->setObjectName(QStringLiteral("comboExportFormat"));
  format->addItems({QStringLiteral("TIFF"), QStringLiteral("PNG"), QStringLiteral("FITS"), QStringLiteral("Text")});
  form->addRow(QStringLiteral("Format"), format);
  layout->addWidget(options);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* run = new QPushButton(QStringLiteral("Export"));
  run->setObjectName(QStringLiteral("btnExport"));
  connect(run, &QPushButton::clicked, this, [exportClicked = std::move(exportClicked)] {
    // An empty std::function would throw when called, so a window without a callback ignores the
    // click.
    if (exportClicked) exportClicked();
  });
  buttons->addWidget(run);
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName(QStringLiteral("btnExportClose"));
  // Hiding keeps the window and its choices for the next ShowOver.
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  buttons->addWidget(close);
  layout->addLayout(buttons);
}

void TExportOptionsWindow::ShowOver() {
  adjustSize();
  // Needs the final size from adjustSize. A 300x200 window over an 800x600 owner at (100, 50) goes
  // to (499, 349) - (149, 99) = (350, 250).
  if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
  show();
  raise();
}
