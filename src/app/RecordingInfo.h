// SPDX-License-Identifier: GPL-3.0-or-later
// The text an open dialog's preview pane shows for a recording.
#pragma once

#include <string>
#include <vector>

class TTinyAvi;

// Name of a colour mode for people ("mono", "RGB", "Bayer RGGB", ...).
std::string ColorModeName(int mode);

// The capture program's notes (FILE.txt beside FILE), then for an open SER file its
// dimensions, frame count, pixel depth, camera and the capture values present; for an open AVI
// its dimensions, frame count, codec and colour planes.
std::vector<std::string> PreviewLines(const std::string& fileName, const TTinyAvi& recording);

// "0.00" with '.' whatever the locale.
std::string FormatFixed2(double value);
