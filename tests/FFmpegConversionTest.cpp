// SPDX-License-Identifier: GPL-3.0-or-later
// Converting videos with the ffmpeg program: which files go through it, reuse, failures, hostile names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "TestAviFiles.h"
#include "TestFiles.h"
#include "app/FFmpegConversion.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

// What the stand-in for ffmpeg does after recording its arguments.
enum class TFake {
  Writes,          // 5000 bytes at its output, exit 0
  FailsLoudly,     // part of the output, a message on stderr, exit 1
  FailsSilently,   // exit 3, nothing said
  // The two sizes lie on either side of what counts as a finished copy. In the table below an
  // earlier copy of 1024 bytes is made again and one of 2000 bytes is reused.
  WritesTooLittle  // 100 bytes, exit 0
};

// A stand-in for ffmpeg, named ffmpeg in its own folder: it records its arguments (NUL-separated)
// and, like ffmpeg without -y, refuses an output that exists.
class TFakeFFmpeg {
 public:
  // Writes the script as an executable inside dir, with the behaviour as its last lines. The
  // script and its log share dir with the test's videos, which is why FilesIn has to skip both
  // names.
  TFakeFFmpeg(const TTempDir& dir, TFake behaviour)
      : folder_(dir.File("tools")), log_(dir.File("ffmpeg-args")) {
    std::filesystem::create_directory(folder_);
    std::string act;
    switch (behaviour) {
      case TFake::Writes:
        act = "head -c 5000 /dev/zero > \"$out\"\n";
        break;
      case TFake::FailsLoudly:
        // The 3000 bytes are large enough to pass for a finished copy, so leaving them behind
        // would mislead a later call. 'frame=1' comes first on stderr because the reported problem
        // must carry the message after it and not this line.
        act =
            "head -c 3000 /dev/zero > \"$out\"\necho 'frame=1' >&2\necho \"$in: Invalid data found\" "
            ">&2\nexit 1\n";
        break;
      case TFake::FailsSilently:
        act = "exit 3\n";
        break;
      case TFake::WritesTooLittle:
        act = "head -c 100 /dev/zero > \"$out\"\n";
        break;
    }
    // The log is written before anything can fail, so a failing run is recorded too, and each run
    // overwrites the one before. The empty loop leaves the last argument, the output, in "last",
    // and ${last#file:} strips its prefix. $5 is the input, as the arguments before it are
    // -nostdin, -loglevel, error and -i. Moving an argument in the real command therefore means
    // changing this script as well.
    const std::string script =
        "#!/bin/sh\n"
        "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
        log_ +
        "'\n"
        "for last in \"$@\"; do :; done\n"
        "out=${last#file:}\n"
        "in=$5\n"
        "if [ -e \"$out\" ]; then echo \"File '$out' already exists. Exiting.\" >&2; exit 1; fi\n" +
        act;
    WriteBytes(Program(), script);
    ::chmod(Program().c_str(), 0755);
  }
  std::string Folder() const { return folder_; }
  std::string Program() const { return folder_ + "/ffmpeg"; }
  // The log is never removed here, so this stays true after the first run. A test that must show a
  // later call did not run ffmpeg needs a new fake.
  bool Ran() const { return FileExists(log_); }
  // Each argument ends with a NUL, the last one included, so "a\0b\0" gives "a" and "b". A NUL
  // cannot occur inside an argument, so names with spaces, quotes or line breaks come back whole.
  std::vector<std::string> Arguments() const {
    std::vector<std::string> parts;
    const std::string bytes = ReadBytes(log_);
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
      parts.push_back(bytes.substr(start, end - start));
    }
    return parts;
  }

 private:
  std::string folder_;
  std::string log_;
};

// The fake found as ffmpeg in the folder searched first, with nothing on the path.
TFFmpegConversionOptions FindingFake(const TFakeFFmpeg& fake) {
  TFFmpegConversionOptions options;
  options.ToolFolder = fake.Folder();
  options.SearchPath = "";
  return options;
}

// The full command in order, for a copy made beside the video. The names carry "file:" so that a
// colon in them is not taken for a protocol. ffmpeg writes to a temporary name, so an interrupted
// run never leaves a partial file under the final name.
std::vector<std::string> ExpectedArguments(const std::string& program, const std::string& file) {
  return {program,   "-nostdin", "-loglevel", "error",     "-i",
          "file:" + file, "-vcodec", "rawvideo", "-an", "-progress",
          "file:" + file + ".corvane-tmp.avi.progress", "-f", "avi", "file:" + file + ".corvane-tmp.avi"};
}

// Files in the folder other than the fake's, for "nothing left behind".
std::vector<std::string> FilesIn(const TTempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name != "tools" && name != "ffmpeg-args") names.push_back(name);
  }
  // The directory iterator gives no fixed order, and the callers compare with sorted lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Each row gives a file, what lies beside it and how the fake behaves, then checks the result,
// whether ffmpeg ran and the complete folder afterwards.
TEST(ConvertWithFFmpeg, DecidesWhichFilesToConvertAndWhatComesOfIt) {
  enum TOutcome { Unchanged, Converted, Refused };
  const struct {
    const char* what;
    std::string file;
    // The extension is looked up as a substring and without regard to case: "mp" is accepted
    // because it occurs inside a longer entry, and "MP4" is accepted as well. A row may replace
    // the list, as the one with "mov mkv" does.
    std::string files = kDefaultFFmpegFiles;
    TFake fake = TFake::Writes;
    // The leftover temporary file matters because the fake refuses an output that exists: the row
    // passes only if the conversion removes it before starting ffmpeg.
    std::vector<std::pair<std::string, int>> before = {};  // files present before, with their sizes
    TOutcome outcome;
    // An "A" followed by a colon stands for the full path, which is known only once the temporary
    // folder exists.
    std::string problem = {};  // after "cannot convert FILE: "
    // Separate from the outcome, since an earlier copy that is reused counts as Converted although
    // ffmpeg does not run.
    bool runs;
    std::vector<std::string> after;  // the folder afterwards
  } cases[] = {
      {.what = "not in the list", .file = "a.ser", .outcome = Unchanged, .runs = false, .after = {"a.ser"}},
      {.what = "not in this list",
       .file = "a.MP4",
       .files = "mov mkv",
       .outcome = Unchanged,
       .runs = false,
       .after = {"a.MP4"}},
      {.what = "no extension", .file = "movie", .outcome = Unchanged, .runs = false, .after = {"movie"}},
      {.what = "a name ending in a dot",
       .file = "movie.",
       .outcome = Unchanged,
       .runs = false,
       .after = {"movie."}},
      {.what = "converted already",
       .file = "a.AVI.avi",
       .outcome = Unchanged,
       .runs = false,
       .after = {"a.AVI.avi"}},
      {.what = "an upper-case extension",
       .file = "a.MP4",
       .outcome = Converted,
       .runs = true,
       .after = {"a.MP4", "a.MP4.avi"}},
      {.what = "a substring of the list",
       .file = "a.mp",
       .outcome = Converted,
       .runs = true,
       .after = {"a.mp", "a.mp.avi"}},
      {.what = "an AVI the readers refuse",
       .file = "a.avi",
       .outcome = Converted,
       .runs = true,
       .after = {"a.avi", "a.avi.avi"}},
      {.what = "an earlier conversion",
       .file = "a.mkv",
       .before = {{"a.mkv.avi", 2000}},
       .outcome = Converted,
       .runs = false,
       .after = {"a.mkv", "a.mkv.avi"}},
      {.what = "an earlier failed attempt and a leftover",
       .file = "a.mov",
       .before = {{"a.mov.avi", 1024}, {"a.mov.corvane-tmp.avi", 9}},
       .outcome = Converted,
       .runs = true,
       .after = {"a.mov", "a.mov.avi"}},
      {.what = "ffmpeg fails",
       .file = "a.mp4",
       .fake = TFake::FailsLoudly,
       .outcome = Refused,
       .problem = "ffmpeg failed: file:A: Invalid data found",
       .runs = true,
       .after = {"a.mp4"}},
      {.what = "ffmpeg fails without a word",
       .file = "a.mp4",
       .fake = TFake::FailsSilently,
       .outcome = Refused,
       .problem = "ffmpeg ended with code 3",
       .runs = true,
       .after = {"a.mp4"}},
      {.what = "ffmpeg writes too little",
       .file = "a.mts",
       .fake = TFake::WritesTooLittle,
       .outcome = Refused,
       .problem = "ffmpeg wrote no frames",
       .runs = true,
       .after = {"a.mts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TFakeFFmpeg fake(dir, c.fake);
    const std::string file = dir.File(c.file);
    WriteBytes(file, std::string(4000, 'v'));  // nothing a reader takes for a recording
    for (const auto& [name, size] : c.before) WriteBytes(dir.File(name), std::string(size, 'o'));

    TFFmpegConversionOptions options = FindingFake(fake);
    options.FFmpegFiles = c.files;
    const TFFmpegConversion result = ConvertWithFFmpeg(file, options);

    switch (c.outcome) {
      case Unchanged:
        EXPECT_EQ(result.Name, file);
        EXPECT_EQ(result.Problem, "");
        break;
      case Converted:
        EXPECT_EQ(result.Name, file + ".avi");
        EXPECT_EQ(result.Problem, "");
        // The limit is strict: a copy of exactly 1024 bytes is not accepted.
        EXPECT_GT(FileSizeOf(file + ".avi"), 1024);
        break;
      case Refused: {
        EXPECT_EQ(result.Name, "");
        std::string problem = c.problem;
        // Replaces the single letter and keeps the colon, so "file:A: Invalid" becomes "file:",
        // the path and ": Invalid". Problems without the placeholder stay as they are.
        if (const std::size_t at = problem.find("A:"); at != std::string::npos) problem.replace(at, 1, file);
        EXPECT_EQ(result.Problem, "cannot convert " + file + ": " + problem);
        break;
      }
    }
    EXPECT_EQ(fake.Ran(), c.runs);
    // Without a run there is no log to read the arguments from.
    if (c.runs) {
      EXPECT_EQ(fake.Arguments(), ExpectedArguments(fake.Program(), file));
    }
    // Comparing the whole folder also catches temporary and progress files left behind. After a
    // refusal only the source may remain.
    EXPECT_EQ(FilesIn(dir), c.after);
  }
}

TEST(ConvertWithFFmpeg, ReturnsAnAviTheReadersOpenUnchanged) {
  TTempDir dir;
  TFakeFFmpeg fake(dir, TFake::Writes);
  TAviFixture fixture;
  fixture.Handler = fixture.Compression = "Y800";
  fixture.Width = 8;
  fixture.Height = 4;
  std::vector<std::string> frames;
  // One byte a pixel, 8 x 4 = 32 bytes a frame, in the grey levels 40, 70 and 100.
  for (int f = 0; f < 3; ++f) frames.push_back(std::string(8 * 4, static_cast<char>(40 + 30 * f)));
  const std::string file = dir.File("clip.avi");
  WriteAvi(file, fixture, frames);

  const TFFmpegConversion result = ConvertWithFFmpeg(file, FindingFake(fake));
  EXPECT_EQ(result.Name, file);
  EXPECT_FALSE(fake.Ran());

  // The same file with its frames cut off goes through ffmpeg.
  WriteBytes(file, ReadBytes(file).substr(0, 200));
  // The same fake serves both calls: its log did not exist after the first, so it can only come
  // from this one.
  EXPECT_EQ(ConvertWithFFmpeg(file, FindingFake(fake)).Name, file + ".avi");
  EXPECT_TRUE(fake.Ran());
}

// The JPEG with its quantisation tables (every DQT segment) removed.
std::string StripQuantisationTables(const std::string& jpeg) {
  // The first two bytes are the start-of-image marker, which has no length and so cannot go
  // through the loop.
  std::string out = jpeg.substr(0, 2);
  std::size_t at = 2;
  // Walks the header segments. Four bytes are needed for each, two for the marker and two for the
  // length, so a truncated header ends the loop without reading past the end.
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    // 0xDA starts the scan. Compressed data without a length of its own follows it, so everything
    // from here on is copied unread.
    if (marker == 0xDA) return out + jpeg.substr(at);
    // The stored length is big-endian and counts its own two bytes but not the marker, hence the 2
    // added: 00 43 means 67, so the segment takes 69 bytes. The casts keep bytes from 0x80 up from
    // turning negative where char is signed.
    const std::size_t length = 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    if (marker != 0xDB) out += jpeg.substr(at, length);
    at += length;
  }
  return out;
}

// Two kinds of refusal by the reader. After a bad frame size ffmpeg is still tried, and if it
// fails too both messages appear, the reader's first. Missing quantisation tables end the matter
// before ffmpeg is started.
TEST(ConvertWithFFmpeg, SaysWhatTheReaderRefusedBeforeWhatFFmpegSaid) {
  TTempDir dir;
  TAviFixture zeroWide;
  zeroWide.Handler = zeroWide.Compression = "Y800";
  zeroWide.Width = 0;
  zeroWide.Height = 80;
  WriteAvi(dir.File("zero.avi"), zeroWide, {std::string(640, 'x')});
  std::vector<uint8_t> picture(32 * 16 * 3);
  // The values wrap at 256, which gives the encoder a varied picture instead of a flat one.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  const std::string jpeg = EncodeJpeg(picture, 32, 16, 3, false);
  const std::string tableless = StripQuantisationTables(jpeg);
  // Makes sure something was removed; otherwise both MJPEG files would be equal and the comparison
  // between them would prove nothing.
  ASSERT_LT(tableless.size(), jpeg.size());
  TAviFixture mjpeg;
  mjpeg.Handler = mjpeg.Compression = "MJPG";
  mjpeg.Width = 32;
  mjpeg.Height = 16;
  mjpeg.BitCount = 24;
  WriteAvi(dir.File("tableless.avi"), mjpeg, {tableless, tableless});
  WriteAvi(dir.File("whole.avi"), mjpeg, {jpeg, jpeg});  // the control: the same frames with their tables

  TFakeFFmpeg fake(dir, TFake::FailsLoudly);
  const TFFmpegConversion zero = ConvertWithFFmpeg(dir.File("zero.avi"), FindingFake(fake));
  EXPECT_EQ(zero.Name, "");
  EXPECT_TRUE(fake.Ran());
  const std::size_t reader = zero.Problem.find("Invalid AVI frame size 0 x 80");
  const std::size_t ffmpeg = zero.Problem.find("Invalid data found");
  ASSERT_NE(reader, std::string::npos) << zero.Problem;
  ASSERT_NE(ffmpeg, std::string::npos) << zero.Problem;
  EXPECT_LT(reader, ffmpeg) << zero.Problem;

  // Frames without quantisation tables: any decoder guesses them, so nothing is converted.
  TTempDir other;
  // A second fake in its own folder, because the first one's log already exists. It writes a good
  // copy, so if it were started by mistake the conversion would succeed and the checks below would
  // fail.
  TFakeFFmpeg writer(other, TFake::Writes);
  const TFFmpegConversion refused = ConvertWithFFmpeg(dir.File("tableless.avi"), FindingFake(writer));
  EXPECT_EQ(refused.Name, "");
  EXPECT_NE(refused.Problem.find("no quantisation tables"), std::string::npos) << refused.Problem;
  EXPECT_FALSE(writer.Ran());
  EXPECT_FALSE(FileExists(dir.File("tableless.avi.avi")));
  EXPECT_EQ(ConvertWithFFmpeg(dir.File("whole.avi"), FindingFake(writer)).Name, dir.File("whole.avi"));
}

// Shows that the name reaches the program as one argument without passing through a shell, and
// that the copy is named after it exactly.
TEST(ConvertWithFFmpeg, PassesAHostileNameIntactAndRunsNothingInIt) {
  TTempDir dir;
  TFakeFFmpeg fake(dir, TFake::Writes);
  // The name holds a colon, both kinds of quotes, two forms of command substitution, a semicolon
  // and a line break followed by what looks like an option. A shell or a split at white space
  // would change it or run a part of it.
  const std::string name =
      "Jupiter 20:31 'it''s' \"q\" $(touch pwned) `touch pwned2`; touch pwned3\n-i x.mp4";
  const std::string file = dir.File(name);
  WriteBytes(file, "not a video");
  TFFmpegConversionOptions options;
  options.Tool = fake.Program();  // the tool given outright
  options.SearchPath = "";

  const TFFmpegConversion result = ConvertWithFFmpeg(file, options);
  EXPECT_EQ(result.Name, file + ".avi") << result.Problem;
  EXPECT_EQ(fake.Arguments(), ExpectedArguments(fake.Program(), file));
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{name, name + ".avi"}));
  // The names are relative, so a command run from the file name would have created them in the
  // working folder and not in dir.
  for (const char* planted : {"pwned", "pwned2", "pwned3"})
    EXPECT_FALSE(std::filesystem::exists(planted)) << planted;
}

TEST(ConvertWithFFmpeg, NamesThePackageWhenFFmpegIsMissing) {
  TTempDir dir;
  const std::string file = dir.File("a.mp4");
  WriteBytes(file, "not a video");
  std::filesystem::create_directory(dir.File("empty"));
  TFFmpegConversionOptions searching;
  searching.ToolFolder = dir.File("empty");
  searching.SearchPath = dir.File("empty");
  TFFmpegConversionOptions given;
  given.Tool = dir.File("empty/ffmpeg");
  // A search that finds nothing and a given path that does not exist must end in the same message.
  for (const TFFmpegConversionOptions& options : {searching, given}) {
    const TFFmpegConversion result = ConvertWithFFmpeg(file, options);
    EXPECT_EQ(result.Name, "");
    EXPECT_EQ(result.Problem,
              "cannot convert " + file +
                  ": the ffmpeg program was not found beside corvane or on PATH (install the Debian "
                  "package ffmpeg)");
  }
  // ffmpeg is missing here as well, so this also fixes the order of the checks: the video is
  // looked for before the program.
  EXPECT_EQ(ConvertWithFFmpeg(dir.File("gone.mp4"), searching).Problem,
            "cannot convert " + dir.File("gone.mp4") + ": the file does not exist");
}

TEST(ConvertWithFFmpeg, CancelRemovesThePartialFile) {
  TTempDir dir;
  // The fake supplies the folder and the execute permission; only its script is replaced below.
  // The exec there turns the shell into sleep, so ending the started process ends the sleep too
  // and leaves no child running.
  TFakeFFmpeg fake(dir, TFake::Writes);
  // A tool that starts writing and then takes its time.
  WriteBytes(fake.Program(),
             "#!/bin/sh\nfor last in \"$@\"; do :; done\nhead -c 5000 /dev/zero > \"${last#file:}\"\nexec "
             "sleep 30\n");
  const std::string file = dir.File("a.mp4");
  WriteBytes(file, "not a video");
  TFFmpegConversionOptions options = FindingFake(fake);
  // Answers no at the first question, which cancels the run. Otherwise the test would wait out the
  // 30 seconds of sleep.
  options.KeepWaiting = [] { return false; };
  const TFFmpegConversion result = ConvertWithFFmpeg(file, options);
  EXPECT_EQ(result.Name, "");
  EXPECT_EQ(result.Problem, "cannot convert " + file + ": the conversion was cancelled");
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"a.mp4"});
}

TEST(ConvertWithFFmpeg, TheWindowHandlesItsEventsWhileFFmpegRuns) {
  TTempDir dir;
  TFakeFFmpeg fake(dir, TFake::Writes);
  // A tool that takes a third of a second before it writes the copy.
  WriteBytes(fake.Program(),
             "#!/bin/sh\nfor last in \"$@\"; do :; done\nsleep 0.3\nhead -c 5000 /dev/zero > \"${last#file:}\"\n");
  const std::string file = dir.File("a.mp4");
  WriteBytes(file, "not a video");
  TFFmpegConversionOptions options = FindingFake(fake);
  int32_t pumps = 0, checks = 0;
  options.EventPump = [&] { ++pumps; };
  // Counts the questions and always answers yes, since the counter is at least 1 by the time it is
  // compared.
  options.KeepWaiting = [&] { return ++checks > 0; };
  EXPECT_EQ(ConvertWithFFmpeg(file, options).Name, file + ".avi");
  // The pump runs every slice of the wait, far more often than the half-second check for Cancel.
  EXPECT_GE(pumps, 2);
  EXPECT_GT(pumps, checks);
}

// The copy goes where the stacks go, is announced with its size and progress, and is refused when
// the folder cannot hold it.
TEST(ConvertWithFFmpeg, SaysWhatItConvertsWhereAndHowLargeAndRefusesACopyTheDiskCannotHold) {
  TTempDir dir;
  // The replacement script shifts through its arguments until one is left, keeping the value after
  // -progress on the way; the remaining one is the output. Its 1.2 seconds of sleep give the
  // waiting side time to read the progress file before the run ends.
  TFakeFFmpeg fake(dir, TFake::Writes);
  // A tool that reports progress as ffmpeg does, takes its time, then writes the copy.
  WriteBytes(fake.Program(),
             "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -progress ] && p=${2#file:}; shift; done\n"
             "printf 'frame=40\\ntotal_size=2000000\\nprogress=continue\\n' > \"$p\"\nsleep 1.2\n"
             "head -c 5000 /dev/zero > \"${1#file:}\"\n");
  const std::string file = dir.File("a.mp4");
  WriteBytes(file, "not a video");
  std::filesystem::create_directory(dir.File("out"));
  TFFmpegConversionOptions options = FindingFake(fake);
  options.TargetFolder = dir.File("out");
  // Estimate and free space are supplied by the test, so a full disk can be played without one.
  // The message gives them in decimal units: 5'600'000'000 bytes read as 5.6 GB.
  options.EstimateBytes = [](const std::string&) -> int64_t { return 5'600'000'000; };
  options.FreeBytes = [](const std::string&) -> int64_t { return 1'200'000'000; };
  std::vector<std::string> said;
  options.Say = [&](const std::string& text) { said.push_back(text); };
  const TFFmpegConversion refused = ConvertWithFFmpeg(file, options);
  EXPECT_EQ(refused.Name, "");
  EXPECT_EQ(refused.Problem, "cannot convert " + file + ": its uncompressed copy needs about 5.6 GB, and " +
                                 dir.File("out") + " has 1.2 GB free");
  EXPECT_FALSE(fake.Ran());

  // Now the copy fits. With 4'000'000 bytes expected, the script's total_size of 2'000'000 reports
  // it as half done.
  options.FreeBytes = [](const std::string&) -> int64_t { return 9'000'000'000; };
  options.EstimateBytes = [](const std::string&) -> int64_t { return 4'000'000; };
  std::vector<std::pair<int64_t, int64_t>> progress;
  options.Progress = [&](int64_t done, int64_t expected) { progress.emplace_back(done, expected); };
  const TFFmpegConversion result = ConvertWithFFmpeg(file, options);
  // Has to stop the test here, as front() of an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(int64_t{2'000'000}, int64_t{4'000'000}));
  EXPECT_EQ(result.Name, dir.File("out/a.mp4.avi")) << result.Problem;
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"a.mp4", "out"}));  // nothing beside the video
  // Say was already set during the refused call, so the exact list also shows that a refusal
  // announces nothing. The first line gives the estimate, the last the real size, 5000 bytes as 5
  // kB. The video's full path appears only in the first.
  const std::vector<std::string> expected = {
      "converting " + file + " with ffmpeg into the uncompressed " + dir.File("out/a.mp4.avi") + " (about 4 MB)",
      "converting a.mp4: 2 MB of about 4 MB, frame 40",
      "converted a.mp4 into " + dir.File("out/a.mp4.avi") + " (5 kB)"};
  EXPECT_EQ(said, expected);
  // An earlier copy beside the video serves too.
  std::filesystem::remove(dir.File("out/a.mp4.avi"));
  WriteBytes(file + ".avi", std::string(2000, 'o'));
  EXPECT_EQ(ConvertWithFFmpeg(file, options).Name, file + ".avi");
}

TEST(ConvertWithFFmpeg, TheRealProgramMakesAnAviTheReadersOpen) {
  const std::string ffmpeg = FindProgram("ffmpeg", "");
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not on PATH";
  TTempDir dir;
  // Declared after dir and so destroyed before it: the working folder is left before the temporary
  // folder goes away.
  TScopedWorkingFolder inside(dir.Path());
  // A relative name whose start looks like a protocol ("Jupiter-20:"), as capture programs' time
  // stamps make them: ffmpeg refuses it unless it is marked as a file.
  const std::string file = "Jupiter-20:31 $x.mp4";
  const std::vector<std::string> make = {ffmpeg,      "-nostdin", "-loglevel", "error",
                                         "-f",        "lavfi",    "-i",        "testsrc=size=64x48:rate=5",
                                         "-frames:v", "5",        "-pix_fmt",  "yuv420p"};
  std::vector<std::string> plain = make;
  plain.push_back(file);
  // Run without the prefix first, to show that the name really is refused and that "file:" is what
  // makes the second run work.
  const TProcessResult refused = RunProgram(plain);
  EXPECT_NE(refused.ExitCode, 0);
  EXPECT_NE(refused.StderrTail.find("Protocol not found"), std::string::npos) << refused.StderrTail;
  std::vector<std::string> marked = make;
  marked.push_back("file:" + file);
  const TProcessResult made = RunProgram(marked);
  // The rest of the test needs this video, so a failure stops here and shows what ffmpeg said.
  ASSERT_TRUE(made.Succeeded()) << made.StartError << made.StderrTail;

  // 5 frames of 64 x 48 in 4:2:0, 1.5 bytes a pixel.
  EXPECT_EQ(EstimateUncompressedBytes(file, ffmpeg), 5 * 64 * 48 * 3 / 2);
  TFFmpegConversionOptions options;
  options.Tool = ffmpeg;
  std::vector<std::string> said;
  options.Say = [&](const std::string& text) { said.push_back(text); };
  const TFFmpegConversion result = ConvertWithFFmpeg(file, options);
  ASSERT_EQ(result.Name, file + ".avi") << result.Problem;
  // At least two, because progress lines may come between the first and the last depending on how
  // long ffmpeg takes.
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said.front(), "converting " + file + " with ffmpeg into the uncompressed " + file + ".avi (about 23 kB)");
  // rfind with position 0 tests for a prefix. The size at the end is left open, since the AVI
  // container adds its own bytes to those of the frames.
  EXPECT_EQ(said.back().rfind("converted " + file + " into " + file + ".avi (", 0), 0u) << said.back();
  TTinyAvi avi;
  ASSERT_TRUE(avi.Open(result.Name, 0, kWholeRecording, true, false, false));
  EXPECT_EQ(avi.GetFrameCount(), 5);
  EXPECT_EQ(avi.GetWidth(), 64);
  EXPECT_EQ(avi.GetHeight(), 48);
  EXPECT_FALSE(avi.IsVfwReader());  // the project's own parser reads it
  avi.Close();
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{file, file + ".avi"}));
}

}  // namespace
