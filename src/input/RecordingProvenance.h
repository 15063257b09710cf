// SPDX-License-Identifier: GPL-3.0-or-later
// What a recording tells about itself for the provenance of its stacks: its name, the capture
// start of a SER file, and the capture program's notes beside it.
#pragma once

#include <string>

#include "input/ImageFileWriters.h"

class TTinyAvi;

// The facts a stack's provenance takes from the capture program's notes ("<recording>.txt").
struct TCaptureNotes {
  double ExposureSeconds = -1;  // negative: not given
  std::string Camera;
  std::string Object;
};

// Reads "key=value" lines (blanks around either are ignored, keys in any case):
//   Exposure= or Shutter= (also "Exposure (ms)=", "Exposure time="): a number with '.' or ',' and
//     a unit "s", "ms", "us" or "µs"; without one, the unit in the key's brackets, else milliseconds,
//     as planetary capture programs count them;
//   Camera= or Instrument=, else a settings file's first "[section]" line: the camera;
//   Object= or Target=: the object.
// The first line that gives a fact wins.
TCaptureNotes ParseCaptureNotes(const std::string& text);

// The notes beside the recording (its name with ".txt" for the extension); empty when there are none.
TCaptureNotes ReadCaptureNotes(const std::string& recordingPath);

// The recording-level facts of a stack's provenance: software as given, the recording's file or
// folder name, the capture start of an open SER file (SerReader's CaptureStartUtc), and the
// exposure, camera and object of the notes, else the camera and exposure of the SER header's
// texts. FramesStacked and PointCount are left unknown for each stack to fill.
TStackProvenance RecordingProvenance(const TTinyAvi& recording, const std::string& recordingPath,
                                     const std::string& software);
