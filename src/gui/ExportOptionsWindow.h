// SPDX-License-Identifier: GPL-3.0-or-later
// The hidden Advanced › "Export" item's window: export options whose "Export" button only says that
// the function is not there yet.
#pragma once

#include <functional>

#include <QWidget>

class TExportOptionsWindow : public QWidget {
 public:
  // A tool window over parent; exportClicked runs on "Export".
  TExportOptionsWindow(std::function<void()> exportClicked, QWidget* parent);
  // Shown centred on the parent window and raised.
  void ShowOver();
};
