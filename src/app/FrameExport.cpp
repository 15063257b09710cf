// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the frames the frame view shows as 16-bit image files, one short run per export.
#include "app/FrameExport.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "analysis/FrameAnalysis.h"
#include "app/DriverStages.h"
#include "app/Log.h"
#include "calibration/MasterFrames.h"
#include "frameview/FrameViewTexts.h"
#include "input/ImgBuffer.h"

namespace {

// AllPrefix picks between these two for a full export; a single frame gets kFramePrefix even in
// the sorted view.
constexpr const char* kSortedPrefix = "_QualitySortedF";
constexpr const char* kFramePrefix = "_F";
// What the dialog adds when the chosen name has no extension of its own.
constexpr const char* kDefaultExtension = ".tif";

// Base keeps the folder and Ext its leading dot, so a file name is made by plain joining.
struct TTargetName {
  std::string Base, Ext;
};

// Only the last dot of the file name counts: "/out/Jup.v2.png" gives "/out/Jup.v2" and ".png". The
// base is cut from the chosen text itself, so the folder stays exactly as the dialog returned it.
TTargetName SplitTarget(const std::string& chosen) {
  const std::filesystem::path path(chosen);
  if (!path.has_extension()) return {chosen, kDefaultExtension};
  const std::string ext = path.extension().string();
  return {chosen.substr(0, chosen.size() - ext.size()), ext};
}

// At least eight digits, padded with zeros, so files sorted by name are also in index order: 41
// gives "_00000041". Sixteen characters hold the underscore, the sign and ten digits of an
// int32_t, and the closing zero.
std::string Number(int32_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "_%.8d", index);
  return text;
}

// The recording a run last worked on, else (right after opening) the one the view shows.
std::string CurrentStem(const TProcessingState& s) {
  // stem() drops the folder and the last extension, so "/rec/Jup.ser" proposes "Jup".
  const std::string& current = s.Status.CurrentFileName;
  return std::filesystem::path(current.empty() ? s.Recording.GetFileName() : current).stem().string();
}

// One export between StartProcessingFeedback and StopProcessingFeedback.
class TFrameExport {
 public:
  // The arguments are held by reference and must outlive the export. The view's two flags are
  // copied instead: events are let in between files, and a change of the sorted view half-way
  // would otherwise mix two orders and two prefixes in one set of files.
  TFrameExport(TProcessingState& s, TControls& c, TProcessingDriver& d, const TSaveFrameDialog& dialog)
      : s_(s), c_(c), d_(d), dialog_(dialog) {
    view_.SortedView = c.FrameView.SortedView;
    view_.AnalysisDone = s.Status.AnalysisDone;
  }

  // A negative frame stands for the whole recording. Both refusals return before the feedback
  // starts, so there is nothing to undo; after that the exporters leave their outcome in result_
  // and return here even when cancelled, so that the feedback is stopped and Tell can report.
  TFrameExportResult Run(int32_t frame) {
    TFrames& frames = s_.Work.Frames;
    const bool all = frame < 0;
    if (all && frames.FrameCount <= 0) {
      result_.Refused = true;  // nothing open: nothing to say either
      return result_;
    }
    // Frames count from zero: with 100 frames, 99 is the last that passes and 100 is refused. A
    // full export gets by because its frame is negative.
    if (frame >= frames.FrameCount) {
      c_.ShowMessageBox("Sorry, there are no frames to export! " + std::to_string(frame) + "/" +
                        std::to_string(frames.FrameCount));
      result_.Refused = true;
      return result_;
    }
    TGauge& gauge = c_.Main.progressBarCurrentFile;
    gauge.Restart(all ? frames.FrameCount : frame + 1, TProgressUnit::Frames);
    d_.StartProcessingFeedback();
    gauge.SetPosition(0);
    if (s_.Work.ColourMode == kColorRGB) {
      ExportColourFrames(frame);
    } else if (all) {
      ExportAllCrops();
    } else {
      ExportOneCrop(frame);
    }
    gauge.ToMax();
    d_.StopProcessingFeedback();
    Tell();
    return result_;
  }

 private:
  // The chosen file's base and extension; none when the dialog was cancelled.
  std::optional<TTargetName> Choose(const std::string& proposed) {
    // A missing dialog function counts as a cancelled dialog. Refused then keeps Tell silent, as
    // no file has been written by this time.
    const std::optional<std::string> chosen = dialog_ ? dialog_(s_.Settings.Directories.avi, proposed) : std::nullopt;
    if (!chosen || chosen->empty()) {
      result_.Refused = true;
      return std::nullopt;
    }
    return SplitTarget(*chosen);
  }

  std::string AllPrefix() const { return SortedViewEffective(view_, s_.Work.Frames) ? kSortedPrefix : kFramePrefix; }

  // Writes one file; false (the reason shown and kept) when it could not be written.
  template <typename Write>
  bool WriteFile(const std::string& name, Write write) {
    // A failed write is turned into a return value here, so the callers can still release their
    // slot or crop and Run can stop the feedback.
    try {
      write(name);
    } catch (const std::exception& e) {
      result_.Problem = e.what();
      WriteLog(" " + result_.Problem, false);
      c_.ShowMessageBox(result_.Problem);
      return false;
    }
    // Only files that are really on disk are counted; a write that left none without throwing does
    // not stop the export.
    if (std::filesystem::exists(name)) result_.Written.push_back(name);
    return true;
  }

  // After a file of a full export: the gauge moved, the windows' events let in; false to stop.
  bool Continue(int32_t done) {
    c_.Main.progressBarCurrentFile.SetPosition(done);
    if (!d_.CheckProcessingBreak()) return true;
    result_.Cancelled = true;
    return false;
  }

  // Takes over an acquired slot and releases it on every return, so callers must not release it
  // again. The result says whether to go on, not whether a file was written.
  bool WriteColourSlot(TImgBuffer& cache, int32_t slot, int32_t frame, const std::string& name) {
    if (!cache.ReadError(slot).empty()) {
      WriteLog(" frame " + std::to_string(frame + 1) + " not exported: " + cache.ReadError(slot), false);
      cache.ReleaseSlot(slot);
      return true;  // a frame that cannot be read is left out, as its crop would be
    }
    const bool written = WriteFile(name, [&](const std::string& file) { SaveImgWordRGB(cache.Slot(slot), file); });
    cache.ReleaseSlot(slot);
    return written;
  }

  // Full calibrated colour frames through a frame cache of the export's own.
  void ExportColourFrames(int32_t frame) {
    const TCalibrationState& calibration = s_.Options.Calibration;
    auto cache = std::make_unique<TImgBuffer>(
        s_.Recording, [&calibration](TImgWordRGB& img) { CalibrateCachedColourFrame(img, calibration); });
    if (frame >= 0) {
      // The slot is acquired before the dialog opens, so nobody is asked for a name when none is
      // to be had.
      const int32_t slot = cache->AcquireFrame(frame);
      if (slot < 0) return;
      if (const std::optional<TTargetName> target = Choose(CurrentStem(s_) + kFramePrefix + Number(frame))) {
        WriteColourSlot(*cache, slot, frame, target->Base + target->Ext);
      } else {
        // WriteColourSlot, which would have released the slot, is not reached after a cancelled
        // dialog.
        cache->ReleaseSlot(slot);
      }
      return;
    }
    const std::optional<TTargetName> target = Choose(CurrentStem(s_));
    if (!target) return;
    const std::string prefix = AllPrefix();
    for (int32_t i = 0; i < s_.Work.Frames.FrameCount; ++i) {
      // i is the place in the view and f the frame shown there. The file name carries i: if the
      // sorted view shows frame 57 first, its file ends in "_QualitySortedF_00000000" plus the
      // extension.
      const int32_t f = DisplayedFrame(view_, s_.Work.Frames, i);
      const int32_t slot = cache->AcquireFrame(f);
      if (slot >= 0 && !WriteColourSlot(*cache, slot, f, ExportFileName(target->Base, prefix, i, target->Ext))) return;
      if (!Continue(i + 1)) return;
    }
  }

  bool EnsureCrop(int32_t frame, bool force) {
    const TFrameAnalysisOptions options = FrameAnalysisOptionsOf(s_);
    const TFrameAnalysis analysis{s_.Recording, s_.Work.Frames, s_.Work.Analysis, options, s_.Status.ProcessingRunning,
                                  &s_.Work.Surface};
    const TFrameCropBuilder crops(analysis);
    return EnsureFrameCrop(s_.Work.Frames, crops, frame, {.EvenCentre = false, .ComputeQuality = true, .Force = force});
  }

  bool WriteCrop(int32_t frame, const std::string& name) {
    const bool asRgb = !s_.Settings.Output.automatic_rgb_grayscale;
    // A reference into the frame list, not a copy: the crop may be released only after the write.
    const TImgWord& crop = s_.Work.Frames.FrameInformation[static_cast<std::size_t>(frame)].Img;
    return WriteFile(name, [&](const std::string& file) { SaveImgWord(crop, file, asRgb); });
  }

  void ExportAllCrops() {
    const std::optional<TTargetName> target = Choose(CurrentStem(s_));
    if (!target) return;
    const std::string prefix = AllPrefix();
    TFrames& frames = s_.Work.Frames;
    for (int32_t i = 0; i < frames.FrameCount; ++i) {
      const int32_t f = DisplayedFrame(view_, frames, i);
      // A frame whose crop cannot be made is left out.
      const bool written = !EnsureCrop(f, true) || WriteCrop(f, ExportFileName(target->Base, prefix, i, target->Ext));
      // Released before the result is looked at, so a failed write or a cancel leaves no crop
      // behind, and a long recording does not gather all its crops in memory. The analysis data is
      // kept once an analysis is done.
      ReleaseFrameCrop(frames, f, {.Force = true, .AlsoAnalysisData = !s_.Status.AnalysisDone});
      if (!written || !Continue(i + 1)) return;
    }
  }

  void ExportOneCrop(int32_t frame) {
    if (EnsureCrop(frame, false)) {
      if (const std::optional<TTargetName> target = Choose(CurrentStem(s_) + kFramePrefix + Number(frame)))
        WriteCrop(frame, target->Base + target->Ext);
    }
    // Reached also when the crop could not be made or the dialog was cancelled.
    ReleaseFrameCrop(s_.Work.Frames, frame, {.Force = true, .AlsoAnalysisData = true});
  }

  // What became of the export, in the notes and the log.
  void Tell() {
    if (result_.Refused && result_.Written.empty()) return;
    const std::string count = std::to_string(result_.Written.size());
    std::string text;
    // Only Continue sets Cancelled, and only full exports call it, so the total frame count is the
    // right one to compare with.
    if (result_.Cancelled) {
      text = "Export cancelled: " + count + " of " + std::to_string(s_.Work.Frames.FrameCount) + " frames written";
    } else if (!result_.Problem.empty()) {
      text = "Export stopped: " + count + " frames written";
    } else {
      // Frames left out show only in the count: 100 frames with 3 unreadable give "Exported 97
      // frames".
      text = "Exported " + count + (result_.Written.size() == 1 ? " frame" : " frames");
    }
    // All files of an export share one base, so the first one's folder stands for all.
    if (!result_.Written.empty()) {
      text += " to " + std::filesystem::path(result_.Written.front()).parent_path().string();
    }
    WriteLog(" " + text, false);
    c_.ShowStatus(TStatusPlace::Notes, text);
  }

  TProcessingState& s_;
  TControls& c_;
  TProcessingDriver& d_;
  const TSaveFrameDialog& dialog_;
  TFrameViewState view_;
  TFrameExportResult result_;
};

}  // namespace

// The index is written as it is, from zero: "/out/Jup", "_F", 41 and ".tif" give
// "/out/Jup_F_00000041.tif".
std::string ExportFileName(const std::string& base, const std::string& prefix, int32_t index, const std::string& ext) {
  return base + prefix + Number(index) + ext;
}

TFrameExportResult ExportFrames(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                int32_t frame, const TSaveFrameDialog& dialog) {
  // A run owns the frames: an export waits for its end (the panel is disabled meanwhile).
  if (driver.Active() || state.Status.ProcessingRunning) {
    TFrameExportResult refused;
    refused.Refused = true;
    return refused;
  }
  // A fresh object for each export, since result_ and the copied view flags belong to one run
  // only.
  return TFrameExport(state, controls, driver, dialog).Run(frame);
}

TFrameExportResult btnExportFrameClick(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                       const TSaveFrameDialog& dialog) {
  TFrameViewState view;
  view.SortedView = controls.FrameView.SortedView;
  view.AnalysisDone = state.Status.AnalysisDone;
  // The slider gives a place in the view, while ExportFrames wants a frame number; in the sorted
  // view the two differ.
  const int32_t frame = DisplayedFrame(view, state.Work.Frames, controls.FrameView.trackFrame.Position());
  return ExportFrames(state, controls, driver, frame, dialog);
}

TFrameExportResult btnExportFramesClick(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                        const TSaveFrameDialog& dialog) {
  return ExportFrames(state, controls, driver, kExportAllFrames, dialog);
}
