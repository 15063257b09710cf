// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the deep-sky demo: where its stars sit in each frame, and the light a stack must reject.
#include "demo/DemoStarField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "StackScore.h"
#include "StarShapes.h"
#include "TestFiles.h"
#include "base/CorvaneError.h"
#include "input/TinyAvi.h"
#include "startracking/StarTracking.h"

namespace {

TDemoStarFieldOptions Small() {
  TDemoStarFieldOptions o;
  o.Frames = 5;
  o.Width = 256;
  o.Height = 192;
  o.Stars = 80;
  o.MagnitudeRange = 3;
  o.SkyLevel = 0.01;
  o.Rotation = 4;
  o.DriftX = 6;
  o.DriftY = -4;
  return o;
}

double FullScale(const TDemoStarFieldOptions& o) { return o.PixelDepth <= 8 ? 255.0 : (1 << o.PixelDepth) - 1.0; }

// The sky's mean sample: the black level and the sky's electrons.
double SkySample(const TDemoStarFieldOptions& o) { return (o.BlackLevel + o.SkyLevel) * FullScale(o); }

float At(const TGrayImage& image, double x, double y) {
  const int ix = std::clamp(static_cast<int>(std::lround(x)), 0, image.Width - 1);
  const int iy = std::clamp(static_cast<int>(std::lround(y)), 0, image.Height - 1);
  return image.Pixels[static_cast<std::size_t>(iy) * image.Width + ix];
}

// The light-weighted centroid inside a circle of `radius`, started at the brightest pixel near p
// and moved onto the centroid until it settles, so that the truth does not steer it.
TDemoSkyPoint Centroid(const TGrayImage& image, TDemoSkyPoint p, double background, double radius) {
  TDemoSkyPoint c{std::round(p.X), std::round(p.Y)};
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      if (At(image, std::round(p.X) + dx, std::round(p.Y) + dy) > At(image, c.X, c.Y))
        c = {std::round(p.X) + dx, std::round(p.Y) + dy};
    }
  }
  for (int pass = 0; pass < 6; ++pass) {
    double sum = 0, sx = 0, sy = 0;
    for (int y = static_cast<int>(c.Y - radius) - 1; y <= static_cast<int>(c.Y + radius) + 1; ++y) {
      for (int x = static_cast<int>(c.X - radius) - 1; x <= static_cast<int>(c.X + radius) + 1; ++x) {
        if ((x - c.X) * (x - c.X) + (y - c.Y) * (y - c.Y) > radius * radius) continue;
        const double v = image.Pixels[static_cast<std::size_t>(y) * image.Width + x] - background;
        sum += v;
        sx += v * x;
        sy += v * y;
      }
    }
    c = {sx / sum, sy / sum};
  }
  return c;
}

// Where the frame should show the sky point q: turned by θ about c, then moved by t.
TDemoSkyPoint Expected(const TDemoStarFrameTruth& t, TDemoSkyPoint q) {
  const double a = t.AngleDegrees * std::acos(-1.0) / 180;
  return {std::cos(a) * (q.X - t.Centre.X) - std::sin(a) * (q.Y - t.Centre.Y) + t.Centre.X + t.ShiftX,
          std::sin(a) * (q.X - t.Centre.X) + std::cos(a) * (q.Y - t.Centre.Y) + t.Centre.Y + t.ShiftY};
}

double DistanceToSegment(TDemoSkyPoint p, TDemoSkyPoint a, TDemoSkyPoint b) {
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  const double t = std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.X - a.X - t * dx, p.Y - a.Y - t * dy);
}

struct TPlacementCase {
  const char* name;
  int depth;
  double beta;  // 0: Gaussian stars
  bool frameCentre;
  double centreX, centreY;
};

class DemoStarFieldPlaces : public testing::TestWithParam<TPlacementCase> {};

TEST_P(DemoStarFieldPlaces, TheBrightStarsWhereTheTurnAndTheShiftPutThem) {
  const TPlacementCase& c = GetParam();
  TTempDir dir;
  TDemoStarFieldOptions o = Small();
  o.PixelDepth = c.depth;
  o.MoffatBeta = c.beta;
  if (!c.frameCentre) o.Centre = TDemoSkyPoint{c.centreX, c.centreY};
  o.Stars = 30;
  o.MagnitudeRange = 1.5;  // bright stars only, few enough that most stand alone
  const std::string path = dir.File("stars.ser");
  const std::vector<TDemoStarFrameTruth> truths = WriteDemoStarFieldRecording(path, o);
  const std::vector<TGrayImage> frames = ReadRecordingFrames(path);
  ASSERT_EQ(frames.size(), 5u);
  ASSERT_EQ(truths.size(), 5u);
  // Linear in the frame index, the last frame turned and moved by the whole amount.
  const double centreX = c.frameCentre ? 127.5 : c.centreX, centreY = c.frameCentre ? 95.5 : c.centreY;
  for (int k = 0; k < 5; ++k) {
    const TDemoStarFrameTruth& t = truths[static_cast<std::size_t>(k)];
    EXPECT_NEAR(t.AngleDegrees, 4.0 * k / 4, 1e-12);
    EXPECT_NEAR(t.ShiftX, 6.0 * k / 4, 1e-12);
    EXPECT_NEAR(t.ShiftY, -4.0 * k / 4, 1e-12);
    EXPECT_EQ(t.Centre.X, centreX);
    EXPECT_EQ(t.Centre.Y, centreY);
  }
  const std::vector<TDemoStar> stars = DemoStarCatalogue(o);
  const std::vector<TDemoSkyPoint> hot = DemoStarFieldHotPixels(o);
  const double radius = 2 * o.Fwhm, alone = 6 * o.Fwhm;
  for (int k : {0, 2, 4}) {
    SCOPED_TRACE(k);
    const TDemoStarFrameTruth& t = truths[static_cast<std::size_t>(k)];
    int measured = 0;
    for (std::size_t i = 0; i < stars.size() && measured < 6; ++i) {
      const TDemoSkyPoint p = Expected(t, stars[i].Sky);
      EXPECT_NEAR(DemoStarFramePoint(t, stars[i].Sky).X, p.X, 1e-9);
      EXPECT_NEAR(DemoStarFramePoint(t, stars[i].Sky).Y, p.Y, 1e-9);
      if (p.X < 15 || p.Y < 15 || p.X > o.Width - 16 || p.Y > o.Height - 16) continue;
      // Alone: no other star of a hundredth of its light, no hot pixel, asteroid or trail nearby.
      const bool crowded = std::any_of(stars.begin(), stars.end(), [&](const TDemoStar& other) {
        const double d = std::hypot(other.Sky.X - stars[i].Sky.X, other.Sky.Y - stars[i].Sky.Y);
        return d > 0 && d < alone && other.Electrons > 0.01 * stars[i].Electrons;
      });
      const bool disturbed =
          std::any_of(hot.begin(), hot.end(), [&](TDemoSkyPoint h) { return std::hypot(h.X - p.X, h.Y - p.Y) < 15; }) ||
          (t.HasAsteroid && std::hypot(t.Asteroid.X - p.X, t.Asteroid.Y - p.Y) < 20) ||
          (t.HasTrail && DistanceToSegment(p, t.TrailFrom, t.TrailTo) < 15);
      if (crowded || disturbed) continue;
      const TDemoSkyPoint seen = Centroid(frames[static_cast<std::size_t>(k)], p, SkySample(o), radius);
      EXPECT_NEAR(seen.X, p.X, 0.1) << "star " << i;
      EXPECT_NEAR(seen.Y, p.Y, 0.1) << "star " << i;
      ++measured;
    }
    EXPECT_GE(measured, 3);
  }
  // The field really turned: the brightest star moved by more than the drift alone explains.
  const TDemoSkyPoint first = Expected(truths[0], stars[0].Sky), last = Expected(truths[4], stars[0].Sky);
  EXPECT_GT(std::hypot(last.X - first.X - o.DriftX, last.Y - first.Y - o.DriftY), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoStarFieldPlaces,
                         testing::Values(TPlacementCase{"Moffat16BitAboutTheFrameCentre", 16, 4.0, true, 0, 0},
                                         TPlacementCase{"Gaussian8BitNearACorner", 8, 0.0, false, 30, 20},
                                         TPlacementCase{"Moffat12BitAboutAPointAboveTheFrame", 12, 2.5, false, 400, -50}),
                         [](const testing::TestParamInfo<TPlacementCase>& info) { return info.param.name; });

TEST(DemoStarField, TheHotPixelsStayOnTheSensorWhileTheFieldTurns) {
  TTempDir dir;
  TDemoStarFieldOptions o = Small();
  o.Rotation = 20;  // a hot pixel that turned with the field would leave its place by pixels
  const std::string path = dir.File("stars.ser");
  const std::vector<TDemoStarFrameTruth> truths = WriteDemoStarFieldRecording(path, o);
  const std::vector<TGrayImage> frames = ReadRecordingFrames(path);
  const std::vector<TDemoSkyPoint> hot = DemoStarFieldHotPixels(o);
  ASSERT_EQ(hot.size(), 3u);
  const float full = static_cast<float>(FullScale(o));
  for (const TDemoSkyPoint& h : hot) {
    for (std::size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(At(frames[k], h.X, h.Y), full) << "frame " << k;
      // A single pixel: its neighbours show the sky (or a star's wing, far below full scale).
      EXPECT_LT(At(frames[k], h.X + 1, h.Y), 0.8f * full);
      EXPECT_LT(At(frames[k], h.X, h.Y - 1), 0.8f * full);
    }
    // Where the field carried the sky point under it by the last frame, nothing is at full scale.
    const TDemoSkyPoint carried = DemoStarFramePoint(truths.back(), h);
    ASSERT_GT(std::hypot(carried.X - h.X, carried.Y - h.Y), 3);
    EXPECT_LT(At(frames.back(), carried.X, carried.Y), 0.8f * full);
  }
}

TEST(DemoStarField, TheSatelliteTrailCrossesItsFramesOnly) {
  TTempDir dir;
  TDemoStarFieldOptions o = Small();
  o.Frames = 7;
  o.TrailFrames = 3;  // frames 2, 3 and 4
  const std::string path = dir.File("stars.ser");
  const std::vector<TDemoStarFrameTruth> truths = WriteDemoStarFieldRecording(path, o);
  const std::vector<TGrayImage> frames = ReadRecordingFrames(path);
  ASSERT_EQ(frames.size(), 7u);
  std::vector<int> withTrail;
  for (int k = 0; k < 7; ++k) {
    if (truths[static_cast<std::size_t>(k)].HasTrail) withTrail.push_back(k);
  }
  ASSERT_EQ(withTrail, (std::vector<int>{2, 3, 4}));
  // The pieces join into one line that enters on the left and leaves on the right.
  EXPECT_LT(truths[2].TrailFrom.X, 0);
  EXPECT_GT(truths[4].TrailTo.X, o.Width - 1);
  EXPECT_DOUBLE_EQ(truths[2].TrailTo.X, truths[3].TrailFrom.X);
  EXPECT_DOUBLE_EQ(truths[3].TrailTo.Y, truths[4].TrailFrom.Y);
  const double sky = SkySample(o), full = FullScale(o);
  for (int k : withTrail) {
    const TDemoStarFrameTruth& t = truths[static_cast<std::size_t>(k)];
    for (int other = 0; other < 7; ++other) {
      // The median along the piece's middle, which a star cannot raise: bright in its frame only.
      std::vector<float> along;
      for (int i = 1; i < 20; ++i) {
        const double f = 0.2 + 0.6 * i / 20.0;
        along.push_back(At(frames[static_cast<std::size_t>(other)], t.TrailFrom.X + f * (t.TrailTo.X - t.TrailFrom.X),
                           t.TrailFrom.Y + f * (t.TrailTo.Y - t.TrailFrom.Y)));
      }
      std::nth_element(along.begin(), along.begin() + 9, along.end());
      if (other == k) {
        EXPECT_GT(along[9], sky + 0.3 * full) << "piece of frame " << k;
      } else {
        EXPECT_LT(along[9], sky + 0.02 * full) << "piece of frame " << k << " seen in frame " << other;
      }
    }
  }
}

TEST(DemoStarField, TheAsteroidMovesAgainstTheStars) {
  TTempDir dir;
  TDemoStarFieldOptions o = Small();
  o.AsteroidMotion = 30;
  const std::string path = dir.File("stars.ser");
  const std::vector<TDemoStarFrameTruth> truths = WriteDemoStarFieldRecording(path, o);
  const std::vector<TGrayImage> frames = ReadRecordingFrames(path);
  ASSERT_TRUE(truths.front().HasAsteroid);
  // Taken back to the sky by the inverse turn and shift, it has moved by the whole motion.
  const auto toSky = [](const TDemoStarFrameTruth& t, TDemoSkyPoint p) {
    TDemoStarFrameTruth back = t;
    back.AngleDegrees = -t.AngleDegrees;
    back.ShiftX = back.ShiftY = 0;
    return DemoStarFramePoint(back, {p.X - t.ShiftX, p.Y - t.ShiftY});
  };
  const TDemoSkyPoint a = toSky(truths.front(), truths.front().Asteroid), b = toSky(truths.back(), truths.back().Asteroid);
  EXPECT_NEAR(std::hypot(b.X - a.X, b.Y - a.Y), 30, 1e-9);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    EXPECT_GT(At(frames[k], truths[k].Asteroid.X, truths[k].Asteroid.Y), SkySample(o) + 0.02 * FullScale(o)) << k;
  }
}

TEST(DemoStarField, FainterMagnitudesHoldMoreStars) {
  TDemoStarFieldOptions o;
  o.Stars = 2000;
  const std::vector<TDemoStar> stars = DemoStarCatalogue(o);
  ASSERT_FALSE(stars.empty());
  EXPECT_DOUBLE_EQ(stars.front().Magnitude, 0.0);
  int perMagnitude[7] = {};
  for (const TDemoStar& s : stars) {
    EXPECT_LE(s.Magnitude, o.MagnitudeRange);
    ++perMagnitude[std::min(6, static_cast<int>(s.Magnitude))];
  }
  for (int m = 2; m < 7; ++m) EXPECT_GT(perMagnitude[m], perMagnitude[m - 1] * 1.5) << m;
  // A magnitude apart, the light differs by 10^0.4.
  const auto brighter = std::find_if(stars.begin(), stars.end(), [](const TDemoStar& s) { return s.Magnitude > 1; });
  ASSERT_NE(brighter, stars.end());
  EXPECT_NEAR(stars.front().Electrons / brighter->Electrons, std::pow(10.0, 0.4 * brighter->Magnitude), 1e-6);
}

TEST(DemoStarField, AFrameShowsRoundStars) {
  TTempDir dir;
  TDemoStarFieldOptions o = Small();
  o.Frames = 1;
  o.Width = 400;
  o.Height = 300;
  o.Stars = 120;
  const std::string path = dir.File("stars.ser");
  WriteDemoStarFieldRecording(path, o);
  const std::vector<TGrayImage> frames = ReadRecordingFrames(path);
  ASSERT_EQ(frames.size(), 1u);
  const TStarShapes shapes = MeasureStarShapes(frames[0], 10);
  ASSERT_GE(shapes.Stars.size(), 5u);
  EXPECT_LT(shapes.MedianEllipticity, 0.04);
}

TEST(DemoStarField, OptionsOutOfRangeAreRefused) {
  const struct {
    const char* name;
    void (*change)(TDemoStarFieldOptions&);
  } cases[] = {
      {"no frames", [](TDemoStarFieldOptions& o) { o.Frames = 0; }},
      {"depth", [](TDemoStarFieldOptions& o) { o.PixelDepth = 17; }},
      {"fwhm", [](TDemoStarFieldOptions& o) { o.Fwhm = 0.2; }},
      {"beta", [](TDemoStarFieldOptions& o) { o.MoffatBeta = 1; }},
      {"stars", [](TDemoStarFieldOptions& o) { o.Stars = -1; }},
      {"sky", [](TDemoStarFieldOptions& o) { o.SkyLevel = 2; }},
      {"rotation", [](TDemoStarFieldOptions& o) { o.Rotation = std::nan(""); }},
      {"centre", [](TDemoStarFieldOptions& o) { o.Centre = TDemoSkyPoint{std::nan(""), 0}; }},
  };
  for (const auto& c : cases) {
    TDemoStarFieldOptions o = Small();
    c.change(o);
    EXPECT_THROW(DemoStarFieldTruth(o), TCorvaneError) << c.name;
  }
}

// The turn the truth states is the one the star tracker measures on the written frames: the two
// agree on its sense and its size.
TEST(DemoStarField, StarTrackingMeasuresTheTurnTheTruthStates) {
  TTempDir dir;
  TDemoStarFieldOptions o;
  o.Frames = 2;
  o.Rotation = 3;
  const std::string path = dir.File("stars.ser");
  const std::vector<TDemoStarFrameTruth> truths = WriteDemoStarFieldRecording(path, o);
  TTinyAvi rec;
  ASSERT_TRUE(rec.Open(path, 0, kWholeRecording, true, false, true));
  TStarTracking tracker(2);
  TImgWord frame;
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(rec.GetFrame(f, frame, false));
    EXPECT_GT(tracker.DetectStars(frame, f), 20) << f;
  }
  TStarMatches matches;
  tracker.MatchStars(0, 1, matches, static_cast<float>(truths[1].ShiftX), static_cast<float>(truths[1].ShiftY));
  RejectOutliers(matches, 3, 3.0f);
  ASSERT_GE(matches.Count, 5);
  EXPECT_NEAR(MeasureRotation(matches) * 180 / std::acos(-1.0), truths[1].AngleDegrees, 0.05);
}

}  // namespace
