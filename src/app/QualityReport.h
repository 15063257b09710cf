// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of a recording for people and spreadsheets: a CSV of every frame and a summary line.
#pragma once

#include <string>

#include "analysis/FrameInformation.h"

// recording,frame,quality,centre_x,centre_y,mean_bright,max_level,duplicate,rank — one row per
// frame (index from 0; rank is its position in the quality order), so the rows of several
// recordings can share a file.
extern const char* const kQualityCsvHeader;
// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);
// The whole text written through a temporary file; false, with the reason when asked, when it cannot be.
bool WriteCsvFile(const std::string& text, const std::string& fileName, std::string* reason = nullptr);
std::string QualityCsvRows(const TFrames& frames, const std::string& recording);
// The header and text (rows) written through a temporary file; false when it cannot be written, with
// the reason ("Error writing q.csv: No space left on device") in reason when given.
bool WriteQualityCsv(const std::string& rows, const std::string& fileName, std::string* reason = nullptr);
bool WriteQualityCsv(const TFrames& frames, const std::string& recording, const std::string& fileName);

// "frames 300, quality best 1.23 median 0.80 worst 0.41, discarded 3, duplicates 0"; frames that
// could not be read are not counted but named after the count: "frames 298 (2 could not be read), …".
std::string QualitySummary(const TFrames& frames);
