// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of a recording for people and spreadsheets: a CSV of every frame and a summary line.
#pragma once

#include <string>

#include "analysis/FrameInformation.h"

// frame,quality,centre_x,centre_y,mean_bright,max_level,duplicate,rank — one row per frame
// (index from 0; rank is its position in the quality order). False when the file cannot be written.
bool WriteQualityCsv(const TFrames& frames, const std::string& fileName);

// "frames 300, quality best 1.23 median 0.80 worst 0.41, discarded 3, duplicates 0".
std::string QualitySummary(const TFrames& frames);
