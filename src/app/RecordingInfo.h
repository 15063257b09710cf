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

// Whether the name is that of a FITS, TIFF, PNG, JPEG or BMP file (by its extension).
bool IsImageFileName(const std::string& path);

// Opens a folder as an image list, or one still image or FITS file as a list of one, and selects
// it (size, planes and colour mode from its first image). False when there is no readable image;
// errors of the first image's read propagate.
bool OpenImageRecording(const std::string& path, TTinyAvi& recording);

// The entries of the selected image list that cannot be frames of it, each as "file: reason".
// Reads every file.
std::vector<std::string> UnreadableImageEntries(const TTinyAvi& recording);

// Frames (those that can be read: all but unreadable), size, kind, colour planes and scaling of
// the selected image list.
std::vector<std::string> ImageListLines(const TTinyAvi& recording, int32_t unreadable);

// "0.00" with '.' whatever the locale.
std::string FormatFixed2(double value);
