// SPDX-License-Identifier: GPL-3.0-or-later
// How "1) Open" queues recordings, what it refuses, and the size the output window takes.
#include "app/RecordingQueue.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "TestFiles.h"
#include "TestImages.h"
#include "input/TinyAvi.h"

namespace {

// A folder with two videos, two folders of images, a folder without images and loose images.
// Only names matter for queueing, so the files hold no pictures.
struct TQueueFolder {
  // The member dir is built before this body runs, although it is declared last, so its paths can
  // be used here. The folders come first because several of the files below go inside them.
  TQueueFolder() {
    for (const char* folder : {"shots", "more", "empty", "loose"}) std::filesystem::create_directory(dir.File(folder));
    // In shots and loose the second image is written before the first, so an expected "p1.png
    // p2.png" is not simply the order of creation.
    for (const char* file : {"a.ser", "b.avi", "shots/p2.png", "shots/p1.png", "more/q1.tif", "empty/readme.txt",
                             "loose/x2.png", "loose/x1.png"})
      WriteBytes(dir.File(file), "x");
    for (const char* pipe : {"pipe.ser", "pipe.png"}) ::mkfifo(dir.File(pipe).c_str(), 0644);
  }
  // Each queued recording as "name", or "folder/: file file ..." for an image list, relative to the folder.
  std::vector<std::string> Describe(const TTinyAvi& recording) const {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < recording.GetRecordingCount(); ++i) {
      std::string line = Relative(recording.GetRecordingName(i));
      // The kind is asked of the whole queue, not of recording i: a queue holds either videos or
      // image lists, so all its lines take the same form.
      if (recording.IsImageSequence()) {
        line += ":";
        // The files of a list are bare names beside the folder that GetRecordingName gives, so
        // they need no Relative. A list of two reads "shots/: p1.png p2.png".
        for (int32_t f = 0; f < recording.GetImageCount(i); ++f) line += " " + recording.ImageList(i)->Files[f];
      }
      lines.push_back(line);
    }
    return lines;
  }
  std::string Relative(const std::string& path) const {
    // rfind from position 0 can match only at the start, so this is a prefix test. With the folder
    // /t, "/t/shots/p1.png" loses 2 + 1 characters and gives "shots/p1.png"; a path outside the
    // folder comes back whole.
    return path.rfind(dir.Path() + "/", 0) == 0 ? path.substr(dir.Path().size() + 1) : path;
  }
  TTempDir dir;
};

TEST(RecordingQueue, QueuesAsOpenDoesAndReportsWhatItRefuses) {
  // Each text is the reason given for the path that is refused: withVideos goes with an image
  // offered to a queue of videos, withImages with a video offered to a queue of images.
  const char* const withVideos = "images are not processed together with videos";
  const char* const withImages = "videos are not processed together with images";
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> queued;
    std::vector<std::pair<std::string, std::string>> problems;
  } cases[] = {
      // A missing video is queued all the same: the run reports it when it gets there.
      {"videos", {"b.avi", "a.ser", "gone.ser"}, {"b.avi", "a.ser", "gone.ser"}, {}},
      {"folders", {"empty", "more", "shots"}, {"more/: q1.tif", "shots/: p1.png p2.png"},
       {{"empty", "no images in this folder"}}},
      // Picked by hand, loose images keep the order given.
      {"loose images", {"loose/x2.png", "loose/x1.png"}, {"loose/: x2.png x1.png"}, {}},
      // The first path decides between images and videos.
      {"images, then videos", {"shots/p1.png", "a.ser", "shots", "b.avi"}, {"shots/: p1.png", "shots/: p1.png p2.png"},
       {{"a.ser", withImages}, {"b.avi", withImages}}},
      {"videos, then images", {"a.ser", "shots/p1.png", "shots", "b.avi"}, {"a.ser", "b.avi"},
       {{"shots/p1.png", withVideos}, {"shots", withVideos}}},
      {"not a picture", {"empty/readme.txt"}, {}, {{"empty/readme.txt", "not a recording or an image this program reads"}}},
      {"missing among images", {"more", "gone.png"}, {"more/: q1.tif"}, {{"gone.png", "no such file or folder"}}},
      {"an empty folder after one with images", {"more", "empty"}, {"more/: q1.tif"},
       {{"empty", "no images in this folder"}}},
      // Named pipes are said to be what they are, and never opened: a read would wait for a writer.
      {"named pipes", {"a.ser", "pipe.ser", "pipe.png"}, {"a.ser"},
       {{"pipe.ser", "is a named pipe (FIFO), not a file"}, {"pipe.png", "is a named pipe (FIFO), not a file"}}},
  };
  for (const auto& c : cases) {
    // A new folder and a new queue for each case: recordings left from the case before would
    // already have settled whether images or videos are accepted.
    TQueueFolder folder;
    std::vector<std::string> files;
    for (const std::string& file : c.files) files.push_back(folder.dir.File(file));
    TTinyAvi recording;
    TOpenOptions options;
    // Handing back the same path with an empty error counts as success, so videos are queued under
    // their own names and ffmpeg is not needed.
    options.Convert = [](const std::string& file) { return TFFmpegConversion{file, ""}; };  // no pictures to convert
    const std::vector<TQueueProblem> problems = QueueRecordings(files, recording, options);
    EXPECT_EQ(folder.Describe(recording), c.queued) << c.what;
    std::vector<std::pair<std::string, std::string>> said;
    for (const TQueueProblem& problem : problems) said.emplace_back(folder.Relative(problem.File), problem.Reason);
    // Comparing vectors checks the order too: problems must come in the order in which the refused
    // paths were given.
    EXPECT_EQ(said, c.problems) << c.what;
  }
}

TEST(RecordingQueue, ImagesWithoutAFolderAreListedInTheCurrentFolder) {
  TQueueFolder folder;
  // The current folder belongs to the whole process. It is put back before the first check,
  // because a failing ASSERT leaves the test at once and would skip a later restore.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.dir.File("loose"));
  TTinyAvi recording;
  const std::vector<TQueueProblem> problems = QueueRecordings({"x1.png", "x2.png"}, recording);
  std::filesystem::current_path(before);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(recording.GetRecordingCount(), 1);
  // Both indices count from 0, so this is the second image of the only list; the missing folder
  // part has become "./".
  EXPECT_EQ(recording.GetImageFileName(0, 1), "./x2.png");
}

TEST(RecordingQueue, VideosGoThroughTheConversionWithTheFrameLimit) {
  TQueueFolder folder;
  for (const char* file : {"c.mp4", "c.mp4.avi", "d.mov", "e.mkv"}) WriteBytes(folder.dir.File(file), "x");
  TOpenOptions options;
  options.LimitFrames = true;
  options.MinFrame = 100;
  options.MaxFrame = 199;
  std::vector<std::string> converted;
  options.Convert = [&](const std::string& file) {
    converted.push_back(folder.Relative(file));
    // An empty file name with a reason is a failed conversion: nothing is queued for it, and the
    // reason must reach the problem list word for word.
    if (file.ends_with(".mkv")) return TFFmpegConversion{"", "cannot convert e.mkv: ffmpeg failed"};
    // The same file twice in a row (a video and its earlier conversion) is queued once.
    if (file.ends_with(".mp4") || file.ends_with(".mp4.avi")) return TFFmpegConversion{folder.dir.File("c.mp4.avi"), ""};
    // No file of this name exists on disk; queueing takes the converter's word for it.
    return TFFmpegConversion{file + ".avi", ""};
  };
  TTinyAvi recording;
  const std::vector<TQueueProblem> problems = QueueRecordings(
      {folder.dir.File("c.mp4"), folder.dir.File("c.mp4.avi"), folder.dir.File("d.mov"), folder.dir.File("e.mkv")},
      recording, options);
  // The converter is asked once for each path in the order given, even for one that is already an
  // .avi. Dropping the duplicate happens after conversion, so four calls leave two recordings and
  // one problem.
  EXPECT_EQ(converted, (std::vector<std::string>{"c.mp4", "c.mp4.avi", "d.mov", "e.mkv"}));
  EXPECT_EQ(folder.Describe(recording), (std::vector<std::string>{"c.mp4.avi", "d.mov.avi"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Reason, "cannot convert e.mkv: ffmpeg failed");
  // The limit applies to every recording queued: the start is read from the first and the end from
  // the second.
  EXPECT_EQ(recording.GetRecordingStart(0), 100);
  EXPECT_EQ(recording.GetRecordingEnd(1), 199);
}

// Writes a real two-frame recording, since the size has to be read from the file; the one-byte
// files of TQueueFolder would not do.
void WriteTinySer(const std::string& path, int width, int height) {
  TSerWriteOptions options;
  options.Width = width;
  options.Height = height;
  WriteSer(path, options, {RampFrame(width, height, 0, 255), RampFrame(width, height, 1, 255)});
}

TEST(RecordingQueue, OutputWindowTakesTheFirstRecordingsSizeUnlessItIsRemembered) {
  const struct {
    const char* what;
    std::function<void(const TTempDir&, TTinyAvi&)> queue;
    bool rememberSize;
    // Empty when the output window is to get no size from the queue.
    std::optional<std::pair<int32_t, int32_t>> size;
    bool openAfter;  // a video is closed again, an image list stays selected
  } cases[] = {
      {"first of two videos",
       [](const TTempDir& dir, TTinyAvi& r) {
         // The smaller video is queued first, so 24 × 16 shows that the first one decides, not the
         // largest or the last.
         WriteTinySer(dir.File("small.ser"), 24, 16);
         WriteTinySer(dir.File("big.ser"), 40, 32);
         QueueRecordings({dir.File("small.ser"), dir.File("big.ser")}, r);
       },
       false, std::pair{24, 16}, false},
      {"size remembered",
       [](const TTempDir& dir, TTinyAvi& r) {
         WriteTinySer(dir.File("small.ser"), 24, 16);
         QueueRecordings({dir.File("small.ser")}, r);
       },
       true, std::nullopt, false},
      {"image folder",
       [](const TTempDir& dir, TTinyAvi& r) {
         for (const char* name : {"f1.png", "f2.png"})
           WritePng(dir.File(name), 16, 8, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(16 * 8, 90));
         QueueRecordings({dir.Path()}, r);
       },
       false, std::pair{16, 8}, true},
      {"damaged video",
       [](const TTempDir& dir, TTinyAvi& r) {
         // Queueing accepts this file by its name; only opening it fails, which must yield no size
         // and leave nothing open.
         WriteBytes(dir.File("bad.ser"), "not a recording");
         QueueRecordings({dir.File("bad.ser")}, r);
       },
       false, std::nullopt, false},
      {"nothing queued", [](const TTempDir&, TTinyAvi&) {}, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    TTinyAvi recording;
    c.queue(dir, recording);
    const std::optional<TFrameSize> size = TakeFirstRecordingSize(recording, c.rememberSize);
    // ASSERT, because the check below dereferences c.size: once both agree, a size that was
    // returned guarantees an expected one.
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.what;
    if (size) {
      EXPECT_EQ(std::pair(size->Width, size->Height), *c.size) << c.what;
    }
    // Checked after the size was taken, as that call may open the first recording to read it.
    EXPECT_EQ(recording.IsOpen(), c.openAfter) << c.what;
  }
}

}  // namespace
