// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's master frame: the engine's CreateMasterFrame run between the window's feedback.
#include "app/MasterFrameMenu.h"

#include <exception>

#include "app/Log.h"

// Averages the open recording into a master frame while the window shows progress. Everything that
// could refuse the run is settled before the feedback starts, and from there control always passes
// through the matching stop, whether averaging ends, is cancelled or throws. The run shares the
// ProcessingRunning flag with the driver.
TMasterMenuResult CreateMasterFrameFromMenu(TProcessingState& state, TControls& controls, TProcessingDriver& driver,
                                            const std::function<std::string()>& chooseFile) {
  TMasterMenuResult result;
  // Tested before the file is asked for, so no dialog opens during another run.
  if (driver.Active() || state.Status.ProcessingRunning) return result;
  TTinyAvi& recording = state.Recording;
  if (!recording.IsOpen() || recording.GetFrameCount() <= 0 || !chooseFile) return result;
  const std::string outFile = chooseFile();
  if (outFile.empty()) return result;
  result.Started = true;

  TMainWindowControls& w = controls.Main;
  const int32_t frameCount = recording.GetFrameCount();
  driver.StartProcessingFeedback();
  w.progressBarCurrentFile.Restart(frameCount, TProgressUnit::Frames);
  controls.ShowStatus(TStatusPlace::Notes, kCreatingMasterStack);
  WriteLog(" creating the master frame " + outFile + " from " + state.Status.CurrentFileName, true);
  try {
    // The flag is passed as the averaging's running flag, and handling events at each progress
    // call is what lets a click on Cancel clear it.
    result.Averaged = CreateMasterFrame(recording, state.Options.Calibration, /*useDark=*/true, outFile,
                                        state.Status.ProcessingRunning, [&](int32_t done, int32_t) {
                                          w.progressBarCurrentFile.SetPosition(done);
                                          controls.ProcessEvents();
                                        });
    result.Cancelled = result.Averaged.Cancelled;
    // Skipped when averaging throws, so Written stays false beside a filled Problem.
    result.Written = !result.Cancelled;
  } catch (const std::exception& e) {
    result.Problem = e.what();
    WriteLog(" " + result.Problem, false);
  }
  for (const TSkippedFrame& skipped : result.Averaged.Skipped)
    WriteLog("  frame " + std::to_string(skipped.Frame + 1) + " skipped: " + skipped.Reason, false);
  driver.StopProcessingFeedback();
  controls.ShowStatus(TStatusPlace::Notes, result.Cancelled ? "Processing Cancelled!" : "Done!");
  // Shown last, once the feedback has been stopped.
  if (!result.Problem.empty()) controls.ShowMessageBox(result.Problem);
  return result;
}
