// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit TIFF (LZW) and PNG writers, chosen by the file name's extension.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

// Interleaved 16-bit samples, Channels = 1 (gray) or 3 (RGB), rows top to bottom.
struct TImage16View {
  const uint16_t* Samples;
  int32_t Width;
  int32_t Height;
  int32_t Channels;
};

// What made a stack and from what, written into the stack files (TIFF tags, PNG text chunks,
// FITS cards). Empty texts and negative numbers are unknown and left out of the files.
struct TStackProvenance {
  std::string Software;         // "Corvane 0.1.0.0"
  std::string RecordingName;    // the recording's file (or folder) name, without the folders above it
  int32_t FramesStacked = -1;   // frames stacked into each alignment point
  int32_t PointCount = -1;      // alignment points
  std::string CaptureStartUtc;  // "YYYY-MM-DDThh:mm:ss", UTC
  double ExposureSeconds = -1;  // of one frame
  std::string Instrument;       // the camera
  std::string Object;
};

// The one line that describes a stack: "jup.ser: 40 frames stacked, 28 alignment points, capture
// start 2024-05-01T21:14:03 UTC", with the parts that are unknown left out.
std::string StackDescription(const TStackProvenance& provenance);

// A time as "YYYY-MM-DDThh:mm:ss" in UTC (ISO 8601, as FITS DATE cards want it).
std::string IsoUtcTime(int64_t unixSeconds);

// Runs part(1) … part(count), at once where it can; each part writes only its own output.
using TPartRunner = std::function<void(int32_t count, const std::function<void(int32_t)>& part)>;

// The rows of a band that takes some milliseconds to work through (about 256 K samples of
// samplesPerRow each): long work on a picture calls its caller back between bands.
inline int32_t RowsPerBand(int32_t samplesPerRow) {
  return std::max<int32_t>(1, (int32_t{1} << 18) / std::max<int32_t>(1, samplesPerRow));
}

// ".tif"/".tiff" or ".png" (any case). Writes under a temporary name in the target
// folder and renames it when complete, so a failed write never leaves a truncated
// file under the final name. Raises TCorvaneError with the reason on failure.
// With a provenance, a TIFF gets the Software, DateTime (the time of writing, local time) and
// ImageDescription tags; a PNG the text chunks "Software", "Creation Time" (RFC 1123, UTC),
// "Description" and "Source" (the recording's name) and a tIME chunk. The pixels are the same.
// With parts, a TIFF's strips are compressed through it; the file is the same byte for byte.
// betweenRows, when given, is called between bands of RowsPerBand rows written on this thread.
void WriteImage16(const std::string& fileName, const TImage16View& image,
                  const TStackProvenance* provenance = nullptr, const TPartRunner& parts = {},
                  const std::function<void()>& betweenRows = {});
