// SPDX-License-Identifier: GPL-3.0-or-later
// The capture notes' facts and the recording-level provenance of its stacks.
#include "input/RecordingProvenance.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "base/Text.h"
#include "input/SerReader.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

namespace {

// Seconds per unit for "s", "ms", "us" and "µs" (UTF-8); 0 for anything else.
double UnitSeconds(const std::string& unit) {
  if (unit == "s" || unit == "sec") return 1;
  if (unit == "ms" || unit == "msec") return 1e-3;
  if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") return 1e-6;
  return 0;
}

// "5.000ms", "0,5 s", "20" (with the key's unit, else ms); negative when it does not parse.
double ExposureValue(const std::string& key, const std::string& value) {
  std::string number = value;
  std::size_t end = 0;
  while (end < number.size() &&
         ((number[end] >= '0' && number[end] <= '9') || number[end] == '.' || number[end] == ',')) {
    if (number[end] == ',') number[end] = '.';
    ++end;
  }
  double amount = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + end, amount);
  if (end == 0 || ec != std::errc() || ptr != number.data() + end || !std::isfinite(amount)) return -1;
  std::string unit = LowerCase(Trimmed(number.substr(end)));
  if (unit.empty()) {  // the unit the key names in brackets ("Exposure (ms)", "Exposure[s]"), else ms
    const std::size_t open = key.find_first_of("([");
    const std::size_t close = key.find_first_of(")]", open == std::string::npos ? 0 : open);
    unit = open != std::string::npos && close != std::string::npos
               ? Trimmed(key.substr(open + 1, close - open - 1))
               : "ms";
  }
  const double perUnit = UnitSeconds(unit);
  return perUnit > 0 ? amount * perUnit : -1;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

TCaptureNotes ParseCaptureNotes(const std::string& text) {
  TCaptureNotes notes;
  std::string section;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line = Trimmed(line);
    if (section.empty() && line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = Trimmed(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = LowerCase(Trimmed(line.substr(0, eq)));
    const std::string value = Trimmed(line.substr(eq + 1));
    if (value.empty()) continue;
    if (notes.ExposureSeconds < 0 && (StartsWith(key, "exposure") || StartsWith(key, "shutter"))) {
      notes.ExposureSeconds = ExposureValue(key, value);
    } else if (notes.Camera.empty() && (key == "camera" || key == "instrument")) {
      notes.Camera = value;
    } else if (notes.Object.empty() && (key == "object" || key == "target")) {
      notes.Object = value;
    }
  }
  if (notes.Camera.empty()) notes.Camera = section;
  return notes;
}

TCaptureNotes ReadCaptureNotes(const std::string& recordingPath) {
  std::string path = recordingPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string notesPath = path.substr(0, path.size() - LowerExtension(path).size()) + ".txt";
  if (notesPath == path || !FileExists(notesPath)) return {};
  std::ifstream file(notesPath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return ParseCaptureNotes(text.str());
}

TStackProvenance RecordingProvenance(const TTinyAvi& recording, const std::string& recordingPath,
                                     const std::string& software) {
  TStackProvenance p;
  p.Software = software;
  std::string path = recordingPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  p.RecordingName = FileNamePart(path);
  const TCaptureNotes notes = ReadCaptureNotes(recordingPath);
  p.ExposureSeconds = notes.ExposureSeconds;
  p.Instrument = notes.Camera;
  p.Object = notes.Object;
  if (const TSerReader* ser = recording.SerFile()) {
    p.CaptureStartUtc = ser->CaptureStartUtc();
    const TSerMetadata& m = ser->Metadata();
    if (p.Instrument.empty()) {
      // A model that starts with its maker's code stands alone ("XYZ=XYZ12 temp=..." gives "XYZ12"),
      // any other gets the code before it ("XYZ=Model3" gives "XYZ Model3"); other texts stay whole.
      std::string model;  // the words of the model up to the first "key=value"
      std::istringstream words(m.CameraModel);
      for (std::string word; words >> word && word.find('=') == std::string::npos;) {
        model += (model.empty() ? "" : " ") + word;
      }
      p.Instrument = model.empty()                              ? Trimmed(ser->Header().Instrument)
                     : StartsWith(model, m.CameraMaker.c_str()) ? model
                                                                : m.CameraMaker + " " + model;
    }
    if (p.ExposureSeconds < 0 && m.MetaExposure >= 0)
      p.ExposureSeconds = m.MetaExposure / 1000.0;  // "exp=" is in ms
  }
  return p;
}
