// SPDX-License-Identifier: GPL-3.0-or-later
// The export panel's widgets; what an export writes lives in app/FrameExport.
#include "gui/FrameExportPanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/SaveDialog.h"

// Fills the given panel with the export buttons and runs their exports. Both buttons end in Run,
// which turns a click away while a run or an export is active, marks the export for Exporting(),
// calls the export function with the dialog, and then tells the windows through AfterExport. The
// panel widget owns this object.
TFrameExportPanel::TFrameExportPanel(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                     QWidget& panel, QWidget* dialogParent)
    : QObject(&panel), state_(state), controls_(controls), driver_(driver), dialogParent_(dialogParent) {
  // Reads dialogParent_ when the dialog opens, so a parent deleted meanwhile is seen as null.
  Dialog = [this](const std::string& folder, const std::string& proposed) {
    return AskSaveFileName(dialogParent_, QStringLiteral("Save Frame"), folder, proposed);
  };
  if (auto* frame = qobject_cast<QFrame*>(&panel)) frame->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(&panel);
  column->setContentsMargins(6, 4, 6, 4);
  auto* title = new QLabel(QStringLiteral("Export Frame(s)"), &panel);
  title->setObjectName(QStringLiteral("lblExport"));
  column->addWidget(title);
  auto* row = new QHBoxLayout;
  auto* current = new QPushButton(QStringLiteral("Current"), &panel);
  current->setObjectName(QStringLiteral("btnExportFrame"));
  auto* all = new QPushButton(QStringLiteral("All"), &panel);
  all->setObjectName(QStringLiteral("btnExportFrames"));
  row->addWidget(current);
  row->addWidget(all);
  auto* hint = new QLabel(QStringLiteral("As displayed here"), &panel);
  hint->setObjectName(QStringLiteral("lblExportHint"));
  row->addWidget(hint);
  row->addStretch(1);
  column->addLayout(row);
  connect(current, &QPushButton::clicked, this, [this] { btnExportFrameClick(); });
  connect(all, &QPushButton::clicked, this, [this] { btnExportFramesClick(); });
}

void TFrameExportPanel::Run(bool all) {
  // The buttons are disabled during a run and an export; a click queued before that is dropped.
  if (exporting_ || driver_.Active()) return;
  exporting_ = true;
  // The leading :: is needed: inside the class the plain name finds the member without parameters.
  if (all) {
    ::btnExportFramesClick(state_, controls_, driver_, Dialog);
  } else {
    ::btnExportFrameClick(state_, controls_, driver_, Dialog);
  }
  // Cleared before AfterExport, so that what it calls sees Exporting() as false and may touch the
  // frames again.
  exporting_ = false;
  if (AfterExport) AfterExport();
}
