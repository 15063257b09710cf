// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's save dialog dlgSaveStack: "Save Stack" and, retitled, "Save Frame".
#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QWidget>

// The file chosen in the save dialog with title, starting in folder (when it exists) with the
// proposed name; none when it was cancelled. The extension chosen decides the image format.
std::optional<std::string> AskSaveFileName(QWidget* parent, const QString& title, const std::string& folder,
                                           const std::string& proposed);
