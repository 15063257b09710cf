// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a finished stack: float planes, normalisation, the 16-bit picture, the sharpened copy,
// TIFF, PNG or FITS under the name scheme, and "Save Stack As".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calibration/RowColumnNoise.h"
#include "input/ImageFileWriters.h"
#include "stacking/AlignmentPoints.h"
#include "stacking/PostProcessing.h"

struct TOutputSettings {
  std::string OutputFolder;
  std::string Extension = ".tif";  // ".tif", ".png" or ".fit"
  bool SaveInFolders = true;
  bool SimpleFileName = false;
  bool SaveRaw = true;
  bool SaveSharpened = false;
  int32_t BlendPercent = 50;
  bool ForceRgb = false;           // gray stacks as RGB pictures with three equal channels
  bool Normalize = false;
  bool PlanetMode = true;
  double NormalizeTarget = 0.75;
  std::string DrizzleTag;
  bool RGBAlign = false;           // colour stacks have their red and blue planes aligned to green first
  int32_t FirstFileIndex = 0;
  int32_t CurrentFileIndex = 0;
  bool WithIndex = false;          // the names end in the batch position even when FirstFileIndex is 0
  TSharpenKernel Kernel = BuiltInKernel();
  // Row and column noise correction of the finished stack, after its extremes were taken.
  bool RowNoise = false;
  bool ColumnNoise = false;
  TLineNoiseSettings LineNoise;
  // What a TIFF's strips are compressed through; in turn when empty (WriteImage16).
  TPartRunner Parts;
  // Called on the saving thread between the units of the work (a plane, a band of rows, a file),
  // so that the window of the run keeps handling its events; empty: not called.
  std::function<void()> Poll;
};

// What a save wrote; Error is empty when every requested file was written.
struct TSaveResult {
  std::string RawFile;        // empty when no raw stack was written
  std::string SharpenedFile;
  std::string Error;
  std::string Renamed;        // why the files do not carry the usual names, when they do not
};

// Writes the stack under the name scheme (explicitFile empty) or under explicitFile ("Save Stack As",
// raw only). A write that fails does not leave a truncated file: the result carries the reason.
// With a provenance, every file written carries it (WriteImage16, SavePlanesAsFits); the pixels
// are the same with or without.
TSaveResult SaveStack(const TImageStack& stack, const TOutputSettings& settings, const std::string& prefix,
                      const std::string& base, const std::string& explicitFile, const std::string& sizePart,
                      const std::string& method, const TStackProvenance* provenance = nullptr);

// Writes the stack's values (Sum / Weight) as a 32-bit float FITS, the R, G and B planes for a colour
// stack. On failure shows "Failed saving file as FITS" and returns false, with the reason in reason
// when given.
bool SaveStackAsFits(const std::string& fileName, const TImageStack& stack,
                     const TStackProvenance* provenance = nullptr, std::string* reason = nullptr);

// The files of one stack: raw and sharpened, either empty when it was not written.
struct TWrittenStack {
  std::string Raw;
  std::string Sharpened;
};

// What the stacking of a run gives the front end.
struct TRunOutputs {
  TImageStack OutputStack;  // the recombined result of the latest stack size
  int32_t ScaleFactor = 1;  // 1, or 2 / 3 for resampling and drizzle: OutputStack is that many times the crop
  std::string LastStackFile;  // the last raw stack written
  std::vector<std::string> WrittenStacks;  // every stack file of the run
  std::vector<TWrittenStack> WrittenPairs;  // the same, raw and sharpened of each stack together
  std::map<std::string, int32_t> StackWriters;  // each of them with the batch entry that wrote it
  int32_t StacksNotWritten = 0;            // stacks refused or that could not be written
};

// The parts of the stack names that one recording shares.
struct TStackNaming {
  std::string Prefix;         // as the user typed it
  std::string RecordingName;  // the recording's file or folder
  std::string QualityTag;     // "_g3" or the edge estimator's tag
};

// Writes OutputStack of one stack size under the name scheme and notes in outputs what was
// written, or that it could not be (the result's Error says why). A file an earlier entry of the
// run wrote is never overwritten: the later entry's names then end in its batch position, and
// Renamed says so. The files carry the provenance when one is given.
TSaveResult SaveStackOfSize(const TOutputSettings& settings, const TStackNaming& naming,
                            const std::string& sizeLabel, int32_t pointCount, TRunOutputs& outputs,
                            const TStackProvenance* provenance = nullptr);
