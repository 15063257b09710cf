// SPDX-License-Identifier: GPL-3.0-or-later
// Building image lists: kinds, natural order, scanning, splitting.
#include "input/ImageSequence.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "TestFiles.h"
#include "TestImages.h"
#include "base/CorvaneError.h"
#include "input/TinyAvi.h"

namespace {

TEST(ImageSequence, NaturalOrderComparesDigitRunsByValue) {
  std::vector<std::string> names = {"f10.png", "F2.png", "f1.png", "f02.png", "a.png", "f1b.png", "f100.png"};
  std::sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "f1.png", "f1b.png", "F2.png", "f02.png", "f10.png",
                                             "f100.png"}));
  // std::sort needs a strict order, in which no name comes before itself; a "less or equal" here
  // would make sorting a list with equal names undefined.
  EXPECT_FALSE(NaturalLess("x", "x"));
  // Text order would answer the opposite, since '1' sorts before '9'; the longer digit run has to
  // win without being converted to an integer.
  EXPECT_TRUE(NaturalLess("img99999999999999999999", "img100000000000000000000"));  // beyond 64 bits
}

// An empty listKind stands for a list that has no kind yet, and an empty kind means that the file
// does not join.
struct KindCase {
  const char* file;
  const char* listKind;
  const char* kind;
};

TEST(ImageSequence, ExtensionDecidesTheKindAFileJoins) {
  // A new list takes its kind from the file: .fits gives "fit" and .tiff gives "tif", while .FTS
  // and .jpeg keep their own spelling in lower case. Once the list has a kind, a file of another
  // kind is refused, as a.png is in a "jpg" list. Blanks around the name do not hide the
  // extension.
  const KindCase cases[] = {
      {"a.fits", "", "fit"},  {"a.FTS", "", "fts"},   {"a.tiff", "", "tif"},   {"a.tiff", "tif", "tif"},
      {"a.png", "jpg", ""},   {"a.jpeg", "", "jpeg"},  {"a.bmp", "bmp", "bmp"}, {"notes.txt", "", ""},
      {"noext", "", ""},      {" b.PNG ", "", "png"}, {"a.fit", "png", ""},
  };
  for (const KindCase& c : cases) EXPECT_EQ(ImageKindFor(c.file, c.listKind), c.kind) << c.file << " " << c.listKind;
}

TEST(ImageSequence, ScanningAFolderSortsNaturallyAndSkipsOtherKinds) {
  TTempDir dir;
  // One byte is enough for a file here: scanning goes by name, and the test never selects the
  // list, which is where images are first read.
  for (const char* name : {"f10.png", "f2.png", "f1.png", "notes.txt"}) WriteBytes(dir.File(name), "x");
  // A folder whose name ends like an image must not become an entry, so the count below stays at
  // 3.
  std::filesystem::create_directory(dir.File("sub.png"));
  TTinyAvi rec;
  EXPECT_EQ(rec.AddImageList(dir.Path(), true), 0);
  // This has to stop the test when it fails, because the lines below dereference list 0 and read
  // its entries.
  ASSERT_EQ(rec.GetImageCount(0), 3);
  EXPECT_EQ(rec.ImageList(0)->Kind, "png");
  EXPECT_EQ(rec.GetImageFileName(0, 0), dir.Path() + "/f1.png");
  EXPECT_EQ(rec.GetImageFileName(0, 2), dir.Path() + "/f10.png");
  // An index one past the last image gives an empty name and does not throw.
  EXPECT_EQ(rec.GetImageFileName(0, 3), "");
  // The whole folder counts as one recording, whose name is the folder's path with a slash at the
  // end.
  EXPECT_TRUE(rec.IsImageSequence());
  EXPECT_EQ(rec.GetRecordingCount(), 1);
  EXPECT_EQ(rec.GetRecordingName(0), dir.Path() + "/");
}

TEST(ImageSequence, TifAndTiffShareAListAndTheFirstKindWins) {
  TTempDir dir;
  for (const char* name : {"a1.tif", "a2.tiff"}) WriteBytes(dir.File(name), "x");
  TTempDir mixed;
  // In natural order a1.jpg comes first and makes this a "jpg" list, so a2.png is left out and two
  // of the three files remain.
  for (const char* name : {"a1.jpg", "a2.png", "a3.jpg"}) WriteBytes(mixed.File(name), "x");
  TTinyAvi rec;
  rec.AddImageList(dir.Path(), true);
  EXPECT_EQ(rec.GetImageCount(0), 2);
  EXPECT_EQ(rec.ImageList(0)->Kind, "tif");
  // A second call adds a list behind the first, which keeps its index, so this one is list 1.
  rec.AddImageList(mixed.Path(), true);
  EXPECT_EQ(rec.GetImageCount(1), 2);
  EXPECT_EQ(rec.ImageList(1)->Kind, "jpg");
}

// A folder without any image and a folder that does not exist give the same answer, -1. The count
// of 0 shows that no empty list stays behind to shift the indices of lists added later.
TEST(ImageSequence, AFolderWithoutImagesIsDropped) {
  TTempDir empty;
  WriteBytes(empty.File("readme.txt"), "x");
  TTinyAvi rec;
  EXPECT_EQ(rec.AddImageList(empty.Path(), true), -1);
  EXPECT_EQ(rec.GetImageListCount(), 0);
  EXPECT_EQ(rec.AddImageList("/no/such/folder", true), -1);
}

// Files added by hand keep the order in which they were picked: b.png stays ahead of a.png, unlike
// in a scanned folder. The first file fixes the kind, so c.jpg does not join. The folder is only
// put in front of the names, and nothing here needs the files to exist.
TEST(ImageSequence, HandPickedFilesFormOneList) {
  TTinyAvi rec;
  rec.BeginImageList("/data/run");
  rec.AddImageFileByExtension("b.png");
  rec.AddImageFileByExtension("a.png");
  rec.AddImageFileByExtension("c.jpg");
  EXPECT_EQ(rec.GetImageListCount(), 1);
  EXPECT_EQ(rec.GetImageCount(0), 2);
  EXPECT_EQ(rec.GetImageFileName(0, 1), "/data/run/a.png");
  rec.ClearImageLists();
  EXPECT_EQ(rec.GetImageListCount(), 0);
  // With the lists gone there is no image to take a plane count from, and -1 says so.
  EXPECT_EQ(rec.GetPlaneCount(), -1);
}

// The parts are added as new lists behind the source, which stays at index 0, and the call returns
// the index of the first part.
TEST(ImageSequence, SplittingAListCopiesItsNames) {
  TTinyAvi rec;
  rec.BeginImageList("/d");
  for (char digit = '0'; digit <= '9'; ++digit) rec.AddImageFileByExtension(std::string("f") + digit + ".png");
  // The end of 99999 lies far past the ten images and is cut to what the list holds. Each part is
  // 4 images long and starts 3 after the one before, so neighbours share one image: 0 to 3, 3 to 6
  // and 6 to 9.
  const int first = rec.SplitRecording(0, 99999, 4, 3);
  ASSERT_EQ(first, 1);
  ASSERT_EQ(rec.GetImageListCount(), 4);  // 10 div 3 = 3 parts, starting at 0, 3 and 6
  EXPECT_EQ(rec.GetImageCount(1), 4);
  EXPECT_EQ(rec.GetImageFileName(2, 0), "/d/f3.png");
  EXPECT_EQ(rec.GetImageCount(3), 4);
  // The last part starts at image 6, so its fourth entry is image 9, the last of the source: no
  // part runs past the end.
  EXPECT_EQ(rec.GetImageFileName(3, 3), "/d/f9.png");
}

// ---- reading the entries ----

// An 8-bit raw RGGB mosaic of a smooth disc: R strong, G medium, B weak and noisy.
std::vector<uint16_t> Rggb8(int w, int h) {
  // The fixed seed gives the same mosaic at each call, so the two files written from it hold equal
  // pixels and the Bayer test meets the same input on every run.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<uint16_t> v(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double scene = 0.6 + 0.3 * std::sin(x * 0.05) * std::cos(y * 0.07);
      // Row and column parity number the four sites of a 2 x 2 cell: 0 is R, 1 and 2 are G, 3 is
      // B. For example x = 5, y = 2 gives 2 * 0 + 1 = 1, a green site.
      const int site = 2 * (y & 1) + (x & 1);
      // The scene runs from 0.3 to 0.9, so red stays within 0.24 to 0.72 and green within 0.135 to
      // 0.405, while blue lies near 0.04 to 0.11 before its noise. These unequal levels are what
      // tells the sites apart.
      const double level = site == 0 ? 0.8 * scene : site == 3 ? 0.12 * scene + 0.03 * noise(random) : 0.45 * scene;
      // Noise can push a weak blue site below zero, and converting a negative double to an
      // unsigned type is undefined, so the clamp has to come before the cast.
      v[static_cast<std::size_t>(y) * w + x] = static_cast<uint16_t>(std::clamp(level, 0.0, 1.0) * 255);
    }
  }
  return v;
}

// Reads the current list's frame expecting the quoted error, then checks that the list is empty.
void ExpectListEndsWith(TTinyAvi& rec, int32_t frame, const std::string& message) {
  TImgWord img;
  try {
    rec.GetFrame(frame, img, true);
    ADD_FAILURE() << "no error";
  } catch (const TCorvaneError& e) {
    EXPECT_EQ(e.what(), message);
  }
  // This kind of error empties the list itself, so the next read finds no frame and returns false
  // where the first one threw.
  EXPECT_EQ(rec.GetImageCount(0), 0);
  EXPECT_EQ(rec.GetFrameCount(), 0);
  EXPECT_FALSE(rec.GetFrame(0, img, false));
}

TEST(ImageSequence, TwentyFourBitBitmapReadsAsWeightedGrayAndShiftedColour) {
  TTempDir dir;
  std::vector<uint8_t> bgr;
  // Bitmaps store blue first, so each pixel is R = 30, G = 20, B = 10.
  for (int i = 0; i < 16; ++i) bgr.insert(bgr.end(), {10, 20, 30});
  WriteBytes(dir.File("a1.bmp"), BmpBytes(4, 4, 24, false, bgr));
  WriteBytes(dir.File("a2.bmp"), BmpBytes(4, 4, 24, true, bgr));
  TTinyAvi rec;
  ASSERT_EQ(rec.AddImageList(dir.Path(), true), 0);
  ASSERT_TRUE(rec.SelectImageList(0));
  EXPECT_EQ(rec.GetPlaneCount(), 3);
  EXPECT_EQ(rec.GetColorMode(), kColorRGB);  // the colour test saw colour
  for (int32_t frame : {0, 1}) {
    TImgWord gray;
    ASSERT_TRUE(rec.GetFrame(frame, gray, false));
    // The plain mean of the shifted planes and the green plane alone would both be 20 * 256 =
    // 5120; 5520 can be told from either, so it shows that the weights were applied.
    EXPECT_EQ(gray.Pixels[3][2], 5520);
    TImgWordRGB rgb;
    ASSERT_TRUE(rec.GetFrameRGB(frame, rgb, false));
    // Colour samples of a bitmap move up by eight bits with an empty low byte: 30 * 256 = 7680, 20
    // * 256 = 5120 and 10 * 256 = 2560.
    EXPECT_EQ(rgb.R.Pixels[1][1], 7680);
    EXPECT_EQ(rgb.G.Pixels[1][1], 5120);
    EXPECT_EQ(rgb.B.Pixels[1][1], 2560);
  }
}

TEST(ImageSequence, GrayPngListRunsTheBayerTestOnOnePlane) {
  TTempDir mosaic, flat;
  for (const char* name : {"f1.png", "f2.png"}) {
    WritePng(mosaic.File(name), 32, 32, PNG_COLOR_TYPE_GRAY, 8, Rggb8(32, 32));
    WritePng(flat.File(name), 32, 32, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(32 * 32, 90));
  }
  TTinyAvi rec;
  rec.AddImageList(mosaic.Path(), true);
  rec.AddImageList(flat.Path(), true);
  ASSERT_TRUE(rec.SelectImageList(0));
  EXPECT_EQ(rec.GetColorMode(), kColorRGGB);  // only the Bayer test can give a pattern
  EXPECT_EQ(rec.GetPlaneCount(), 1);
  TImgWordRGB rgb;
  EXPECT_FALSE(rec.GetFrameRGB(1, rgb, false));  // gray images have no colour form
  // Selecting another list runs the detection again, so the flat images give monochrome although
  // the list before gave a Bayer pattern.
  ASSERT_TRUE(rec.SelectImageList(1));
  EXPECT_EQ(rec.GetColorMode(), kColorMono);
  TImgWord gray;
  ASSERT_TRUE(rec.GetFrame(1, gray, false));
  EXPECT_EQ(gray.Pixels[5][5], 90 * 256);
  rec.SetColorMode(kColorRGB);  // RGB needs three planes
  EXPECT_EQ(rec.GetColorMode(), kColorMono);
}

// The plane count comes from how the files are stored and the colour mode from what the pixels
// show. Equal channels in a three-channel JPEG therefore give monochrome with three planes.
TEST(ImageSequence, ColourJpegListRunsTheColourTest) {
  TTempDir colourful, grayish;
  std::vector<uint8_t> warm, neutral;
  for (int i = 0; i < 32 * 32; ++i) {
    warm.insert(warm.end(), {220, 120, 30});
    neutral.insert(neutral.end(), {128, 128, 128});
  }
  WriteJpeg(colourful.File("c1.jpg"), 32, 32, 3, warm);
  WriteJpeg(grayish.File("g1.jpg"), 32, 32, 3, neutral);
  TTinyAvi rec;
  rec.AddImageList(colourful.Path(), true);
  rec.AddImageList(grayish.Path(), true);
  ASSERT_TRUE(rec.SelectImageList(0));
  EXPECT_EQ(rec.GetColorMode(), kColorRGB);
  EXPECT_EQ(rec.GetPlaneCount(), 3);
  // JPEG is lossy, so the decoded values are not exact; the measure is checked against a limit of
  // 0.002, above it for the warm image and at or below it for the neutral one.
  EXPECT_GT(rec.GetColourfulness(), 0.002);
  ASSERT_TRUE(rec.SelectImageList(1));
  EXPECT_EQ(rec.GetColorMode(), kColorMono);  // no colour, then no Bayer pattern
  EXPECT_EQ(rec.GetPlaneCount(), 3);
  EXPECT_LE(rec.GetColourfulness(), 0.002);
}

TEST(ImageSequence, EightBitRgbPngInColourFillsTheLowByte) {
  TTempDir dir;
  std::vector<uint16_t> samples;
  for (int i = 0; i < 16; ++i) samples.insert(samples.end(), {0, 128, 255});
  WritePng(dir.File("a.png"), 4, 4, PNG_COLOR_TYPE_RGB, 8, samples);
  TTinyAvi rec;
  rec.AddImageList(dir.Path(), true);
  ASSERT_TRUE(rec.SelectImageList(0));
  TImgWordRGB rgb;
  ASSERT_TRUE(rec.GetFrameRGB(0, rgb, false));
  // A sample v becomes v * 256 + 255 here: 0 gives 255, 128 gives 33023 and 255 gives 65535.
  // Colour bitmaps and the gray form leave the low byte empty, so the expected values of those
  // tests cannot be reused for this one.
  EXPECT_EQ(rgb.R.Pixels[2][2], 255);
  EXPECT_EQ(rgb.G.Pixels[2][2], 128 * 256 + 255);
  EXPECT_EQ(rgb.B.Pixels[2][2], 65535);
}

TEST(ImageSequence, AnImageOfAnotherSizeIsNamedWithBothSizesAndTheListGoesOn) {
  TTempDir png, tif, fits, bmp;
  // The sample counts are width * height * 3: 48 for 4 x 4 and 60 for 5 x 4. Natural order puts
  // f2.png between f1.png and f10.png, so the stray image is entry 1, as it is in the other three
  // folders.
  WritePng(png.File("f1.png"), 4, 4, PNG_COLOR_TYPE_RGB, 16, std::vector<uint16_t>(48, 5));
  WritePng(png.File("f2.png"), 5, 4, PNG_COLOR_TYPE_RGB, 16, std::vector<uint16_t>(60, 5));
  WritePng(png.File("f10.png"), 4, 4, PNG_COLOR_TYPE_RGB, 16, std::vector<uint16_t>(48, 7));
  WriteTiff(tif.File("a.tif"), {4, 4, 1, 16}, std::vector<double>(16, 5));
  WriteTiff(tif.File("b.tiff"), {4, 3, 1, 16}, std::vector<double>(12, 5));
  WriteTiff(tif.File("c.tif"), {4, 4, 1, 16}, std::vector<double>(16, 7));
  WriteBytes(fits.File("a.fits"), FitsImage(16, 4, 4, std::vector<double>(16, 100)));
  WriteBytes(fits.File("b.fit"), FitsImage(16, 4, 5, std::vector<double>(20, 100)));
  WriteBytes(fits.File("c.fit"), FitsImage(16, 4, 4, std::vector<double>(16, 100)));
  WriteBytes(bmp.File("a.bmp"), BmpBytes(4, 4, 24, false, std::vector<uint8_t>(4 * 4 * 3, 50)));
  WriteBytes(bmp.File("b.bmp"), BmpBytes(3, 4, 24, false, std::vector<uint8_t>(3 * 4 * 3, 50)));
  WriteBytes(bmp.File("c.bmp"), BmpBytes(4, 4, 24, false, std::vector<uint8_t>(4 * 4 * 3, 70)));
  // The cases hold references to the folders, so the folders have to be declared before the table
  // and outlive the loop.
  const struct {
    const TTempDir& dir;
    const char* badFile;
    const char* sizes;
    bool colour;  // the list is read in colour too
  } cases[] = {{png, "f2.png", "5 x 4 pixels, the list's are 4 x 4", true},
               {tif, "b.tiff", "4 x 3 pixels, the list's are 4 x 4", false},
               {fits, "b.fit", "4 x 5 pixels, the list's are 4 x 4", false},
               {bmp, "b.bmp", "3 x 4 pixels, the list's are 4 x 4", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.Path());
    TTinyAvi rec;
    ASSERT_EQ(rec.AddImageList(c.dir.Path(), true), 0);
    // Selecting succeeds with a stray image in the list, because the first image sets the size and
    // the stray one is met when it is read.
    ASSERT_TRUE(rec.SelectImageList(0));
    const std::string named = c.dir.File(c.badFile) + ": " + c.sizes;
    TImgWord img;
    EXPECT_EQ(ErrorOf([&] { rec.GetFrame(1, img, false); }), named);
    // The same text comes back as a value here and as an exception from GetFrame, so a caller can
    // look at an entry without catching anything.
    EXPECT_EQ(rec.ImageEntryProblem(0, 1), named);
    TImgWordRGB rgb;
    if (c.colour) {
      EXPECT_EQ(ErrorOf([&] { rec.GetFrameRGB(1, rgb, false); }), named);
    }
    // The stray image is left out by the caller; the list and its other images stay.
    EXPECT_EQ(rec.GetImageCount(0), 3);
    // The read that follows the error has to work on the same object, which shows that the failed
    // one left the size and the list in order.
    EXPECT_TRUE(rec.GetFrame(2, img, false));
    EXPECT_EQ(img.Width, 4);
    if (c.colour) {
      EXPECT_TRUE(rec.GetFrameRGB(2, rgb, false));
    }
  }
}

TEST(ImageSequence, NamesWithBlanksAroundThemAreKeptAsFoundAndOpen) {
  TTempDir dir;
  for (const char* name : {" a1.png", "a2.png ", "a 3.png", "  a4.png"}) {
    WritePng(dir.File(name), 4, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(16, 40));
  }
  TTinyAvi rec;
  ASSERT_EQ(rec.AddImageList(dir.Path(), true), 0);
  // Blanks count in the order and sort before letters, so the two names that start with them come
  // first. The names must keep their blanks, since a trimmed name would not open the file.
  EXPECT_EQ(rec.ImageList(0)->Files, (std::vector<std::string>{"  a4.png", " a1.png", "a 3.png", "a2.png "}));
  ASSERT_TRUE(rec.SelectImageList(0));
  for (int32_t f = 0; f < 4; ++f) {
    TImgWord img;
    // The inner check catches a read that returns false and the outer one a read that throws;
    // either alone would miss the other kind of failure.
    EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(rec.GetFrame(f, img, false)); }), "") << f;
    EXPECT_EQ(rec.ImageEntryProblem(0, f), "") << f;
  }
}

// A colour PNG frame of (R, G, B) = (200, 100, 50) and an 8-bit gray one of value 90, 4 x 4.
void WriteColourAndGrayPngs(const TTempDir& dir, const std::string& colourName, const std::string& grayName) {
  std::vector<uint16_t> rgb;
  for (int i = 0; i < 16; ++i) rgb.insert(rgb.end(), {200, 100, 50});
  WritePng(dir.File(colourName), 4, 4, PNG_COLOR_TYPE_RGB, 8, rgb);
  WritePng(dir.File(grayName), 4, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(16, 90));
}

TEST(ImageSequence, EachImageOfAMixedListIsReadAsWhatItIs) {
  TTempDir colourFirst, grayFirst;
  WriteColourAndGrayPngs(colourFirst, "a1.png", "a2.png");
  // Only the names are swapped, so the gray image now sorts first and decides what the list is.
  WriteColourAndGrayPngs(grayFirst, "a2.png", "a1.png");
  TImgWord gray;
  TImgWordRGB rgb;
  // In a colour list the gray image is three equal planes of its gray form.
  TTinyAvi colour;
  colour.AddImageList(colourFirst.Path(), true);
  ASSERT_TRUE(colour.SelectImageList(0));
  ASSERT_EQ(colour.GetColorMode(), kColorRGB);
  ASSERT_TRUE(colour.GetFrameRGB(1, rgb, false));
  // The planes hold 90 * 256 = 23040, without the 255 in the low byte that a colour read of an
  // 8-bit PNG adds.
  for (const TImgWord* plane : {&rgb.R, &rgb.G, &rgb.B}) EXPECT_EQ(plane->Pixels[2][1], 90 * 256);
  ASSERT_TRUE(colour.GetFrame(1, gray, false));
  EXPECT_EQ(gray.Pixels[2][1], 90 * 256);
  // In a gray list the colour image is its gray form.
  TTinyAvi mono;
  mono.AddImageList(grayFirst.Path(), true);
  ASSERT_TRUE(mono.SelectImageList(0));
  ASSERT_EQ(mono.GetPlaneCount(), 1);
  ASSERT_TRUE(mono.GetFrame(1, gray, false));
  // The weights work on samples with an empty low byte, 200 << 8 = 51200, and not on the 51455
  // that a colour read of the same file gives.
  EXPECT_EQ(gray.Pixels[2][1], Luminance16(200 << 8, 100 << 8, 50 << 8));
}

TEST(ImageSequence, AGrayReadAfterAColourReadOfTheSameImageGivesItsGrayForm) {
  // Which of the two reads of a frame comes first depends on the jobs' timing: the gray frame
  // must not (the green plane, 100 * 256 + 255, is no gray form of this image).
  TTempDir png, bmp;
  WriteColourAndGrayPngs(png, "a1.png", "a2.png");
  std::vector<uint8_t> bgr;
  // In the bitmap's blue-first order this is the same colour as in the PNG, (200, 100, 50).
  for (int i = 0; i < 16; ++i) bgr.insert(bgr.end(), {50, 100, 200});
  WriteBytes(bmp.File("a1.bmp"), BmpBytes(4, 4, 24, false, bgr));
  for (const TTempDir* dir : {&png, &bmp}) {
    SCOPED_TRACE(dir->Path());
    TTinyAvi rec;
    rec.AddImageList(dir->Path(), true);
    ASSERT_TRUE(rec.SelectImageList(0));
    for (int32_t f = 0; f < rec.GetFrameCount(); ++f) {
      TImgWord fresh, afterColour;
      TImgWordRGB rgb;
      // The first read avoids the cache and gives the reference. The colour read then has to come
      // directly before the cached gray read, because that is the order in which colour data could
      // be handed out as gray.
      ASSERT_TRUE(rec.GetFrame(f, fresh, false));
      ASSERT_TRUE(rec.GetFrameRGB(f, rgb, true));
      ASSERT_TRUE(rec.GetFrame(f, afterColour, true));
      EXPECT_EQ(afterColour.Pixels[3][3], fresh.Pixels[3][3]) << f;
    }
  }
}

TEST(ImageSequence, BitmapsOfOtherDepthsOrMissingFilesStopWithTheQuotedErrors) {
  TTempDir dir;
  WriteBytes(dir.File("a1.bmp"), BmpBytes(4, 4, 24, false, std::vector<uint8_t>(48, 9)));
  WriteBytes(dir.File("a2.bmp"), BmpBytes(4, 4, 32, false, std::vector<uint8_t>(64, 9)));
  WriteBytes(dir.File("a3.bmp"), BmpBytes(4, 4, 24, false, std::vector<uint8_t>(48, 9)));
  TTinyAvi rec;
  rec.AddImageList(dir.Path(), true);
  ASSERT_TRUE(rec.SelectImageList(0));
  // The file goes after the list was selected, so the list still names it and the read is the
  // first to notice.
  std::filesystem::remove(dir.File("a3.bmp"));
  TImgWord img;
  try {
    rec.GetFrame(2, img, false);
    ADD_FAILURE() << "no error";
  } catch (const TCorvaneError& e) {
    EXPECT_EQ(e.what(), "File not found " + dir.File("a3.bmp"));
  }
  EXPECT_EQ(rec.GetImageCount(0), 3);  // a missing file does not end the list
  // Frame 1 is the 32-bit bitmap. Unlike a missing file or another size, its error empties the
  // list, so this check has to come last.
  ExpectListEndsWith(rec, 1, "Invalid Bitmap pixel format, only pf8 and pf24 are supported.");
}

TEST(ImageSequence, FitsListIsMonochromeAndNeverCached) {
  TTempDir fitsDir, pngDir;
  const auto fitsFile = [](double value) { return FitsImage(16, 4, 4, std::vector<double>(16, value)); };
  WriteBytes(fitsDir.File("a.FITS"), fitsFile(100));  // the name keeps its case
  TTinyAvi rec;
  ASSERT_EQ(rec.AddImageList(fitsDir.Path(), true), 0);
  ASSERT_TRUE(rec.SelectImageList(0));
  EXPECT_EQ(rec.GetColorMode(), kColorMono);
  EXPECT_EQ(rec.GetDetectedColorMode(), kColorMono);
  EXPECT_EQ(rec.GetPlaneCount(), 1);
  EXPECT_EQ(rec.GetWidth(), 4);
  EXPECT_EQ(rec.GetScalingShift(), 8);  // peak 100 → factor 256
  TImgWord img;
  ASSERT_TRUE(rec.GetFrame(0, img, true));
  EXPECT_EQ(img.Pixels[0][0], 25600);
  WriteBytes(fitsDir.File("a.FITS"), fitsFile(200));
  // The factor of 256 found at selection stays in force for the rewritten file: 200 * 256 = 51200.
  ASSERT_TRUE(rec.GetFrame(0, img, true));
  EXPECT_EQ(img.Pixels[0][0], 51200);  // read again, not served from the cache
  TImgWordRGB rgb;
  EXPECT_FALSE(rec.GetFrameRGB(0, rgb, true));

  // Negative control: a PNG list is served from the cache, so the test above would see a stale frame.
  WritePng(pngDir.File("a.png"), 4, 4, PNG_COLOR_TYPE_GRAY, 16, std::vector<uint16_t>(16, 1000));
  TTinyAvi pngs;
  pngs.AddImageList(pngDir.Path(), true);
  ASSERT_TRUE(pngs.SelectImageList(0));
  ASSERT_TRUE(pngs.GetFrame(0, img, true));
  WritePng(pngDir.File("a.png"), 4, 4, PNG_COLOR_TYPE_GRAY, 16, std::vector<uint16_t>(16, 2000));
  // The file now holds 2000, so 1000 can only come from the cache.
  ASSERT_TRUE(pngs.GetFrame(0, img, true));
  EXPECT_EQ(img.Pixels[0][0], 1000);
}

TEST(ImageSequence, TheFirstReadableImageFixesTheListAndDamagedOnesRaiseNamingTheFile) {
  TTempDir dir;
  WriteBytes(dir.File("a.png"), "not a png");
  WritePng(dir.File("b.png"), 6, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(24, 50));
  WriteBytes(dir.File("c.png"), "");
  WritePng(dir.File("d.png"), 6, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(24, 60));
  TTinyAvi rec;
  rec.AddImageList(dir.Path(), true);
  ASSERT_TRUE(rec.SelectImageList(0));
  // a.png cannot be read, so the size of the list comes from b.png, the next in order.
  EXPECT_EQ(rec.GetWidth(), 6);
  EXPECT_EQ(rec.GetHeight(), 4);
  TImgWord img;
  for (const char* bad : {"a.png", "c.png"}) {
    // The files are named a to d without gaps, so the letter gives the index: 'a' is 0 and 'c' is
    // 2.
    const int32_t index = bad[0] - 'a';
    const std::string error = ErrorOf([&] { rec.GetFrame(index, img, false); });
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the message begins with the path.
    EXPECT_EQ(error.rfind(dir.File(bad) + ": ", 0), 0u) << error;
    EXPECT_EQ(rec.ImageEntryProblem(0, index), error);
  }
  EXPECT_EQ(rec.GetImageCount(0), 4);  // an unreadable file does not end the list
  ASSERT_TRUE(rec.GetFrame(3, img, false));
  EXPECT_EQ(img.Pixels[0][0], 60 * 256);
  EXPECT_EQ(rec.ImageEntryProblem(0, 1), "");
  // Looking at an entry of another size names both sizes and leaves the list as it was.
  WritePng(dir.File("d.png"), 5, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(20, 60));
  // The entry was 6 x 4 when frame 3 was read above, so this answer shows that the file is opened
  // again at each look.
  EXPECT_NE(rec.ImageEntryProblem(0, 3).find("5 x 4 pixels, the list's are 6 x 4"), std::string::npos);
  EXPECT_EQ(rec.GetImageCount(0), 4);

  TTempDir allBad;
  WriteBytes(allBad.File("a.png"), "not a png");
  WriteBytes(allBad.File("b.png"), "");
  TTinyAvi none;
  none.AddImageList(allBad.Path(), true);
  // With no readable image there is no size to fix, so selecting throws, and the message carries
  // the path of the first file.
  const std::string error = ErrorOf([&] { none.SelectImageList(0); });
  EXPECT_EQ(error.rfind("no frame could be read: " + allBad.File("a.png") + ": ", 0), 0u) << error;
}

}  // namespace
