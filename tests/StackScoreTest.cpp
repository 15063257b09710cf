// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the stack score (gray, colour, enlarged), the baseline stack and the demo recording's local seeing.
#include "StackScore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "TestFiles.h"
#include "base/CorvaneError.h"
#include "input/TinyAvi.h"

namespace {

// Makes artificial stacks from the demo's ideal picture with a known blur, shift and noise, and
// checks that the score finds those values again for gray, colour and enlarged stacks. The demo
// recording is then judged by the same means: its frames must show the dispersion, shifts and
// local warps it reports. The baseline tests close the circle by writing a recording, stacking it
// and scoring the result against the truth. The options used to write a recording must also be
// passed to the truth and the baseline, since these are rebuilt from them.
TDemoOptions SmallDemo() {
  TDemoOptions o;
  o.Width = 256;
  o.Height = 192;
  return o;
}

// The truth blurred and moved, scaled to 16-bit levels, with deterministic noise, and cut to
// `cropX` × `cropY` fewer pixels around the centre.
TGrayImage FakeStack(const TGrayImage& truth, double sigma, double shiftX, double shiftY, double noise,
                     int cropX = 0, int cropY = 0) {
  // DemoBlur works in place, so it gets a copy and the caller's truth stays usable for the scoring
  // afterwards.
  std::vector<float> moved = truth.Pixels;
  DemoBlur(moved, truth.Width, truth.Height, sigma, shiftX, shiftY);
  TGrayImage stack{truth.Width - cropX, truth.Height - cropY, {}};
  // The fixed seed gives the same noise pattern at each call. Two stacks of one size with
  // different noise levels differ just in the pattern's strength, which makes comparisons between
  // them repeatable.
  uint32_t random = 99;
  for (int y = 0; y < stack.Height; ++y) {
    for (int x = 0; x < stack.Width; ++x) {
      random = random * 1664525u + 1013904223u;
      // The upper 24 bits give a number from 0 to just under 1. A uniform spread of width w has a
      // standard deviation of w / √12, and √12 is about 3.46, so noise 50 means values within
      // ±86.5.
      const double n = (static_cast<double>(random >> 8) / (1 << 24) - 0.5) * 3.46 * noise;  // uniform, sigma = noise
      // The crop is taken evenly from both sides: cropX 40 skips 20 columns on the left. The
      // expected shift does not change with it, so the score has to measure from centre to centre.
      stack.Pixels.push_back(static_cast<float>(
          900 + 40000 * moved[static_cast<std::size_t>(y + cropY / 2) * truth.Width + x + cropX / 2] + n));
    }
  }
  return stack;
}

// The same numbers serve as input for FakeStack and as the values expected from the score.
struct TScoreCase {
  const char* Name;
  double Sigma, ShiftX, ShiftY;
  int CropX, CropY;
};

// gtest prints the case by its name rather than as a dump of its bytes.
void PrintTo(const TScoreCase& c, std::ostream* os) { *os << c.Name; }

class StackScoreRecovers : public testing::TestWithParam<TScoreCase> {};

TEST_P(StackScoreRecovers, TheBlurAndTheShiftOfABlurredTruth) {
  const TScoreCase& c = GetParam();
  const TGrayImage truth = DemoTruthImage(SmallDemo());
  const TStackScore s = ScoreStack(FakeStack(truth, c.Sigma, c.ShiftX, c.ShiftY, 50, c.CropX, c.CropY), truth);
  EXPECT_NEAR(s.Sigma, c.Sigma, 0.1);
  // The plain score searches shifts in tenths of a pixel, so the limit is one step plus a little
  // for rounding.
  EXPECT_NEAR(s.ShiftX, c.ShiftX, 0.11);
  EXPECT_NEAR(s.ShiftY, c.ShiftY, 0.11);
  EXPECT_GT(s.Psnr, 45.0);  // noise of 50 against a peak near 40000: about 58 dB
}

// The cases cover no shift, shifts of both signs, a far shift with little blur, a wide blur and a
// stack smaller than its truth. Test names may hold just letters, digits and underscores, hence
// Sigma1_5.
INSTANTIATE_TEST_SUITE_P(Cases, StackScoreRecovers,
                         testing::Values(TScoreCase{"Sigma1_5InPlace", 1.5, 0, 0, 0, 0},
                                         TScoreCase{"Sigma1_5Shifted", 1.5, 3.3, -2.6, 0, 0},
                                         TScoreCase{"SharpFarShifted", 0.6, -14.2, 17.5, 0, 0},
                                         TScoreCase{"WideBlur", 3.2, 0.5, 0.5, 0, 0},
                                         TScoreCase{"CroppedStack", 1.0, 4.7, 2.1, 40, 24}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(StackScore, RanksTheSharperAndTheLessNoisyStackBetter) {
  const TGrayImage truth = DemoTruthImage(SmallDemo());
  const TStackScore sharp = ScoreStack(FakeStack(truth, 1.0, 2.0, 1.0, 50), truth);
  const TStackScore blurred = ScoreStack(FakeStack(truth, 1.6, 2.0, 1.0, 50), truth);
  const TStackScore noisy = ScoreStack(FakeStack(truth, 1.0, 2.0, 1.0, 200), truth);
  // The blurs differ by 0.6. Taking off the 0.1 that each score may be wrong leaves 0.4 as a gap
  // that must remain.
  EXPECT_LT(sharp.Sigma + 0.4, blurred.Sigma);
  // More noise must lower the signal-to-noise ratio without being mistaken for blur.
  EXPECT_NEAR(noisy.Sigma, sharp.Sigma, 0.1);
  EXPECT_NEAR(sharp.Psnr - noisy.Psnr, 20 * std::log10(4.0), 1.5);  // four times the noise: 12 dB less
}

// A flat picture of 8 × 8 pixels offers nothing to fit, and the score must throw instead of
// returning numbers.
TEST(StackScore, RefusesAStackThatMissesTheDisc) {
  const TGrayImage truth = DemoTruthImage(SmallDemo());
  const TGrayImage tiny{8, 8, std::vector<float>(64, 1.0f)};
  EXPECT_THROW(ScoreStack(tiny, truth), TCorvaneError);
}

TEST(StackImages, ReadBackWhatWasWrittenAsTiffAndPng) {
  TTempDir dir;
  TGrayImage image{7, 5, {}};
  // The largest value is 34 * 1871 = 63614, which fits 16 bits, and float holds such whole numbers
  // exactly. The values read back can therefore be compared without a tolerance.
  for (int i = 0; i < 35; ++i) image.Pixels.push_back(static_cast<float>(i * 1871));
  for (const char* name : {"a.tif", "a.png"}) {
    WriteGrayImage16(dir.File(name), image);
    const TGrayImage back = ReadGrayImage(dir.File(name));
    ASSERT_EQ(back.Width, 7) << name;
    ASSERT_EQ(back.Height, 5) << name;
    EXPECT_EQ(back.Pixels, image.Pixels) << name;
  }
  // The broken files begin like real ones of their format, so a good start alone must not be
  // enough for the reader.
  WriteBytes(dir.File("bad.tif"), "II*\0garbage");
  EXPECT_THROW(ReadGrayImage(dir.File("bad.tif")), TCorvaneError);
  WriteBytes(dir.File("bad.png"), "\x89PNG\r\n\x1a\n truncated");
  EXPECT_THROW(ReadGrayImage(dir.File("bad.png")), TCorvaneError);
  EXPECT_THROW(ReadGrayImage(dir.File("a.jpg")), TCorvaneError);
}

TEST(StackImages, ColourFilesKeepTheirChannelsAndGrayFilesGiveThreeEqualOnes) {
  TTempDir dir;
  TColourImage image{{7, 5, {}}, {7, 5, {}}, {7, 5, {}}};
  // The three channels follow different patterns, so exchanged channels would show. Pixel 1, for
  // example, is 1871, 64558 and 7919.
  for (int i = 0; i < 35; ++i) {
    image.R.Pixels.push_back(static_cast<float>(i * 1871));
    image.G.Pixels.push_back(static_cast<float>(65535 - i * 977));
    image.B.Pixels.push_back(static_cast<float>((i * 7919) % 65536));
  }
  const TGrayImage gray{7, 5, image.G.Pixels};
  for (const char* name : {"a.tif", "a.png"}) {
    WriteColourImage16(dir.File(name), image);
    const TColourImage back = ReadColourImage(dir.File(name));
    EXPECT_EQ(back.R.Pixels, image.R.Pixels) << name;
    EXPECT_EQ(back.G.Pixels, image.G.Pixels) << name;
    EXPECT_EQ(back.B.Pixels, image.B.Pixels) << name;
    ASSERT_EQ(back.B.Width, 7) << name;
    ASSERT_EQ(back.B.Height, 5) << name;
    const TGrayImage mean = ReadGrayImage(dir.File(name));
    for (int i = 0; i < 35; ++i) {
      // Reading a colour file as gray gives the mean of the channels without rounding to a whole
      // level: pixel 1 gives 74348 / 3, about 24782.67.
      EXPECT_FLOAT_EQ(mean.Pixels[i], (image.R.Pixels[i] + image.G.Pixels[i] + image.B.Pixels[i]) / 3) << name;
    }
    const std::string grayName = std::string("gray") + name;
    WriteGrayImage16(dir.File(grayName), gray);
    const TColourImage threefold = ReadColourImage(dir.File(grayName));
    EXPECT_EQ(threefold.R.Pixels, gray.Pixels) << grayName;
    EXPECT_EQ(threefold.G.Pixels, gray.Pixels) << grayName;
    EXPECT_EQ(threefold.B.Pixels, gray.Pixels) << grayName;
  }
}

TDemoOptions SmallColourDemo() {
  TDemoOptions o = SmallDemo();
  o.Colour = TDemoColour::RGB;
  return o;
}

// Green moves with the whole stack, so RedX to BlueY are offsets from green, which is how the test
// reads them back.
struct TColourCase {
  const char* Name;
  double Sigma, ShiftX, ShiftY;    // of the whole stack
  double RedX, RedY, BlueX, BlueY;  // red and blue moved further
};

void PrintTo(const TColourCase& c, std::ostream* os) { *os << c.Name; }

class ColourScoreReads : public testing::TestWithParam<TColourCase> {};

// The limit for shifts is 0.02 px here, far below the tenth-pixel steps of the plain score, so the
// colour score has to refine its result between those steps.
TEST_P(ColourScoreReads, EachChannelsBlurAndShiftToAFewHundredthsOfAPixel) {
  const TColourCase& c = GetParam();
  const TColourImage truth = DemoColourTruthImage(SmallColourDemo());
  const TColourImage stack{FakeStack(truth.R, c.Sigma, c.ShiftX + c.RedX, c.ShiftY + c.RedY, 20),
                           FakeStack(truth.G, c.Sigma, c.ShiftX, c.ShiftY, 20),
                           FakeStack(truth.B, c.Sigma, c.ShiftX + c.BlueX, c.ShiftY + c.BlueY, 20)};
  const TColourScore s = ScoreColourStack(stack, truth);
  // Blurs below about 0.3 px barely change the fit: a sharp stack scores anywhere below that.
  const double low = c.Sigma > 0 ? c.Sigma - 0.1 : 0.0, high = c.Sigma > 0 ? c.Sigma + 0.1 : 0.3;
  for (const TStackScore* channel : {&s.Luminance, &s.Red, &s.Green, &s.Blue}) {
    EXPECT_GE(channel->Sigma, low);
    // The luminance is recognised by its address. With a blur of 1.2 the channels may score up to
    // 1.3 and the luminance up to 1.4.
    EXPECT_LE(channel->Sigma, high + (channel == &s.Luminance ? 0.1 : 0.0));  // the dispersion blurs the mean a little
  }
  EXPECT_NEAR(s.Green.ShiftX, c.ShiftX, 0.02);
  EXPECT_NEAR(s.Green.ShiftY, c.ShiftY, 0.02);
  EXPECT_NEAR(s.Red.ShiftX - s.Green.ShiftX, c.RedX, 0.02);
  EXPECT_NEAR(s.Red.ShiftY - s.Green.ShiftY, c.RedY, 0.02);
  EXPECT_NEAR(s.Blue.ShiftX - s.Green.ShiftX, c.BlueX, 0.02);
  EXPECT_NEAR(s.Blue.ShiftY - s.Green.ShiftY, c.BlueY, 0.02);
}

// Several offsets do not lie on tenths of a pixel. In the last case red ends at (-11, 7) and blue
// at (-11.5, 8.35), so large shifts must be as exact as small ones.
INSTANTIATE_TEST_SUITE_P(Cases, ColourScoreReads,
                         testing::Values(TColourCase{"TheTruthItself", 0, 0, 0, 0, 0, 0, 0},
                                         TColourCase{"RedHalfAPixelDown", 0, 0, 0, 0, 0.5, 0, 0},
                                         TColourCase{"BlurredAndDispersed", 1.2, 2.3, -1.7, 0, -0.35, 0.1, 0.4},
                                         TColourCase{"FarInQuarterPixels", 0.8, -11.25, 7.75, 0.25, -0.75, -0.25, 0.6}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ColourScore, ReadsTheDispersionOfADemoFrame) {
  TTempDir dir;
  TDemoOptions o = SmallColourDemo();
  o.Width = 192;
  o.Height = 144;
  o.Frames = 2;
  o.PixelDepth = 16;
  // Without noise and at full depth, what remains between the frame and the truth is blur, shift
  // and dispersion, which the narrow limits below need.
  o.NoiseSigma = 0;
  o.Dispersion = 0.85;
  const std::vector<TDemoFrameTruth> truths = WriteDemoRecording(dir.File("rgb.ser"), o);
  const TColourImage truth = DemoColourTruthImage(o);
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(dir.File("rgb.ser"), 0, kWholeRecording, true, false, true));
  TImgWordRGB frame;
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(rec.GetFrameRGB(f, frame, false));
    auto plane = [&](const TImgWord& p) {
      const uint16_t* samples = p.Pixels.Data();
      // Takes width × height samples in one run from the plane's start, so the rows must follow
      // one another without gaps.
      return TGrayImage{o.Width, o.Height, std::vector<float>(samples, samples + truth.R.Pixels.size())};
    };
    const TColourScore s = ScoreColourStack({plane(frame.R), plane(frame.G), plane(frame.B)}, truth);
    EXPECT_NEAR(s.Green.ShiftX, truths[f].ShiftX, 0.02) << f;
    EXPECT_NEAR(s.Green.ShiftY, truths[f].ShiftY, 0.02) << f;
    EXPECT_NEAR(s.Red.ShiftX - s.Green.ShiftX, 0.0, 0.02) << f;
    EXPECT_NEAR(s.Red.ShiftY - s.Green.ShiftY, -0.85, 0.02) << f;  // red above green
    EXPECT_NEAR(s.Blue.ShiftX - s.Green.ShiftX, 0.0, 0.02) << f;
    EXPECT_NEAR(s.Blue.ShiftY - s.Green.ShiftY, 0.85, 0.02) << f;
    // The plain score's tenth-pixel steps cannot tell 0.85 px.
    const double plain = ScoreStack(plane(frame.R), truth.R).ShiftY - ScoreStack(plane(frame.G), truth.G).ShiftY;
    // Two shifts in tenths differ by a multiple of 0.1, so the nearest results are -0.8 and -0.9,
    // both 0.05 from -0.85. The limit of 0.045 leaves room for rounding.
    EXPECT_GT(std::fabs(plain + 0.85), 0.045) << f;
  }
}

class ScaledScore : public testing::TestWithParam<double> {};

TEST_P(ScaledScore, AnEnlargedStackScoresAtItsScaleWithItsBlurAndShiftScaledToo) {
  const double scale = GetParam();
  TDemoOptions o = SmallDemo();
  o.Width = 128;
  o.Height = 96;
  // Both truths come from the same options, the second drawn directly at the finer scale and not
  // enlarged from the first, so it carries no interpolation blur.
  const TGrayImage truth = DemoTruthImage(o), fineTruth = DemoTruthImage(o, scale);
  ASSERT_EQ(fineTruth.Width, std::lround(128 * scale));
  // The fine truth against itself shows the score's own error at this scale: nearly no blur and no
  // shift.
  const TStackScore itself = ScoreStack(fineTruth, fineTruth, scale);
  EXPECT_LT(itself.Sigma, 0.05 * scale);
  EXPECT_NEAR(itself.ShiftX, 0.0, 0.01);
  // Far enough off centre that the search must reach beyond 20 of the finer pixels.
  const TGrayImage stack = FakeStack(truth, 1.0, 13.6, -9.3, 50);
  const TStackScore coarse = ScoreStack(stack, truth);
  const TGrayImage enlarged = EnlargeCatmullRom(stack, scale);
  ASSERT_EQ(enlarged.Width, std::lround(128 * scale));
  ASSERT_EQ(enlarged.Height, std::lround(96 * scale));
  const TStackScore fine = ScoreStack(enlarged, fineTruth, scale);
  EXPECT_NEAR(coarse.Sigma, 1.0, 0.1);
  // Blur and shift are given in pixels of the enlarged picture, so the limits grow with the scale
  // as well. At scale 2 the blur should be near 2 and the shift near (27.2, -18.6), give or take
  // 0.22.
  EXPECT_NEAR(fine.Sigma, scale * coarse.Sigma, 0.1 * scale);  // the interpolation adds a little
  EXPECT_NEAR(fine.ShiftX, scale * 13.6, 0.11 * scale);
  EXPECT_NEAR(fine.ShiftY, scale * -9.3, 0.11 * scale);
}

// A test name cannot hold a decimal point, so the scale is multiplied by ten: 1.5 becomes Times15.
INSTANTIATE_TEST_SUITE_P(Scales, ScaledScore, testing::Values(1.5, 2.0, 3.0),
                         [](const auto& info) { return "Times" + std::to_string(static_cast<int>(info.param * 10)); });

struct TBaselineCase {
  const char* Name;
  TDemoColour Colour;
};

void PrintTo(const TBaselineCase& c, std::ostream* os) { *os << c.Name; }

class ColourBaseline : public testing::TestWithParam<TBaselineCase> {};

// The plain baseline moves a frame as a whole, so the channels stay 1.2 px apart from green. The
// flawless one, chosen by the last argument, also removes the known offset of each channel.
TEST_P(ColourBaseline, KeepsTheDispersionUnlessTheAlignmentIsFlawless) {
  TTempDir dir;
  TDemoOptions o = SmallColourDemo();
  o.Width = 160;
  o.Height = 120;
  o.Frames = 24;
  o.PixelDepth = 12;
  o.Colour = GetParam().Colour;
  o.Dispersion = 1.2;
  WriteDemoRecording(dir.File("c.ser"), o);
  const TColourImage truth = DemoColourTruthImage(o);
  const TColourScore plain = ScoreColourStack(ColourBaselineStack(dir.File("c.ser"), o, 8), truth);
  const TColourScore ideal = ScoreColourStack(ColourBaselineStack(dir.File("c.ser"), o, 8, 0, true), truth);
  for (const TColourScore* s : {&plain, &ideal}) {
    EXPECT_NEAR(s->Green.ShiftX, 0.0, 0.05);  // moved back onto the truth
    EXPECT_NEAR(s->Green.ShiftY, 0.0, 0.05);
    EXPECT_NEAR(s->Red.ShiftX - s->Green.ShiftX, 0.0, 0.05);
    EXPECT_NEAR(s->Blue.ShiftX - s->Green.ShiftX, 0.0, 0.05);
  }
  EXPECT_NEAR(plain.Red.ShiftY - plain.Green.ShiftY, -1.2, 0.05);
  EXPECT_NEAR(plain.Blue.ShiftY - plain.Green.ShiftY, 1.2, 0.05);
  EXPECT_NEAR(ideal.Red.ShiftY - ideal.Green.ShiftY, 0.0, 0.05);
  EXPECT_NEAR(ideal.Blue.ShiftY - ideal.Green.ShiftY, 0.0, 0.05);
  // The luminance mixes the three channels, so channels that lie apart blur it. Bringing them
  // together must therefore make it measurably sharper.
  EXPECT_LT(ideal.Luminance.Sigma + 0.1, plain.Luminance.Sigma);
  // The gray baseline, and a colour that is not the file's, are refused.
  EXPECT_THROW(BaselineStack(dir.File("c.ser"), o, 8), TCorvaneError);
  TDemoOptions other = o;
  // The other colour differs from the file's in each case: an RGB file is opened as BGGR, and a
  // Bayer file as RGB.
  other.Colour = o.Colour == TDemoColour::RGB ? TDemoColour::BayerBGGR : TDemoColour::RGB;
  EXPECT_THROW(ColourBaselineStack(dir.File("c.ser"), other, 8), TCorvaneError);
}

INSTANTIATE_TEST_SUITE_P(Colours, ColourBaseline,
                         testing::Values(TBaselineCase{"RGB", TDemoColour::RGB},
                                         TBaselineCase{"RGGB", TDemoColour::BayerRGGB},
                                         TBaselineCase{"GBRG", TDemoColour::BayerGBRG}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DemoSeeing, LocalSeeingKeepsTheGlobalShiftsAndBlursAndVariesAcrossTheDisc) {
  TDemoOptions plain = SmallDemo();
  plain.Frames = 20;
  TDemoOptions local = plain;
  local.LocalSeeing = true;
  const std::vector<TDemoFrameSeeing> a = DemoSeeing(plain), b = DemoSeeing(local);
  ASSERT_EQ(a.size(), 20u);
  ASSERT_EQ(b.size(), 20u);
  const TGrayImage truth = DemoTruthImage(plain);
  for (int f = 0; f < 20; ++f) {
    // Exact equality is meant: switching local seeing on must not disturb the random values behind
    // the global shifts and blurs. Otherwise the two recordings could not be compared frame by
    // frame.
    EXPECT_EQ(a[f].Global.ShiftX, b[f].Global.ShiftX);
    EXPECT_EQ(a[f].Global.BlurSigma, b[f].Global.BlurSigma);
    // Displacement and blur over the disc: varied, yet zero on average.
    double meanX = 0, meanY = 0, spread = 0, lowBlur = 1e9, highBlur = 0;
    double firstX = 0, firstY = 0;
    int n = 0;
    for (int y = 0; y < truth.Height; y += 2) {
      for (int x = 0; x < truth.Width; x += 2) {
        // Sky pixels are zero in the truth, and the field is judged over the disc alone.
        if (truth.Pixels[static_cast<std::size_t>(y) * truth.Width + x] <= 0) continue;
        double dx = 0, dy = 0;
        DemoDisplacement(b[f], x, y, dx, dy);
        // The first disc point serves as the reference, and spread is the greatest distance of a
        // displacement from the one there. This shows that the field varies without comparing all
        // pairs of points.
        if (n == 0) firstX = dx, firstY = dy;
        meanX += dx, meanY += dy;
        spread = std::max(spread, std::hypot(dx - firstX, dy - firstY));
        const double blur = DemoLocalBlur(b[f], x, y);
        lowBlur = std::min(lowBlur, blur), highBlur = std::max(highBlur, blur);
        ++n;
        // dx and dy are free again here, as the local field's values have already been added up.
        // Without local seeing the displacement is zero and the blur is the global one.
        DemoDisplacement(a[f], x, y, dx, dy);
        ASSERT_EQ(dx, 0.0);
        ASSERT_EQ(DemoLocalBlur(a[f], x, y), a[f].Global.BlurSigma);
      }
    }
    EXPECT_GT(spread, 1.0) << f;
    // The displacement must average out over the disc, or it would add to the global shift and the
    // reported shift would be wrong.
    EXPECT_NEAR(meanX / n, 0.0, 0.05) << f;
    EXPECT_NEAR(meanY / n, 0.0, 0.05) << f;
    EXPECT_GT(highBlur - lowBlur, 0.1 * b[f].Global.BlurSigma) << f;
  }
}

constexpr int kPatch = 12;  // half the side of a matched patch

// Where the frame shows the patch of the truth around its point (u, v): the displacement d that
// best matches frame(ShiftX + u + k) with truth(u + k − d) over a patch, searched in quarter pixels.
void MeasureDisplacement(const TImgWord& frame, const TGrayImage& blurredTruth, const TDemoFrameTruth& t, int u,
                         int v, double& bestX, double& bestY) {
  double best = std::numeric_limits<double>::infinity();
  // The patch is centred on a whole frame pixel, so the frame is read without interpolation and
  // the rounding is made up for in the truth. For u = 190 and a shift of 2.3 the centre is pixel
  // 192, which shows the truth point 189.7.
  const int fx = static_cast<int>(std::lround(u + t.ShiftX)), fy = static_cast<int>(std::lround(v + t.ShiftY));
  const double ou = fx - t.ShiftX, ov = fy - t.ShiftY;  // the truth point the patch's centre pixel shows, undisplaced
  // 49 × 49 positions are tried with 625 samples each. A displacement beyond 6 px lies outside the
  // search and cannot be found.
  for (double dy = -6; dy <= 6; dy += 0.25) {
    for (double dx = -6; dx <= 6; dx += 0.25) {
      double n = 0, m = 0, s = 0, mm = 0, ms = 0, ss = 0;
      for (int ky = -kPatch; ky <= kPatch; ++ky) {
        for (int kx = -kPatch; kx <= kPatch; ++kx) {
          const double tu = ou + kx - dx, tv = ov + ky - dy;
          // The truth is read between pixels by bilinear interpolation, which also touches the
          // next column and row. A point must therefore lie about 20 px inside the truth: 12 for
          // the patch, 6 for the search and the rest for rounding and the neighbour.
          const int iu = static_cast<int>(std::floor(tu)), iv = static_cast<int>(std::floor(tv));
          const double au = tu - iu, av = tv - iv;
          const float* p = &blurredTruth.Pixels[static_cast<std::size_t>(iv) * blurredTruth.Width + iu];
          const double model = (p[0] * (1 - au) + p[1] * au) * (1 - av) +
                               (p[blurredTruth.Width] * (1 - au) + p[blurredTruth.Width + 1] * au) * av;
          const double sample = frame.Pixels[fy + ky][fx + kx];
          n += 1, m += model, s += sample, mm += model * model, ms += model * sample, ss += sample * sample;
        }
      }
      const double varM = mm - m * m / n, cov = ms - m * s / n;
      // This is what remains of the samples after the best straight-line fit sample = a + b *
      // model, so brightness and contrast need not agree between frame and truth. If the model is
      // exactly flat, varM is 0 and the result is not a number, which fails the comparison below
      // and is passed over.
      const double residual = ss - s * s / n - cov * cov / varM;
      if (residual < best) best = residual, bestX = dx, bestY = dy;
    }
  }
}

TEST(DemoSeeing, FramesAreWarpedByTheReportedDisplacementField) {
  TTempDir dir;
  TDemoOptions o;
  o.Width = 480;
  o.Height = 360;
  o.Frames = 12;
  o.PixelDepth = 16;
  o.NoiseSigma = 0;
  o.LocalSeeing = true;
  o.FineDetail = true;  // detail of a few pixels for the patches to match on
  const std::vector<TDemoFrameTruth> truths = WriteDemoRecording(dir.File("warp.ser"), o);
  const std::vector<TDemoFrameSeeing> seeing = DemoSeeing(o);
  const TGrayImage truth = DemoTruthImage(o);
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(dir.File("warp.ser"), 0, kWholeRecording, true, false, true));
  TImgWord frame;
  // The centre of the picture and four points 50 px away from it on both axes, well inside the
  // border that MeasureDisplacement needs.
  const int points[][2] = {{190, 130}, {290, 130}, {190, 230}, {290, 230}, {240, 180}};
  // The three sharpest frames: fine detail survives their blur, so patches match precisely.
  std::vector<int> sharpest(12);
  for (int f = 0; f < 12; ++f) sharpest[f] = f;
  // Sorts frame numbers and not the frames' data, so the numbers still index truths, seeing and
  // the recording alike.
  std::sort(sharpest.begin(), sharpest.end(), [&](int a, int b) { return truths[a].BlurSigma < truths[b].BlurSigma; });
  sharpest.resize(3);
  for (int f : sharpest) {
    // DemoSeeing must repeat from the same options what was used for writing the file, or the
    // field compared below would belong to another frame.
    ASSERT_EQ(truths[f].ShiftX, seeing[f].Global.ShiftX);
    ASSERT_TRUE(rec.GetFrame(f, frame, false));
    double lowX = 1e9, highX = -1e9;
    for (const auto& p : points) {
      // The local blur depends on the point, so each point starts from a fresh copy of the sharp
      // truth. Blurring one copy again and again would add up the blurs.
      TGrayImage blurred = truth;
      DemoBlur(blurred.Pixels, o.Width, o.Height, DemoLocalBlur(seeing[f], p[0], p[1]));
      double mx = 0, my = 0, dx = 0, dy = 0;
      MeasureDisplacement(frame, blurred, truths[f], p[0], p[1], mx, my);
      // A patch shows the field's mean over it (the field bends within a patch).
      for (int ky = -kPatch; ky <= kPatch; ++ky) {
        for (int kx = -kPatch; kx <= kPatch; ++kx) {
          double px = 0, py = 0;
          DemoDisplacement(seeing[f], p[0] + kx, p[1] + ky, px, py);
          // Divides by the 25 × 25 = 625 pixels of the patch, so dx and dy end as the mean
          // displacement. The measured value moves in steps of 0.25, hence the limit of 0.4 below.
          dx += px / ((2 * kPatch + 1) * (2 * kPatch + 1)), dy += py / ((2 * kPatch + 1) * (2 * kPatch + 1));
        }
      }
      EXPECT_NEAR(mx, dx, 0.4) << "frame " << f << " at " << p[0] << "," << p[1];
      EXPECT_NEAR(my, dy, 0.4) << "frame " << f << " at " << p[0] << "," << p[1];
      lowX = std::min(lowX, mx), highX = std::max(highX, mx);
    }
    // A frame that was merely shifted as a whole would give equal values at the five points, so
    // this shows that a warp is really there.
    EXPECT_GT(highX - lowX, 0.5) << "frame " << f << ": the warp differs across the disc";
  }
}

TEST(BaselineStack, LocalSeeingLeavesTheWholeFrameAverageBlurrierUnlessTheWarpsAreUndone) {
  TTempDir dir;
  // Both recordings share the global shifts and blurs, and differ in the local seeing. A
  // difference in sharpness can thus be put down to the warps.
  TDemoOptions plain = SmallDemo();
  plain.Frames = 40;
  plain.PixelDepth = 12;
  TDemoOptions local = plain;
  local.LocalSeeing = true;
  WriteDemoRecording(dir.File("plain.ser"), plain);
  WriteDemoRecording(dir.File("local.ser"), local);
  const TGrayImage truth = DemoTruthImage(plain);
  const TStackScore best = ScoreStack(BaselineStack(dir.File("plain.ser"), plain, 10), truth);
  const TStackScore all = ScoreStack(BaselineStack(dir.File("plain.ser"), plain, 0, 100), truth);
  // A quarter of the 40 frames is 10, as many as the plain stack above takes by number, so best,
  // warped and ideal are compared on equal terms.
  const TStackScore warped = ScoreStack(BaselineStack(dir.File("local.ser"), local, 0, 25), truth);
  const TStackScore ideal = ScoreStack(BaselineStack(dir.File("local.ser"), local, 0, 25, true), truth);
  // The least blurred quarter of frames 0.4 … 3.5: an rms blur near 0.85 plus the shifts' interpolation.
  EXPECT_GT(best.Sigma, 0.6);
  EXPECT_LT(best.Sigma, 1.3);
  // Averaging the whole recording brings in the most blurred frames too, which must cost at least
  // half a pixel of sharpness.
  EXPECT_GT(all.Sigma, best.Sigma + 0.5);
  EXPECT_GT(warped.Sigma, best.Sigma + 0.4);
  // Undoing the known local warps too brings back the sharpness of the same frames without them.
  EXPECT_NEAR(ideal.Sigma, best.Sigma, 0.15);
  for (const TStackScore& s : {best, all, warped, ideal}) {
    EXPECT_NEAR(s.ShiftX, 0.0, 0.15);  // moved back onto the truth
    EXPECT_NEAR(s.ShiftY, 0.0, 0.15);
  }
  EXPECT_THROW(BaselineStack(dir.File("missing.ser"), plain, 10), TCorvaneError);
  TDemoOptions wrongSize = plain;
  // The options now say 200 columns where the file has 256. The baseline must refuse this, because
  // it relies on the options to match the recording to its truth.
  wrongSize.Width = 200;
  EXPECT_THROW(BaselineStack(dir.File("plain.ser"), wrongSize, 10), TCorvaneError);
}

}  // namespace
