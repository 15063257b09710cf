// SPDX-License-Identifier: GPL-3.0-or-later
// The open dialog and its preview pane.
#include "gui/OpenDialog.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/OpenDialog.h"

TOpenDialog::TOpenDialog(QWidget* parent, const std::string& folder, const std::string& ffmpegFiles,
                         bool imagesFirst)
    : QFileDialog(parent, QString::fromUtf8(kOpenDialogTitle), QString::fromStdString(folder)) {
  setObjectName(QStringLiteral("openDialogContainers"));
  // The preview pane needs the dialog's own widgets, which a native dialog does not have.
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFiles);
  setSizeGripEnabled(true);
  QStringList filters;
  for (const TFileFilter& filter : OpenDialogFilters(ffmpegFiles, imagesFirst)) {
    QStringList patterns;
    for (const std::string& pattern : filter.Patterns) patterns << QString::fromStdString(pattern);
    filters << QString::fromStdString(filter.Name) + QStringLiteral(" (") + patterns.join(' ') + QLatin1Char(')');
  }
  setNameFilters(filters);

  auto* pane = new QWidget(this);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(6, 0, 0, 0);
  preview_ = new QLabel(pane);
  preview_->setObjectName(QStringLiteral("openDialogContainersPreview"));
  preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  preview_->setTextFormat(Qt::PlainText);
  preview_->setFrameShape(QFrame::StyledPanel);
  preview_->setMargin(6);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  preview_->setMinimumWidth(fontMetrics().averageCharWidth() * 28);
  column->addWidget(preview_, 1);
  if (imagesFirst) {
    // A folder of images is one recording: taken as it is shown.
    auto* takeFolder = new QPushButton(QStringLiteral("Open This Folder"), pane);
    takeFolder->setObjectName(QStringLiteral("btnOpenFolder"));
    column->addWidget(takeFolder);
    connect(takeFolder, &QPushButton::clicked, this, [this] {
      folderTaken_ = directory().absolutePath();
      // The file dialog's own accept wants a file chosen; the folder is the choice here.
      QDialog::accept();
    });
  }
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
  connect(this, &QFileDialog::currentChanged, this, [this](const QString& file) { ShowPreview(file); });
  // A file selected without moving the current item (typed, or chosen by the program) is shown too.
  if (auto* files = findChild<QAbstractItemView*>(QStringLiteral("listView")); files && files->selectionModel()) {
    connect(files->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
      const QStringList selected = selectedFiles();
      if (selected.size() == 1) ShowPreview(selected.front());
    });
  }
}

void TOpenDialog::ShowPreview(const QString& file) {
  QStringList lines;
  for (const std::string& line : OpenDialogPreview(file.toStdString())) lines << QString::fromStdString(line);
  preview_->setText(lines.join('\n'));
}

std::vector<std::string> TOpenDialog::Chosen() const {
  if (!folderTaken_.isEmpty()) return {folderTaken_.toStdString()};
  std::vector<std::string> files;
  for (const QString& file : selectedFiles()) files.push_back(file.toStdString());
  return files;
}
