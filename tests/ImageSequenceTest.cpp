// SPDX-License-Identifier: GPL-3.0-or-later
// Building image lists: kinds, natural order, scanning, splitting.
#include "input/ImageSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "TestFiles.h"
#include "input/TinyAvi.h"

namespace {

TEST(ImageSequence, NaturalOrderComparesDigitRunsByValue) {
  std::vector<std::string> names = {"f10.png", "F2.png", "f1.png", "f02.png", "a.png", "f1b.png", "f100.png"};
  std::sort(names.begin(), names.end(), NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "f1.png", "f1b.png", "F2.png", "f02.png", "f10.png",
                                             "f100.png"}));
  EXPECT_FALSE(NaturalLess("x", "x"));
  EXPECT_TRUE(NaturalLess("img99999999999999999999", "img100000000000000000000"));  // beyond 64 bits
}

struct KindCase {
  const char* file;
  const char* listKind;
  const char* kind;
};

TEST(ImageSequence, ExtensionDecidesTheKindAFileJoins) {
  const KindCase cases[] = {
      {"a.fits", "", "fit"},  {"a.FTS", "", "fts"},   {"a.tiff", "", "tif"},   {"a.tiff", "tif", "tif"},
      {"a.png", "jpg", ""},   {"a.jpeg", "", "jpeg"},  {"a.bmp", "bmp", "bmp"}, {"notes.txt", "", ""},
      {"noext", "", ""},      {" b.PNG ", "", "png"}, {"a.fit", "png", ""},
  };
  for (const KindCase& c : cases) EXPECT_EQ(ImageKindFor(c.file, c.listKind), c.kind) << c.file << " " << c.listKind;
}

TEST(ImageSequence, ScanningAFolderSortsNaturallyAndSkipsOtherKinds) {
  TTempDir dir;
  for (const char* name : {"f10.png", "f2.png", "f1.png", "notes.txt"}) WriteBytes(dir.File(name), "x");
  std::filesystem::create_directory(dir.File("sub.png"));
  TTinyAvi rec;
  EXPECT_EQ(rec.AddImageList(dir.Path(), true), 0);
  ASSERT_EQ(rec.GetImageCount(0), 3);
  EXPECT_EQ(rec.ImageList(0)->Kind, "png");
  EXPECT_EQ(rec.GetImageFileName(0, 0), dir.Path() + "/f1.png");
  EXPECT_EQ(rec.GetImageFileName(0, 2), dir.Path() + "/f10.png");
  EXPECT_EQ(rec.GetImageFileName(0, 3), "");
  EXPECT_TRUE(rec.IsImageSequence());
  EXPECT_EQ(rec.GetRecordingCount(), 1);
  EXPECT_EQ(rec.GetRecordingName(0), dir.Path() + "/");
}

TEST(ImageSequence, TifAndTiffShareAListAndTheFirstKindWins) {
  TTempDir dir;
  for (const char* name : {"a1.tif", "a2.tiff"}) WriteBytes(dir.File(name), "x");
  TTempDir mixed;
  for (const char* name : {"a1.jpg", "a2.png", "a3.jpg"}) WriteBytes(mixed.File(name), "x");
  TTinyAvi rec;
  rec.AddImageList(dir.Path(), true);
  EXPECT_EQ(rec.GetImageCount(0), 2);
  EXPECT_EQ(rec.ImageList(0)->Kind, "tif");
  rec.AddImageList(mixed.Path(), true);
  EXPECT_EQ(rec.GetImageCount(1), 2);
  EXPECT_EQ(rec.ImageList(1)->Kind, "jpg");
}

TEST(ImageSequence, AFolderWithoutImagesIsDropped) {
  TTempDir empty;
  WriteBytes(empty.File("readme.txt"), "x");
  TTinyAvi rec;
  EXPECT_EQ(rec.AddImageList(empty.Path(), true), -1);
  EXPECT_EQ(rec.GetImageListCount(), 0);
  EXPECT_EQ(rec.AddImageList("/no/such/folder", true), -1);
}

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
  EXPECT_EQ(rec.GetPlaneCount(), -1);
}

TEST(ImageSequence, SplittingAListCopiesItsNames) {
  TTinyAvi rec;
  rec.BeginImageList("/d");
  for (char digit = '0'; digit <= '9'; ++digit) rec.AddImageFileByExtension(std::string("f") + digit + ".png");
  const int first = rec.SplitRecording(0, 99999, 4, 3);
  ASSERT_EQ(first, 1);
  ASSERT_EQ(rec.GetImageListCount(), 4);  // 10 div 3 = 3 parts, starting at 0, 3 and 6
  EXPECT_EQ(rec.GetImageCount(1), 4);
  EXPECT_EQ(rec.GetImageFileName(2, 0), "/d/f3.png");
  EXPECT_EQ(rec.GetImageCount(3), 4);
  EXPECT_EQ(rec.GetImageFileName(3, 3), "/d/f9.png");
}

}  // namespace
