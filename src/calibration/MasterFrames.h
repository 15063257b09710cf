// SPDX-License-Identifier: GPL-3.0-or-later
// Master dark and flat frames: loading them, taking them out of frames, and averaging a recording
// into a new master.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calibration/RowColumnNoise.h"
#include "input/ImageBuffers.h"

class TTinyAvi;

// The loaded masters and what is applied to every frame read. Masters are loaded and cleared on the
// main thread between runs; during a run any number of jobs apply them at once, reading the masters
// only. A job that meets a frame of another size switches the master off, so the flags are atomic.
struct TCalibrationState {
  TImgWordRGBExtra MasterDark;  // empty (0 × 0) until loaded
  TImgWordRGBExtra MasterFlat;  // with Gain
  // Mutable: a master that meets a frame of another size switches itself off while it is applied.
  mutable std::atomic<bool> DarkActive{false};
  mutable std::atomic<bool> FlatActive{false};
  // Row and column noise correction, the menu's two switches and their settings.
  bool ColumnCorrection = false;
  bool RowCorrection = false;
  TLineNoiseSettings LineNoise;
};

// Reads a master into master: a FITS file (".fit", ".fits", ".fts", any case) through the open
// recording's FITS reader, at its scale factor and without automatic scaling, into three equal
// planes; a TIFF, PNG, JPEG or BMP picture as 16-bit RGB (a gray one into three equal planes).
// Then each plane's rounded mean and maximum (both at least 1) and, for a flat, the gains
// mean / max(1, value) per pixel and channel. The master is emptied first; a file that cannot be
// read leaves it empty and raises TCorvaneError naming the file and the reason, and the caller then
// does not switch the master on. Refused the same way: a path that is no regular file (a folder, a
// FIFO), a picture with pixels that are not a number or infinite (float FITS and TIFF), and a flat
// with a plane of nothing but 0. The result holds warnings, each naming the file: a master of one
// value everywhere (it changes no frame), a flat with pixels of 0.
std::vector<std::string> LoadMasterFrame(const std::string& fileName, TImgWordRGBExtra& master, bool isFlat,
                                         TTinyAvi& recording);

// Both masters emptied and switched off.
void ClearMasters(TCalibrationState& state);

// Every pixel p becomes clamp(p + mean − dark, 0, 65535): the dark's pattern goes, the frame keeps
// its level. A gray frame uses the G plane and MeanG. False, the frame unchanged and DarkActive
// cleared when the frame's size is not the master's.
bool ApplyDark(TImgWord& frame, const TCalibrationState& state);
bool ApplyDark(TImgWordRGB& frame, const TCalibrationState& state);

// Every pixel p becomes min(p × gain, 65535) rounded to the nearest, ties to even. A gray frame uses
// Gain.G. False, the frame unchanged and FlatActive cleared when the frame's size is not the master's.
bool ApplyFlat(TImgWord& frame, const TCalibrationState& state);
bool ApplyFlat(TImgWordRGB& frame, const TCalibrationState& state);

// A gray frame read for the analysis: dark, flat, column correction, row correction, each when
// switched on. Dead pixels come last and are the caller's (they live a layer above).
void CalibrateAnalysisFrame(TImgWord& frame, const TCalibrationState& state);
// The same on a frame's stored 8-bit samples, widened into frame on the way: what widening them
// first and calibrating gives, one pass over the frame sooner.
void CalibrateAnalysisFrame(const TByteFrame& stored, TImgWord& frame, const TCalibrationState& state);
// Whether anything above is switched on: false when calibrating would leave every frame as it is.
bool CalibrationSwitchedOn(const TCalibrationState& state);
// A colour frame of the frame cache for colour stacking: dark, flat, row correction, column
// correction, each when switched on.
void CalibrateCachedColourFrame(TImgWordRGB& frame, const TCalibrationState& state);

// A frame CreateMasterFrame left out, and why.
struct TSkippedFrame {
  int32_t Frame = 0;  // position in the recording, from 0
  std::string Reason;
};

struct TMasterFrameResult {
  int32_t FramesAveraged = 0;
  int32_t DarkSubtracted = 0;  // of the averaged frames, those the master dark was taken out of
  std::vector<TSkippedFrame> Skipped;
  bool Cancelled = false;  // nothing was written
  std::vector<std::string> Notes;  // what is odd about the master written, as LoadMasterFrame warns
};

// What a new master is for, when the caller knows: a flat is refused when a plane of it is 0 everywhere.
enum class TMasterUse { Unknown, Dark, Flat };

// Called after every frame with the frames done and the frame count.
using TMasterProgress = std::function<void(int32_t done, int32_t total)>;

// Averages every frame of the open recording into a 16-bit RGB picture written to outFile (".tif",
// ".tiff" or ".png"; through a temporary name). Each frame is read in colour at the recording's size,
// else in gray into all three planes; the master dark is taken out when useDark and DarkActive, then
// the column and the row correction run when switched on; the flat is never applied. Each channel of
// the result is the frames' mean, rounded with ties to even. Frames that cannot be read are left out
// and listed. Raises TCorvaneError when the recording has no frames, when no frame can be read, for an
// output name of another kind, for a flat (use) with a plane of 0 everywhere (nothing written), and
// when the file cannot be written. running going false stops the work before the next frame and
// nothing is written.
TMasterFrameResult CreateMasterFrame(TTinyAvi& recording, TCalibrationState& state, bool useDark,
                                     const std::string& outFile, const std::atomic<bool>& running,
                                     const TMasterProgress& progress = {}, TMasterUse use = TMasterUse::Unknown);
