// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the quality CSV and the summary line.
#include "app/QualityReport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/CorvaneError.h"
#include "platform/Files.h"

namespace {

// Turns the per-frame results in TFrames into CSV rows and a one-line summary. QualityCsvRows
// builds the rows without the header; the WriteQualityCsv that takes finished rows puts it in
// front, so rows of several recordings can share one header. Both WriteQualityCsv forms end in
// WriteCsvFile, which reports a TCorvaneError as false. QualitySummary works from the same frames
// and writes no file.
std::string Number(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);  // the C locale: '.' as the decimal point
  return text;
}

}  // namespace

// The column order must match the order in which QualityCsvRows appends its values.
const char* const kQualityCsvHeader = "recording,frame,quality,centre_x,centre_y,mean_bright,max_level,duplicate,rank\n";

// Quotes a field only when it holds a comma, a quote or a line feed, doubling inner quotes: a,"b"
// becomes "a,""b""".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string QualityCsvRows(const TFrames& frames, const std::string& recording) {
  const std::string name = CsvField(recording);
  const int32_t n = frames.FrameCount;
  // Inverts SortedFrames, from position to frame, into a rank for each frame; frames not listed
  // keep -1. With 5 frames and SortedFrames 4, 0, 2 the ranks are 1, -1, 2, -1, 0.
  std::vector<int32_t> rank(static_cast<std::size_t>(std::max(n, 0)), -1);
  for (int32_t k = 0; k < static_cast<int32_t>(frames.SortedFrames.size()) && k < n; ++k) {
    const int32_t f = frames.SortedFrames[k];
    if (f >= 0 && f < n) rank[f] = k;
  }
  std::string text;
  for (int32_t f = 0; f < n; ++f) {
    const TFrameInformation& r = frames.FrameInformation[f];
    text += name + "," + std::to_string(f) + "," + Number(r.Quality, "%.6g") + "," + Number(r.CentreX, "%.3f") + "," +
            Number(r.CentreY, "%.3f") + "," + Number(r.MeanBright, "%.1f") + "," + Number(r.MaxLevel, "%.0f") + "," +
            (r.Duplicate ? "1" : "0") + "," + std::to_string(rank[f]) + "\n";
  }
  return text;
}

bool WriteQualityCsv(const TFrames& frames, const std::string& recording, const std::string& fileName) {
  return WriteQualityCsv(QualityCsvRows(frames, recording), fileName);
}

bool WriteQualityCsv(const std::string& rows, const std::string& fileName, std::string* reason) {
  return WriteCsvFile(kQualityCsvHeader + rows, fileName, reason);
}

bool WriteCsvFile(const std::string& text, const std::string& fileName, std::string* reason) {
  try {
    // The callback returns nothing, so throwing is its only way to report a failed write.
    WriteThroughTemporary(fileName, [&text](const std::string& temporary) {
      std::FILE* file = std::fopen(temporary.c_str(), "wb");
      if (!file) throw TCorvaneError(WithSystemReason("Cannot create " + temporary, errno));
      // Most of a write fails only when the buffer goes out, at the flush.
      bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
      // Saved before fclose, which may change errno.
      const int error = ok ? 0 : errno;
      // fclose stands first so that the file is closed even after a failed write.
      ok = std::fclose(file) == 0 && ok;
      if (!ok) throw TCorvaneError(WithSystemReason("Error writing " + temporary, error != 0 ? error : errno));
    });
  } catch (const TCorvaneError& e) {
    if (reason) *reason = e.what();
    return false;
  }
  return true;
}

std::string QualitySummary(const TFrames& frames) {
  std::vector<double> positive;
  int32_t discarded = 0, duplicates = 0, unreadable = 0;
  for (int32_t f = 0; f < frames.FrameCount; ++f) {
    const TFrameInformation& r = frames.FrameInformation[f];
    if (r.Unreadable) ++unreadable;
    if (r.Quality > 0) positive.push_back(r.Quality);
    if (r.Quality == kQualityDiscarded) ++discarded;
    if (r.Duplicate) ++duplicates;
  }
  // Unreadable frames are taken off the count: 100 frames with 3 unreadable give "frames 97 (3
  // could not be read)".
  std::string text = "frames " + std::to_string(frames.FrameCount - unreadable);
  if (unreadable > 0) text += " (" + std::to_string(unreadable) + " could not be read)";
  if (positive.empty()) {
    text += ", no frame with a positive quality";
  } else {
    // Ascending order puts the worst in front and the best at the back. For an even count the
    // median is the upper middle value: of 4 values, the third smallest.
    std::sort(positive.begin(), positive.end());
    text += ", quality best " + Number(positive.back(), "%.4g") + " median " +
            Number(positive[positive.size() / 2], "%.4g") + " worst " + Number(positive.front(), "%.4g");
  }
  return text + ", discarded " + std::to_string(discarded) + ", duplicates " + std::to_string(duplicates);
}
