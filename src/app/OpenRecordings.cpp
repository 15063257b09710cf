// SPDX-License-Identifier: GPL-3.0-or-later
// "1) Open" as both front ends run it.
#include "app/OpenRecordings.h"

#include <algorithm>
#include <utility>

#include "app/FrameViewRender.h"
#include "app/Log.h"
#include "platform/Files.h"

// Opens, shows and closes the queue of recordings for both front ends. The options built here
// carry a conversion callback; queueing with them fills a separate reader, whose queue then
// replaces the program's, after which the status line, hint and crop sliders follow.
// FirstFileIndex is shared by these steps and marks where the count of queued recordings begins.
// Closing takes back the results, points and labels that belonged to the recordings.
TOpenOptions OpenOptionsFor(const TProcessingState& state, const TBatchOptions& options,
                            std::function<void(const std::string&)> say, std::function<void()> eventPump,
                            std::function<void(int64_t, int64_t)> progress) {
  TOpenOptions open;
  open.FFmpegFiles = state.Settings.Input.FFmpegFiles;
  open.LimitFrames = options.LimitFrames;
  open.MinFrame = options.MinFrame;
  open.MaxFrame = options.MaxFrame;
  // The callback owns copies of all it needs, since it may run after this function has returned
  // and its parameters are gone.
  open.Convert = [extensions = open.FFmpegFiles, target = options.OutputFolder,
                  say = std::move(say), pump = std::move(eventPump),
                  progress = std::move(progress)](const std::string& video) {
    TFFmpegConversionOptions conversion;
    conversion.FFmpegFiles = extensions;
    conversion.TargetFolder = target;
    conversion.EventPump = pump;
    conversion.Progress = progress;
    // Each message goes to the log even when no say function was given.
    conversion.Say = [&say](const std::string& text) {
      WriteLog(" " + text, false);
      if (say) say(text);
    };
    return ConvertWithFFmpeg(video, conversion);
  };
  return open;
}

void ShowConversionProgress(TGauge& gauge, int64_t done, int64_t expected) {
  // Without a known total there is no percentage to show, and the division below would be by zero.
  if (expected <= 0) return;
  // Restarted only when the gauge still counts something else, so repeated calls just move it on.
  if (gauge.Max() != 100 || gauge.Unit() != TProgressUnit::Parts) gauge.Restart(100, TProgressUnit::Parts);
  // 30 done of 120 expected gives 25; a conversion that outruns its estimate stays at 100.
  gauge.SetPosition(static_cast<int>(std::min<int64_t>(100, done * 100 / expected)));
}

int32_t ShowOpenedRecordings(TProcessingState& state, TControls& controls) {
  if (const auto size = TakeFirstRecordingSize(state.Recording, state.Settings.Settings.rememberSize)) {
    // The sliders count in steps of 8 pixels: a width of 1280 becomes position 160, and a
    // remainder is dropped. The crop offsets return to 0 because they were chosen for the earlier
    // size.
    controls.FrameView.trackWidth.SetPosition(size->Width / 8);
    controls.FrameView.trackHeight.SetPosition(size->Height / 8);
    state.Work.Frames.CropOffsetX = state.Work.Frames.CropOffsetY = 0;
  }
  const int32_t queued = state.Recording.GetRecordingCount() - state.Status.FirstFileIndex;
  controls.ShowStatus(TStatusPlace::Notes, queued == 1 ? "1 recording open" : std::to_string(queued) + " recordings open");
  return queued;
}

TOpenResult OpenRecordings(const std::vector<std::string>& files, TProcessingState& state, TControls& controls,
                           const TOpenOptions& options) {
  TOpenResult result;
  // The files are queued in a reader of their own, so when none is usable the recordings already
  // open stay as they are.
  TTinyAvi incoming;
  result.Problems = QueueRecordings(files, incoming, options);
  if (incoming.GetRecordingCount() == 0) {
    controls.ShowStatus(TStatusPlace::Notes, "No valid files dropped!");
    return result;
  }
  result.Opened = true;
  TTinyAvi& recording = state.Recording;
  recording.TakeQueue(incoming);
  // Reset before ShowOpenedRecordings, which subtracts it from the number of recordings.
  state.Status.FirstFileIndex = 0;
  // The dialog starts where these came from: a folder's parent, a file's folder.
  for (const std::string& file : files) {
    // The first file without a reported problem sets the folder; files that were left out do not.
    const bool leftOut = std::any_of(result.Problems.begin(), result.Problems.end(),
                                     [&file](const TQueueProblem& problem) { return problem.File == file; });
    if (leftOut) continue;
    // A trailing slash has to go first, so that "/data/moon/" yields the parent of moon and not
    // moon itself. The length test keeps "/" whole.
    std::string path = file;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    state.Settings.Directories.avi = FolderPart(path);
    break;
  }
  const int32_t count = recording.GetRecordingCount();
  controls.ShowStatus(TStatusPlace::File, FileOrFolderName(recording.GetRecordingName(0)), "1/" + std::to_string(count));
  controls.Main.StatusBar.SetHint(recording.GetRecordingName(0));
  ShowOpenedRecordings(state, controls);
  return result;
}

void CloseRecordings(TProcessingState& state, TControls& controls, TProcessingDriver& driver) {
  // Points and frames are dropped while the recording is still open; the reader and its lists are
  // emptied afterwards.
  ClearAlignmentPoints(state.Work.Points);
  ForgetRecordingFrames(state, controls);
  state.Outputs.OutputStack = TImageStack{};
  state.Outputs.LastStackFile.clear();
  if (state.Options.SurfaceMode) {
    state.Work.Points.APCount = 0;
    state.Work.Points.UserPlacedAPs = false;
  }
  state.Recording.Close();
  state.Recording.ClearImageLists();
  state.Recording.ClearMovies();
  state.Status.FirstFileIndex = 0;
  state.Status.CurrentFileIndex = 0;
  state.Status.CurrentFileName.clear();

  TFrameViewControls& view = controls.FrameView;
  // A zero size marks the frame view as having no picture.
  view.ImageWidth = view.ImageHeight = 0;
  driver.SetControlsEnabled(false, false);
  TMainWindowControls& main = controls.Main;
  main.StatusBar.SetPanel(0, "");
  main.StatusBar.SetPanel(2, "");
  main.StatusBar.SetHint("");
  controls.ShowStatus(TStatusPlace::File, "");
  view.FormImage.SetCaption("Frame View");
  // The stage labels and icons are numbered from 1 to 7, so the loop does not start at 0.
  for (int i = 1; i <= 7; ++i) {
    main.StageTimeLabel(i).SetCaption("");
    driver.SetStageIcon(main.StageIcon(i), kStagePending);
  }
  controls.ShowStatus(TStatusPlace::Notes, "0 recordings open");
}
