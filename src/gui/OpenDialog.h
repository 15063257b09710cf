// SPDX-License-Identifier: GPL-3.0-or-later
// The open dialog: a file dialog with a preview pane showing the selected recording's notes and header.
#pragma once

#include <string>
#include <vector>

#include <QFileDialog>

class QLabel;

class TOpenDialog : public QFileDialog {
 public:
  // imagesFirst: "Open Images", which also takes the folder shown as one recording.
  TOpenDialog(QWidget* parent, const std::string& folder, const std::string& ffmpegFiles, bool imagesFirst);
  // The preview pane shows what the open dialog's preview says of the file.
  void ShowPreview(const QString& file);
  // What was chosen once the dialog was accepted: the files, or the folder taken.
  std::vector<std::string> Chosen() const;

 private:
  QLabel* preview_ = nullptr;
  QString folderTaken_;
};
