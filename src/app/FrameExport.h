// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's "Export Frame(s)": the current frame or every frame of the recording written as
// 16-bit images as the view shows them (the stabilised crop, or the full calibrated colour frame).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Controls.h"
#include "app/ProcessingDriver.h"
#include "app/ProcessingState.h"

// "All" exports every frame in the order the view shows them.
inline constexpr int32_t kExportAllFrames = -1;

// The save dialog "Save Frame": the folder it starts in and the proposed name (no extension) in,
// the chosen file out, or none when the dialog was cancelled.
using TSaveFrameDialog = std::function<std::optional<std::string>(const std::string& folder, const std::string& proposed)>;

// What an export did.
struct TFrameExportResult {
  std::vector<std::string> Written;  // the files written, in the order they were
  bool Cancelled = false;            // Cancel stopped a full export between two files
  bool Refused = false;              // nothing to export, or the dialog was cancelled
  std::string Problem;               // why a file could not be written; the export stopped there
};

// base + prefix + "_" + index with 8 digits + ext: ("m", "_F", 12, ".tif") gives "m_F_00000012.tif".
std::string ExportFileName(const std::string& base, const std::string& prefix, int32_t index, const std::string& ext);

// Writes frame (a frame index), or with kExportAllFrames every frame: in quality order (when the
// view shows it) numbered by rank with "_QualitySortedF", else by position with "_F". A short run
// of its own: the controls are disabled and Cancel is polled (with the windows' events) between files.
TFrameExportResult ExportFrames(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                int32_t frame, const TSaveFrameDialog& dialog);

// "Current": the frame the track bar shows. "All": every frame.
TFrameExportResult btnExportFrameClick(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                       const TSaveFrameDialog& dialog);
TFrameExportResult btnExportFramesClick(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                        const TSaveFrameDialog& dialog);
