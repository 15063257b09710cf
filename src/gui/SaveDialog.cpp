// SPDX-License-Identifier: GPL-3.0-or-later
// The save dialog of stacks and exported frames: the three 16-bit formats, ".tif" by default.
#include "gui/SaveDialog.h"

#include <QDir>
#include <QFileDialog>

std::optional<std::string> AskSaveFileName(QWidget* parent, const QString& title, const std::string& folder,
                                           const std::string& proposed) {
  QFileDialog dialog(parent, title);
  dialog.setObjectName(QStringLiteral("dlgSaveStack"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before overwriting
  dialog.setNameFilters({QStringLiteral("PNG (16-bit, lossless) (*.png)"), QStringLiteral("TIF (16-bit, lossless) (*.tif)"),
                         QStringLiteral("FIT (*.fit)")});
  dialog.setDefaultSuffix(QStringLiteral("tif"));
  const QString start = QString::fromStdString(folder);
  if (!start.isEmpty() && QDir(start).exists()) dialog.setDirectory(start);
  dialog.selectFile(QString::fromStdString(proposed));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}
