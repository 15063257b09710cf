// SPDX-License-Identifier: GPL-3.0-or-later
// "1) Open" and "Close" on the program state and the control model, and the open dialog's texts.
#include <filesystem>

#include <gtest/gtest.h>

#include "SmallDemo.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "app/FrameViewRender.h"
#include "app/OpenDialog.h"
#include "app/OpenRecordings.h"

namespace {

// Opens and closes recordings on a real program state and control model, with no window involved,
// and checks what the open dialog lists and previews. Each test that needs files writes them into
// its own temporary folder, then reads the outcome back from the state and from captions, panels
// and gauges. A test starts with a fresh state, so a second open in it meets exactly what the
// first one left. Closing is tested last in that chain: open, prepare the view, enable the
// controls, close, open again.
struct TProgram {
  TProcessingState state;
  TControls controls;
  // Built from the two members above; members are initialised in declaration order, so it has to
  // stay below them.
  TProcessingDriver driver{state, controls};

  // The options are built from the state at the moment of the call, so whatever a test changes in
  // the state has to be set before it opens.
  TOpenResult Open(const std::vector<std::string>& files) {
    return OpenRecordings(files, state, controls, OpenOptionsFor(state, TBatchOptions{}, nullptr, nullptr));
  }
  std::string Notes() const { return controls.Main.lblProgress_Notes.Caption(); }
};

}  // namespace

// A refused choice must change nothing but the notes: the queue, the status panels and the frames
// stay those of the recording opened before.
TEST(OpenRecordings, ChoiceWithNothingUsableKeepsTheOpenRecordings) {
  TTempDir folder;
  const std::string ser = folder.File("jupiter.ser");
  WriteSmallDemo(ser, 4);
  WriteBytes(folder.File("notes.txt"), "seeing 3/5\n");
  std::filesystem::create_directory(folder.File("empty"));
  std::filesystem::create_directory(folder.File("texts"));
  WriteBytes(folder.File("texts/readme.txt"), "no images here\n");
  // Four ways to offer nothing usable: a wrong file, a folder with no entries, a folder holding
  // only a wrong file, and a mixture.
  const struct {
    const char* what;
    std::vector<std::string> paths;
  } cases[] = {
      {"a text file", {folder.File("notes.txt")}},
      {"an empty folder", {folder.File("empty")}},
      {"a folder without images", {folder.File("texts")}},
      {"a text file and an empty folder", {folder.File("notes.txt"), folder.File("empty")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TProgram program;
    ASSERT_TRUE(program.Open({ser}).Opened);
    // Preparing the view as well gives the program a frame list, so a refused open that cleared it
    // would show in the frame count at the end.
    ASSERT_TRUE(PrepareOpenedRecordingView(program.state, program.controls));
    const TOpenResult result = program.Open(c.paths);
    EXPECT_FALSE(result.Opened);
    EXPECT_FALSE(result.Problems.empty());
    EXPECT_EQ(program.Notes(), "No valid files dropped!");
    // Asserted, not expected, because the next line reads entry 0 and needs it to exist.
    ASSERT_EQ(program.state.Recording.GetRecordingCount(), 1);
    EXPECT_EQ(program.state.Recording.GetRecordingName(0), ser);
    EXPECT_EQ(program.controls.Main.StatusBar.Panel(1), "jupiter.ser");
    EXPECT_EQ(program.controls.Main.StatusBar.Panel(2), "1/1");
    // The recording is still open with its frames: the view and a run go on with it.
    EXPECT_EQ(program.state.Work.Frames.FrameCount, 4);
  }
}

// A new choice replaces the queue instead of adding to it, and unusable files in it are skipped.
TEST(OpenRecordings, OpeningReplacesTheQueueAndTellsWhereItCameFrom) {
  TTempDir folder;
  std::filesystem::create_directory(folder.File("night"));
  const std::string first = folder.File("first.ser"), second = folder.File("night/second.ser"),
                    third = folder.File("night/third.ser");
  for (const std::string& ser : {first, second, third}) WriteSmallDemo(ser, 3);
  TProgram program;
  ASSERT_TRUE(program.Open({first}).Opened);
  WriteBytes(folder.File("night/log.txt"), "left out\n");
  // The log stands between the two recordings, so skipping it must neither end the queue nor leave
  // a gap: the third file gets index 1.
  const TOpenResult result = program.Open({second, folder.File("night/log.txt"), third});
  ASSERT_TRUE(result.Opened);
  ASSERT_EQ(program.state.Recording.GetRecordingCount(), 2);
  EXPECT_EQ(program.state.Recording.GetRecordingName(0), second);
  EXPECT_EQ(program.state.Recording.GetRecordingName(1), third);
  EXPECT_EQ(program.Notes(), "2 recordings open");
  EXPECT_EQ(program.controls.Main.StatusBar.Panel(1), "second.ser");
  EXPECT_EQ(program.controls.Main.StatusBar.Panel(2), "1/2");
  EXPECT_EQ(program.controls.FrameView.FormImage.Caption(), "second.ser");
  // The remembered folder is that of the new files, not the one above it where the first recording
  // lies.
  EXPECT_EQ(program.state.Settings.Directories.avi, folder.File("night"));
}

// A folder of pictures opens as one recording with one image per file, not as three recordings.
TEST(OpenRecordings, ImagesFromAFolderReplaceAVideo) {
  TTempDir folder;
  const std::string ser = folder.File("moon.ser");
  WriteSmallDemo(ser, 3);
  std::filesystem::create_directory(folder.File("frames"));
  // 16 × 12 gives 192 pixels, so the ramp 0 … 191 fits into a byte without wrapping.
  std::vector<uint8_t> pixels(16 * 12);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteBytes(folder.File(std::string("frames/") + name), BmpBytes(16, 12, 8, false, pixels));
  TProgram program;
  ASSERT_TRUE(program.Open({ser}).Opened);
  ASSERT_TRUE(program.Open({folder.File("frames")}).Opened);
  ASSERT_TRUE(program.state.Recording.IsImageSequence());
  EXPECT_EQ(program.state.Recording.GetRecordingCount(), 1);
  EXPECT_EQ(program.state.Recording.GetImageCount(0), 3);
  // For a chosen folder its parent is remembered, while the status bar shows the folder's own
  // name.
  EXPECT_EQ(program.state.Settings.Directories.avi, folder.Path());
  EXPECT_EQ(program.controls.Main.StatusBar.Panel(1), "frames");
}

TEST(CloseRecordings, EmptiesTheQueueAndTheWindows) {
  // Closing keeps a user-placed alignment point in planet mode but drops it in surface mode.
  const struct {
    bool surface;
    int32_t pointsLeft;
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.surface ? "surface mode" : "planet mode");
    TTempDir folder;
    const std::string ser = folder.File("saturn.ser");
    WriteSmallDemo(ser, 5);
    TProgram program;
    program.state.Options.SurfaceMode = c.surface;
    ASSERT_TRUE(program.Open({ser}).Opened);
    ASSERT_TRUE(PrepareOpenedRecordingView(program.state, program.controls));
    program.driver.SetControlsEnabled(true, false);
    // Makes sure the button is on before the close; otherwise finding it off afterwards would
    // prove nothing.
    ASSERT_TRUE(program.controls.Main.btnAnalyze.Enabled());
    // From here on, values that differ from the cleared ones are planted, so that each check after
    // the close sees a real change.
    program.state.Work.Points.APCount = 1;
    program.state.Work.Points.UserPlacedAPs = true;
    program.state.Status.AnalysisDone = true;
    program.state.Outputs.LastStackFile = folder.File("saturn_stack.tif");
    program.controls.Main.StageTimeLabel(2).SetCaption("1.2 s");
    program.controls.Main.StageIcon(2).SetState(kStageFinished);
    program.controls.Main.StatusBar.SetPanel(0, "#F 5");

    CloseRecordings(program.state, program.controls, program.driver);

    const TProcessingState& s = program.state;
    EXPECT_EQ(s.Recording.GetRecordingCount(), 0);
    EXPECT_FALSE(s.Recording.IsOpen());
    EXPECT_EQ(s.Work.Frames.FrameCount, 0);
    EXPECT_TRUE(s.Work.Frames.FrameInformation.empty());
    EXPECT_TRUE(s.Work.Frames.SortedFrames.empty());
    EXPECT_TRUE(s.Work.Frames.FrameEnabled.empty());
    EXPECT_FALSE(s.Status.AnalysisDone);
    EXPECT_TRUE(s.Outputs.LastStackFile.empty());
    EXPECT_EQ(s.Work.Points.APCount, c.pointsLeft);
    EXPECT_EQ(s.Work.Points.UserPlacedAPs, !c.surface);
    const TControls& controls = program.controls;
    EXPECT_EQ(program.Notes(), "0 recordings open");
    EXPECT_FALSE(controls.Main.btnAnalyze.Enabled());
    EXPECT_FALSE(controls.Main.btnProcess.Enabled());
    EXPECT_EQ(controls.FrameView.FormImage.Caption(), "Frame View");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(controls.Main.StatusBar.Panel(i), "") << i;
    EXPECT_EQ(controls.Main.StatusBar.Hint(), "");
    // Stages count from 1. All seven are checked, though only stage 2 was altered above.
    for (int i = 1; i <= 7; ++i) {
      EXPECT_EQ(program.controls.Main.StageTimeLabel(i).Caption(), "") << i;
      EXPECT_EQ(program.controls.Main.StageIcon(i).State(), kStagePending) << i;
    }
    // Opening again after the close gives the recording back.
    ASSERT_TRUE(program.Open({ser}).Opened);
    // The singular is used for exactly one recording; none and two both read "recordings".
    EXPECT_EQ(program.Notes(), "1 recording open");
  }
}

// The position is a whole percentage: 50 of 200 gives 25, 199 of 200 is 99.5 and shows 99, and 300
// of 200 stops at 100. An expected count of -1 leaves the gauge at 0.
TEST(OpenRecordings, ConversionProgressMovesTheCurrentFileGauge) {
  const struct {
    int64_t done, expected;
    int position;
  } steps[] = {{10, -1, 0}, {50, 200, 25}, {199, 200, 99}, {300, 200, 100}};
  TControls controls;
  TGauge& gauge = controls.Main.progressBarCurrentFile;
  // Starts the gauge with another range, so the final maximum of 100 must come from the progress
  // calls.
  gauge.Restart(7, TProgressUnit::Frames);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.done);
    ShowConversionProgress(gauge, step.done, step.expected);
    EXPECT_EQ(gauge.Position(), step.position);
  }
  EXPECT_EQ(gauge.Max(), 100);
}

// The flag decides whether videos or images lead the list, which is the order the dialog offers
// them in.
TEST(OpenDialog, FiltersListVideosOrImagesFirst) {
  const auto names = [](const std::vector<TFileFilter>& filters) {
    std::vector<std::string> n;
    for (const TFileFilter& f : filters) n.push_back(f.Name);
    return n;
  };
  const std::vector<TFileFilter> videos = OpenDialogFilters("MOV mkv", false);
  EXPECT_EQ(names(videos), (std::vector<std::string>{"All Supported Video Formats", "Image files", "AVI Video", "SER",
                                                     "Others (requires FFmpeg)"}));
  // The extra extensions follow the built-in ones in the order given, and "MOV" is turned to lower
  // case.
  EXPECT_EQ(videos[0].Patterns, (std::vector<std::string>{"*.avi", "*.ser", "*.mov", "*.mkv"}));
  EXPECT_EQ(videos[4].Patterns, (std::vector<std::string>{"*.mov", "*.mkv"}));
  EXPECT_EQ(videos[1].Patterns.size(), 9u);
  const std::vector<TFileFilter> images = OpenDialogFilters("", true);
  // The two leading groups swap places, while AVI and SER keep theirs.
  EXPECT_EQ(names(images), (std::vector<std::string>{"Image files", "All Supported Video Formats", "AVI Video", "SER"}));
  EXPECT_EQ(images[1].Patterns, (std::vector<std::string>{"*.avi", "*.ser"}));
}

// The notes come from the text file that shares the recording's base name; their CRLF line ends
// must not remain in the lines.
TEST(OpenDialog, PreviewShowsTheCaptureNotesThenTheHeader) {
  TTempDir folder;
  const std::string ser = folder.File("mars.ser");
  WriteSmallDemo(ser, 3);
  WriteBytes(folder.File("mars.txt"), "Camera=Test\r\nGain=300\r\n");
  const std::vector<std::string> lines = OpenDialogPreview(ser);
  // Guards the five indexed reads below and leaves room for further header lines.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Camera=Test");
  EXPECT_EQ(lines[1], "Gain=300");
  EXPECT_EQ(lines[2], "dimensions: 160 x 120");
  EXPECT_EQ(lines[3], "frames: 3");
  EXPECT_EQ(lines[4], "pixel depth: 8 bit/pixel");
}

TEST(OpenDialog, PreviewOfFilesItCannotShow) {
  TTempDir folder;
  // The file ends right after the 14-byte SER signature, so the rest of the header is absent.
  WriteBytes(folder.File("broken.ser"), "LUCAM-RECORDER");
  WriteBytes(folder.File("broken.txt"), "clouds\n");
  WriteBytes(folder.File("frame.png"), "not looked at");
  WriteBytes(folder.File("frame.txt"), "not shown for images\n");
  const std::vector<std::string> broken = OpenDialogPreview(folder.File("broken.ser"));
  // Notes are shown even when the recording itself cannot be read; the reason follows them.
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0], "clouds");
  // A match of rfind at position 0 means "starts with", so the rest of the message may vary.
  EXPECT_EQ(broken[1].rfind("cannot be read", 0), 0u) << broken[1];
  // An image gives no lines at all, not even from the text file beside it.
  EXPECT_TRUE(OpenDialogPreview(folder.File("frame.png")).empty());
  EXPECT_EQ(OpenDialogPreview(folder.File("gone.ser")), (std::vector<std::string>{"no such file"}));
}
