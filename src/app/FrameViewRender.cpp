// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's frame: made ready after opening, cut, mapped, zoomed and described.
#include "app/FrameViewRender.h"

#include <mutex>
#include <numeric>

#include "analysis/FrameAnalysis.h"
#include "app/DriverStages.h"
#include "base/RecordingLock.h"
#include "frameview/ViewOverlays.h"

// Drops or rebuilds the per-frame state of a recording, and turns a track-bar position into a
// picture with its texts. Preparing a recording clears the former state first, so a failed opening
// leaves no frames behind. Rendering maps the position to a frame through the view's order, gets
// that frame's crop, draws it and scales it, and only then adds the overlays. Both halves share
// the frame records in the run's state, and the renderer gives back a crop it made itself.
void ForgetRecordingFrames(TProcessingState& s, TControls& controls) {
  TFrames& frames = s.Work.Frames;
  TFrameViewControls& view = controls.FrameView;
  s.Status.AnalysisDone = false;
  s.Status.SurfaceStabilised = false;
  view.SortedView = false;
  FreeFrameWorkArrays(frames);
  frames.FrameInformation.clear();
  frames.SortedFrames.clear();
  frames.AnalysedFrames.clear();
  frames.FrameEnabled.clear();
  frames.EnabledFrameCount = 0;
  frames.FrameCount = 0;
  view.ShownFrame = -1;
}

bool PrepareOpenedRecordingView(TProcessingState& s, TControls& controls) {
  TFrames& frames = s.Work.Frames;
  TFrameViewControls& view = controls.FrameView;
  ForgetRecordingFrames(s, controls);
  TTinyAvi& recording = s.Recording;
  if (recording.GetRecordingCount() == 0) return false;
  try {
    if (recording.IsImageSequence()) {
      if (!recording.SelectImageList(0)) return false;
    } else if (!recording.IsOpen() || recording.GetFileName() != recording.GetRecordingName(0)) {
      // Reached when nothing is open or another file is; a first recording that is already open is
      // used as it stands.
      if (!recording.Open(recording.GetRecordingName(0), recording.GetRecordingStart(0), recording.GetRecordingEnd(0),
                          true, true, false))
        return false;
    }
  } catch (const std::exception&) {
    return false;  // the run reports the recording when it reaches it
  }
  // A negative count is taken as no frames. FrameCount is still 0 here from the reset, so leaving
  // early keeps the view empty.
  const int32_t count = std::max(0, recording.GetFrameCount());
  if (count == 0) return false;
  frames.FrameCount = count;
  InitFrameRecords(frames, true);
  frames.SortedFrames.resize(static_cast<std::size_t>(count));
  // Until an analysis ranks the frames the order is the identity: rank 0 is frame 0, rank 1 is
  // frame 1.
  std::iota(frames.SortedFrames.begin(), frames.SortedFrames.end(), 0);
  frames.AnalysedFrames.assign(static_cast<std::size_t>(count), 0);
  frames.FrameEnabled.assign(static_cast<std::size_t>(count), true);
  frames.EnabledFrameCount = count;
  recording.SetColorMode(s.Options.ColourSetting);
  // The mode is read back from the recording after setting it, and the quality parameters are
  // computed from that result.
  s.Work.ColourMode = recording.GetColorMode();
  s.Work.PlaneCount = recording.GetPlaneCount();
  ComputeQualityParameters(s.Settings.Quality.gradientScale, s.Work.ColourMode, s.Work.Analysis);
  // Positions count from 0, so 500 frames give the range 0 to 499.
  view.trackFrame.SetRange(0, count - 1);
  view.trackFrame.SetPosition(0);
  return true;
}

std::vector<TTextItem> DrawPointOverlays(TDisplayImage& display, const TProcessingState& s, TZoom zoom) {
  TOverlayScene scene;
  scene.Context = PointContextOf(s);
  scene.PlanetMode = s.Options.PlanetMode;
  const TSurfaceAnchor& anchor = s.Work.Surface.Anchor;
  scene.Anchor = TAnchorPlacement{anchor.X, anchor.Y, anchor.Divisor};
  scene.CropOffsetX = s.Work.Frames.CropOffsetX;
  scene.CropOffsetY = s.Work.Frames.CropOffsetY;
  return DrawOverlays(display, s.Work.Points, scene, zoom, false);
}

// The picture starts as not shown and each early return hands it back so; Shown is set only at the
// end, once the crop was made and drawn.
TFrameViewPicture RenderFrameViewPicture(TProcessingState& s, const TFrameViewControls& view,
                                         const TFrameViewChoices& choices) {
  TFrameViewPicture picture;
  TFrames& frames = s.Work.Frames;
  TFrameViewState viewState;
  viewState.SortedView = view.SortedView;
  viewState.AnalysisDone = s.Status.AnalysisDone;
  viewState.Zoom = choices.Zoom.Valid();
  viewState.DisplayShift = DisplayShiftOf(choices.ShrShow);
  const int32_t frame = DisplayedFrame(viewState, frames, choices.Position);
  // The index goes unchecked into FrameInformation below, so it is held against the vector's
  // length as well as FrameCount.
  if (frame < 0 || frame >= frames.FrameCount || frame >= static_cast<int32_t>(frames.FrameInformation.size()))
    return picture;

  const TFrameAnalysisOptions options = FrameAnalysisOptionsOf(s);
  const TFrameAnalysis analysis{s.Recording, frames, s.Work.Analysis, options, s.Status.ProcessingRunning,
                                &s.Work.Surface};
  const TFrameCropBuilder crops(analysis);
  // A crop made for the view is dropped again: only the ones it found buffered stay.
  const bool hadCrop = frames.FrameInformation[frame].CropInUse == 0 && !frames.FrameInformation[frame].Img.Pixels.Empty();
  // On failure the crop is released by force, whatever the buffering mode.
  if (!EnsureFrameCrop(frames, crops, frame, {.ComputeQuality = true})) {
    ReleaseFrameCrop(frames, frame, {.Force = true});
    return picture;
  }

  TFrameImageSource source;
  source.ColourMode = s.Work.ColourMode;
  source.PlaneCount = s.Work.PlaneCount;
  source.YuvCodec = s.Recording.IsYuvCodec();
  source.YuvStudioRange = s.Recording.IsYuvStudioRange();
  TImgWordRGB rgb;
  if (source.ColourMode == kColorRGB && source.PlaneCount >= 3) {
    // The lock covers the read from the recording and ends with this block; the pixels are then in
    // the local rgb.
    const std::lock_guard<std::recursive_mutex> lock(RecordingLock);
    if (s.Recording.GetFrameRGB(frame, rgb, true)) source.Frame = &rgb;
  }
  TDisplayImage work;
  RenderFrameWorkImage(frames, frame, source, viewState.DisplayShift, work);
  ScaleToDisplay(work, frames.OutputWidth, frames.OutputHeight, viewState.Zoom, picture.Display);
  picture.SizePanel = SizePanelColour(frames, frame);
  if (choices.Details) {
    TInfoOverlayInput input;
    input.Frame = frame;
    input.Position = choices.Position;
    input.TrackMaximum = view.trackFrame.Max();
    input.Source = source;
    // The texts get the colour format only; the pointer to the local image is cleared in this
    // copy.
    input.Source.Frame = nullptr;
    input.Avi = s.Recording.IsAvi();
    input.Vfw = s.Recording.IsVfwReader();
    input.CodecName = s.Recording.GetCodecName();
    input.BufferingMode = frames.BufferingMode;
    input.EdgeQuality = s.Options.EdgeQuality;
    input.TransparencyRecovery = options.Quality.TransparencyRecovery;
    picture.Overlay = InformationOverlay(viewState, frames, input);
  } else {
    picture.Overlay.Background = picture.SizePanel == kMaroon ? kMaroon : kBlack;
  }
  // Points are drawn after scaling, straight onto the display image, and so need the zoom
  // themselves. Their texts follow the information items.
  if (view.checkDrawRef.Checked()) {
    const std::vector<TTextItem> texts = DrawPointOverlays(picture.Display, s, viewState.Zoom);
    picture.Overlay.Items.insert(picture.Overlay.Items.end(), texts.begin(), texts.end());
  }
  // With buffering on, a crop found at the start is released without force; one made for this
  // picture is forced out.
  ReleaseFrameCrop(frames, frame, {.Force = frames.BufferingMode == kBufferingNone || !hadCrop});
  picture.Shown = true;
  picture.Frame = frame;
  return picture;
}
