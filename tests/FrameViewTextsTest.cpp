// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's texts: which frame a position shows, the control labels and the information
// overlay in recording and in quality order.
#include <gtest/gtest.h>

#include "FrameViewFixtures.h"
#include "frameview/FrameViewTexts.h"
#include "input/TinyAvi.h"

namespace {

// Looks only at items on the left margin, X = 4. The pointer leads into the overlay's own items,
// so the overlay must be a named object that outlives it, not a temporary.
const TTextItem* TextAt(const TInfoOverlay& overlay, int32_t y) {
  for (const TTextItem& item : overlay.Items) {
    if (item.X == 4 && item.Y == y) return &item;
  }
  return nullptr;
}

// Returns a copy of the text, so a temporary overlay will do. "(none)" keeps a missing row apart
// from a row with an empty text.
std::string TextAtRow(const TInfoOverlay& overlay, int32_t y) {
  const TTextItem* item = TextAt(overlay, y);
  return item ? item->Text : "(none)";
}

// Ten frames; quality order 6, 2, 9, … with the lowest positive quality 5.0 (frame 4).
TFrameViewState SortedView(bool analysisDone = true) {
  TFrameViewState view;
  view.SortedView = true;
  view.AnalysisDone = analysisDone;
  return view;
}

// The frame and the position are set independently, so a test must pass a pair that fits its
// ranking. The maximum is the last position, 9 for ten frames; other inputs keep their defaults.
TInfoOverlayInput Shown(int32_t frame, int32_t position, int32_t trackMaximum) {
  TInfoOverlayInput input;
  input.Frame = frame;
  input.Position = position;
  input.TrackMaximum = trackMaximum;
  return input;
}

// The ranking comes out as 6, 9, 1, 0, 8, 2, 3, 7, 4, 5. Frame 5 has the only negative quality, so
// the lowest positive one is frame 4's 5.0.
void TenFrames(TFrames& frames) {
  RankFrames(frames, {10, 20, 8, 7.25, 5, -5, 30, 6, 9, 25});
  // The extra 0.06 makes the rounding visible: frame 3 has 43.06 and shows 43.1.
  for (int32_t f = 0; f < 10; ++f) frames.FrameInformation[f].MeanBright = 40 + f + 0.06;
}

TEST(FrameViewTexts, DisplayedFrameFollowsTheRankingOnlyWhenSortedViewIsEffective) {
  TFrames frames;
  TenFrames(frames);
  ASSERT_EQ(frames.SortedFrames[0], 6);
  ASSERT_EQ(frames.SortedFrames[1], 9);
  TFrameViewState view = SortedView();
  EXPECT_EQ(DisplayedFrame(view, frames, 0), 6);
  EXPECT_EQ(DisplayedFrame(view, frames, 1), 9);
  EXPECT_EQ(DisplayedFrame(view, frames, 9), 5);
  view.AnalysisDone = false;  // the ranking is stale
  EXPECT_EQ(DisplayedFrame(view, frames, 1), 1);
  view = SortedView();
  view.SortedView = false;
  EXPECT_EQ(DisplayedFrame(view, frames, 1), 1);
  // No frames, so there is no ranking to look in: the position itself comes back, here 3.
  TFrames unsorted;
  RankFrames(unsorted, {});
  EXPECT_EQ(DisplayedFrame(SortedView(), unsorted, 3), 3);
}

TEST(FrameViewTexts, ControlLabels) {
  // The shift is 8 minus the trackbar's position, and the label is 2 to the power of that
  // position: position 3 gives shift 5 and "8x", position 8 gives shift 0 and "256x".
  EXPECT_EQ(DisplayShiftOf(3), 5);
  EXPECT_EQ(ShrShowText(DisplayShiftOf(3)), "8x");
  EXPECT_EQ(ShrShowText(DisplayShiftOf(0)), "1x");
  EXPECT_EQ(ShrShowText(DisplayShiftOf(8)), "256x");
  EXPECT_EQ(ZoomText(TZoom{5}), "50%");
  EXPECT_EQ(ZoomText(TZoom{10}), "100%");
  EXPECT_EQ(ZoomText(TZoom{13}), "130%");
  // The bits shown are 16 minus the value, so 4 gives 12 and -2 gives 18. The flag only adds
  // "(A)".
  EXPECT_EQ(ValuesScalingText(4, true), "Range 12 bit(A)");
  EXPECT_EQ(ValuesScalingText(0, false), "Range 16 bit");
  EXPECT_EQ(ValuesScalingText(-2, false), "Range 18 bit");
}

// Two values need care: -0.04 rounds to zero and must lose its sign, and 1e7 must not turn into
// exponent notation.
TEST(FrameViewTexts, OneDecimalWhateverTheValue) {
  struct TCase {
    double value;
    const char* text;
  } cases[] = {{12.34, "12.3"}, {12.36, "12.4"}, {-4, "-4.0"},
               {-0.04, "0.0"},  {0, "0.0"},      {1e7, "10000000.0"}};
  for (const TCase& c : cases) EXPECT_EQ(FormatOneDecimal(c.value), c.text) << c.value;
}

TEST(FrameViewTexts, RecordingOrderShowsFrameNumberAndQuality) {
  TFrames frames;
  TenFrames(frames);
  const TInfoOverlay overlay = InformationOverlay({}, frames, Shown(3, 3, 9));
  EXPECT_EQ(TextAtRow(overlay, 2), "gray");
  EXPECT_EQ(TextAtRow(overlay, 16), "frame # 4/10");
  EXPECT_EQ(TextAtRow(overlay, 30), "quality:7.2");  // 7.25 to even
  EXPECT_EQ(TextAtRow(overlay, 44), "brightness: 43.1");
  // Four rows, 14 pixels apart from Y = 2, and nothing else.
  EXPECT_EQ(overlay.Items.size(), 4u);
  for (const TTextItem& item : overlay.Items) {
    EXPECT_EQ(item.Colour, kSilver);
    EXPECT_EQ(item.Background, kBlack);
  }
}

TEST(FrameViewTexts, SortedOrderShowsRankAndRelativeQuality) {
  TFrames frames;
  TenFrames(frames);  // best 30, lowest positive 5
  const TFrameViewState view = SortedView();
  TInfoOverlay overlay = InformationOverlay(view, frames, Shown(9, 1, 9));
  // Position 1 of a maximum of 9 is 11.1 %. The quality is placed between the lowest positive and
  // the best: (25 - 5) / (30 - 5) = 80 %.
  EXPECT_EQ(TextAtRow(overlay, 16), "frame % 11.1 (2/10) #10");
  EXPECT_EQ(TextAtRow(overlay, 30), "quality % 80.0  (25.0)");
  overlay = InformationOverlay(view, frames, Shown(5, 9, 9));
  EXPECT_EQ(TextAtRow(overlay, 16), "frame % 100.0 (10/10) #6");
  // A quality below the lowest positive one gives a negative share: (-5 - 5) / 25 = -40 %. It is
  // not cut off at 0.
  EXPECT_EQ(TextAtRow(overlay, 30), "quality % -40.0  (-5.0)");
  // Without buffering the edge estimator rates each render anew: recording order's texts.
  TInfoOverlayInput input = Shown(9, 1, 9);
  input.BufferingMode = kBufferingNone;
  // Either setting alone is enough to bring back recording order's texts.
  for (auto [edge, recovery] : {std::pair{true, false}, std::pair{false, true}}) {
    input.EdgeQuality = edge;
    input.TransparencyRecovery = recovery;
    EXPECT_EQ(TextAtRow(InformationOverlay(view, frames, input), 16), "frame # 10/10");
  }
  // Transparency recovery is still on from the loop's last round, so the buffering mode alone
  // makes the difference.
  input.BufferingMode = kBuffering;  // a buffered crop keeps the quality the ranking saw
  EXPECT_EQ(TextAtRow(InformationOverlay(view, frames, input), 16), "frame % 11.1 (2/10) #10");
}

TEST(FrameViewTexts, SortedOrderWithoutAQualityRangeFallsBackToRecordingOrder) {
  TFrames frames;
  // The best and the lowest positive quality are both 7, so the range that the relative quality is
  // divided by would be 0.
  RankFrames(frames, {-5, 7, -5});  // best = lowest positive
  const TInfoOverlay overlay = InformationOverlay(SortedView(), frames, Shown(1, 0, 2));
  EXPECT_EQ(TextAtRow(overlay, 16), "frame # 2/3");
  EXPECT_EQ(TextAtRow(overlay, 30), "quality:7.0");
}

TEST(FrameViewTexts, ModeLineNamesTheCodecAndTurnsRedForFullRangeYuv) {
  TFrames frames;
  TenFrames(frames);
  TInfoOverlayInput input = Shown(0, 0, 9);
  input.Avi = true;
  input.CodecName = "Y800";
  EXPECT_EQ(TextAtRow(InformationOverlay({}, frames, input), 2), "gray (Y800, ai)");
  input.Source = {.ColourMode = kColorRGB, .PlaneCount = 3, .YuvCodec = true, .YuvStudioRange = true};
  input.Vfw = true;
  input.CodecName = "YUY2";
  TInfoOverlay overlay = InformationOverlay({}, frames, input);
  EXPECT_EQ(TextAtRow(overlay, 2), "yuv (YUY2, vfw)");
  EXPECT_EQ(TextAt(overlay, 2)->Colour, kSilver);
  // Nothing but the range changes here, so the asterisk and the red both come from it.
  input.Source.YuvStudioRange = false;
  overlay = InformationOverlay({}, frames, input);
  EXPECT_EQ(TextAtRow(overlay, 2), "yuv * (YUY2, vfw)");
  EXPECT_EQ(TextAt(overlay, 2)->Colour, kRed);
  // The codec's name and the Vfw flag are still set; without Avi neither is shown.
  input.Avi = false;  // a SER file has no codec
  EXPECT_EQ(TextAtRow(InformationOverlay({}, frames, input), 2), "yuv *");
}

TEST(FrameViewTexts, DisabledFrameHasAMaroonBackgroundAndSizePanel) {
  TFrames frames;
  RankFrames(frames, {10, 20, 30}, {true, false, true});
  // RankFrames first stored 20 for this frame; SortFrames replaced it because the frame is
  // disabled. The overlay prints the replacement like any other quality.
  EXPECT_EQ(frames.FrameInformation[1].Quality, kQualityDisabled);
  const TInfoOverlay disabled = InformationOverlay({}, frames, Shown(1, 0, 2));
  EXPECT_EQ(disabled.Background, kMaroon);
  for (const TTextItem& item : disabled.Items) EXPECT_EQ(item.Background, kMaroon);
  EXPECT_EQ(TextAtRow(disabled, 30), "quality:-4.0");
  EXPECT_EQ(SizePanelColour(frames, 1), kMaroon);
  EXPECT_EQ(SizePanelColour(frames, 2), kMoneyGreen);
  EXPECT_EQ(InformationOverlay({}, frames, Shown(2, 0, 2)).Background, kBlack);
}

}  // namespace
