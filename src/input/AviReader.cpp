// SPDX-License-Identifier: GPL-3.0-or-later
// AVI entry point. No AVI decoder is built in yet, so every AVI is refused cleanly.
#include "input/AviReader.h"

std::unique_ptr<TMovieReader> OpenAviFile(const std::string&, TReaderShared&, bool) { return nullptr; }
