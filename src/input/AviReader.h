// SPDX-License-Identifier: GPL-3.0-or-later
// Opening AVI files (own RIFF parser, FFmpeg libraries as the fallback).
#pragma once

#include <memory>
#include <string>

#include "input/MovieReader.h"

// Returns the reader serving the file, or nullptr when no AVI reader can parse it.
// Parse errors raise TCorvaneError. allowFallback lets the FFmpeg libraries try files
// whose codec the own parser does not decode.
std::unique_ptr<TMovieReader> OpenAviFile(const std::string& fileName, TReaderShared& shared, bool allowFallback);
