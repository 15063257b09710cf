// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the demo recording's colour, dispersion and undersampling, read back through the SER reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "demo/DemoRecording.h"
#include "input/TinyAvi.h"

namespace {

// 16-bit samples: black level 8/255 of full scale, a truth of 1 at 0.85 of it.
constexpr float kBlack = 2056.0f;
constexpr float kGain = 0.85f * 65535.0f;

TDemoOptions NoiseFree(int width, int height, TDemoColour colour) {
  TDemoOptions o;
  o.Frames = 3;
  o.Width = width;
  o.Height = height;
  o.PixelDepth = 16;
  o.NoiseSigma = 0;
  o.Colour = colour;
  return o;
}

// A recording's frames as the reader gives them, in truth units (black removed, gain undone):
// three planes R, G, B for an RGB file, one plane otherwise.
struct TReadBack {
  int ColorID = -1;
  std::vector<std::vector<std::vector<float>>> Frames;  // [frame][plane][pixel]
};

TReadBack ReadBack(const std::string& path) {
  TTinyAvi rec;
  TReadBack back;
  if (!rec.Open(path, 0, kWholeRecording, true, false, true)) return back;
  back.ColorID = rec.SerHeader().ColorID;
  auto toTruth = [](const TImgWord& img) {
    std::vector<float> plane(img.Pixels.Data(),
                             img.Pixels.Data() + static_cast<std::size_t>(img.Width) * img.Height);
    for (float& v : plane) v = (v - kBlack) / kGain;
    return plane;
  };
  for (int f = 0; f < rec.GetFrameCount(); ++f) {
    if (rec.GetPlaneCount() == 3) {
      TImgWordRGB rgb;
      if (!rec.GetFrameRGB(f, rgb, false)) return {};
      back.Frames.push_back({toTruth(rgb.R), toTruth(rgb.G), toTruth(rgb.B)});
    } else {
      TImgWord img;
      if (!rec.GetFrame(f, img, false)) return {};
      back.Frames.push_back({toTruth(img)});
    }
  }
  return back;
}

// The centre of brightness of a picture, (x, y).
std::pair<double, double> Centroid(const std::vector<float>& plane, int w) {
  double sum = 0, sx = 0, sy = 0;
  for (std::size_t i = 0; i < plane.size(); ++i) {
    sum += plane[i];
    sx += plane[i] * static_cast<double>(i % w);
    sy += plane[i] * static_cast<double>(i / w);
  }
  return {sx / sum, sy / sum};
}

TEST(DemoTruth, ColourChannelsAreTintedDifferentlyAcrossTheBandsAndAveragedToTheLuminance) {
  TDemoOptions o = NoiseFree(160, 120, TDemoColour::RGB);
  o.FineDetail = true;
  const std::vector<float> r = DemoTruthChannel(o, TDemoChannel::Red, 1);
  const std::vector<float> g = DemoTruthChannel(o, TDemoChannel::Green, 1);
  const std::vector<float> b = DemoTruthChannel(o, TDemoChannel::Blue, 1);
  const std::vector<float> l = DemoTruthChannel(o, TDemoChannel::Luminance, 1);
  double lowRatio = 1e9, highRatio = 0, sumR = 0, sumG = 0, sumB = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    for (const float v : {r[i], g[i], b[i]}) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << i;
    EXPECT_NEAR(l[i], (r[i] + g[i] + b[i]) / 3, 1e-6) << i;
    if (r[i] > 0.2f) {
      lowRatio = std::min(lowRatio, double(b[i]) / r[i]);
      highRatio = std::max(highRatio, double(b[i]) / r[i]);
    }
    sumR += r[i], sumG += g[i], sumB += b[i];
  }
  EXPECT_GT(sumR, 1.1 * sumG);  // a warm planet
  EXPECT_GT(sumG, 1.2 * sumB);
  EXPECT_GT(highRatio - lowRatio, 0.05) << "blue is not a multiple of red: the belts differ in hue";
  // A mono recording's channels are all its luminance.
  const TDemoOptions mono = NoiseFree(160, 120, TDemoColour::Mono);
  EXPECT_EQ(DemoTruthChannel(mono, TDemoChannel::Red, 1), DemoTruth(mono));
  EXPECT_EQ(DemoTruthChannel(mono, TDemoChannel::Blue, 1), DemoTruth(mono));
}

TEST(DemoTruth, AFinerTruthSharesTheSensorsPixelCentres) {
  // At scale 3 pixel (3x + 1, 3y + 1) is centred where sensor pixel (x, y) is; at 1.5 the size rounds.
  const TDemoOptions o = NoiseFree(97, 72, TDemoColour::BayerRGGB);
  for (const TDemoChannel c : {TDemoChannel::Luminance, TDemoChannel::Red, TDemoChannel::Blue}) {
    const std::vector<float> coarse = DemoTruthChannel(o, c, 1), fine = DemoTruthChannel(o, c, 3);
    ASSERT_EQ(fine.size(), 9 * coarse.size());
    for (int y = 0; y < o.Height; ++y) {
      for (int x = 0; x < o.Width; ++x) {
        const std::size_t at = static_cast<std::size_t>(3 * y + 1) * 3 * o.Width + 3 * x + 1;
        ASSERT_NEAR(fine[at], coarse[static_cast<std::size_t>(y) * o.Width + x], 1e-5) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(DemoTruthChannel(o, TDemoChannel::Green, 1.5).size(), 146u * 108u);
}

TEST(DemoRecording, RgbFramesShowEachChannelsTruthBlurredInTheOrderRedGreenBlue) {
  TTempDir dir;
  TDemoOptions o = NoiseFree(96, 72, TDemoColour::RGB);
  o.Jitter = false;  // every frame centred: pixel (x, y) shows the truth's (x, y) blurred
  const std::vector<TDemoFrameTruth> truths = WriteDemoRecording(dir.File("rgb.ser"), o);
  const TReadBack back = ReadBack(dir.File("rgb.ser"));
  ASSERT_EQ(back.ColorID, 100);
  ASSERT_EQ(back.Frames.size(), 3u);
  const TDemoChannel channels[3] = {TDemoChannel::Red, TDemoChannel::Green, TDemoChannel::Blue};
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(truths[f].ShiftX, 0.0);
    for (int c = 0; c < 3; ++c) {
      std::vector<float> expected = DemoTruthChannel(o, channels[c], 1);
      DemoBlur(expected, o.Width, o.Height, truths[f].BlurSigma);
      double worst = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::fabs(double(back.Frames[f][c][i]) - expected[i]));
      }
      // The generator blends the two pre-blurred steps around the frame's sigma.
      EXPECT_LT(worst, 0.003) << "frame " << f << " (sigma " << truths[f].BlurSigma << ") channel " << c;
    }
  }
}

struct TDispersionCase {
  const char* Name;
  TDemoColour Colour;
  double Dispersion;
  int Undersample;
};

void PrintTo(const TDispersionCase& c, std::ostream* os) {
  *os << c.Name;
}

class DemoDispersion : public testing::TestWithParam<TDispersionCase> {};

TEST_P(DemoDispersion, PutsRedAboveGreenAndBlueBelowByTheGivenPixels) {
  const TDispersionCase& c = GetParam();
  TTempDir dir;
  TDemoOptions o = NoiseFree(128, 96, c.Colour);
  o.Dispersion = c.Dispersion;
  o.Undersample = c.Undersample;
  const std::vector<TDemoFrameTruth> truths = WriteDemoRecording(dir.File("d.ser"), o);
  const TReadBack back = ReadBack(dir.File("d.ser"));
  ASSERT_EQ(back.Frames.size(), 3u);
  // The tint alone moves the channels' centroids a little: that is the zero point.
  const auto [redX, redY] = Centroid(DemoTruthChannel(o, TDemoChannel::Red, 1), o.Width);
  const auto [greenX, greenY] = Centroid(DemoTruthChannel(o, TDemoChannel::Green, 1), o.Width);
  const auto [blueX, blueY] = Centroid(DemoTruthChannel(o, TDemoChannel::Blue, 1), o.Width);
  for (int f = 0; f < 3; ++f) {
    ASSERT_LT(std::fabs(truths[f].ShiftY), 12.0) << "the disc must stay clear of the frame's edge";
    const auto r = Centroid(back.Frames[f][0], o.Width), g = Centroid(back.Frames[f][1], o.Width),
               b = Centroid(back.Frames[f][2], o.Width);
    EXPECT_NEAR(g.first - greenX, truths[f].ShiftX, 0.02) << f;  // green sits where the mono disc would
    EXPECT_NEAR(g.second - greenY, truths[f].ShiftY, 0.02) << f;
    EXPECT_NEAR((r.first - g.first) - (redX - greenX), 0.0, 0.02) << f;
    EXPECT_NEAR((r.second - g.second) - (redY - greenY), -c.Dispersion, 0.02) << f;
    EXPECT_NEAR((b.first - g.first) - (blueX - greenX), 0.0, 0.02) << f;
    EXPECT_NEAR((b.second - g.second) - (blueY - greenY), c.Dispersion, 0.02) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoDispersion,
                         testing::Values(TDispersionCase{"None", TDemoColour::RGB, 0.0, 1},
                                         TDispersionCase{"Fractional", TDemoColour::RGB, 1.3, 1},
                                         TDispersionCase{"Reversed", TDemoColour::RGB, -0.8, 1},
                                         TDispersionCase{"InSensorPixelsWhenUndersampled", TDemoColour::RGB,
                                                         0.6, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TBayerCase {
  TDemoColour Colour;
  int ColorID;
  const char* Pattern;  // row 0's colours at columns 0 and 1, then row 1's
};

void PrintTo(const TBayerCase& c, std::ostream* os) {
  *os << c.Pattern;
}

class DemoBayer : public testing::TestWithParam<TBayerCase> {};

TEST_P(DemoBayer, EachPixelRecordsTheChannelItsPatternPositionNames) {
  const TBayerCase& c = GetParam();
  TTempDir dir;
  // The same scene in full colour: noise-free, so the mosaic must pick its samples exactly.
  TDemoOptions o = NoiseFree(64, 48, TDemoColour::RGB);
  o.Dispersion = 0.7;
  o.Undersample = 2;
  WriteDemoRecording(dir.File("rgb.ser"), o);
  o.Colour = c.Colour;
  WriteDemoRecording(dir.File("bayer.ser"), o);
  const TReadBack rgb = ReadBack(dir.File("rgb.ser")), bayer = ReadBack(dir.File("bayer.ser"));
  ASSERT_EQ(bayer.ColorID, c.ColorID);
  ASSERT_EQ(bayer.Frames.size(), 3u);
  ASSERT_EQ(rgb.Frames.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    for (int y = 0; y < o.Height; ++y) {
      for (int x = 0; x < o.Width; ++x) {
        const char colour = c.Pattern[(y % 2) * 2 + x % 2];
        const int plane = colour == 'R' ? 0 : colour == 'G' ? 1 : 2;
        ASSERT_EQ(static_cast<int>(DemoBayerChannel(c.Colour, x, y)), plane + 1) << x << "," << y;
        const std::size_t i = static_cast<std::size_t>(y) * o.Width + x;
        ASSERT_EQ(bayer.Frames[f][0][i], rgb.Frames[f][plane][i]) << "frame " << f << " at " << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, DemoBayer,
                         testing::Values(TBayerCase{TDemoColour::BayerRGGB, 8, "RGGB"},
                                         TBayerCase{TDemoColour::BayerGRBG, 9, "GRBG"},
                                         TBayerCase{TDemoColour::BayerGBRG, 10, "GBRG"},
                                         TBayerCase{TDemoColour::BayerBGGR, 11, "BGGR"}),
                         [](const auto& info) { return std::string(info.param.Pattern); });

struct TUndersampleCase {
  const char* Name;
  TDemoColour Colour;
  int Undersample;
  double Dispersion;
};

void PrintTo(const TUndersampleCase& c, std::ostream* os) {
  *os << c.Name;
}

class DemoUndersample : public testing::TestWithParam<TUndersampleCase> {};

TEST_P(DemoUndersample, AveragesBlocksOfTheSceneRenderedAsManyTimesFiner) {
  const TUndersampleCase& c = GetParam();
  const int u = c.Undersample;
  TTempDir dir;
  // The fine grid is what a sensor u times larger records of the same disc with the same seeing
  // (in full colour, for a mosaic: its pixels average blocks of one channel).
  const bool bayer = c.Colour != TDemoColour::Mono && c.Colour != TDemoColour::RGB;
  TDemoOptions small = NoiseFree(96 / u, 72 / u, c.Colour);
  small.Undersample = u;
  small.Dispersion = c.Dispersion;
  small.Jitter = false;
  TDemoOptions large = NoiseFree(96, 72, bayer ? TDemoColour::RGB : c.Colour);
  large.Dispersion = c.Dispersion * u;
  large.Jitter = false;
  const std::vector<TDemoFrameTruth> smallTruths = WriteDemoRecording(dir.File("small.ser"), small);
  const std::vector<TDemoFrameTruth> largeTruths = WriteDemoRecording(dir.File("large.ser"), large);
  const TReadBack a = ReadBack(dir.File("small.ser")), b = ReadBack(dir.File("large.ser"));
  ASSERT_EQ(a.Frames.size(), 3u);
  ASSERT_EQ(b.Frames.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    EXPECT_DOUBLE_EQ(smallTruths[f].BlurSigma * u, largeTruths[f].BlurSigma)
        << "the blur is reported in sensor pixels";
    for (std::size_t p = 0; p < a.Frames[f].size(); ++p) {
      double worst = 0;
      for (int y = 0; y < small.Height; ++y) {
        for (int x = 0; x < small.Width; ++x) {
          const std::size_t plane = bayer ? static_cast<int>(DemoBayerChannel(c.Colour, x, y)) - 1 : p;
          double block = 0;
          for (int k = 0; k < u * u; ++k) {
            block += b.Frames[f][plane][static_cast<std::size_t>(y * u + k / u) * 96 + x * u + k % u];
          }
          const float sensor = a.Frames[f][p][static_cast<std::size_t>(y) * small.Width + x];
          worst = std::max(worst, std::fabs(block / (u * u) - sensor));
        }
      }
      EXPECT_LT(worst * kGain, 1.01) << "frame " << f << " plane " << p << ": rounding to whole levels only";
    }
  }
  small.Undersample = 5;
  EXPECT_THROW(DemoSeeing(small), TCorvaneError);
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoUndersample,
                         testing::Values(TUndersampleCase{"MonoTwice", TDemoColour::Mono, 2, 0.0},
                                         TUndersampleCase{"DispersedRgbThrice", TDemoColour::RGB, 3, 0.5},
                                         TUndersampleCase{"BayerTwice", TDemoColour::BayerGRBG, 2, 1.0}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

TDemoSensorPattern SomePattern() {
  TDemoSensorPattern p;
  p.HotPixels = 5;
  p.RowOffsets = 3;
  p.Vignetting = 0.2;
  p.DustShadow = 0.3;
  return p;
}

TEST(DemoPattern, FramesAndCalibrationRecordingsCarryTheSameFixedPattern) {
  TTempDir dir;
  TDemoOptions plain = NoiseFree(96, 72, TDemoColour::Mono);
  plain.Jitter = false;
  TDemoOptions patterned = plain;
  patterned.Pattern = SomePattern();
  WriteDemoRecording(dir.File("plain.ser"), plain);
  WriteDemoRecording(dir.File("patterned.ser"), patterned);
  WriteDemoCalibrationRecording(dir.File("dark.ser"), patterned, TDemoCalibration::Dark, 2);
  WriteDemoCalibrationRecording(dir.File("flat.ser"), patterned, TDemoCalibration::Flat, 2);
  const TDemoPatternPlanes planes = DemoPatternPlanes(patterned);
  // In truth units the dark signal is its 8-bit levels scaled to 16 bits over the gain.
  const auto dark = [&](std::size_t i) { return planes.Dark[i] * 257.0f / kGain; };
  const TReadBack p = ReadBack(dir.File("plain.ser")), q = ReadBack(dir.File("patterned.ser"));
  const TReadBack d = ReadBack(dir.File("dark.ser")), f = ReadBack(dir.File("flat.ser"));
  ASSERT_EQ(q.Frames.size(), 3u);
  ASSERT_EQ(d.Frames.size(), 2u);
  ASSERT_EQ(f.Frames.size(), 2u);
  const float step = 1.5f / kGain;  // two roundings to 16 bits
  int hot = 0;
  for (std::size_t i = 0; i < planes.Light.size(); ++i) {
    // A negative row offset over the sky may reach below 0, where the samples stop.
    ASSERT_NEAR(q.Frames[1][0][i], std::max(p.Frames[1][0][i] * planes.Light[i] + dark(i), -kBlack / kGain),
                step)
        << i;
    ASSERT_NEAR(d.Frames[0][0][i], std::max(dark(i), -kBlack / kGain), step) << i;
    ASSERT_NEAR(f.Frames[1][0][i], kDemoFlatLevel * planes.Light[i] + dark(i), step) << i;
    hot += planes.Dark[i] > 0.3f * 255.0f;
  }
  EXPECT_GE(hot, 4);  // five drawn, two may share a pixel
  // The corners lose the vignetting's share, the dust's ring takes its share where it is darkest.
  EXPECT_NEAR(planes.Light.front(), 0.8f, 0.01f);
  EXPECT_NEAR(*std::min_element(planes.Light.begin(), planes.Light.end()), 0.7f * 0.93f, 0.05f);
}

// The direction the picture's detail runs in, degrees (x right, y down): half the angle of the
// structure tensor of its gradients.
double DetailOrientation(const std::vector<float>& plane, int w, int h) {
  double xx = 0, yy = 0, xy = 0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const double gx = plane[y * w + x + 1] - plane[y * w + x - 1];
      const double gy = plane[(y + 1) * w + x] - plane[(y - 1) * w + x];
      xx += gx * gx;
      yy += gy * gy;
      xy += gx * gy;
    }
  }
  return 0.5 * std::atan2(2 * xy, xx - yy) * 180.0 / std::numbers::pi;
}

TEST(DemoRecording, TheFieldTurnsByTheGivenAngleOverTheRecording) {
  TTempDir dir;
  TDemoOptions o = NoiseFree(200, 160, TDemoColour::Mono);
  o.Frames = 2;
  o.Jitter = false;
  WriteDemoRecording(dir.File("still.ser"), o);
  o.FieldRotation = 30;  // frame 1 of 2 is turned by 15°, with the same seeing as frame 1 above
  WriteDemoRecording(dir.File("turning.ser"), o);
  const TReadBack still = ReadBack(dir.File("still.ser")), turning = ReadBack(dir.File("turning.ser"));
  ASSERT_EQ(turning.Frames.size(), 2u);
  const double turn =
      DetailOrientation(turning.Frames[1][0], 200, 160) - DetailOrientation(still.Frames[1][0], 200, 160);
  // A point of the scene shows turned by −15° in the frame (y down): what turning back by 15° undoes.
  EXPECT_NEAR(turn, -15.0, 0.5);
  EXPECT_EQ(turning.Frames[0][0], still.Frames[0][0]);  // frame 0 is the scene as it stands
}

TEST(DemoRecording, CosmicRaysHitEveryFrameAndASatelliteCrossesOne) {
  TTempDir dir;
  TDemoOptions o = NoiseFree(120, 90, TDemoColour::Mono);
  o.Frames = 4;
  WriteDemoRecording(dir.File("clean.ser"), o);
  o.CosmicRays = 3;
  o.SatelliteTrails = 1;  // in frame 2, the middle of the one stretch of four frames
  WriteDemoRecording(dir.File("hit.ser"), o);
  const TReadBack clean = ReadBack(dir.File("clean.ser")), hit = ReadBack(dir.File("hit.ser"));
  ASSERT_EQ(hit.Frames.size(), 4u);
  for (int f = 0; f < 4; ++f) {
    int changed = 0;
    for (std::size_t i = 0; i < clean.Frames[f][0].size(); ++i) changed += hit.Frames[f][0][i] > clean.Frames[f][0][i];
    if (f == 2) {
      EXPECT_GT(changed, 2 * 90) << "a trail two pixels wide crosses the frame";
    } else {
      EXPECT_GE(changed, 1) << f;
      EXPECT_LE(changed, 3) << f;
    }
  }
}

}  // namespace
