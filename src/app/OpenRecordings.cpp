// SPDX-License-Identifier: GPL-3.0-or-later
// "1) Open" as both front ends run it.
#include "app/OpenRecordings.h"

#include <utility>

#include "app/Log.h"

TOpenOptions OpenOptionsFor(const TProcessingState& state, const TBatchOptions& options,
                            std::function<void(const std::string&)> say, std::function<void()> eventPump) {
  TOpenOptions open;
  open.FFmpegFiles = state.Settings.Input.FFmpegFiles;
  open.LimitFrames = options.LimitFrames;
  open.MinFrame = options.MinFrame;
  open.MaxFrame = options.MaxFrame;
  open.Convert = [extensions = open.FFmpegFiles, target = options.OutputFolder,
                  say = std::move(say), pump = std::move(eventPump)](const std::string& video) {
    TFFmpegConversionOptions conversion;
    conversion.FFmpegFiles = extensions;
    conversion.TargetFolder = target;
    conversion.EventPump = pump;
    conversion.Say = [&say](const std::string& text) {
      WriteLog(" " + text, false);
      if (say) say(text);
    };
    return ConvertWithFFmpeg(video, conversion);
  };
  return open;
}

int32_t ShowOpenedRecordings(TProcessingState& state, TControls& controls) {
  if (const auto size = TakeFirstRecordingSize(state.Recording, state.Settings.Settings.rememberSize)) {
    controls.FrameView.trackWidth.SetPosition(size->Width / 8);
    controls.FrameView.trackHeight.SetPosition(size->Height / 8);
    state.Work.Frames.CropOffsetX = state.Work.Frames.CropOffsetY = 0;
  }
  const int32_t queued = state.Recording.GetRecordingCount() - state.Status.FirstFileIndex;
  controls.ShowStatus(TStatusPlace::Notes, queued == 1 ? "1 recording open" : std::to_string(queued) + " recordings open");
  return queued;
}

std::vector<TQueueProblem> OpenRecordings(const std::vector<std::string>& files, TProcessingState& state,
                                          TControls& controls, const TOpenOptions& options) {
  TTinyAvi& recording = state.Recording;
  recording.Close();
  recording.ClearImageLists();
  recording.ClearMovies();
  state.Status.FirstFileIndex = 0;
  std::vector<TQueueProblem> problems = QueueRecordings(files, recording, options);
  ShowOpenedRecordings(state, controls);
  return problems;
}
