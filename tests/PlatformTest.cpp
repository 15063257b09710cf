// SPDX-License-Identifier: GPL-3.0-or-later
// The system layer: processor count, memory figures, shared reading, safe replacement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestFiles.h"
#include "base/CorvaneError.h"
#include "input/ImageBuffers.h"
#include "platform/Files.h"
#include "platform/PictureBlocks.h"
#include "platform/SystemInfo.h"

namespace {

// Sets an environment variable for the life of the object.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TScopedEnv() {
    if (hadOld_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(ProcessorCount, FollowsTheVariableOrTheMachine) {
  const struct {
    const char* value;
    int expected;  // 0: the machine's core count
  } cases[] = {{"3", 3}, {"1", 1}, {"abc", 1}, {"", 1}, {"0", 1}, {"-4", 1}, {"7x", 1}, {nullptr, 0}};
  const int cores = std::max(1u, std::thread::hardware_concurrency());
  for (const auto& c : cases) {
    TScopedEnv env("NUMBER_OF_PROCESSORS", c.value);
    EXPECT_EQ(ProcessorCount(), c.expected ? c.expected : static_cast<int>(cores))
        << (c.value ? c.value : "unset");
  }
}

TEST(MemoryFigures, AreReadFromTheSystem) {
  const uint64_t used = ProcessWorkingSetBytes();
  EXPECT_GT(used, 1024u * 1024u);  // a running test binary holds at least a megabyte
  // Touching 64 MB shows in the working set.
  std::vector<char> block(64 << 20, 1);
  EXPECT_GT(ProcessWorkingSetBytes(), used + (32u << 20)) << static_cast<int>(block[12345]);
  EXPECT_GT(PhysicalMemoryAvailableBytes(), 0u);
  EXPECT_GE(HighestUserAddress(), 4200000000u);
}

TEST(SharedFile, ReadsWhileAnotherWriterAppends) {
  TTempDir dir;
  const std::string path = dir.File("growing.ser");
  std::ofstream writer(path, std::ios::binary);
  writer << "first" << std::flush;
  TSharedFile file;
  file.Open(path);
  EXPECT_EQ(file.Size(), 5);
  writer << "second" << std::flush;
  EXPECT_EQ(file.Size(), 11);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(5, buffer, sizeof buffer), 6u);
  EXPECT_EQ(std::string(buffer, 6), "second");
  EXPECT_EQ(file.ReadAt(100, buffer, 4), 0u);
}

// A file just written lies in the page cache whole; once its pages are written out and dropped, none
// of it does, and looking does not read it back in. An empty file is all there; no file, no answer.
TEST(SharedFile, TellsHowMuchOfItTheSystemHoldsInMemory) {
  TTempDir dir;
  const std::string path = dir.File("frames.ser");
  WriteBytes(path, std::string(3 * 1024 * 1024 + 100, 'x'));
  TSharedFile file;
  EXPECT_EQ(file.CachedShare(), -1);
  WriteBytes(dir.File("empty.ser"), "");
  file.Open(dir.File("empty.ser"));
  EXPECT_EQ(file.CachedShare(), 1);
  file.Open(path);
  EXPECT_EQ(file.CachedShare(), 1);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fdatasync(fd), 0);
  ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
  const double dropped = file.CachedShare();
  if (dropped == 1) GTEST_SKIP() << "this file system keeps its files in memory (tmpfs)";
  EXPECT_LT(dropped, 0.1);
  EXPECT_EQ(file.CachedShare(), dropped);
}

TEST(SharedFile, RefusesFoldersAndMissingFiles) {
  TTempDir dir;
  TSharedFile file;
  EXPECT_THROW(file.Open(dir.Path()), TCorvaneError);
  EXPECT_THROW(file.Open(dir.File("missing")), TCorvaneError);
  EXPECT_FALSE(file.IsOpen());
}

TEST(Files, SaysWhatAPathIsWhenItIsNoFileAndNeverWaitsOnAPipe) {
  TTempDir dir;
  WriteBytes(dir.File("file"), "x");
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{dir.File("file"), ""},
               {dir.File("missing"), "no such file"},
               {dir.Path(), "is a folder, not a file"},
               {dir.File("pipe"), "is a named pipe (FIFO), not a file"},
               {dir.File("file/below"), "Not a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NotAFileReason(c.path), c.reason);
    std::string reason;
    const int fd = OpenFileForReading(c.path, reason);  // a pipe without a writer would hang here
    EXPECT_EQ(fd >= 0, *c.reason == '\0');
    EXPECT_EQ(reason, c.reason);
    if (fd >= 0) ::close(fd);
  }
  TSharedFile file;
  EXPECT_EQ(ErrorOf([&] { file.Open(dir.File("pipe")); }), dir.File("pipe") + ": is a named pipe (FIFO), not a file");
}

TEST(Files, ListsTheRegularFilesOfAFolderOrSaysWhyItCannotBeRead) {
  TTempDir dir;
  for (const char* name : {"b", " a"}) WriteBytes(dir.File(name), "x");
  std::filesystem::create_directory(dir.File("sub"));
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);
  std::vector<std::string> names;
  std::string reason;
  ASSERT_TRUE(ListFolderFiles(dir.Path(), names, reason)) << reason;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{" a", "b"}));
  EXPECT_FALSE(ListFolderFiles(dir.File("b"), names, reason));
  EXPECT_EQ(reason, "Not a directory");
  // Root reads every folder; the command-line test runs the program as another user for this.
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir.File("sub"), std::filesystem::perms::none);
    EXPECT_FALSE(ListFolderFiles(dir.File("sub"), names, reason));
    EXPECT_EQ(reason, "Permission denied");
  }
}

TEST(Files, LowerExtensionLooksOnlyAtTheFileName) {
  EXPECT_EQ(LowerExtension("/a/b/c.SER"), ".ser");
  EXPECT_EQ(LowerExtension("/a.b/c"), "");
  EXPECT_EQ(LowerExtension("c.tar.GZ"), ".gz");
  EXPECT_EQ(LowerExtension("noext"), "");
}

TEST(Files, NameAndFolderPartsSplitAtTheLastSlash) {
  struct TCase {
    const char* path;
    const char* name;
    const char* folder;  // with "." as the fallback
  } cases[] = {
      {"/data/jup/rec.ser", "rec.ser", "/data/jup"},
      {"rec.ser", "rec.ser", "."},
      {"/rec.ser", "rec.ser", "/"},
      {"images/", "", "images"},
      {"a.b/c", "c", "a.b"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
    EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
  }
  EXPECT_EQ(FolderPart("rec.ser", "/"), "/");
}

TEST(Files, WriteThroughTemporaryKeepsTheOldFileWhenTheWriteFails) {
  TTempDir dir;
  const std::string path = dir.File("stack.tif");
  WriteBytes(path, "old stack");
  EXPECT_THROW(WriteThroughTemporary(path,
                                     [](const std::string& temporary) {
                                       WriteBytes(temporary, "half");
                                       throw TCorvaneError("disk full");
                                     }),
               TCorvaneError);
  EXPECT_EQ(ReadBytes(path), "old stack");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  WriteThroughTemporary(path, [](const std::string& temporary) { WriteBytes(temporary, "new stack"); });
  EXPECT_EQ(ReadBytes(path), "new stack");
}

TEST(Files, StaleTemporariesOfAKilledWriteAreRemovedAndLiveOnesKept) {
  TTempDir dir;
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {"a_p50.png.partAb12Cd", true},  // left by a run that was killed while writing
      {"a_p50.FIT.partZZ0099", true}, {"live.tif.partQw3rty", false},  // another run is writing it: locked
      {"notes.partAb12Cd", false},                                     // not a name this program writes
      {"a_p50.png.part12", false},    {"a_p50.png.part-x_y.z", false}, {"a_p50.png", false},
  };
  for (const auto& f : files) WriteBytes(dir.File(f.name), "x");
  const int live = ::open(dir.File("live.tif.partQw3rty").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // The first write into the folder clears it.
  WriteThroughTemporary(dir.File("b_p50.png"),
                        [](const std::string& temporary) { WriteBytes(temporary, "new"); });
  ::close(live);
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(dir.File(f.name)), !f.removed) << f.name;
  EXPECT_EQ(ReadBytes(dir.File("b_p50.png")), "new");
  // Once the other run is gone, its temporary is stale too.
  EXPECT_EQ(RemoveStaleTemporaries(dir.Path()), std::vector<std::string>{"live.tif.partQw3rty"});
}

TEST(Files, WriteThroughTemporaryWritesIntoAPipeOrDeviceInsteadOfReplacingIt) {
  TTempDir dir;
  const std::string fifo = dir.File("rows.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string written;
  WriteThroughTemporary(fifo, [&written](const std::string& path) { written = path; });
  EXPECT_EQ(written, fifo);
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(Files, AWritersErrorNamesTheFileAskedForNotItsTemporary) {
  TTempDir dir;
  const std::string path = dir.File("stack.png");
  const std::string error = ErrorOf([&] {
    WriteThroughTemporary(path, [](const std::string& temporary) {
      throw TCorvaneError("Error writing " + temporary + ": No space left on device");
    });
  });
  EXPECT_EQ(error, "Error writing " + path + ": No space left on device");
}

// A program that ends at once takes the temporaries being written along and starts no new one.
// In a child process: from then on this process writes nothing through a temporary.
TEST(FilesDeathTest, TemporariesInProgressGoWithAProgramThatEndsAtOnce) {
  TTempDir dir;
  const auto endWhileWriting = [&dir] {
    std::vector<std::string> removed;
    std::string temporary;
    try {
      WriteThroughTemporary(dir.File("a_p50.png"), [&](const std::string& path) {
        temporary = path;
        WriteBytes(path, "half a stack");
        removed = RemoveTemporariesInProgress();
      });
    } catch (const TCorvaneError&) {
    }
    const std::string refused = ErrorOf([&dir] {
      WriteThroughTemporary(dir.File("b_p50.png"), [](const std::string& path) { WriteBytes(path, "x"); });
    });
    const bool ok = removed == std::vector<std::string>{temporary} && !temporary.empty() &&
                    std::filesystem::is_empty(dir.Path()) && refused.find("ending") != std::string::npos;
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(endWhileWriting(), ::testing::ExitedWithCode(0), "");
}

// Whether the first page of a block is in memory.
bool Resident(const void* block) {
  unsigned char state = 0;
  return ::mincore(const_cast<void*>(block), 4096, &state) == 0 && (state & 1) != 0;
}

TEST(PictureBlocks, EachRecordingKeepsThePagesOfTheSizesInUseAndLetsTheOthersGo) {
  if (!PictureBlocksArePooled()) GTEST_SKIP() << "sanitizer builds take every block from the ordinary heap";
  constexpr std::size_t kOld = 3 * 1024 * 1024 + 4096, kNew = 5 * 1024 * 1024 + 4096;  // sizes no other test uses
  auto* old = static_cast<uint8_t*>(AcquirePictureBlock(kOld));
  std::fill(old, old + kOld, uint8_t{1});
  ReleasePictureBlock(old, kOld);
  TrimIdlePictureBlocks();  // the recording that used it ends: its size was wanted, its pages stay
  EXPECT_TRUE(Resident(old));
  auto* next = static_cast<uint8_t*>(AcquirePictureBlock(kNew));  // the next recording has another size
  std::fill(next, next + kNew, uint8_t{2});
  ReleasePictureBlock(next, kNew);
  TrimIdlePictureBlocks();
  EXPECT_FALSE(Resident(old));
  EXPECT_TRUE(Resident(next));
  // A trimmed block still serves its size, as zero pages.
  auto* again = static_cast<uint8_t*>(AcquirePictureBlock(kOld));
  ASSERT_EQ(again, old);
  EXPECT_EQ(again[kOld - 1], 0);
  // A full trim within a recording hands back what waits then, but the size stays in use: its
  // block, released after that trim, keeps its pages when the next recording begins.
  TrimPictureBlocks();
  std::fill(again, again + kOld, uint8_t{3});
  ReleasePictureBlock(again, kOld);
  TrimIdlePictureBlocks();
  EXPECT_TRUE(Resident(old));
  again = static_cast<uint8_t*>(AcquirePictureBlock(kOld));
  ASSERT_EQ(again, old);
  EXPECT_EQ(again[kOld - 1], 3);
  ReleasePictureBlock(again, kOld);
}

TEST(PictureBlocks, AReleasedBlockServesTheNextPictureOfItsSizeAndTrimmingKeepsItUsable) {
  if (!PictureBlocksArePooled()) GTEST_SKIP() << "sanitizer builds take every block from the ordinary heap";
  const TPictureBlockFigures before = PictureBlockFigures();
  constexpr std::size_t kCrop = 640 * 480 * 2;
  auto* first = static_cast<uint8_t*>(AcquirePictureBlock(kCrop));
  std::fill(first, first + kCrop, uint8_t{7});
  auto* second = static_cast<uint8_t*>(AcquirePictureBlock(kCrop));
  EXPECT_NE(first, second);
  EXPECT_GE(PictureBlockFigures().InUse, before.InUse + 2 * kCrop);
  ReleasePictureBlock(first, kCrop);
  // The same size gets the released block back; another size does not.
  auto* larger = static_cast<uint8_t*>(AcquirePictureBlock(2 * kCrop));
  EXPECT_NE(larger, first);
  auto* again = static_cast<uint8_t*>(AcquirePictureBlock(kCrop));
  EXPECT_EQ(again, first);
  ReleasePictureBlock(again, kCrop);
  TrimPictureBlocks();
  again = static_cast<uint8_t*>(AcquirePictureBlock(kCrop));
  ASSERT_EQ(again, first);
  again[0] = 1;  // given back pages come back as zero pages when touched
  again[kCrop - 1] = 2;
  EXPECT_EQ(again[kCrop - 1], 2);
  for (auto [block, size] : {std::pair{again, kCrop}, {second, kCrop}, {larger, 2 * kCrop}}) ReleasePictureBlock(block, size);
  EXPECT_EQ(PictureBlockFigures().InUse, before.InUse);
  EXPECT_GE(PictureBlockFigures().Peak, before.InUse + 4 * kCrop);
  // Small blocks come from the heap and never enter the figures.
  void* small = AcquirePictureBlock(1000);
  EXPECT_EQ(PictureBlockFigures().InUse, before.InUse);
  ReleasePictureBlock(small, 1000);
}

// Crops of one recording differ by a few rows: a released block serves a slightly smaller one, and
// goes back as the size it has, not the size it was last asked for.
TEST(PictureBlocks, ABlockServesSlightlySmallerPicturesAndKeepsItsOwnSize) {
  if (!PictureBlocksArePooled()) GTEST_SKIP() << "sanitizer builds take every block from the ordinary heap";
  constexpr std::size_t kBlock = 7 * 1024 * 1024 + 12345;  // a size no other test uses
  const TPictureBlockFigures before = PictureBlockFigures();
  void* block = AcquirePictureBlock(kBlock);
  ReleasePictureBlock(block, kBlock);
  void* muchSmaller = AcquirePictureBlock(kBlock - 200 * 1024);
  EXPECT_NE(muchSmaller, block);
  void* smaller = AcquirePictureBlock(kBlock - 40 * 1024);
  EXPECT_EQ(smaller, block);
  EXPECT_GE(PictureBlockFigures().InUse, before.InUse + kBlock + (kBlock - 200 * 1024));
  ReleasePictureBlock(smaller, kBlock - 40 * 1024);
  void* full = AcquirePictureBlock(kBlock);
  EXPECT_EQ(full, block);
  ReleasePictureBlock(full, kBlock);
  ReleasePictureBlock(muchSmaller, kBlock - 200 * 1024);
  EXPECT_EQ(PictureBlockFigures().InUse, before.InUse);
}

// What every frame record keeps is pooled from a page up, and a map a run lets go hands its pages
// back at once: a released small block is not kept, with its old content, for a later size.
TEST(PictureBlocks, FrameRecordsArePooledSmallAndCanGiveTheirPagesBack) {
  if (!PictureBlocksArePooled()) GTEST_SKIP() << "sanitizer builds take every block from the ordinary heap";
  constexpr std::size_t kMap = 3 * 4096 + 100;  // a size no other test uses
  const TPictureBlockFigures before = PictureBlockFigures();
  void* heap = AcquirePictureBlock(kMap);
  EXPECT_EQ(PictureBlockFigures().InUse, before.InUse) << "below the picture size the heap serves it";
  ReleasePictureBlock(heap, kMap);
  auto* map = static_cast<uint8_t*>(AcquirePictureBlock(kMap, kFrameRecordBlockMinimum));
  EXPECT_EQ(PictureBlockFigures().InUse, before.InUse + 4 * 4096);
  std::fill(map, map + kMap, uint8_t{9});
  ReturnPictureBlockPages(map, kMap, kFrameRecordBlockMinimum);
  ReleasePictureBlock(map, kMap, kFrameRecordBlockMinimum);
  auto* again = static_cast<uint8_t*>(AcquirePictureBlock(kMap, kFrameRecordBlockMinimum));
  ASSERT_EQ(again, map);
  EXPECT_TRUE(std::all_of(again, again + kMap, [](uint8_t v) { return v == 0; })) << "the pages went back";
  ReleasePictureBlock(again, kMap, kFrameRecordBlockMinimum);
  EXPECT_EQ(PictureBlockFigures().InUse, before.InUse);

  // The same through an array of frame records' kind.
  TDoubleArray<float, kFrameRecordBlockMinimum> cells;
  cells.Reshape(40, 40);
  cells.Fill(3.0f);
  const float* block = cells.Data();
  cells.ReleaseWithPages();
  EXPECT_TRUE(cells.Empty());
  cells.ReshapeForOverwrite(40, 40);
  ASSERT_EQ(cells.Data(), block);
  EXPECT_EQ(cells[39][39], 0.0f);
}

}  // namespace
