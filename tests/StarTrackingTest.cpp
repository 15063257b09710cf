// SPDX-License-Identifier: GPL-3.0-or-later
// Star detection, pairing, rejection and the rotation and shift measurement on small generated
// star fields, and the run over a recording with its cancel.
#include "startracking/StarTracking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

#include "RecordingReport.h"
#include "TestFiles.h"
#include "app/Controls.h"
#include "app/DriverStages.h"
#include "app/ProcessingState.h"
#include "app/StarTrackingRun.h"
#include "startracking/StarPrediction.h"

namespace {

// Checks star tracking from single pictures up to a whole recording. Sky pictures or hand-made
// star lists go into a tracker's fields, two fields are paired into matches, outliers are dropped,
// and a turn and a shift are measured from what is left. That order matters: a field without
// detected stars pairs with nothing, and one wrong pair can spoil the measurement. Later tests
// drive the detection stage with several jobs and the button handler on a generated recording,
// including a cancel in mid-run. Randomness comes from fixed seeds, so the input pictures repeat
// from run to run.
struct TPoint {
  float X, Y;
};

// A sky of level 1000 with ±20 of deterministic noise and Gaussian stars (sigma 1.6) at the points.
TImgWord StarField(int32_t width, int32_t height, const std::vector<TPoint>& stars, float amplitude = 20000,
                   uint32_t seed = 1, bool noisy = true) {
  TImgWord image;
  SetImgWordSize(image, width, height, true);
  // The generator relies on uint32_t wrapping on overflow. It steps once per pixel even when noisy
  // is false, and the same seed gives the same sky.
  uint32_t state = seed;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top five bits of state give 0 to 31, so the noise added to the sky lies between -16
      // and +15.
      double v = 1000 + (noisy ? static_cast<int32_t>(state >> 27) - 16 : 0);
      for (const TPoint& s : stars) {
        const double dx = x - s.X, dy = y - s.Y;
        // Stars add up where they overlap. The cut at 10 pixels only saves time: there the
        // Gaussian is exp(-100 / 5.12), about 3e-9, which is nothing even at amplitude 60000.
        if (dx * dx + dy * dy < 100) v += amplitude * std::exp(-(dx * dx + dy * dy) / (2 * 1.6 * 1.6));
      }
      // The limit must come before the cast, because converting a double above 65535 to uint16_t
      // is undefined.
      image.Pixels[y][x] = static_cast<uint16_t>(std::min(v, 65535.0));
    }
  }
  return image;
}

// The stars of field index, or empty when none was found near a point.
const TStar* StarNear(const TStarTracking& tracker, int32_t index, TPoint p, float within) {
  // An undetected field has Count -1, so the loop does not run and the result is null. The
  // returned pointer leads into the tracker's own list and holds only until that list changes.
  const TStars& stars = tracker.Fields[index].Stars;
  for (int32_t i = 0; i < stars.Count; ++i) {
    // Takes the first star inside the radius, not the nearest, so within has to stay well below
    // the distance between stars.
    if (std::hypot(stars.Items[i].X - p.X, stars.Items[i].Y - p.Y) < within) return &stars.Items[i];
  }
  return nullptr;
}

// The closest two stars are about 34 pixels apart, and each is more than 25 pixels from the border
// of a 200 × 160 frame. That leaves room for the shifts of up to 6 pixels used further down,
// without losing a star or pairing it with a neighbour.
const std::vector<TPoint> kField = {{40.3f, 35.7f}, {90.0f, 44.5f}, {150.6f, 30.2f}, {60.2f, 100.9f},
                                    {120.4f, 95.1f}, {170.8f, 120.3f}, {35.5f, 125.0f}};

TEST(StarDetection, FindsEveryStarOfTheFieldAtItsCentreAndNothingElse) {
  TStarTracking tracker(1);
  const int32_t found = tracker.DetectStars(StarField(200, 160, kField), 0);
  // The exact count is what rules out false stars: seven found, and seven separate points each
  // with a star within 0.25 pixels, leave none over.
  ASSERT_EQ(found, static_cast<int32_t>(kField.size()));
  for (const TPoint& p : kField) {
    const TStar* star = StarNear(tracker, 0, p, 0.25f);
    ASSERT_NE(star, nullptr) << p.X << ", " << p.Y;
    EXPECT_GT(star->Flux, 10000);
    EXPECT_NEAR(star->Background, 1000, 30);
  }
}

TEST(StarDetection, KeepsTheBorderSizeAndSinglePixelRules) {
  struct TCase {
    const char* What;
    int32_t Width, Height;
    std::vector<TPoint> Stars;
    // A negative HotX means that the case has no hot pixel.
    int32_t HotX = -1, HotY = -1;  // a single bright pixel
    int32_t Expected;
  };
  // The border cases hold a second star at (60, 60) that must survive, so an expected 1 shows that
  // only the star near the edge was dropped and not the whole frame.
  const TCase cases[] = {
      {"too narrow a frame", 41, 120, {{20, 60}}, -1, -1, 0},
      {"the same star in a wide enough frame", 80, 120, {{40, 60}}, -1, -1, 1},
      {"too low a frame", 120, 41, {{60, 20}}, -1, -1, 0},
      {"a star within 20 pixels of the left border", 120, 120, {{15, 60}, {60, 60}}, -1, -1, 1},
      {"a star within 20 pixels of the bottom border", 120, 120, {{60, 104}, {60, 60}}, -1, -1, 1},
      {"a single hot pixel", 120, 120, {{60, 60}}, 90, 90, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TImgWord image = StarField(c.Width, c.Height, c.Stars);
    if (c.HotX >= 0) image.Pixels[c.HotY][c.HotX] = 60000;
    TStarTracking tracker(1);
    EXPECT_EQ(tracker.DetectStars(image, 0), c.Expected);
    // The returned number and the stored list must agree, and a frame that is too small ends with
    // Count 0, not with the -1 of an undetected field.
    EXPECT_EQ(tracker.Fields[0].Stars.Count, c.Expected);
  }
}

TEST(StarDetection, RemovesACandidateWhoseLastWindowHoldsTooFewPixels) {
  // Two adjacent hot pixels in one binned row make a candidate, but 2 pixels above a flat sky are
  // not a star; a real star beside them stays. (On a noisy sky half the window lies above it.)
  TImgWord image = StarField(120, 120, {{40, 40}}, 20000, 1, false);
  // Pixels is indexed row first, so both pixels lie in row 80, at columns 80 and 82. With the
  // noise off they are the only ones above the level of 1000 around them.
  image.Pixels[80][80] = image.Pixels[80][82] = 60000;
  TStarTracking tracker(1);
  EXPECT_EQ(tracker.DetectStars(image, 0), 1);
  EXPECT_NE(StarNear(tracker, 0, {40, 40}, 0.3f), nullptr);
}

TEST(StarLists, GrowByAHundredAndRemoveByMovingTheLastEntry) {
  TStars stars;
  // A new list has Count -1, meaning undetected. The first append has to treat that as empty, or
  // 101 appends would end at 100.
  EXPECT_EQ(stars.Count, -1);
  for (int i = 0; i < 101; ++i) AppendStar(stars, TStar{.X = static_cast<float>(i)});
  EXPECT_EQ(stars.Count, 101);
  // The 101st star no longer fits into the first hundred places, so the capacity goes from 100 to
  // 200.
  EXPECT_EQ(stars.Capacity, 200);
  RemoveStar(stars, 3);
  EXPECT_EQ(stars.Count, 100);
  // The last star, with X = 100, now fills the gap at index 3. Removal does not keep the order, so
  // an index held across it may name another star.
  EXPECT_EQ(stars.Items[3].X, 100);
  // With Count at 100 the valid indices are 0 to 99. Index 100 is just past the end and must be
  // ignored like -1 and 500.
  for (const int32_t outside : {-1, 100, 500}) RemoveStar(stars, outside);
  EXPECT_EQ(stars.Count, 100);

  TStarTracking tracker(3);
  tracker.InitFields(1);
  // Only FieldCount follows the new number. The vector keeps its three entries, so its size does
  // not tell how many fields are in use.
  EXPECT_EQ(tracker.FieldCount, 1);
  EXPECT_EQ(tracker.Fields.size(), 3u);  // never shrinks
}

// Fills a field as if detection had run on it, replacing what it held. Count is set to 0 first so
// that an empty input means "detected, no stars" and not the -1 of an undetected field.
void SetStars(TStarTracking& tracker, int32_t index, const std::vector<TStar>& stars) {
  TStars& field = tracker.Fields[index].Stars;
  field = TStars{};
  field.Count = 0;
  for (const TStar& s : stars) AppendStar(field, s);
}

TEST(StarMatching, TakesTheEarlierOfTwoStarsAtEqualDistance) {
  TStarTracking tracker(2);
  SetStars(tracker, 0, {{.X = 50, .Y = 50, .Flux = 10}});
  // Each of the three stars lies exactly 10 pixels from (50, 50), so only their order in the list
  // can decide. The later checks follow from the first one: DeltaX is 60 - 50 = 10, and the flux
  // ratio is current over reference, 1 / 10.
  SetStars(tracker, 1, {{.X = 60, .Y = 50, .Flux = 1}, {.X = 50, .Y = 60, .Flux = 2}, {.X = 40, .Y = 50, .Flux = 3}});
  TStarMatches matches;
  tracker.MatchStars(0, 1, matches, 0, 0);
  ASSERT_EQ(matches.Count, 1);
  EXPECT_EQ(matches.Items[0].Current.Flux, 1);
  EXPECT_FLOAT_EQ(matches.Items[0].Distance, 10);
  EXPECT_FLOAT_EQ(matches.Items[0].DeltaX, 10);
  EXPECT_FLOAT_EQ(matches.Items[0].FluxRatio, 0.1f);
  // Moved back by the prediction the third star is the nearest.
  tracker.MatchStars(0, 1, matches, 10, 0);
  // The prediction is added to the current stars: the third goes from x = 40 to 50, at distance 0,
  // while the first goes to 70. The count is still 1 although matches was reused, so a call
  // replaces the old matches and does not add to them.
  ASSERT_EQ(matches.Count, 1);
  EXPECT_EQ(matches.Items[0].Current.Flux, 3);
}

TEST(StarMatching, AnUndetectedEmptyOrMissingFieldGivesNoMatches) {
  TStarTracking tracker(3);
  SetStars(tracker, 0, {{.X = 50, .Y = 50}, {.X = 70, .Y = 20}});
  SetStars(tracker, 1, {});
  // Field 2 is still undetected (Count -1).
  const struct {
    // The pairs cover an undetected field, an empty one and an index outside 0 to 2, mostly on
    // either side, since a missing reference and a missing current field must both be handled.
    int32_t Reference, Current;
  } cases[] = {{0, 2}, {2, 0}, {0, 1}, {1, 0}, {0, 3}, {-1, 0}};
  for (const auto& c : cases) {
    TStarMatches matches;
    // A stale count from an earlier use must be reset. Otherwise the measurements below would run
    // over entries that do not exist.
    matches.Count = 5;
    tracker.MatchStars(c.Reference, c.Current, matches, 0, 0);
    EXPECT_EQ(matches.Count, 0) << c.Reference << " " << c.Current;
    EXPECT_EQ(MeasureRotation(matches), 0);
    const TStarShift shift = MeasureShift(matches);
    EXPECT_EQ(shift.X, 0);
    EXPECT_EQ(shift.Y, 0);
    // A shift of 0, 0 can also be a true result. The unset MeanDistance is what tells "nothing
    // measured" apart from "did not move", so test it before dereferencing.
    EXPECT_FALSE(shift.MeanDistance);
  }
}

// Reference stars on a loose grid, and the same stars turned by angle (radians) about (100, 80) and
// moved by (dx, dy).
std::vector<TStar> GridStars() {
  std::vector<TStar> stars;
  for (int i = 0; i < 12; ++i) {
    // Four columns and three rows, with uneven offsets so that the spacing is not regular. Star 5
    // lies at x = 20 + 37 + 6.5 = 63.5 and y = 15 + 41 + 4.2 = 60.2.
    stars.push_back(TStar{.X = 20.0f + 37.0f * static_cast<float>(i % 4) + static_cast<float>(i) * 1.3f,
                          .Y = 15.0f + 41.0f * static_cast<float>(i / 4) + static_cast<float>(i % 3) * 2.1f,
                          .Flux = 1000.0f + 10.0f * static_cast<float>(i)});
  }
  return stars;
}

std::vector<TStar> Moved(const std::vector<TStar>& stars, double angle, double dx, double dy) {
  std::vector<TStar> moved;
  for (TStar s : stars) {
    // x and y are taken before s.X is overwritten, because the new Y needs the old X. The turn
    // comes first and the shift after it, and the order of the stars is kept, so index i still
    // names the same star.
    const double x = s.X - 100, y = s.Y - 80;
    s.X = static_cast<float>(100 + x * std::cos(angle) - y * std::sin(angle) + dx);
    s.Y = static_cast<float>(80 + x * std::sin(angle) + y * std::cos(angle) + dy);
    moved.push_back(s);
  }
  return moved;
}

// A field turned by degrees against the reference: far stars lie tens of pixels from their reference
// places, nearer to a neighbour. Looked for where the last turn puts them, every one is paired with
// itself; with no turn the prediction pairs as MatchStars does.
TEST(StarMatching, APredictedTurnPairsTheFarStarsOfATurnedField) {
  std::vector<TStar> field;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 38; ++x)
      field.push_back(TStar{.X = 20.0f + 26.0f * static_cast<float>(x) + static_cast<float>(y % 3),
                            .Y = 15.0f + 26.0f * static_cast<float>(y) + static_cast<float>(x % 2),
                            .Flux = 1000.0f + static_cast<float>(x + y)});
  const float centreX = 500, centreY = 400;
  // A turn of 4 degrees moves a star by about 0.07 of its distance from the centre. From about 186
  // pixels outwards that is more than 13 pixels, half the grid spacing of 26, and in the corners
  // it reaches about 43.
  const double angle = 4.0 * std::numbers::pi / 180;
  std::vector<TStar> turned;
  for (TStar star : field) {
    const double ex = star.X - centreX, ey = star.Y - centreY;
    star.X = static_cast<float>(centreX + ex * std::cos(angle) - ey * std::sin(angle) + 3);
    star.Y = static_cast<float>(centreY + ex * std::sin(angle) + ey * std::cos(angle) - 2);
    turned.push_back(star);
  }
  TStarTracking tracker(2);
  SetStars(tracker, 0, field);
  SetStars(tracker, 1, turned);
  // Counts the matches whose current star is not the reference star's own image. Exact comparison
  // works because a match holds the star's stored position, not the predicted one. It needs the
  // full list, one match per reference star, which is why the counts are asserted before it is
  // called.
  const auto wrongPairs = [&](const TStarMatches& matches) {
    int wrong = 0;
    for (int32_t i = 0; i < matches.Count; ++i) {
      const TStarMatch& m = matches.Items[static_cast<std::size_t>(i)];
      const TStar& own = turned[static_cast<std::size_t>(i)];  // one match per reference star, in its order
      wrong += (m.Current.X != own.X || m.Current.Y != own.Y) ? 1 : 0;
    }
    return wrong;
  };
  TStarMatches shiftOnly, predicted;
  tracker.MatchStars(0, 1, shiftOnly, -3, 2);
  // The signs differ between the two calls: MatchStars takes the move back to the reference (-3,
  // 2), the prediction takes the move forward (3, -2). The angle is 2 % short, like a turn known
  // only from an earlier frame. That leaves an error below 1 pixel in the corners, far less than
  // half the spacing.
  MatchStarsPredicted(tracker, 0, 1, predicted, {static_cast<float>(angle * 0.98), centreX, centreY, 3, -2});
  ASSERT_EQ(shiftOnly.Count, static_cast<int32_t>(field.size()));
  ASSERT_EQ(predicted.Count, static_cast<int32_t>(field.size()));
  EXPECT_GT(wrongPairs(shiftOnly), 100);
  EXPECT_EQ(wrongPairs(predicted), 0);
  // This must follow the pair counts: once a match is removed, index i no longer leads to the same
  // star in turned.
  RejectOutliers(predicted, 2, 1.0f);
  EXPECT_NEAR(MeasureRotation(predicted), angle, 1e-4);

  TStarMatches plain, unturned;
  tracker.MatchStars(0, 1, plain, -3, 2);
  // Compared exactly, not within a tolerance, so a turn of 0 has to give the very same distances
  // as the plain matching.
  MatchStarsPredicted(tracker, 0, 1, unturned, {0, centreX, centreY, 3, -2});
  ASSERT_EQ(unturned.Count, plain.Count);
  for (int32_t i = 0; i < plain.Count; ++i) {
    EXPECT_EQ(unturned.Items[static_cast<std::size_t>(i)].Current.X, plain.Items[static_cast<std::size_t>(i)].Current.X);
    EXPECT_EQ(unturned.Items[static_cast<std::size_t>(i)].Distance, plain.Items[static_cast<std::size_t>(i)].Distance);
  }
}

TEST(StarMeasurement, RecoversRotationAndShift) {
  struct TCase {
    double Degrees, Dx, Dy;
  };
  // The largest turn, 2 degrees, moves the farthest star, about 103 pixels from the turning point,
  // by less than 4 pixels. The stars are over 30 pixels apart, so a predicted shift alone is
  // enough to pair them.
  const TCase cases[] = {{0, 3, -2}, {0, 0.5, 0.25}, {0, -7, 4}, {0.5, 0, 0}, {-1.0, 1, 2}, {2.0, -3, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Degrees << "° " << c.Dx << ", " << c.Dy);
    TStarTracking tracker(2);
    const double angle = c.Degrees * std::numbers::pi / 180;
    SetStars(tracker, 0, GridStars());
    SetStars(tracker, 1, Moved(GridStars(), angle, c.Dx, c.Dy));
    TStarMatches matches;
    tracker.MatchStars(0, 1, matches, static_cast<float>(-c.Dx), static_cast<float>(-c.Dy));
    RejectOutliers(matches, 2, 1.0f);
    ASSERT_GE(matches.Count, 2);
    EXPECT_NEAR(MeasureRotation(matches), angle, 1e-4);
    // In a turned field each star moves by a different amount depending on its place, so there is
    // no single shift to compare with.
    if (c.Degrees == 0) {
      const TStarShift shift = MeasureShift(matches);
      EXPECT_NEAR(shift.X, c.Dx, 1e-4);
      EXPECT_NEAR(shift.Y, c.Dy, 1e-4);
      ASSERT_TRUE(shift.MeanDistance);
      // Distance is measured after the prediction has been applied, and here the prediction is
      // exact, so the mean is 0. DeltaX and DeltaY leave the prediction out, which is why the
      // shift still comes out as the full Dx, Dy.
      EXPECT_NEAR(*shift.MeanDistance, 0, 1e-4);
    }
  }
}

TEST(StarMeasurement, RecoversTheShiftOfDetectedStarFields) {
  const struct {
    float Dx, Dy;
  } cases[] = {{3.5f, -2.25f}, {-6.0f, 1.5f}};
  for (const auto& c : cases) {
    std::vector<TPoint> moved;
    for (const TPoint& p : kField) moved.push_back({p.X + c.Dx, p.Y + c.Dy});
    TStarTracking tracker(2);
    tracker.DetectStars(StarField(200, 160, kField, 20000, 1), 0);
    // Another seed gives the second picture its own noise, so errors in the star centres do not
    // cancel out between the two. The tolerance of 0.1 pixels allows for them.
    tracker.DetectStars(StarField(200, 160, moved, 20000, 2), 1);
    TStarMatches matches;
    tracker.MatchStars(0, 1, matches, 0, 0);
    RejectOutliers(matches, 2, 1.0f);
    const TStarShift shift = MeasureShift(matches);
    EXPECT_NEAR(shift.X, c.Dx, 0.1);
    EXPECT_NEAR(shift.Y, c.Dy, 0.1);
    EXPECT_NEAR(MeasureRotation(matches), 0, 0.01);
  }
}

// Two matches are too few for a median or a fit. The expected values are those of the first match,
// not averages, which would be 6 for Y and 2 for the distance. The line between the stars turns
// from (10, 0) to (10, 10), so the angle is 45 degrees. The distances are set by hand and do not
// follow from the deltas.
TEST(StarMeasurement, WithTwoMatchesTakesTheFirstShiftAndTheOneTurn) {
  TStarMatches matches;
  AppendMatch(matches, TStarMatch{.Reference = {.X = 0, .Y = 0}, .Current = {.X = 2, .Y = 1}, .Distance = 1,
                                  .DeltaX = 2, .DeltaY = 1});
  AppendMatch(matches, TStarMatch{.Reference = {.X = 10, .Y = 0}, .Current = {.X = 12, .Y = 11}, .Distance = 3,
                                  .DeltaX = 2, .DeltaY = 11});
  const TStarShift shift = MeasureShift(matches);
  EXPECT_EQ(shift.X, 2);
  EXPECT_EQ(shift.Y, 1);
  EXPECT_EQ(*shift.MeanDistance, 1);
  EXPECT_FLOAT_EQ(MeasureRotation(matches), std::atan2(10.0f, 10.0f));
}

TEST(StarRejection, RemovesMovingObjectsAndKeepsTheStars) {
  TStarTracking tracker(2);
  std::vector<TStar> reference = GridStars(), current = Moved(GridStars(), 0, 2, 1);
  // Measured positions and fluxes scatter a little.
  for (std::size_t i = 0; i < current.size(); ++i) {
    // The remainder runs through 0 to 10, which gives offsets from -0.1 to +0.1 pixels. The cast
    // to int must come before the subtraction, because 0 - 5 in size_t would wrap to a huge
    // number. The factors 7, 5 and 3 make x, y and flux scatter in different orders.
    current[i].X += 0.02f * static_cast<float>(static_cast<int>(i * 7 % 11) - 5);
    current[i].Y += 0.02f * static_cast<float>(static_cast<int>(i * 5 % 11) - 5);
    current[i].Flux *= 1 + 0.004f * static_cast<float>(static_cast<int>(i * 3 % 11) - 5);
  }
  // Two objects that moved on their own, and one whose brightness changed a lot.
  current[4].X += 9;
  current[9].Y -= 8;
  current[6].Flux *= 3;
  SetStars(tracker, 0, reference);
  SetStars(tracker, 1, current);
  TStarMatches matches;
  tracker.MatchStars(0, 1, matches, -2, -1);
  ASSERT_EQ(matches.Count, 12);
  RejectOutliers(matches, 2, 1.0f);
  // Good matches may be rejected too, so only a minimum is asked for. The limits in the loop sit
  // just above the scatter of 0.1 pixels and 2 % in flux, so any of the three altered stars would
  // fail them.
  EXPECT_GE(matches.Count, 4);
  for (int32_t i = 0; i < matches.Count; ++i) {
    EXPECT_NEAR(matches.Items[i].DeltaX, 2, 0.11);
    EXPECT_NEAR(matches.Items[i].DeltaY, 1, 0.11);
    EXPECT_NEAR(matches.Items[i].FluxRatio, 1, 0.03);
  }
  const TStarShift shift = MeasureShift(matches);
  EXPECT_NEAR(shift.X, 2, 0.11);
  EXPECT_NEAR(shift.Y, 1, 0.11);
}

TEST(StarRejection, NeverRemovesTheMedianMatch) {
  // Distances that all differ widely, flux ratios all alike: one pass's limit falls at its median.
  const std::vector<std::vector<float>> cases = {{1}, {1, 100}, {1, 10, 100, 1000, 10000}, {7, 3, 5, 900, 1, 2}};
  for (const auto& values : cases) {
    TStarMatches matches;
    for (const float distance : values) {
      TStarMatch match;
      match.Distance = distance;
      match.FluxRatio = 1;
      AppendMatch(matches, match);
    }
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this is the upper of the two middle values: {7, 3, 5, 900, 1, 2} sorts to
    // 1, 2, 3, 5, 7, 900 and gives 5.
    const float median = sorted[sorted.size() / 2];
    // Rejection changes the list in place, so the run with two passes needs its own copy. Its
    // second pass has the median of a shorter list, so the first median may go and only a count of
    // at least one is certain.
    TStarMatches twoPasses = matches;
    RejectOutliers(twoPasses, 2, 1.0f);
    EXPECT_GE(twoPasses.Count, 1);  // each pass keeps its own median
    RejectOutliers(matches, 1, 1.0f);
    ASSERT_GE(matches.Count, 1);
    bool medianKept = false;
    for (int32_t i = 0; i < matches.Count; ++i) {
      medianKept = medianKept || matches.Items[i].Distance == median;
      // With one or two values the upper median is itself the largest, as 100 is in {1, 100}, and
      // it must stay.
      if (values.size() > 2) {
        EXPECT_LT(matches.Items[i].Distance, sorted.back());  // the far one goes
      }
    }
    EXPECT_TRUE(medianKept) << values.size();
  }
  TStarMatches none;
  RejectOutliers(none, 2, 1.0f);
  EXPECT_EQ(none.Count, 0);
}

TEST(StarDetectionStage, DetectsEveryEnabledFrameAndStopsOnCancel) {
  const int32_t frameCount = 12;
  const TImgWord field = StarField(120, 100, {{40, 40}, {80, 60}});
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "whole run");
    std::atomic<bool> running{true};
    TRecordingReport report(running);
    TPoolShared pool;
    TStarTracking tracker(frameCount);
    std::vector<bool> enabled(frameCount, true);
    enabled[5] = false;
    // Atomic because several detection jobs call the reader at the same time. Exactly one of them
    // sees the value 3.
    std::atomic<int> reads{0};
    const TStarFrameReader read = [&](int32_t, TImgWord& image) {
      // Cancel comes with the third read: the jobs end after their current frame.
      if (cancel && ++reads == 3) running = false;
      CopyImgWord(field, image);
      return true;
    };
    const TStageOutcome outcome = DetectAllStars(tracker, enabled, pool, read, report);
    int32_t detected = 0;
    for (int32_t f = 0; f < frameCount; ++f) {
      // A field that no job reached keeps Count -1, which separates it from a frame that was
      // searched without finding stars.
      if (tracker.Fields[f].Stars.Count >= 0) {
        EXPECT_EQ(tracker.Fields[f].Stars.Count, 2) << f;
        ++detected;
      }
    }
    EXPECT_EQ(tracker.Fields[5].Stars.Count, -1);
    if (cancel) {
      EXPECT_EQ(outcome, TStageOutcome::Cancelled);
      // After the third read each job may still finish the frame it is working on, so the bound is
      // three plus one frame per job. The next check makes sure that some enabled frames really
      // were left out.
      EXPECT_LE(detected, 3 + kStarDetectionJobs);
      EXPECT_LT(detected, frameCount - 1);
    } else {
      EXPECT_EQ(outcome, TStageOutcome::Finished);
      EXPECT_EQ(detected, frameCount - 1);
      // The progress range counts the 11 enabled frames, not the 12 of the recording.
      EXPECT_EQ(report.Ranges.front(), frameCount - 1);
    }
  }
}

// A recording of drifting star fields, 8-bit, as the run reads it.
void WriteDriftingStars(const std::string& path, int32_t frameCount, TPoint step) {
  TSerWriteOptions options;
  options.Width = 160;
  options.Height = 128;
  std::vector<std::vector<uint16_t>> frames;
  const std::vector<TPoint> base = {{40, 40}, {100, 35}, {60, 90}, {120, 85}, {80, 60}};
  for (int32_t f = 0; f < frameCount; ++f) {
    std::vector<TPoint> stars;
    for (const TPoint& p : base) stars.push_back({p.X + step.X * f, p.Y + step.Y * f});
    // Each frame gets its own seed. The high amplitude keeps the stars strong in 8 bits, and a
    // peak of about 61000 still stays below the 16-bit limit.
    const TImgWord image = StarField(options.Width, options.Height, stars, 60000, f + 1);
    std::vector<uint16_t> samples;
    for (int32_t y = 0; y < options.Height; ++y) {
      // Dividing by 257 maps 0 to 65535 onto 0 to 255. A peak of 61000 becomes 237, and the sky of
      // 984 to 1015 becomes 3 throughout, so the noise vanishes away from the stars.
      for (int32_t x = 0; x < options.Width; ++x) samples.push_back(static_cast<uint16_t>(image.Pixels[y][x] / 257));
    }
    frames.push_back(samples);
  }
  WriteSer(path, options, frames);
}

struct TStarRun {
  TTempDir Dir;
  TProcessingState State;
  TControls Controls;
  // Report is tied to the running flag inside State, so State has to be declared, and thereby
  // constructed, before it.
  TRecordingReport Report{State.Status.ProcessingRunning};

  void Open(int32_t frameCount, TPoint step) {
    WriteDriftingStars(Dir.File("stars.ser"), frameCount, step);
    // A failed ASSERT only leaves this function, not the test, so callers wrap Open in
    // ASSERT_NO_FATAL_FAILURE to stop there.
    ASSERT_TRUE(State.Recording.Open(Dir.File("stars.ser"), 0, kWholeRecording, true, true, false));
    TFrames& frames = State.Work.Frames;
    frames.FrameCount = State.Recording.GetFrameCount();
    frames.FrameEnabled.assign(frames.FrameCount, true);
    frames.EnabledFrameCount = frames.FrameCount;
    InitFrameRecords(frames, true);
  }
};

// The shift a turned frame is moved by so that its stars land on the reference's: for a field turning
// about another point than the picture's centre the stars' median move is not that shift.
TEST(StarTracking, DerotationShiftLandsTheTurnedStarsOnTheirReferences) {
  const struct {
    double degrees, pivotX, pivotY, shiftX, shiftY;
  } cases[] = {{0.0, 320, 240, 3, -2}, {0.5, 320, 240, 0, 0}, {3.0, 100, 50, 4, 1}, {-5.0, 600, 400, -7, 2.5}};
  const float centreX = 320, centreY = 240;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    // 57.2957795 is the number of degrees in one radian.
    const double a = c.degrees / 57.2957795, cs = std::cos(a), sn = std::sin(a);
    TStarMatches matches;
    for (int i = 0; i < 25; ++i) {
      TStarMatch m{};
      // The references span x from 40 to 500 and y from 30 to 334. Their middle star, at (270,
      // 182), is away from the picture's centre, so the median move cannot pass for the right
      // shift.
      m.Reference.X = 40.0f + 23.0f * static_cast<float>(i % 5) * 5.0f;
      m.Reference.Y = 30.0f + 19.0f * static_cast<float>(i / 5) * 4.0f;
      const double ex = m.Reference.X - c.pivotX, ey = m.Reference.Y - c.pivotY;
      m.Current.X = static_cast<float>(c.pivotX + ex * cs - ey * sn + c.shiftX);
      m.Current.Y = static_cast<float>(c.pivotY + ex * sn + ey * cs + c.shiftY);
      m.DeltaX = m.Current.X - m.Reference.X;
      m.DeltaY = m.Current.Y - m.Reference.Y;
      AppendMatch(matches, m);
    }
    // What the frame preparation needs: current = C + R(a)(reference − C) + d.
    const double expectedX = c.pivotX + (centreX - c.pivotX) * cs - (centreY - c.pivotY) * sn + c.shiftX - centreX;
    const double expectedY = c.pivotY + (centreX - c.pivotX) * sn + (centreY - c.pivotY) * cs + c.shiftY - centreY;
    const TStarShift d = DerotationShift(matches, static_cast<float>(a), centreX, centreY);
    EXPECT_NEAR(d.X, expectedX, 1e-3);
    EXPECT_NEAR(d.Y, expectedY, 1e-3);
  }
  // Fewer than two matches: no shift.
  TStarMatches none;
  EXPECT_EQ(DerotationShift(none, 0.1f, centreX, centreY).X, 0);
}

TEST(StarTrackingRun, StoresEachFramesShiftAndSwitchesDerotationOn) {
  for (const bool first : {false, true}) {
    SCOPED_TRACE(first ? "against frame 0" : "against the frame before");
    TStarRun run;
    ASSERT_NO_FATAL_FAILURE(run.Open(4, {2, 1}));
    run.Controls.Main.StarTracking.checkFirst.SetChecked(first);
    const TStarTrackingOutcome outcome = Button5Click(run.State, run.Controls.Main.StarTracking, run.Report);
    EXPECT_FALSE(outcome.Cancelled);
    EXPECT_TRUE(outcome.UnmeasuredFrames.empty());
    EXPECT_TRUE(run.State.StarTracking.StarDerotation);
    EXPECT_FALSE(run.State.Status.ProcessingRunning);
    const auto& records = run.State.Work.Frames.FrameInformation;
    EXPECT_EQ(records[0].StarShiftX, 0);
    for (int32_t k = 1; k < 4; ++k) {
      // Against the frame before the steps are chained: every frame is turned back to frame 0.
      const float expected = 2.0f * k;
      EXPECT_NEAR(records[k].StarShiftX, expected, 0.15) << k;
      EXPECT_NEAR(records[k].StarShiftY, expected / 2, 0.15) << k;
      EXPECT_NEAR(records[k].StarAngle, 0, 0.5) << k;
    }
    // One line for each of frames 1 to 3. Frame 0 is the reference and gets none, and the memo's
    // two initial lines are gone.
    EXPECT_EQ(run.Controls.Main.StarTracking.Memo6.Lines().size(), 3u);
    EXPECT_NE(run.Controls.Main.StarTracking.Label31.Caption().find('s'), std::string::npos);
    EXPECT_TRUE(FrameAnalysisOptionsOf(run.State).StarDerotation);
    // Resetting must also reach the options derived from the state, because the frame analysis
    // gets its setting from there.
    Button1Click(run.State);
    EXPECT_FALSE(run.State.StarTracking.StarDerotation);
    EXPECT_FALSE(FrameAnalysisOptionsOf(run.State).StarDerotation);
  }
}

TEST(StarTrackingRun, NamesTheFramesItCouldNotMeasure) {
  TStarRun run;
  ASSERT_NO_FATAL_FAILURE(run.Open(4, {2, 1}));
  run.State.Work.Frames.FrameEnabled[2] = false;  // frames 2 and 3 then have nothing to pair
  // Each frame is paired with the one before it here, so the gap at frame 2 also costs frame 3 its
  // partner. Both are reported, though only one was disabled.
  const TStarTrackingOutcome outcome = Button5Click(run.State, run.Controls.Main.StarTracking, run.Report);
  EXPECT_EQ(outcome.UnmeasuredFrames, (std::vector<int32_t>{2, 3}));
  const auto& records = run.State.Work.Frames.FrameInformation;
  EXPECT_EQ(records[3].StarShiftX, 0);
  EXPECT_EQ(records[3].StarAngle, 0);
  bool named = false;
  for (const std::string& line : run.Report.LogLines) named = named || line.find("2, 3") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST(StarTrackingRun, CancelDuringTheMeasurementLeavesTheFramesAfterAlone) {
  TStarRun run;
  ASSERT_NO_FATAL_FAILURE(run.Open(5, {2, 1}));
  // 99 is a value the run would not produce for this drift, so a record that was left alone can be
  // told from one that was set to 0.
  for (auto& record : run.State.Work.Frames.FrameInformation) record.StarShiftX = 99;
  TStarTrackingControls& controls = run.Controls.Main.StarTracking;
  run.Report.OnPoll = [&] {
    // Two lines mean that frames 1 and 2 are measured. The memo also starts out with two lines, so
    // this condition relies on the run clearing it before the first poll.
    if (controls.Memo6.Lines().size() == 2) run.State.Status.ProcessingRunning = false;
  };
  const TStarTrackingOutcome outcome = Button5Click(run.State, controls, run.Report);
  EXPECT_TRUE(outcome.Cancelled);
  // Names the first frame without a new result. Frames 0 to 2 keep what was measured, and from 3
  // on the old values remain.
  EXPECT_EQ(outcome.FirstUnreached, 3);
  const auto& records = run.State.Work.Frames.FrameInformation;
  EXPECT_NEAR(records[2].StarShiftX, 4, 0.15);  // two steps of 2, chained to frame 0
  EXPECT_EQ(records[3].StarShiftX, 99);
  EXPECT_EQ(records[4].StarShiftX, 99);
  EXPECT_TRUE(run.State.StarTracking.StarDerotation);  // on after a cancelled run too
}

TEST(StarTrackingControls, AreHiddenWithTheirCaptions) {
  TControls controls;
  TStarTrackingControls& c = controls.Main.StarTracking;
  EXPECT_EQ(c.Button5.Caption(), "StarTrek! Engage!");
  EXPECT_EQ(c.checkFirst.Caption(), "first");
  EXPECT_EQ(c.Button1.Caption(), "reset ds");
  // A new memo already has two entries, so its size says nothing about measured frames until a run
  // has cleared it.
  EXPECT_EQ(c.Memo6.Lines(), (std::vector<std::string>{"Memo Startrek", ""}));
  const TControl* hidden[] = {&c.Button5, &c.checkFirst, &c.Memo6, &c.Label31, &c.Button1};
  for (const TControl* control : hidden) {
    EXPECT_FALSE(control->Visible()) << control->Name();
  }
}

}  // namespace
