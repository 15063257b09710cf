// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding the raw frame layouts of AVI files (gray, bitmaps, packed and planar YUV) into 16-bit frames.
#pragma once

#include <cstdint>

#include "input/AviFormat.h"
#include "input/ImageBuffers.h"
#include "input/PixelFormats.h"

// Bytes per pixel the read buffer is sized with for this layout.
int32_t BufferBytesPerPixel(const TAviLayout& layout);

// Bytes of a frame that the gray and colour decoders touch (0 for MJPEG, whose size varies).
int64_t DecodedFrameBytes(const TAviLayout& layout);

// Raises TCorvaneError when the frames the index promises are too small for their pixels, or the
// bitmap depth is one no decoder handles, so no decoder ever reads past a frame.
void CheckFrameSize(const TAviLayout& layout);

// Decode one raw (non-MJPEG) frame whose bytes are at data (at least DecodedFrameBytes of them).
// The colour decoder returns false for one-plane layouts; YUV layouts update the range
// statistics while yuv.Collecting is set and convert with the range yuv.StudioRange says.
void DecodeAviGray(const TAviLayout& layout, const uint8_t* data, TImgWord& img);
bool DecodeAviRGB(const TAviLayout& layout, const uint8_t* data, TYuvState& yuv, TImgWordRGB& img);

// Rows of 8-bit R, G, B bytes (top row first) into a gray or a colour frame.
void GrayRowFromRgb8(const uint8_t* rgb, int32_t width, uint16_t* out);
void ColourRowFromRgb8(const uint8_t* rgb, int32_t width, uint16_t* r, uint16_t* g, uint16_t* b);
