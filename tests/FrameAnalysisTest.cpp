// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis on real recordings: ranking by sharpness, repeated frames, the quality report.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <numeric>

#include "RecordingReport.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "analysis/DeadPixels.h"
#include "analysis/FrameAnalysis.h"
#include "app/HeadlessFrontEnd.h"
#include "app/Log.h"
#include "app/ProcessingDriver.h"
#include "app/QualityReport.h"
#include "demo/DemoRecording.h"

namespace {

// A demo recording of frames × width × height written to file; its truth per frame.
std::vector<TDemoFrameTruth> WriteDemo(const std::string& file, int32_t frames, int32_t width,
                                       int32_t height) {
  TDemoOptions o;
  o.Frames = frames;
  o.Width = width;
  o.Height = height;
  return WriteDemoRecording(file, o);
}

class FrameAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ProgramLog().Open(dir_.File("log.txt"))); }
  void TearDown() override { ProgramLog().Close(); }

  // Analyses the recording like "2) Analyse" with the output window on the whole frame.
  void Analyse(const std::string& file, int width, int height) {
    state_.Recording.AddMovie(file, 0, kWholeRecording);
    controls_.FrameView.trackWidth.SetPosition(width / 8);
    controls_.FrameView.trackHeight.SetPosition(height / 8);
    TProcessingDriver driver(state_, controls_);
    driver.btnAnalyzeClick();
    ASSERT_EQ(driver.LastRun().Processed, 1);
    ASSERT_TRUE(state_.Status.AnalysisDone);
  }

  TTempDir dir_;
  TProcessingState state_;
  TControls controls_;
};

TEST_F(FrameAnalysisTest, RanksTheSharpestFramesFirst) {
  const std::vector<TDemoFrameTruth> truth = WriteDemo(dir_.File("planet.ser"), 40, 192, 160);
  Analyse(dir_.File("planet.ser"), 192, 160);
  const std::vector<int32_t>& sorted = state_.Work.Frames.SortedFrames;
  ASSERT_EQ(sorted.size(), 40u);
  auto meanBlur = [&](int from, int to) {
    double sum = 0;
    for (int k = from; k < to; ++k) sum += truth[sorted[k]].BlurSigma;
    return sum / (to - from);
  };
  // The best third was blurred far less than the worst third (the blur is uniform in 0.4 … 3.5).
  EXPECT_LT(meanBlur(0, 13), meanBlur(27, 40) - 1.0) << meanBlur(0, 13) << " vs " << meanBlur(27, 40);
  // The very best frame is among the ten least blurred.
  std::vector<double> blurs;
  for (const auto& t : truth) blurs.push_back(t.BlurSigma);
  std::sort(blurs.begin(), blurs.end());
  EXPECT_LE(truth[sorted[0]].BlurSigma, blurs[9]);
  // The disc was found: every centre lies near the middle of the frame, moved by the frame's jitter.
  for (int f = 0; f < 40; ++f) {
    EXPECT_NEAR(state_.Work.Frames.FrameInformation[f].CentreX, 96 + truth[f].ShiftX, 3.0) << f;
    EXPECT_NEAR(state_.Work.Frames.FrameInformation[f].CentreY, 80 + truth[f].ShiftY, 3.0) << f;
  }
}

TEST_F(FrameAnalysisTest, RepeatedFramesAreMarked) {
  TSerWriteOptions o;
  o.Width = 96;
  o.Height = 96;
  std::vector<std::vector<uint16_t>> frames;
  for (int f = 0; f < 6; ++f) frames.push_back(RampFrame(96, 96, f, 255));
  frames[3] = frames[2];  // the capture program repeated frame 2
  WriteSer(dir_.File("repeat.ser"), o, frames);
  state_.Settings.Settings.DiscardWorstGlobalQuality = false;  // would turn the mark into -5
  Analyse(dir_.File("repeat.ser"), 96, 96);
  const auto& info = state_.Work.Frames.FrameInformation;
  EXPECT_TRUE(info[3].Duplicate || info[2].Duplicate);
  EXPECT_FALSE(info[0].Duplicate);
  EXPECT_EQ(info[3].Duplicate ? info[3].Quality : info[2].Quality, -2);  // misformed-frame detection is on
  EXPECT_NE(QualitySummary(state_.Work.Frames).find("duplicates "), std::string::npos);
}

TEST_F(FrameAnalysisTest, QualityCsvHasOneRowPerFrameWithItsRank) {
  WriteDemo(dir_.File("p.ser"), 8, 128, 96);
  Analyse(dir_.File("p.ser"), 128, 96);
  ASSERT_TRUE(WriteQualityCsv(state_.Work.Frames, "p.ser", dir_.File("q.csv")));
  const std::string csv = ReadBytes(dir_.File("q.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "recording,frame,quality,centre_x,centre_y,mean_bright,max_level,duplicate,rank");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9);
  const int32_t best = state_.Work.Frames.SortedFrames[0];
  EXPECT_NE(csv.find("\np.ser," + std::to_string(best) + ","), std::string::npos);
  const std::string bestRow = csv.substr(csv.find("\np.ser," + std::to_string(best) + ",") + 1);
  EXPECT_EQ(bestRow.substr(bestRow.rfind(',', bestRow.find('\n')) + 1, 2), "0\n");  // rank 0
  EXPECT_FALSE(WriteQualityCsv(state_.Work.Frames, "p.ser", dir_.File("no/such/folder/q.csv")));
  // A name a spreadsheet would split is quoted.
  EXPECT_EQ(QualityCsvRows(state_.Work.Frames, "a,\"b\".ser").substr(0, 14), "\"a,\"\"b\"\".ser\",");
}

// Frame records for an analysis of count frames, all enabled, with crops of width × height.
void PrepareFrames(TFrames& frames, int32_t count, int32_t width, int32_t height) {
  frames.FrameCount = count;
  frames.OutputWidth = width;
  frames.OutputHeight = height;
  frames.FrameEnabled.assign(count, true);
  frames.SortedFrames.resize(count);
  std::iota(frames.SortedFrames.begin(), frames.SortedFrames.end(), 0);
  InitFrameRecords(frames, true);
}

// The analysis stage on two jobs over a recording, with no windows: what it reads and what it made.
struct TAnalysisRun {
  TTinyAvi Recording;
  TFrames Frames;
  TAnalysisState Analysis;
  TFrameAnalysisOptions Options;
  std::atomic<bool> Running{true};
  TPoolShared Pool;
  TRecordingReport Report{Running};

  TFrameAnalysis Stage() { return TFrameAnalysis{Recording, Frames, Analysis, Options, Running}; }
  // Analyses file with crops of width × height; keepsCrops as TFrames::AnalysisKeepsCrops.
  void Run(const std::string& file, int32_t width, int32_t height, bool keepsCrops = true) {
    ASSERT_TRUE(Recording.Open(file, 0, kWholeRecording, true, true, false));
    Frames.AnalysisKeepsCrops = keepsCrops;
    PrepareFrames(Frames, Recording.GetFrameCount(), width, height);
    ComputeQualityParameters(3, kColorMono, Analysis);
    RunBufferingAnalysis(Stage(), Pool, 2, Report);
  }
};

TEST(AnalysisStage, RunsOnItsInputsWithAFakeReportAndNoWindows) {
  TTempDir dir;
  WriteDemo(dir.File("p.ser"), 24, 128, 96);
  TAnalysisRun run;
  ASSERT_NO_FATAL_FAILURE(run.Run(dir.File("p.ser"), 128, 96));
  const TFrames& frames = run.Frames;
  for (int32_t f = 0; f < 24; ++f) {
    EXPECT_GT(frames.FrameInformation[f].Quality, 0) << f;
    // Buffered for the stages after it, a byte a pixel as the frames are 8-bit: the part of the
    // crop the frame covers (the crop is centred on the planet).
    EXPECT_EQ(frames.FrameInformation[f].Packed.Width, 128) << f;
    EXPECT_GT(frames.FrameInformation[f].Packed.Samples.Size(), 128u * 96u * 3 / 4) << f;
  }
  EXPECT_EQ(run.Pool.ActivePool, nullptr);
  EXPECT_TRUE(run.Report.Messages.empty());
}

// The star tracking's per-frame shift moves the frame before it is measured only while star
// derotation is on; off, the stored values change nothing.
TEST(AnalysisStage, StarDerotationMovesTheFrameByItsMeasuredShiftOnlyWhenOn) {
  TTempDir dir;
  WriteDemo(dir.File("p.ser"), 6, 160, 120);
  TAnalysisRun run;
  ASSERT_NO_FATAL_FAILURE(run.Run(dir.File("p.ser"), 128, 96));
  const auto centreOf = [&](bool derotation, float shiftX) {
    TFrameInformation& record = run.Frames.FrameInformation[3];
    record.StarAngle = 0;
    record.StarShiftX = shiftX;
    record.StarShiftY = 0;
    run.Options.StarDerotation = derotation;
    EXPECT_TRUE(AnalyseFrame(run.Stage(), 3, {.ForceMeasure = true}));
    return record.CentreX;
  };
  const double plain = centreOf(false, 0);
  EXPECT_EQ(centreOf(false, 6), plain);
  EXPECT_NEAR(std::abs(centreOf(true, 6) - plain), 6, 0.5);
}

// With crops that are dropped at once the analysis rates each frame where its crop would lie and
// cuts nothing: the figures must be those of the crops it cuts and keeps, from the stored 8-bit
// samples and from the widened frame a dead-pixel repair works on (off the planet, so the pictures
// agree), and a dropped crop must leave nothing that looks like a crop behind.
TEST(AnalysisStage, ADroppedCropIsRatedAsTheCutOne) {
  TTempDir dir;
  WriteDemo(dir.File("p.ser"), 12, 160, 120);
  TDeadPixelList corner;
  corner.Pixels = {{1, 1}};
  const TDeadPixelList* const lists[] = {nullptr, &corner};
  for (const TDeadPixelList* deadPixels : lists) {
    std::array<TAnalysisRun, 2> runs;
    for (const bool kept : {true, false}) {
      TAnalysisRun& run = runs[kept ? 0 : 1];
      run.Options.DeadPixels = deadPixels;
      // Smaller than the frame, so the crops of frames whose planet sits off centre reach past it.
      ASSERT_NO_FATAL_FAILURE(run.Run(dir.File("p.ser"), 136, 112, kept));
    }
    for (int32_t f = 0; f < 12; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f << (deadPixels != nullptr ? ", widened" : ", bytes"));
      const TFrameInformation &cut = runs[0].Frames.FrameInformation[f],
                              &uncut = runs[1].Frames.FrameInformation[f];
      EXPECT_GT(cut.Quality, 0);
      EXPECT_EQ(cut.Quality, uncut.Quality);
      EXPECT_EQ(cut.CentreX, uncut.CentreX);
      ASSERT_EQ(cut.Contrast.Map.Size(), uncut.Contrast.Map.Size());
      EXPECT_TRUE(std::equal(cut.Contrast.Map.Data(), cut.Contrast.Map.Data() + cut.Contrast.Map.Size(),
                             uncut.Contrast.Map.Data()));
      EXPECT_EQ(cut.Contrast.RowSums, uncut.Contrast.RowSums);
      EXPECT_GT(cut.CropWidth, 0);
      EXPECT_EQ(uncut.CropWidth, 0);
      EXPECT_TRUE(uncut.Img.Pixels.Empty());
      EXPECT_TRUE(uncut.Packed.Empty());
    }
  }
}

// A stage that cuts a crop again and asks for its quality gets the rating the analysis made of the
// same crop: the raw quality, whatever a later step wrote into Quality, without making the map the
// run already let go. Anything the rating was made of changing makes it be estimated again, to the
// map of a fresh estimate.
TEST(AnalysisStage, ACropCutAgainKeepsItsRatingUntilWhatItWasMadeOfChanges) {
  TTempDir dir;
  WriteDemo(dir.File("p.ser"), 6, 160, 120);
  struct TCase {
    const char* Name;
    std::function<void(TFrames&, int32_t, std::atomic<bool>&)> Change;
    bool Reused;
  };
  const TCase cases[] = {
      {"nothing changed", [](TFrames&, int32_t, std::atomic<bool>&) {}, true},
      {"the next run", [](TFrames& frames, int32_t, std::atomic<bool>&) { ++frames.RatingRun; }, false},
      {"analysis data released",
       [](TFrames& frames, int32_t f, std::atomic<bool>&) {
         ReleaseAnalysisData(frames.FrameInformation[f]);
       },
       false},
      {"crop moved", [](TFrames& frames, int32_t, std::atomic<bool>&) { frames.CropOffsetX = 6; }, false},
      {"outside a run", [](TFrames&, int32_t, std::atomic<bool>& running) { running = false; }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAnalysisRun run;
    ASSERT_NO_FATAL_FAILURE(run.Run(dir.File("p.ser"), 136, 112, false));
    TFrames& frames = run.Frames;
    std::atomic<bool>& running = run.Running;
    const TFrameCropBuilder builder(run.Stage());
    for (int32_t f = 0; f < frames.FrameCount; ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      TFrameInformation& r = frames.FrameInformation[f];
      const double rated = r.Quality, ratio = r.ArtefactRatio;
      const TContrastImg map = r.Contrast;
      ASSERT_GT(rated, 0);
      r.Quality = kQualityDiscarded;
      r.Contrast = TContrastImg{};  // let go, as a run of one pass does once the points are ranked
      c.Change(frames, f, running);
      ASSERT_TRUE(EnsureFrameCrop(frames, builder, f, {.ComputeQuality = true}));
      EXPECT_FALSE(r.Img.Pixels.Empty());
      if (c.Reused) {
        EXPECT_EQ(r.Quality, rated);
        EXPECT_EQ(r.ArtefactRatio, ratio);
        EXPECT_TRUE(r.Contrast.Map.Empty());
      } else {
        // Estimated again: the map is back, and it is the analysis's own where the crop is the same.
        ASSERT_EQ(r.Contrast.Map.Size(), map.Map.Size());
        EXPECT_GT(r.Quality, 0);
        if (frames.CropOffsetX == 0) {
          EXPECT_EQ(r.Quality, rated);
          EXPECT_TRUE(std::equal(map.Map.Data(), map.Map.Data() + map.Map.Size(), r.Contrast.Map.Data()));
        } else {
          EXPECT_NE(r.Quality, rated);
        }
      }
      ReleaseFrameCrop(frames, f);
      frames.CropOffsetX = 0;
      running = true;
    }
  }
}

// A crop cut again after the analysis, from frames too large for a core's cache, is read and cut a
// band of rows at a time: it must be the crop the analysis cut from the whole frame and kept. A
// frame cut off the file meanwhile is unreadable, with the reader's reason, and has no crop.
TEST(AnalysisStage, ALargeFramesCropCutAgainBandByBandIsTheOneCutWhole) {
  TTempDir dir;
  const std::string file = dir.File("large.ser");
  WriteDemo(file, 3, 1200, 1000);
  TAnalysisRun kept, dropped;
  ASSERT_NO_FATAL_FAILURE(kept.Run(file, 1100, 1000, true));
  ASSERT_NO_FATAL_FAILURE(dropped.Run(file, 1100, 1000, false));
  const TFrameCropBuilder fromKept(kept.Stage()), fromFile(dropped.Stage());
  for (int32_t f = 0; f < 3; ++f) {
    const TImgWord& whole = kept.Frames.FrameInformation[f].Img;
    const TImgWord& banded = dropped.Frames.FrameInformation[f].Img;
    ASSERT_TRUE(dropped.Frames.FrameInformation[f].Img.Pixels.Empty()) << f;
    ASSERT_TRUE(EnsureFrameCrop(kept.Frames, fromKept, f, {.ComputeQuality = true})) << f;
    ASSERT_TRUE(EnsureFrameCrop(dropped.Frames, fromFile, f, {.ComputeQuality = true})) << f;
    ASSERT_EQ(banded.Pixels.Size(), whole.Pixels.Size()) << f;
    EXPECT_TRUE(
        std::equal(whole.Pixels.Data(), whole.Pixels.Data() + whole.Pixels.Size(), banded.Pixels.Data()))
        << f;
    EXPECT_EQ(dropped.Frames.FrameInformation[f].Quality, kept.Frames.FrameInformation[f].Quality) << f;
    ReleaseFrameCrop(dropped.Frames, f, {.Force = true});
  }
  std::filesystem::resize_file(file, kSerHeaderSize + 2 * 1200 * 1000 + 1000);
  TFrameInformation& cut = dropped.Frames.FrameInformation[2];
  EXPECT_FALSE(EnsureFrameCrop(dropped.Frames, fromFile, 2, {.ComputeQuality = true}));
  EXPECT_TRUE(cut.Unreadable);
  EXPECT_NE(cut.UnreadableReason.find("SER frame 2"), std::string::npos) << cut.UnreadableReason;
}

// The frames of a small demo recording as PNG files a0.png … in dir; the analysis set up over them.
struct TPngListAnalysis {
  explicit TPngListAnalysis(const TTempDir& dir, int frameCount) {
    WriteDemo(dir.File("p.ser"), frameCount, 128, 96);
    TTinyAvi source;
    EXPECT_TRUE(source.Open(dir.File("p.ser"), 0, kWholeRecording, true, true, false));
    std::filesystem::create_directory(dir.File("list"));
    TImgWord frame;
    for (int f = 0; f < frameCount; ++f) {
      EXPECT_TRUE(source.GetFrame(f, frame, false));
      SaveImgWord(frame, dir.File("list/a" + std::to_string(f) + ".png"), false);
    }
    Recording.AddImageList(dir.File("list"), true);
  }
  void Run() {
    EXPECT_TRUE(Recording.SelectImageList(0));
    PrepareFrames(Frames, Recording.GetFrameCount(), 128, 96);
    ComputeQualityParameters(3, kColorMono, Analysis);
    RunBufferingAnalysis(TFrameAnalysis{Recording, Frames, Analysis, Options, Running}, Pool, 2, Report);
  }
  TTinyAvi Recording;
  TFrames Frames;
  TAnalysisState Analysis;
  const TFrameAnalysisOptions Options;
  std::atomic<bool> Running{true};
  TPoolShared Pool;
  TRecordingReport Report{Running};
};

TEST(AnalysisStage, UnreadableFramesAreMarkedWithTheirReasonAndGetNoQualityWithoutHaltingTheStage) {
  TTempDir dir;
  TPngListAnalysis list(dir, 8);
  WriteBytes(dir.File("list/a0.png"), "not a picture");  // the first: the list is fixed by a1
  WriteBytes(dir.File("list/a5.png"), ReadBytes(dir.File("list/a5.png")).substr(0, 400));
  list.Run();
  for (int32_t f = 0; f < 8; ++f) {
    const TFrameInformation& r = list.Frames.FrameInformation[f];
    const bool bad = f == 0 || f == 5;
    EXPECT_EQ(r.Unreadable, bad) << f;
    if (bad) {
      EXPECT_NE(r.UnreadableReason.find(dir.File("list/a" + std::to_string(f) + ".png") + ": "), std::string::npos)
          << r.UnreadableReason;
      EXPECT_LE(r.Quality, 0) << f;  // never ranked among the frames
    } else {
      EXPECT_GT(r.Quality, 0) << f;
      EXPECT_TRUE(r.UnreadableReason.empty());
    }
  }
  EXPECT_EQ(list.Pool.ActivePool, nullptr);
  EXPECT_TRUE(list.Report.Messages.empty());
  EXPECT_EQ(QualitySummary(list.Frames).rfind("frames 6 (2 could not be read), quality best ", 0), 0u)
      << QualitySummary(list.Frames);
}

TEST(AnalysisStage, AnImageOfAnotherSizeIsMarkedWithBothSizesAndTheRestIsAnalysed) {
  TTempDir dir;
  TPngListAnalysis list(dir, 4);
  WritePng(dir.File("list/a2.png"), 64, 48, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint16_t>(64 * 48, 9));
  list.Run();
  EXPECT_EQ(list.Recording.GetImageCount(0), 4);
  for (int32_t f = 0; f < 4; ++f) EXPECT_EQ(list.Frames.FrameInformation[f].Unreadable, f == 2) << f;
  EXPECT_EQ(list.Frames.FrameInformation[2].UnreadableReason,
            dir.File("list/a2.png") + ": 64 x 48 pixels, the list's are 128 x 96");
  EXPECT_GT(list.Frames.FrameInformation[3].Quality, 0);
  EXPECT_TRUE(list.Report.Messages.empty());
}

TEST(QualityCsvOption, BatchWritesTheCsvAndASummary) {
  TTempDir dir;
  WriteDemo(dir.File("p.ser"), 6, 96, 96);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = RunBatch({"--analyse", "--quality-csv", dir.File("q.csv"), dir.File("p.ser")}, {out, err, false});
  std::fflush(err);
  std::rewind(err);
  char buffer[8192] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
  const std::string errText(buffer, n);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(code, kExitAllProcessed) << errText;
  EXPECT_NE(errText.find("corvane: frames 6, quality best "), std::string::npos) << errText;
  const std::string csv = ReadBytes(dir.File("q.csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 7);
}

}  // namespace
