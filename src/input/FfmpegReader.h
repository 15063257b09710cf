// SPDX-License-Identifier: GPL-3.0-or-later
// The fallback movie reader through the FFmpeg libraries, for codecs the own AVI parser does not decode.
#pragma once

#include <memory>
#include <string>

#include "input/MovieReader.h"

// Opens the file's first video stream through libavformat/libavcodec and decodes its first frame;
// nullptr when that fails. The reader's frames are decoded to 8-bit R, G, B and converted like
// MJPEG frames (gray = 70 R + 156 G + 30 B, colour = each byte × 256); it reports three planes,
// the stream's FourCC (or the decoder's name) as codec, and the kind TRecordingKind::VfwAvi.
// The libraries are loaded on the first call; when they cannot be, TCorvaneError names what is missing.
std::unique_ptr<TMovieReader> OpenWithFfmpeg(const std::string& fileName);
