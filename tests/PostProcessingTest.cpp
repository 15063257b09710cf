// SPDX-License-Identifier: GPL-3.0-or-later
// Normalisation, kernel files, the 5 × 5 convolution and the sharpened blend.
#include "stacking/PostProcessing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "TestFiles.h"
#include "input/ImageFileWriters.h"

namespace {

// The 54 bytes hold 27 numbers of two bytes each: 25 weights row by row, then the divisor at index
// 25 and the offset at index 26. The values mix signs, so a loader that took every number as
// unsigned would return 65535 for -1.
TEST(LoadKernel, ReadsBigEndianValuesWithNegativesAboveTenThousand) {
  TTempDir dir;
  std::vector<int> values(27, 0);
  values[0] = -1;
  values[12] = 9;
  values[24] = 10000;  // stays positive
  values[25] = 4;
  values[26] = -10;
  WriteBytes(dir.File("k.acf"), AcfKernelBytes(values) + "trailing bytes are ignored");
  TSharpenKernel k;
  ASSERT_TRUE(LoadKernel(dir.File("k.acf"), k));
  EXPECT_EQ(k.Matrix[0], -1);
  EXPECT_EQ(k.Matrix[12], 9);
  EXPECT_EQ(k.Matrix[24], 10000);
  EXPECT_EQ(k.Divisor, 4);
  // The offset is given on a scale of 0 to 255 and kept as a share of full scale: -10 becomes
  // about -0.039.
  EXPECT_FLOAT_EQ(k.Bias, -10.0f / 255.0f);
  // 53 bytes is one short of a full kernel, so the last number is cut in half and the load must
  // fail.
  WriteBytes(dir.File("short.acf"), AcfKernelBytes(values).substr(0, 53));
  EXPECT_FALSE(LoadKernel(dir.File("short.acf"), k));
  EXPECT_FALSE(LoadKernel(dir.File("missing.acf"), k));
}

// A kernel file that is not a kernel would spoil every sharpened copy: the all-zero one halves it
// (the blend keeps only the raw share), a negative sum turns flat areas black, random bytes give
// weights far outside what a custom filter holds.
TEST(LoadKernel, KernelsThatWouldSpoilTheSharpenedCopyAreRefusedWithTheReason) {
  // The weights add up to 4 and the divisor is 5. With the centre lowered from 60 to 40 the sum
  // falls to 4 - 20 = -16, the figure one case expects in its message.
  std::vector<int> builtIn = {-2, -3, -3, -3, -2, -3, -1, -2, -1, -3, -3, -2, 60, -2, -3,
                              -3, -1, -2, -1, -3, -2, -3, -3, -3, -2, 5,  0};
  // Index 12 is the centre of the 5 × 5 matrix (row 2, column 2), so this kernel with divisor 1
  // returns each pixel unchanged.
  std::vector<int> identity(27, 0);
  identity[12] = 1;
  identity[25] = 1;
  // The vector is taken by value, so each case changes one number of its own copy and the base
  // kernels stay as they are.
  const auto with = [](std::vector<int> values, int at, int value) {
    values[at] = value;
    return values;
  };
  // The fixed seed yields the same 54 bytes on every run, so this case cannot pass one time and
  // fail the next.
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 54; ++i) noise.push_back(static_cast<char>(random() & 0xFF));
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Problem;  // "" for a usable kernel
  } cases[] = {
      {"built-in", AcfKernelBytes(builtIn), ""},
      {"identity with an offset", AcfKernelBytes(with(identity, 26, -10)), ""},
      {"all zero", std::string(54, '\0'), "has only weights of 0"},
      {"scale 0, which divides by nothing", AcfKernelBytes(with(identity, 25, 0)), ""},
      {"negative scale", AcfKernelBytes(with(identity, 25, -3)), "has a scale of -3"},
      {"weights adding up to less than 0", AcfKernelBytes(with(builtIn, 12, 40)), "add up to -16"},
      {"weight beyond the filter's range", AcfKernelBytes(with(identity, 3, 10000)), "has a weight of 10000"},
      {"offset beyond the filter's range", AcfKernelBytes(with(identity, 26, -20000)), "has an offset of -20000"},
      {"random bytes", noise, "has a weight of "},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(dir.File("k.acf"), c.Bytes);
    TSharpenKernel k;
    std::string reason;
    // Loading succeeds even for the bad kernels, because 54 bytes are enough for it. Judging the
    // numbers is left to KernelProblem, which a caller has to ask separately.
    ASSERT_TRUE(LoadKernel(dir.File("k.acf"), k, &reason)) << reason;
    const std::string problem = KernelProblem(k);
    if (*c.Problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      // The message is searched for a fragment, as the weight named for the random bytes is not
      // spelled out in the table.
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
    }
  }
}

// What is not a kernel file at all is said as what it is; a FIFO is not opened, which would wait for
// a writer.
TEST(LoadKernel, SaysWhyAFileCannotBeRead) {
  TTempDir dir;
  WriteBytes(dir.File("short.acf"), std::string(53, '\1'));
  std::filesystem::create_directory(dir.File("folder.acf"));
  ASSERT_EQ(::mkfifo(dir.File("fifo.acf").c_str(), 0600), 0);
  const struct {
    const char* Name;
    const char* Reason;
  } cases[] = {{"missing.acf", "no such file"},
               {"short.acf", "holds 53 bytes; a kernel file holds 54"},
               {"folder.acf", "is a folder, not a file"},
               {"fifo.acf", "is a named pipe (FIFO), not a file"}};
  for (const auto& c : cases) {
    TSharpenKernel k;
    std::string reason;
    EXPECT_FALSE(LoadKernel(dir.File(c.Name), k, &reason)) << c.Name;
    EXPECT_EQ(reason, c.Reason) << c.Name;
  }
}

// Black 0.1 and white 0.6 span 0.5, so reaching 0.70 takes a scale of 0.70 / 0.5 = 1.4. With the
// planet flag off, the same input gives scale 1 and black 0, which leaves values unchanged.
TEST(Normalisation, StretchesOnlyInPlanetMode) {
  const TNormalisation n = NormaliseParameters(0.1, 0.6, true, true, 0.70);
  EXPECT_DOUBLE_EQ(n.Black, 0.1);
  EXPECT_DOUBLE_EQ(n.Scale * (0.6 - n.Black), 0.70);
  const TNormalisation surface = NormaliseParameters(0.1, 0.6, true, false, 0.70);
  EXPECT_EQ(surface.Scale, 1);
  EXPECT_EQ(surface.Black, 0);
  EXPECT_EQ(NormaliseParameters(0.3, 0.3, true, true, 0.7).Scale, 0);  // no contrast: all black
}

// The width is widened to size_t before the multiplication, so the pixel count is not computed in
// int.
TPlane16 Flat(int w, int h, uint16_t v) { return TPlane16{w, h, std::vector<uint16_t>(static_cast<std::size_t>(w) * h, v)}; }

TEST(Convolve5x5, BuiltInKernelKeepsFourFifthsOfAFlatArea) {
  TPlane16 out;
  // The weights sum to 4 over a divisor of 5, so a flat 50000 becomes 50000 × 4 / 5 = 40000.
  Convolve5x5(Flat(7, 6, 50000), BuiltInKernel(), out);
  EXPECT_EQ(out.Values[0], 40000);  // edges are clamped copies: still flat
  EXPECT_EQ(out.Values[3 * 7 + 3], 40000);
}

TEST(Convolve5x5, DivisorOfOneOrLessDividesByNothingAndBiasAdds) {
  TSharpenKernel k;
  k.Matrix.fill(0);
  k.Matrix[12] = 1;
  for (int divisor : {0, 1}) {
    k.Divisor = divisor;
    k.Bias = 0.25f;
    TPlane16 out;
    // 13107 / 65535 is 0.2, so the centre pixel (index 4 of 3 × 3) becomes 0.45 of full scale,
    // 29491 after rounding.
    Convolve5x5(Flat(3, 3, 13107), k, out);  // 0.2 + 0.25
    EXPECT_EQ(out.Values[4], static_cast<uint16_t>(std::nearbyint((0.2 + 0.25f) * 65535)));
  }
}

TEST(SharpenPlane, BlendKeepsThatShareOfTheRawPicture) {
  TPlane16 raw = Flat(9, 9, 20000);
  raw.Values[4 * 9 + 4] = 40000;  // one bright pixel
  TPlane16 sharp, blended;
  SharpenPlane(raw, BuiltInKernel(), 0, sharp);
  SharpenPlane(raw, BuiltInKernel(), 95, blended);
  // At the bright pixel the kernel gives (60 × 40000 - 56 × 20000) / 5 = 256000, more than 16 bits
  // hold. The expected value uses the stored sharpened pixel, so the blend has to mix in that
  // limited value as well; the tolerance of 1 covers rounding.
  for (std::size_t i = 0; i < raw.Values.size(); ++i) {
    const double expected = 0.95 * raw.Values[i] + 0.05 * sharp.Values[i];
    EXPECT_NEAR(blended.Values[i], expected, 1.0) << i;
  }
  TPlane16 none;
  SharpenPlane(raw, BuiltInKernel(), 100, none);
  EXPECT_EQ(none.Values, raw.Values);
}

TEST(SharpenPlane, CallsBackBetweenBandsOfRowsAndGivesTheSamePicture) {
  // 600 wide: bands of 436 rows, so 1000 rows are three bands with two calls between them.
  TPlane16 raw{600, 1000, std::vector<uint16_t>(600 * 1000)};
  std::mt19937 random(7);
  for (uint16_t& v : raw.Values) v = static_cast<uint16_t>(random() & 0xFFFF);
  TPlane16 whole, banded;
  SharpenPlane(raw, BuiltInKernel(), 30, whole);
  int32_t calls = 0;
  // The bands are 436, 436 and 128 rows. The 5 × 5 window reaches two rows up and down, so rows at
  // a band's edge need pixels of the neighbouring band; with random pixels, a wrong row there
  // would show in the comparison below.
  SharpenPlane(raw, BuiltInKernel(), 30, banded, [&] { ++calls; });
  EXPECT_EQ(RowsPerBand(600), 436);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(banded.Values, whole.Values);
}

}  // namespace
