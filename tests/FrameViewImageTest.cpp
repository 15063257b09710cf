// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's picture: the zoom's conversions, the output window's origin, the work image by
// colour mode (brightness, missing data, the Bayer preview's parities) and the display image.
#include <gtest/gtest.h>

#include <cmath>

#include "frameview/FrameViewImage.h"
#include "frameview/FrameViewTexts.h"
#include "frameview/PenDrawing.h"
#include "input/TinyAvi.h"

namespace {

TEST(FrameViewZoom, ConvertsBetweenOutputAndDisplayPixelsExactly) {
  struct TCase {
    int32_t tenths, v, screen, back;  // ToScreen(v), FromScreen(screen)
  } cases[] = {
      {10, 37, 37, 37}, {5, 400, 200, 400}, {5, 7, 3, 6},   {20, 50, 100, 50},
      {7, 10, 7, 10},   {15, 3, 4, 3},      {3, 10, 3, 10}, {5, -1, -1, -2},
  };
  for (const TCase& c : cases) {
    const TZoom zoom{c.tenths};
    EXPECT_EQ(zoom.ToScreen(c.v), c.screen) << c.tenths << " " << c.v;
    EXPECT_EQ(zoom.FromScreen(c.screen), c.back) << c.tenths << " " << c.screen;
  }
  // A click at display pixel (200, 100) at zoom 2.0 acts on output pixel (100, 50).
  EXPECT_EQ(TZoom{20}.FromScreen(200), 100);
  EXPECT_EQ(TZoom{20}.FromScreen(100), 50);
  // Ties go to even: 1 / 0.4 = 2.5 and 3 / 0.4 = 7.5.
  EXPECT_EQ(TZoom{4}.FromScreen(1), 2);
  EXPECT_EQ(TZoom{4}.FromScreen(3), 8);
  // The zoom as a float would lose a pixel at 70 %.
  EXPECT_EQ(std::floor(0.7f * 10.0), 6);
}

TEST(FrameViewZoom, HalfZoomOfA400By300WindowIs200By150) {
  EXPECT_EQ(DisplaySize(400, TZoom{5}), 200);
  EXPECT_EQ(DisplaySize(300, TZoom{5}), 150);
  EXPECT_EQ(DisplaySize(400, TZoom{7}), 280);
  EXPECT_EQ(DisplaySize(300, TZoom{1}), 30);
}

TEST(FrameViewImage, OutputWindowOriginRoundsTheCentreHalfUpAndAddsTheOffset) {
  EXPECT_EQ(OutputWindowOrigin(100.5, 3, 400), 101 + 3 - 200);
  EXPECT_EQ(OutputWindowOrigin(100.49, 0, 400), 100 - 200);
  EXPECT_EQ(OutputWindowOrigin(-0.5, 0, 8), 0 - 4);
  EXPECT_EQ(OutputWindowOrigin(-0.51, -2, 8), -1 - 2 - 4);
}

// One frame of width × height output pixels whose crop holds the given samples (row-major).
void FramesWithCrop(TFrames& frames, int32_t width, int32_t height, double centreX, double centreY) {
  frames.FrameCount = 1;
  InitFrameRecords(frames, true);
  frames.OutputWidth = width;
  frames.OutputHeight = height;
  TFrameInformation& r = frames.FrameInformation[0];
  r.CentreX = centreX;
  r.CentreY = centreY;
  SetImgWordSize(r.Img, width, height, true);
}

TEST(FrameViewImage, GrayMapsBySampleShiftAndShowsMissingDataDarkRed) {
  TFrames frames;
  FramesWithCrop(frames, 300, 260, 150, 130);
  TImgWord& crop = frames.FrameInformation[0].Img;
  crop.Pixels.Fill(8191);
  crop.Pixels[0][1] = 8128;
  crop.Pixels[3][4] = 0;
  TDisplayImage work;
  // udShrShow 3: 8191 >> 5 = 255.97, shown 255; 8128 >> 5 = 254.
  RenderFrameWorkImage(frames, 0, {.ColourMode = kColorMono}, DisplayShiftOf(3), work);
  EXPECT_EQ(work.Width, 300);
  EXPECT_EQ(work.Height, 260);
  EXPECT_EQ(PixelAt(work, 0, 0), (TRgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(work, 1, 0), (TRgb{254, 254, 254}));
  EXPECT_EQ(PixelAt(work, 4, 3), kDarkRed);
  // The default brightness maps the 16-bit range to 8 bits.
  RenderFrameWorkImage(frames, 0, {.ColourMode = kColorMono}, DisplayShiftOf(0), work);
  EXPECT_EQ(PixelAt(work, 0, 0), (TRgb{31, 31, 31}));
}

TEST(FrameViewImage, SmallOutputWindowSitsTopLeftOnA250PixelGrayWorkImage) {
  TFrames frames;
  FramesWithCrop(frames, 96, 48, 48, 24);
  frames.FrameInformation[0].Img.Pixels.Fill(256 * 10);
  TDisplayImage work;
  RenderFrameWorkImage(frames, 0, {}, 8, work);
  EXPECT_EQ(work.Width, 250);
  EXPECT_EQ(work.Height, 250);
  EXPECT_EQ(PixelAt(work, 95, 47), (TRgb{10, 10, 10}));
  EXPECT_EQ(PixelAt(work, 96, 47), kGray);
  EXPECT_EQ(PixelAt(work, 95, 48), kGray);
}

// Crop samples 256 × (1 + x + 8y), so each value names its pixel and shows which pixel a channel came from.
void BayerFrames(TFrames& frames, double centreX, double centreY) {
  FramesWithCrop(frames, 8, 4, centreX, centreY);
  TImgWord& crop = frames.FrameInformation[0].Img;
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 8; ++x) crop.Pixels[y][x] = static_cast<uint16_t>(256 * (1 + x + 8 * y));
  }
}

uint8_t Own(int32_t x, int32_t y) {
  return static_cast<uint8_t>(1 + x + 8 * y);
}

// The channel (0 R, 1 G, 2 B) of pixel (x, y) that holds the pixel's own sample.
int32_t SiteChannel(const TDisplayImage& work, int32_t x, int32_t y) {
  const TRgb p = PixelAt(work, x, y);
  const uint8_t own = Own(x, y);
  return p.R == own ? 0 : p.G == own ? 1 : p.B == own ? 2 : -1;
}

TEST(FrameViewImage, BayerSitesFollowTheFrameParitiesWithSignedNegatives) {
  // The origin is x0 = floor(centre + 0.5) − 4, y0 = floor(centre + 0.5) − 2.
  struct TCase {
    int32_t mode;
    double centreX, centreY;  // giving the origin named in the comment
    int32_t channel;          // of the first pixel's site
  } cases[] = {
      {kColorRGGB, 4, 2, 0},  // (0, 0): red
      {kColorRGGB, 5, 2, 1},  // (1, 0): an odd x puts green where red was
      {kColorRGGB, 3, 2, 1},  // (-1, 0): -1 counts as odd
      {kColorRGGB, 2, 2, 0},  // (-2, 0)
      {kColorRGGB, 3, 1, 2},  // (-1, -1): blue
      {kColorRGGB, 4, 1, 1},  // (0, -1)
      {kColorGRBG, 4, 2, 1},  // (0, 0)
      {kColorGRBG, 5, 2, 0},  // (1, 0): red
      {kColorGRBG, 4, 1, 2},  // (0, -1): blue
      {kColorGBRG, 5, 2, 2},  // (1, 0): blue
      {kColorGBRG, 4, 1, 0},  // (0, -1): red
      {kColorGBRG, 3, 1, 1},  // (-1, -1)
      {kColorBGGR, 4, 2, 2},  // (0, 0): blue
      {kColorBGGR, 3, 1, 0},  // (-1, -1): red
      {kColorBGGR, 5, 2, 1},  // (1, 0)
  };
  for (const TCase& c : cases) {
    TFrames frames;
    BayerFrames(frames, c.centreX, c.centreY);
    TDisplayImage work;
    RenderFrameWorkImage(frames, 0, {.ColourMode = c.mode}, 8, work);
    EXPECT_EQ(SiteChannel(work, 0, 0), c.channel) << c.mode << " at " << c.centreX << ", " << c.centreY;
  }
}

TEST(FrameViewImage, BayerRedAndBlueFillTheirBlockGreenOnlyItsLeftNeighbour) {
  TFrames frames;
  BayerFrames(frames, 4, 2);  // RGGB from (0, 0)
  TDisplayImage work;
  RenderFrameWorkImage(frames, 0, {.ColourMode = kColorRGGB}, 8, work);
  // The blue site (3, 1) also colours (2, 1), (3, 0) and (2, 0); the red site (2, 2) colours (1, 2),
  // (2, 1) and (1, 1); the green sites (3, 0) and (3, 2) only (2, 0) and (2, 2).
  EXPECT_EQ(PixelAt(work, 2, 0), (TRgb{Own(2, 0), Own(3, 0), Own(3, 1)}));
  EXPECT_EQ(PixelAt(work, 2, 1), (TRgb{Own(2, 2), Own(2, 1), Own(3, 1)}));
  EXPECT_EQ(PixelAt(work, 2, 2), (TRgb{Own(2, 2), Own(3, 2), Own(3, 3)}));
  // The last column has no right neighbour: only its own site and what the row below gives.
  EXPECT_EQ(PixelAt(work, 7, 0), (TRgb{0, Own(7, 0), Own(7, 1)}));
  // A green site without data is dark red; the blue of its right neighbour still reaches it.
  TFrames holed;
  BayerFrames(holed, 4, 2);
  holed.FrameInformation[0].Img.Pixels[3][2] = 0;
  RenderFrameWorkImage(holed, 0, {.ColourMode = kColorRGGB}, 8, work);
  EXPECT_EQ(PixelAt(work, 2, 3), (TRgb{150, 0, Own(3, 3)}));
}

TEST(FrameViewImage, RgbDrawsTheWholeFrameAndDarkRedOutsideIt) {
  TFrames frames;
  FramesWithCrop(frames, 8, 8, 4, 4);      // origin (0, 0)
  frames.FrameInformation[0].CentreX = 2;  // origin x −2: two columns left of the frame
  TImgWordRGB rgb;
  SetImgWordRGBSize(rgb, 4, 8);
  rgb.R.Pixels.Fill(256 * 10);
  rgb.G.Pixels.Fill(256 * 20);
  rgb.B.Pixels.Fill(256 * 30);
  TDisplayImage work;
  TFrameImageSource source{.ColourMode = kColorRGB, .PlaneCount = 3, .Frame = &rgb};
  RenderFrameWorkImage(frames, 0, source, 8, work);
  EXPECT_EQ(PixelAt(work, 1, 0), kDarkRed);
  EXPECT_EQ(PixelAt(work, 2, 0), (TRgb{10, 20, 30}));
  EXPECT_EQ(PixelAt(work, 5, 7), (TRgb{10, 20, 30}));
  EXPECT_EQ(PixelAt(work, 6, 7), kDarkRed);
  // A recording of one plane draws nothing: the gray fill stays.
  source.PlaneCount = 1;
  RenderFrameWorkImage(frames, 0, source, 8, work);
  EXPECT_EQ(PixelAt(work, 2, 0), kGray);
}

TEST(FrameViewImage, ModeTextsNameTheColourMode) {
  struct TCase {
    TFrameImageSource source;
    const char* text;
  } cases[] = {
      {{.ColourMode = kColorMono}, "gray"},
      {{.ColourMode = kColorRGB, .PlaneCount = 3}, "rgb"},
      {{.ColourMode = kColorRGB, .PlaneCount = 3, .YuvCodec = true, .YuvStudioRange = true}, "yuv"},
      {{.ColourMode = kColorRGB, .PlaneCount = 3, .YuvCodec = true, .YuvStudioRange = false}, "yuv *"},
      {{.ColourMode = kColorRGB, .PlaneCount = 1},
       "The file does not have enough channels! Please select a different Color format."},
      {{.ColourMode = kColorRGGB}, "bayer rggb"},
      {{.ColourMode = kColorGRBG}, "bayer grbg"},
      {{.ColourMode = kColorGBRG}, "bayer gbrg"},
      {{.ColourMode = kColorBGGR}, "bayer bggr"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ModeText(c.source), c.text);
}

// A work image whose pixel (x, y) is (x, y, x + y) modulo 256.
TDisplayImage NumberedWork(int32_t width, int32_t height) {
  TDisplayImage work;
  FillImage(work, width, height, kGray);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      PlotPixel(work, x, y, TRgb{uint8_t(x), uint8_t(y), uint8_t(x + y)});
    }
  }
  return work;
}

TEST(FrameViewImage, DisplayShowsEveryOutputPixelWhereToScreenPutsIt) {
  const TDisplayImage work = NumberedWork(400, 300);
  for (int32_t tenths : {1, 3, 5, 7, 10, 13, 15, 20}) {
    const TZoom zoom{tenths};
    TDisplayImage display;
    ScaleToDisplay(work, 400, 300, zoom, display);
    ASSERT_EQ(display.Width, DisplaySize(400, zoom));
    ASSERT_EQ(display.Height, DisplaySize(300, zoom));
    // Output pixel (v, 3v/4) starts at display pixel ToScreen of each, unless the zoom shrank it away.
    for (int32_t v = 0; v < 400; ++v) {
      const int32_t w = v * 3 / 4;
      const int32_t X = zoom.ToScreen(v), Y = zoom.ToScreen(w);
      if (zoom.ToScreen(v + 1) == X || zoom.ToScreen(w + 1) == Y) continue;
      EXPECT_EQ(PixelAt(display, X, Y), PixelAt(work, v, w)) << "zoom " << tenths << " pixel " << v;
    }
  }
}

TEST(FrameViewImage, DisplayOfASmallWindowLeavesOutTheGrayBeyondIt) {
  const TDisplayImage work = NumberedWork(250, 250);
  TDisplayImage display;
  ScaleToDisplay(work, 96, 48, TZoom{10}, display);
  EXPECT_EQ(display.Width, 96);
  EXPECT_EQ(display.Height, 48);
  EXPECT_EQ(PixelAt(display, 95, 47), PixelAt(work, 95, 47));
  ScaleToDisplay(work, 96, 48, TZoom{5}, display);
  EXPECT_EQ(display.Width, 48);
  EXPECT_EQ(PixelAt(display, 47, 23), PixelAt(work, 95, 47));
}

}  // namespace
