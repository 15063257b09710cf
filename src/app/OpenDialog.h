// SPDX-License-Identifier: GPL-3.0-or-later
// What the open dialog offers and shows, without a window: its title, its file filters, and the text
// of its preview pane for the file selected.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kOpenDialogTitle =
    "Open your video file(s)   -     (Images and folders can also be dragged and dropped onto main forms!)";

// One entry of the dialog's filter list: "SER" with the patterns "*.ser".
struct TFileFilter {
  std::string Name;
  std::vector<std::string> Patterns;
};

// The filters in the order the dialog lists them: all videos (the .avi and .ser files and the
// extensions ffmpeg converts, ffmpegFiles blank-separated) and the image files, the images first for
// "Open Images"; then AVI, SER and the ffmpeg extensions alone.
std::vector<TFileFilter> OpenDialogFilters(const std::string& ffmpegFiles, bool imagesFirst);

// The preview pane's lines for the file selected: for a SER or AVI file the capture program's notes
// (the .txt file of the same name), then what the file itself says (size, frames, pixel depth,
// camera, capture values); nothing for other files. A file that cannot be read says why.
std::vector<std::string> OpenDialogPreview(const std::string& fileName);
