// SPDX-License-Identifier: GPL-3.0-or-later
// What the frame view window shows: the opened recording made ready for the view, and the
// picture and overlay texts of the frame at a track-bar position, for a window to paint.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Controls.h"
#include "app/ProcessingState.h"
#include "frameview/FrameViewTexts.h"

// After "1) Open": the current recording's frames counted, fresh records for each (no analysis
// any more), all enabled, in recording order, and the frame track bar spanning them at 0. False
// when no recording could be opened; the view then has no frames.
bool PrepareOpenedRecordingView(TProcessingState& state, TControls& controls);
// The frames' records, ranking and analysis dropped, as opening and "Close" do: an analysis belongs
// to the recording it was made of. The view shows no frame and goes back to recording order.
void ForgetRecordingFrames(TProcessingState& state, TControls& controls);

// What the window's own controls choose.
struct TFrameViewChoices {
  int32_t Position = 0;  // of the frame track bar
  TZoom Zoom;
  int32_t ShrShow = 0;  // udShrShow, 0 … 8
  bool Details = true;  // "Details"
};

struct TFrameViewPicture {
  bool Shown = false;  // false: no frame, or its crop could not be made; the image is hidden
  int32_t Frame = -1;
  TDisplayImage Display;  // DisplaySize(OutputWidth) × DisplaySize(OutputHeight)
  TRgb SizePanel = kMoneyGreen;
  TInfoOverlay Overlay;  // no items without "Details", but the anchor's texts
};

// The points, the surface anchor and the crop-centre marks drawn onto the display image at the
// zoom; the texts that go with them come back.
std::vector<TTextItem> DrawPointOverlays(TDisplayImage& display, const TProcessingState& state, TZoom zoom);

// Renders the frame the position shows, as the view's state (sorted order, zoom, brightness)
// says. Outside a run only: a run owns the frames' crops.
TFrameViewPicture RenderFrameViewPicture(TProcessingState& state, const TFrameViewControls& view,
                                         const TFrameViewChoices& choices);
