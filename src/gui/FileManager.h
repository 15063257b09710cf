// SPDX-License-Identifier: GPL-3.0-or-later
// Showing a written file in the desktop's file manager.
#pragma once

#include <QString>

// Opens the file manager on the file's folder with the file selected (the freedesktop FileManager1
// D-Bus service); where no file manager answers there, the folder is opened as a link.
void ShowInFileManager(const QString& file, const QString& folder);
// The D-Bus request alone: false when there is no session bus or no file manager took it.
bool AskFileManagerToShow(const QString& file);
