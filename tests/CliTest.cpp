// SPDX-License-Identifier: GPL-3.0-or-later
// The corvane command line, run as a user would run it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <regex>

#include "TestAviFiles.h"
#include <filesystem>
#include "SmallDemo.h"
#include "StackScore.h"
#include "TestFiles.h"
#include "input/TinyAvi.h"
#include "TestImages.h"
#include "demo/DemoRecording.h"
#include "input/FitsFile.h"
#include "input/ImageFileReaders.h"
#include "stacking/RGBAlignment.h"

namespace {

// Writes the frames of a small demo recording into dir/frames, each through write (frame index,
// pixels); returns the largest pixel of all frames.
uint16_t WriteDemoFrames(const TTempDir& dir, const std::function<void(int, const TImgWord&)>& write) {
  // An existing folder is no error here, so a test may call this more than once with the same dir;
  // source.ser is then written anew. The folder is made even when the callback writes elsewhere.
  std::filesystem::create_directory(dir.File("frames"));
  WriteSmallDemo(dir.File("source.ser"), 6);
  TTinyAvi source;
  // EXPECT is used because the ASSERT macros return without a value, which a function with a
  // result does not allow.
  EXPECT_TRUE(source.Open(dir.File("source.ser"), 0, kWholeRecording, true, true, false));
  TImgWord frame;
  uint16_t peak = 0;
  for (int f = 0; f < source.GetFrameCount(); ++f) {
    EXPECT_TRUE(source.GetFrame(f, frame, false));
    for (int y = 0; y < frame.Height; ++y) peak = std::max(peak, *std::max_element(frame.Pixels[y], frame.Pixels[y] + frame.Width));
    // The same frame object is filled again on the next turn, so a callback has to write out or
    // copy the pixels before it returns.
    write(f, frame);
  }
  return peak;
}

// The details come from three places: the header's numbers, the key=value pairs in the Instrument
// and Observer texts, and the text file with the recording's base name. The first note ends in a
// carriage return and a line feed, yet "Capture notes\n" is searched for, so the carriage return
// must not reach the output.
TEST(CliInfo, DescribesASerLikeTheOpenDialogPreview) {
  TTempDir dir;
  TSerWriteOptions o;
  o.Width = 640;
  o.Height = 480;
  o.ColorID = 8;
  o.PixelDepthPerPlane = 12;
  o.Instrument = "XYZ=1 ASI=C462 temp=27.5";
  o.Observer = "gain=320 exp=8.333";
  WriteSer(dir.File("jupiter.ser"), o, {std::vector<uint16_t>(640 * 480, 100), std::vector<uint16_t>(640 * 480)});
  WriteBytes(dir.File("jupiter.txt"), "Capture notes\r\nFocus 1234\n");
  const TRun run = RunCorvane("--info " + Quoted(dir.File("jupiter.ser")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  for (const char* line : {"Capture notes\n", "Focus 1234\n", "dimensions: 640 x 480\n", "frames: 2\n",
                           "pixel depth: 12 bit/pixel\n", "ASI C462 \n", "temp: 27.50 C\n", "gain: 320.00\n",
                           "exp: 8.33 ms\n", "colour: Bayer RGGB\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << run.out;
  }
  // Neither the header texts nor the notes give a frame rate, so no line may claim one.
  EXPECT_EQ(run.out.find("fps:"), std::string::npos);
}

TEST(CliInfo, DescribesAnAviWithCodecPlanesAndColour) {
  TTempDir dir;
  TAviFixture f;
  f.Handler = f.Compression = "YUY2";
  f.Width = 8;
  f.Height = 4;
  f.BitCount = 16;
  std::string frame;
  // YUY2 packs two pixels into four bytes: brightness, U, brightness, V. The 8 x 4 frame has 32
  // pixels and so 16 groups, 64 bytes in all. The -56 is the byte 200 written as a signed char,
  // and 110 + group ends at 125, which still fits one.
  for (int group = 0; group < 16; ++group) frame += std::string{100, 60, static_cast<char>(110 + group), -56};
  WriteAvi(dir.File("mars.avi"), f, {frame, frame, frame});
  const TRun run = RunCorvane("--info " + Quoted(dir.File("mars.avi")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  for (const char* line : {"dimensions: 8 x 4\n", "frames: 3\n", "codec: YUY2 (YUV, studio range)\n",
                           "planes: 3\n", "colour: RGB\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << run.out;
  }
  // The same fixture is used again with only the codec changed, so the refusal can have no other
  // cause. The number in the message is the four letters read as a little-endian integer: X, V, I,
  // D are 0x58, 0x56, 0x49, 0x44, which makes 0x44495658 or 1145656920.
  f.Handler = f.Compression = "XVID";
  WriteAvi(dir.File("xvid.avi"), f, {frame});
  const TRun bad = RunCorvane("--info " + Quoted(dir.File("xvid.avi")));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("xvid.avi: Invalid codec XVID (1145656920)"), std::string::npos) << bad.out;
}

// Each path fails at another stage: nothing there, a folder, a file of 60 bytes where a SER header
// takes 178, a complete header with a width of 0, and a file that is no recording. All of them end
// with exit code 1, since the command line itself was correct.
TEST(CliInfo, BadInputGivesAClearErrorAndExitCodeOne) {
  TTempDir dir;
  WriteBytes(dir.File("short.ser"), std::string(60, 'x'));
  WriteBytes(dir.File("movie.mkv"), "not a recording");
  TSerWriteOptions o;
  o.Width = 0;
  o.Height = 480;
  WriteSer(dir.File("zero.ser"), o, {});
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir.File("none.ser"), "no such file"},
      {dir.Path(), "is a folder"},
      {dir.File("short.ser"), "Oops, error reading SER header"},
      {dir.File("zero.ser"), "Invalid SER frame size 0 x 480"},
      {dir.File("movie.mkv"), "not a recording this program can read"},
  };
  for (const auto& c : cases) {
    const TRun run = RunCorvane("--info " + Quoted(c.path));
    EXPECT_EQ(run.exitCode, 1) << c.path;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
  }
}

TEST(CliInfo, WarnsAndFailsWhenTheBatchCouldNotReadEveryFrame) {
  TTempDir dir;
  TSerWriteOptions o;
  o.Width = 16;
  o.Height = 16;
  o.FrameCountField = 50;
  // The header field says 50 while only two frames of 16 x 16 samples follow it.
  WriteSer(dir.File("cut.ser"), o, {std::vector<uint16_t>(256, 1), std::vector<uint16_t>(256, 2)});
  // A 32-bit SER: its header says so, its samples are four bytes.
  std::string deep = ReadBytes(dir.File("cut.ser")).substr(0, 178);
  // The depth field starts at byte 34 and is little-endian, so writing its lowest byte is enough
  // to make it 32. The first 178 bytes kept above are the header alone.
  deep[34] = 32;
  // The frame count is set to the true 2, and the samples that follow are 2 x 256 x 4 bytes. Count
  // and size thus agree, which leaves the depth as the only thing to complain about. The explicit
  // length 4 is needed because the text holds zero bytes, at which a plain literal would end.
  deep.replace(38, 4, std::string("\x02\0\0\0", 4));
  WriteBytes(dir.File("deep.ser"), deep + std::string(2 * 256 * 4, '\x10'));
  const struct {
    const char* file;
    const char* warning;
  } cases[] = {{"cut.ser", "the header promises 50 frames, the file holds 2 complete frames"},
               {"deep.ser", "32 bits per pixel cannot be read (1 to 16 can)"}};
  for (const auto& c : cases) {
    const TRun run = RunCorvane("--info " + Quoted(dir.File(c.file)));
    EXPECT_EQ(run.exitCode, 1) << c.file;
    EXPECT_NE(run.out.find(c.warning), std::string::npos) << run.out;
    // The closing line matters to scripts as well as the warning: it goes with exit code 1,
    // although the description itself was printed.
    EXPECT_NE(run.out.find(c.file + std::string(": cannot be read in full")), std::string::npos) << run.out;
  }
}

// Patches one header byte of a good recording and follows it through --info and --batch: both go
// on, both warn in the same words, and the stack proves that the samples were taken as mono.
TEST(CliBatch, AnUndefinedSerColorIdIsReadAsMonoAndSaidSo) {
  TTempDir dir;
  WriteSmallDemo(dir.File("odd.ser"), 10);
  std::string bytes = ReadBytes(dir.File("odd.ser"));
  bytes[18] = 1;  // ColorID 1: no layout of the format
  WriteBytes(dir.File("odd.ser"), bytes);
  const TRun info = RunCorvane("--info " + Quoted(dir.File("odd.ser")));
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_NE(info.out.find("warning: ColorID 1 is not a colour layout of the format; read as mono"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("colour: mono"), std::string::npos) << info.out;
  const TRun run = RunCorvane("--batch --ap-size 30 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("odd.ser")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("odd.ser: ColorID 1 is not a colour layout of the format; read as mono"), std::string::npos)
      << run.out;
  // Mono samples make a gray stack, not an RGB one.
  const std::filesystem::path folder = dir.File("CV_p50");
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << run.out;
  // The first entry of the folder is taken as the stack, so this run must be the only one to write
  // there and must write a single file.
  const std::string stack = std::filesystem::directory_iterator(folder)->path().string();
  TStillImage picture;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(stack, picture, reason)) << reason;
  EXPECT_EQ(picture.Channels, 1);
}

TEST(CliBatch, AHeaderPromisingBillionsOfFramesStacksTheFramesTheFileHolds) {
  TTempDir dir;
  WriteSmallDemo(dir.File("many.ser"), 10);
  std::string bytes = ReadBytes(dir.File("many.ser"));
  // The four bytes are the little-endian count 2147483647, placed at byte 38 of the header. As in
  // the 32-bit case, the length is given so that exactly four bytes are replaced.
  bytes.replace(38, 4, std::string("\xff\xff\xff\x7f", 4));  // FrameCount 2^31 - 1
  WriteBytes(dir.File("many.ser"), bytes);
  // Arrays sized from the header would take gigabytes and end in an allocation failure.
  const TRun run = RunCorvane("--batch --ap-size 30 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("many.ser")));
  // A short recording does not fail the batch as it fails --info: the ten complete frames are
  // stacked, the difference is reported, and the exit code stays 0.
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("many.ser: the header promises 2147483647 frames, the file holds 10 complete frames; "
                         "those are read"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("CV_p50"))) << run.out;
  // The ten frames are cut again from the page cache rather than buffered (the reference's crop
  // alone is kept), and the run says what it took.
  EXPECT_NE(run.out.find("peak memory "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", of which buffered crops 0.0 MB"), std::string::npos) << run.out;
}

TEST(CliUsage, EveryCommandAnswersHelp) {
  for (const char* command : {"--info", "--batch", "--demo", "--align-rgb-image", "--make-master", "--monitor", "--settings"}) {
    const TRun run = RunCorvane(std::string(command) + " --help");
    EXPECT_EQ(run.exitCode, 0) << command;
    EXPECT_NE(run.out.find("Usage: corvane"), std::string::npos) << command << "\n" << run.out;
  }
  // A wrong command says so in one line and where to look, not the whole help.
  const TRun wrong = RunCorvane("--frobnicate");
  // The whole output is compared, so a third line, or the usage text, would fail the test.
  EXPECT_EQ(wrong.out, "corvane: unknown option --frobnicate\ncorvane: corvane --help lists the commands\n");
}

// The number of characters of a line of UTF-8 text, as a terminal's columns count them.
std::size_t Columns(const std::string& line) {
  // In UTF-8 each byte after the first of a character has the form 10xxxxxx, which the mask 0xC0
  // singles out, so only the first bytes are counted. "20 … 400" is 10 bytes long but counts as 8,
  // because the ellipsis takes three bytes.
  return static_cast<std::size_t>(
      std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(CliUsage, EachCommandHasItsOwnHelpWithinEightyColumns) {
  const struct {
    const char* command;
    const char* firstLine;
    const char* says;  // something only the command's own text holds: what it does, a default
  } cases[] = {
      {"", "Usage: corvane --info FILE...", "COMMAND --help shows a command's options"},
      {"--info", "Usage: corvane --info FILE...", "Exits with 1 when a file cannot be read in full"},
      {"--batch", "Usage: corvane --batch [OPTIONS] FILE...", "pixels, 20 … 400 (70)"},
      {"--monitor", "Usage: corvane --monitor DIR [OPTIONS]", "until Ctrl+C"},
      {"--demo", "Usage: corvane --demo [--frames N] [--sky noisy|clipped] [--out DIR]", "1 … 1000000 (300)"},
      {"--align-rgb-image", "Usage: corvane --align-rgb-image FILE", "writes NAME_RGBaligned.png beside it"},
      {"--make-master", "Usage: corvane --make-master dark|flat RECORDING", "A flat is made with the master dark"},
      {"--settings", "Usage: corvane --settings", "--save          write the settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const TRun run = RunCorvane(std::string(c.command) + " --help");
    EXPECT_EQ(run.exitCode, 0);
    // rfind with position 0 looks at the start of the text only, so a result of 0 means "begins
    // with"; the same line further down would not do.
    EXPECT_EQ(run.out.rfind(c.firstLine, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    std::size_t usages = 0;
    // Searching again from at + 1 finds every later "Usage: " too. Exactly one is allowed, which
    // shows that a command's help was not printed together with the general one.
    for (std::size_t at = run.out.find("Usage: "); at != std::string::npos; at = run.out.find("Usage: ", at + 1))
      ++usages;
    EXPECT_EQ(usages, 1u) << run.out;
    // The empty command stands for the general help, which does list the other commands and is
    // therefore exempt.
    if (*c.command != '\0') {
      // Not the general text, which lists the other commands below its first line.
      EXPECT_EQ(run.out.find("\n       corvane --"), std::string::npos) << run.out;
    }
    std::size_t begin = 0;
    // The loop's step sets begin to the character after the line break before it searches for the
    // next one, so the body always sees one whole line without its break. An empty line gives a
    // length of 0 and passes.
    for (std::size_t end = run.out.find('\n'); end != std::string::npos; end = run.out.find('\n', begin = end + 1)) {
      const std::string line = run.out.substr(begin, end - begin);
      EXPECT_LE(Columns(line), 80u) << line;
    }
  }
}

// Each case puts its options in front of --batch and shows by the stack's extension that they took
// effect: the format comes from the default, from a settings file, or from --set.
TEST(CliUsage, QuietAndTheSettingsMayComeBeforeTheCommand) {
  TTempDir dir;
  WriteSmallDemo(dir.File("rec.ser"), 6);
  WriteBytes(dir.File("png.ini"), "[Output]\ntif=0\npng=1\n");
  const struct {
    std::string options;  // before --batch
    const char* extension;
  } cases[] = {
      {"-q", ".tif"},
      {"--ini " + Quoted(dir.File("png.ini")), ".png"},
      {"--set Output.tif=0 --set Output.png=1 -q", ".png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The distance from the start of the array is the case's index, which gives the folders out0,
    // out1 and out2. It works because c is a reference to the element and not a copy.
    const std::string out = dir.File("out" + std::to_string(&c - cases));
    const TRun run =
        RunCorvane(c.options + " --batch --ap-size 30 --out " + Quoted(out) + " " + Quoted(dir.File("rec.ser")));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::size_t wrote = run.out.find("wrote ");
    ASSERT_NE(wrote, std::string::npos) << run.out;
    // The four characters before the line break that ends the "wrote " line are the extension, for
    // example ".png" of a path ending in "ap12.png".
    EXPECT_EQ(run.out.substr(run.out.find('\n', wrote) - 4, 4), c.extension) << run.out;
    // Only the cases with -q are checked for silence. The "wrote " line is asserted for all of
    // them, so quiet must still name the file.
    if (c.options.find("-q") != std::string::npos) {
      EXPECT_EQ(run.out.find("Processing..."), std::string::npos) << run.out;
    }
  }
  // The settings command takes them before its word as well; -q leaves only the file written.
  const TRun settings = RunCorvane("-q --ini " + Quoted(dir.File("png.ini")) + " --settings --save");
  EXPECT_EQ(settings.exitCode, 0) << settings.out;
  // Comparing the whole output shows that -q leaves out the listing of the settings and keeps just
  // this line.
  EXPECT_EQ(settings.out, "wrote " + dir.File("png.ini") + "\n");
  // A command that reads no settings says so rather than leave the option without effect.
  const TRun info = RunCorvane("-q --info " + Quoted(dir.File("rec.ser")));
  EXPECT_EQ(info.exitCode, 2);
  EXPECT_NE(info.out.find("corvane: -q applies to --batch, --monitor, --demo and --settings, not to --info"),
            std::string::npos)
      << info.out;
  // The option has neither its value nor a command after it, which counts as a wrong command line.
  EXPECT_EQ(RunCorvane("--ini").exitCode, 2);
}

// Without a window system, as on a server or in a batch job.
constexpr const char* kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";

// Without a command the program is the desktop program. Where it cannot open (no display, or a build
// without windows) it says why in one line, then the usage, and exits with 2; what the commands do
// stays as it is.
TEST(CliDesktopStart, WithoutWindowsSaysWhyThenTheUsage) {
  // The recording is real, so a run that ends with exit code 2 was stopped by the missing window
  // system and not by its file.
  TTempDir dir;
  WriteSmallDemo(dir.File("rec.ser"), 4);
#ifdef CORVANE_GUI_BUILD
  // The reason depends on how the tests were built, so both texts are kept here, and the program
  // under test has to be built with the same setting of CORVANE_GUI_BUILD.
  const std::string why = "corvane: no display for the desktop program (DISPLAY, WAYLAND_DISPLAY and "
                          "QT_QPA_PLATFORM are unset); the commands below run without it\n";
#else
  const std::string why = "corvane: this build has no desktop program; the commands below run without it\n";
#endif
  // Four ways to ask for the desktop program: nothing at all, a slash option, a recording by
  // itself, and a settings file followed by a recording. The settings file does not exist, yet the
  // message about the display has to come first.
  for (const std::string& args : {std::string(), std::string("/expanding"), Quoted(dir.File("rec.ser")),
                                  "/inifile " + Quoted(dir.File("none.ini")) + " " + Quoted(dir.File("rec.ser"))}) {
    SCOPED_TRACE(args);
    const TRun run = RunCorvane(args, kNoDisplay);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out.rfind(why + "Usage: corvane", 0), 0u) << run.out;
  }
  // With the same empty environment a command works as usual, which proves that it does not touch
  // the window system.
  const TRun info = RunCorvane("--info " + Quoted(dir.File("rec.ser")), kNoDisplay);
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_NE(info.out.find("frames: 4\n"), std::string::npos) << info.out;
}

#ifdef CORVANE_GUI_BUILD
// A display that is named but does not answer (a stale DISPLAY over ssh, a stopped compositor) is
// said in one line, with the usage, instead of the window system's abort.
TEST(CliDesktopStart, ADisplayThatDoesNotAnswerIsSaidInOneLine) {
  // Nothing listens in any of the cases: the recording and the runtime folder are freshly made, so
  // no compositor has a socket there, and the last case names a platform plugin that does not
  // exist.
  TTempDir dir;
  WriteSmallDemo(dir.File("rec.ser"), 4);
  const struct {
    std::string environment;
    std::string named;
  } cases[] = {
      {"DISPLAY=:7391", "DISPLAY=:7391"},
      {"WAYLAND_DISPLAY=corvane-none XDG_RUNTIME_DIR=" + dir.Path(), "WAYLAND_DISPLAY=corvane-none"},
      {"QT_QPA_PLATFORM=nonesuch", "QT_QPA_PLATFORM=nonesuch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    // env removes the three variables first and then sets those given after them, so each case
    // sees only its own. The blank at the end separates the assignment from the program's path.
    const TRun run = RunCorvane(Quoted(dir.File("rec.ser")), std::string(kNoDisplay) + c.environment + " ");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    const std::string why = "corvane: no display server answers (" + c.named +
                            "); the commands below run without it\nUsage: corvane";
    // The usage has to follow the reason at once, and the reason has to be the very first output;
    // a message of the window system in front of it would fail here.
    EXPECT_EQ(run.out.rfind(why, 0), 0u) << run.out;
  }
}
#endif

TEST(CliUsage, UnknownOptionsAndMissingArgumentsExitWithTwo) {
  // Without a command the program tries to open its window. The variables are removed so that, on
  // a machine with a display, this run ends instead of waiting for a user.
  EXPECT_EQ(RunCorvane("", kNoDisplay).exitCode, 2);
  EXPECT_EQ(RunCorvane("--frobnicate").exitCode, 2);
  EXPECT_EQ(RunCorvane("--info").exitCode, 2);
  const TRun help = RunCorvane("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--info"), std::string::npos);
  EXPECT_NE(help.out.find("--batch"), std::string::npos);
  // A command that needs recordings and gets none is a wrong command line, like --info without a
  // file above.
  EXPECT_EQ(RunCorvane("--batch").exitCode, 2);
}

// The demo frames as the 8-bit frames of a Y800 AVI; f gets their size.
std::vector<std::string> DemoFramesAsY800(const TTempDir& dir, TAviFixture& f) {
  // The fixture is completed in two steps: the codec here and the size in the callback, so f is
  // ready for BuildAvi or WriteAvi only after this function has returned.
  f.Handler = f.Compression = "Y800";
  std::vector<std::string> frames;
  WriteDemoFrames(dir, [&](int, const TImgWord& frame) {
    f.Width = frame.Width;
    f.Height = frame.Height;
    std::string bytes;
    for (int y = 0; y < frame.Height; ++y) {
      // Shifting by 8 keeps the upper byte of the 16-bit sample: 65535 becomes 255 and 0x1234
      // becomes 0x12. The demo's width of 160 is a multiple of four, so the rows need no padding.
      for (int x = 0; x < frame.Width; ++x) bytes += static_cast<char>(frame.Pixels[y][x] >> 8);
    }
    frames.push_back(bytes);
  });
  return frames;
}

// The file loses everything from its index on, but its frame data stay whole, so the reader can
// find all six frames by walking the chunks.
TEST(CliBatch, AnAviCutOffBeforeItsIndexStacksTheFramesItHoldsAndSaysSo) {
  TTempDir dir;
  TAviFixture f;
  const std::vector<std::string> frames = DemoFramesAsY800(dir, f);
  std::string avi = BuildAvi(f, frames).Head;
  // The last "idx1" is looked for because the same four bytes could occur by chance inside the
  // frame data before it.
  avi.resize(avi.rfind("idx1"));  // a capture that ended before it wrote its index
  WriteBytes(dir.File("cut.avi"), avi);
  const TRun run = RunCorvane("--batch --ap-size 30 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("cut.avi")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("cut.avi: the index is missing; rebuilt from the frame chunks: 6 frames"), std::string::npos)
      << run.out;
  const std::filesystem::path folder = dir.File("CV_p50");
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << run.out;
  EXPECT_FALSE(std::filesystem::is_empty(folder)) << run.out;
}

// One header of each container is damaged so that the frames no longer fit it. The run has to name
// the damage, because a summary that only counted missing alignment points would send the user
// looking at the picture instead of the file.
TEST(CliBatch, ARecordingWithADamagedHeaderIsReportedAsDamagedNotAsOneWithoutPoints) {
  TTempDir dir;
  WriteSmallDemo(dir.File("wide.ser"), 6);
  std::string ser = ReadBytes(dir.File("wide.ser"));
  // The width field starts at byte 26, so this is its second byte: 0x00A0 becomes 0x7FA0, which is
  // 32672. One such frame would need far more samples than the six real ones hold together.
  ser[27] = 0x7F;  // ImageWidth 160 becomes 32672: not one frame fits the file
  WriteBytes(dir.File("wide.ser"), ser);
  TAviFixture f;
  const std::vector<std::string> frames = DemoFramesAsY800(dir, f);
  // The correct width is copied to the main header's field before the next line spoils the
  // stream's; the other way round both headers would agree on 32.
  f.AvihWidth = f.Width;
  f.Width = 32;  // the stream format damaged; the main header keeps the frames' width
  WriteAvi(dir.File("narrow.avi"), f, frames);
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"wide.ser", "wide.ser: could not be opened: the header describes frames of 32672 x 120 pixels"},
               {"narrow.avi", "narrow.avi: cannot be read: the headers disagree on the frame size: the main header "
                              "gives 160 x 120, the stream format 32 x 120"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const TRun run = RunCorvane("--batch --ap-grid --out " + Quoted(dir.Path()) + " " + Quoted(dir.File(c.file)));
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    // Neither a misleading count nor a stack may appear, and --info below has to come to the same
    // verdict on the same file.
    EXPECT_EQ(run.out.find(", 1 without alignment points"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("wrote "), std::string::npos) << run.out;
    const TRun info = RunCorvane("--info " + Quoted(dir.File(c.file)));
    EXPECT_EQ(info.exitCode, 1) << info.out;
    EXPECT_NE(info.out.find("damaged"), std::string::npos) << info.out;
  }
}

// Walks three recordings that can all be read, then adds one that does not exist, which turns the
// exit code of the whole run into 1.
TEST(CliBatch, WalksThreeRecordingsAndReportsEachEntry) {
  TTempDir dir;
  std::string files;
  for (const char* name : {"a.ser", "b.ser", "c.ser"}) {
    WriteSmallDemo(dir.File(name), 4);
    // Each name brings its own leading blank, so the list can be put straight behind the options.
    files += " " + Quoted(dir.File(name));
  }
  const TRun run = RunCorvane("--batch --ap-grid --ap-size 20" + files);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The lines show the different states of an entry, being processed and done, with its position
  // in the list, followed by a stage's duration and the closing count.
  for (const char* line : {"3 recordings open\n", "[1/3] a.ser   Processing... \n", "[2/3] b.ser   Done\n",
                           "[3/3] c.ser   Done\n", "Done!\n", "  Buffering and Image Analysis   finished, ",
                           "corvane: 3 of 3 recordings processed\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << run.out;
  }
  const TRun missing = RunCorvane("--batch --ap-grid" + files + " " + Quoted(dir.File("none.ser")));
  EXPECT_EQ(missing.exitCode, 1) << missing.out;
}

// Compares positions in the captured output instead of the mere presence of lines: what belongs to
// a.ser has to be printed before b.ser starts, so that a long batch can be followed while it runs.
TEST(CliBatch, SaysEachStackAndEachRecordingsSummaryWhenItHappens) {
  TTempDir dir;
  for (const char* name : {"a.ser", "b.ser"}) WriteSmallDemo(dir.File(name), 6);
  const TRun run = RunCorvane("--batch --ap-size 30 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("a.ser")) +
                              " " + Quoted(dir.File("b.ser")));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::size_t second = run.out.find("[2/2] b.ser   Processing...");
  ASSERT_NE(second, std::string::npos) << run.out;
  // A text that is not found gives the largest possible position, so "less than" fails for a
  // missing line as well as for a late one.
  EXPECT_LT(run.out.find("wrote " + dir.File("CV_p50/a_")), second) << run.out;
  EXPECT_LT(run.out.find("corvane: a.ser: frames 6"), second) << run.out;
  EXPECT_GT(run.out.find("wrote " + dir.File("CV_p50/b_")), second) << run.out;
}

// Three totals have to agree: the recordings open, the positions in the list, and the closing
// line. With two videos and a folder of images, two are open, the entries run from 1/2 to 2/2, and
// the end says 2 of 3.
TEST(CliBatch, CountsOfTheRunAgreeWhenARecordingIsNotOpened) {
  TTempDir dir;
  for (const char* name : {"a.ser", "b.ser"}) WriteSmallDemo(dir.File(name), 4);
  WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
    SaveImgWord(frame, dir.File("frames/f" + std::to_string(f) + ".png"), false);
  });
  // An empty folder is a second way not to be opened, this time as the only entry, so nothing at
  // all is processed.
  std::filesystem::create_directory(dir.File("empty"));
  const struct {
    std::string files;
    std::string notOpened;  // the line that names it
    std::vector<std::string> lines;
  } cases[] = {
      {Quoted(dir.File("a.ser")) + " " + Quoted(dir.File("b.ser")) + " " + Quoted(dir.File("frames")),
       "corvane: " + dir.File("frames") + ": images are not processed together with videos\n",
       {"2 recordings open\n", "[1/2] a.ser   Processing...", "[2/2] b.ser   Done\n",
        "corvane: 2 of 3 recordings processed, 1 could not be opened\n"}},
      {Quoted(dir.File("empty")),
       "corvane: " + dir.File("empty") + ": no images in this folder\n",
       {"corvane: 0 of 1 recordings processed, 1 could not be opened\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    const TRun run = RunCorvane("--batch --ap-size 20 --out " + Quoted(dir.Path()) + " " + c.files);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find(c.notOpened), std::string::npos) << run.out;
    for (const std::string& line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    // An entry that failed to open must not be counted as open, neither as the third of the first
    // case nor as the only one of the second.
    EXPECT_EQ(run.out.find("3 recordings open"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("1 recording open"), std::string::npos) << run.out;
  }
}

// Without --out the stack goes beside its source. For a folder of images that is the parent, so
// the next run over the same folder does not find an old stack among its frames.
TEST(CliBatch, StacksAFolderOfImagesIntoItsParentFolder) {
  TTempDir dir;
  WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
    SaveImgWord(frame, dir.File("frames/f" + std::to_string(f) + ".png"), false);
  });
  const TRun run = RunCorvane("--batch --ap-grid --ap-size 20 --format png " + Quoted(dir.File("frames")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The base name is the whole folder name: a folder has no extension to lose.
  EXPECT_NE(run.out.find("wrote " + dir.File("CV_p50/frames_g3_ap")), std::string::npos) << run.out;
  // This is the other half of the rule: nothing may be written inside the folder that was read.
  EXPECT_FALSE(std::filesystem::exists(dir.File("frames/CV_p50")));
}

// Writes the demo frames into dir/frames as f0.EXT … f5.EXT (png, tif, jpg or fits).
void WriteDemoFramesAs(const TTempDir& dir, const std::string& ext) {
  // The format is chosen per frame inside the callback. PNG and TIFF go through SaveImgWord by the
  // name's extension; JPEG and FITS need their own writers and other sample types.
  WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
    const std::string name = dir.File("frames/f" + std::to_string(f) + "." + ext);
    if (ext == "jpg") {
      std::vector<uint8_t> samples(frame.Pixels.Size());
      // JPEG holds 8 bits per sample, so the upper byte is kept, as for the Y800 frames.
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(frame.Pixels.Data()[i] >> 8);
      return WriteJpeg(name, frame.Width, frame.Height, 1, samples);
    }
    if (ext != "fits") return SaveImgWord(frame, name, false);
    std::vector<double> samples;
    for (int y = frame.Height - 1; y >= 0; --y) {  // FITS keeps the bottom row first
      // Dividing by 65535 gives floats from 0 to 1; the -32 below is the FITS code for 32-bit
      // floating point samples.
      for (int x = 0; x < frame.Width; ++x) samples.push_back(frame.Pixels[y][x] / 65535.0);
    }
    WriteBytes(name, FitsImage(-32, frame.Width, frame.Height, samples));
  });
}

// Puts one bad file among six good ones, in four formats and in several ways: no picture at all,
// an empty file, a good file cut in half, a header that claims a huge picture, and a width of 0.
// Each time the run has to stack the six, name the seventh and still exit with 0.
TEST(CliBatch, AFrameThatCannotBeReadIsNamedAndLeftOutWhileTheRestIsStacked) {
  const struct {
    const char* ext;
    const char* name;  // of the bad file, between good frames in natural order
    std::function<std::string(const std::string& goodFrame)> bytes;
  } cases[] = {
      {"png", "f3a.png", [](const std::string&) { return std::string("this is not a picture"); }},
      {"png", "f3a.png", [](const std::string&) { return std::string(); }},
      {"png", "f3a.png", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
      {"png", "f3a.png", [](const std::string&) { return PngClaiming(100000, 100000); }},
      {"png", "f0a.png", [](const std::string&) { return PngClaiming(8000, 8000); }},
      {"tif", "f3a.tif", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
      // libjpeg pads a cut-off picture with gray and only warns: stacked, it would dim the stack.
      {"jpg", "f3a.jpg", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
      {"fits", "f3a.fits", [](const std::string&) { return FitsImage(16, 0, 120, {}); }},
  };
  for (const auto& c : cases) {
    // The bytes are made here from a dummy of 100 characters, just to have a size that tells apart
    // the cases with the same file name.
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.bytes(std::string(100, 'x')).size()) + " bytes");
    TTempDir dir;
    WriteDemoFramesAs(dir, c.ext);
    // The bad file is derived from f0 in the same format, so a halved file starts with a genuine
    // header and fails only further in.
    WriteBytes(dir.File("frames/" + std::string(c.name)),
               c.bytes(ReadBytes(dir.File("frames/f0." + std::string(c.ext)))));
    const TRun run = RunCorvane("--batch --ap-grid --ap-size 20 --out " + Quoted(dir.Path()) + " " +
                                Quoted(dir.File("frames")));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("wrote "), std::string::npos) << run.out;
    // The message has to hold the frame's number, the file's name and a reason that is not empty,
    // all on one line, since no part of the pattern can cross a line break.
    const std::regex named("corvane: [^\n]*frames/?: frame [0-9]+ \\(" + std::string(c.name) +
                           "\\) could not be read: [^\n]+ — left out\n");
    EXPECT_TRUE(std::regex_search(run.out, named)) << run.out;
    // Seven is the six demo frames and the bad file: the total counts what the folder holds, not
    // what could be read.
    EXPECT_NE(run.out.find("1 of 7 frames could not be read and were left out"), std::string::npos) << run.out;

    // The same folder gives exit code 1 here though the batch gave 0: --info reports whether
    // everything can be read, while the batch reports whether it made its stack. It counts just
    // the six good frames.
    const TRun info = RunCorvane("--info " + Quoted(dir.File("frames")));
    EXPECT_EQ(info.exitCode, 1) << info.out;
    EXPECT_NE(info.out.find("  frames: 6\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  warning: " + std::string(c.name) + ": "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("cannot be read in full"), std::string::npos) << info.out;
  }
}

// The stack a run wrote, as its samples; empty with a test failure when the run wrote none.
std::vector<uint16_t> WrittenStack(const TRun& run) {
  // Only the first "wrote " line is used, so a run that writes several files gives its first one.
  const std::size_t wrote = run.out.find("wrote ");
  if (wrote == std::string::npos) {
    ADD_FAILURE() << "no stack written:\n" << run.out;
    return {};
  }
  TStillImage stack;
  std::string reason;
  // The path begins 6 characters after the match, the length of "wrote ", and ends before the line
  // break. With the match at 10 and the break at 22 the length is 22 - 10 - 6 = 6, as for
  // "/a.tif".
  if (!LoadStillImage(run.out.substr(wrote + 6, run.out.find('\n', wrote) - wrote - 6), stack, reason)) {
    ADD_FAILURE() << reason;
    return {};
  }
  // Samples of 8 bits are widened without scaling. That is enough for comparing stacks of one
  // format with each other, but not for comparing an 8-bit stack with a 16-bit one.
  return stack.Bits == 16 ? stack.Samples16 : std::vector<uint16_t>(stack.Samples8.begin(), stack.Samples8.end());
}

TEST(CliBatch, AFolderOfColourAndGrayImagesStacksEveryFrameAlikeWhateverTheThreads) {
  TTempDir dir;
  // Colour frames first, so that the list is read in colour, and gray ones between them.
  WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
    const std::string name = dir.File("frames/f" + std::to_string(f) + ".png");
    // Frames 1, 3 and 5 stay gray, and 0, 2 and 4 become colour, so neighbouring frames differ in
    // kind.
    if (f % 2 == 1) return SaveImgWord(frame, name, false);
    TImgWordRGB rgb;
    SetImgWordRGBSize(rgb, frame.Width, frame.Height);
    for (int y = 0; y < frame.Height; ++y) {
      for (int x = 0; x < frame.Width; ++x) {
        rgb.R.Pixels[y][x] = frame.Pixels[y][x];
        // The planes get different levels, 4/5 and 3/5 of red, so a mix-up of planes or a gray
        // frame treated differently would change the stack. The product is computed as int: 65535
        // x 4 is 262140 and does not overflow.
        rgb.G.Pixels[y][x] = static_cast<uint16_t>(frame.Pixels[y][x] * 4 / 5);
        rgb.B.Pixels[y][x] = static_cast<uint16_t>(frame.Pixels[y][x] * 3 / 5);
      }
    }
    SaveImgWordRGB(rgb, name);
  });
  std::vector<uint16_t> first;
  // One thread sets the reference. Eight are run twice because an error that depends on timing may
  // differ between two runs with equal settings, and three divides the six frames in another way.
  for (const char* threads : {"1", "8", "8", "3"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const TRun run = RunCorvane("--batch --ap-grid --ap-size 20 --format png --set Settings.multithreading=" +
                                std::string(threads) + " --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("frames")));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // Both spellings are searched for, as a message may begin with the word or have it in the
    // middle.
    EXPECT_EQ(run.out.find("could not"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Could not"), std::string::npos) << run.out;
    const std::vector<uint16_t> stack = WrittenStack(run);
    ASSERT_FALSE(stack.empty());
    // The first turn stores its own stack and so compares it with itself; the later three are the
    // real comparisons, sample by sample with no tolerance.
    if (first.empty()) first = stack;
    EXPECT_TRUE(stack == first) << "the stack differs from the first run's";
  }
}

// In natural order f3a.png comes after f0, f1, f2 and f3, which makes it frame 5 counted from 1.
// The picture itself is intact, so its size of 100 x 80 is the only reason to leave it out.
TEST(CliBatch, AnImageOfAnotherSizeIsNamedWithBothSizesAndLeftOut) {
  TTempDir dir;
  WriteDemoFramesAs(dir, "png");
  WritePng(dir.File("frames/f3a.png"), 100, 80, 0, 8, std::vector<uint16_t>(100 * 80, 50));
  const TRun run =
      RunCorvane("--batch --ap-grid --ap-size 20 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("frames")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("frame 5 (f3a.png) could not be read: 100 x 80 pixels, the list's are 160 x 120 — left out"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("wrote "), std::string::npos) << run.out;
}

// Every second file name starts with a blank. A list that trimmed its entries would look for files
// that do not exist, so both commands have to find all six.
TEST(CliInfo, NamesBeginningWithABlankOpenLikeAnyOther) {
  TTempDir dir;
  WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
    SaveImgWord(frame, dir.File("frames/" + std::string(f % 2 ? " " : "") + "f" + std::to_string(f) + ".png"), false);
  });
  const TRun info = RunCorvane("--info " + Quoted(dir.File("frames")));
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_NE(info.out.find("  frames: 6\n"), std::string::npos) << info.out;
  const TRun run =
      RunCorvane("--batch --ap-grid --ap-size 20 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("frames")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("could not be read"), std::string::npos) << run.out;
}

TEST(CliInfo, APipeOrAFolderThatCannotBeReadIsSaidToBeSo) {
  TTempDir dir;
  // The pipe has the name of a SER recording, so the extension alone would let it through; its
  // kind has to be looked at before it is opened.
  ASSERT_EQ(::mkfifo(dir.File("capture.ser").c_str(), 0644), 0);
  const std::string pipe = Quoted(dir.File("capture.ser"));
  // No command may open the pipe: with no writer, they would wait for ever.
  for (const std::string& arguments : {"--info " + pipe, "--batch -q --out " + Quoted(dir.Path()) + " " + pipe,
                                       "--make-master dark " + pipe + " --out " + Quoted(dir.File("x.tif"))}) {
    const TRun run = RunCorvane(arguments);
    EXPECT_EQ(run.exitCode, 1) << arguments;
    EXPECT_NE(run.out.find("capture.ser: is a named pipe (FIFO), not a file"), std::string::npos) << run.out;
  }
  WriteDemoFramesAs(dir, "png");
  namespace fs = std::filesystem;
  // The other users may pass through the temporary folder but not list it. Without that right the
  // run as another user would already fail at this level and not at the folder under test.
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Taking away read and search rights, the owner's too, makes the folder unreadable for an
  // ordinary user running the tests as well as for the substituted one.
  fs::permissions(dir.File("frames"), fs::perms::owner_write);
  // Root reads every folder: the program then runs as the user "nobody", whom the folder keeps out.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string frames = Quoted(dir.File("frames"));
  // The batch gets /tmp as its output because the substituted user has no right to write into the
  // test's own folder; the failure is then about reading alone.
  for (const std::string& arguments : {"--info " + frames, "--batch -q --out /tmp " + frames}) {
    const TRun run = RunCorvane(arguments, asUser);
    EXPECT_EQ(run.exitCode, 1) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find("frames: cannot be read: Permission denied"), std::string::npos) << arguments << "\n"
                                                                                          << run.out;
  }
  // The rights are given back so that the folder's contents can be listed and deleted again when
  // the test cleans up.
  fs::permissions(dir.File("frames"), fs::perms::owner_all);
}

// The counterpart of the bad file among good ones: when no frame is left the recording fails, no
// stack is written, and the summary counts it under a heading of its own.
TEST(CliBatch, ARecordingWithoutOneReadableFrameFailsWithTheReadersReason) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("garbage"));
  WriteBytes(dir.File("garbage/a.png"), "this is not a picture");
  WriteBytes(dir.File("garbage/b.png"), "");
  WriteBytes(dir.File("zero.fits"), FitsImage(16, 0, 120, {}));
  const struct {
    std::string path;
    std::string named;  // the file the message names
  } cases[] = {
      {dir.File("garbage"), "a.png"},
      {dir.File("zero.fits"), "zero.fits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const TRun run = RunCorvane("--batch --ap-grid --ap-size 20 --out " + Quoted(dir.Path()) + " " + Quoted(c.path));
    EXPECT_EQ(run.exitCode, 1) << run.out;
    const std::size_t failure = run.out.find("no frame could be read: ");
    ASSERT_NE(failure, std::string::npos) << run.out;
    // Only the rest of that one line is searched. The file's name may well appear elsewhere in the
    // output, which would prove nothing about the reason given.
    EXPECT_NE(run.out.substr(failure, run.out.find('\n', failure) - failure).find(c.named), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("wrote "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 without a frame that could be read"), std::string::npos) << run.out;
  }
}

TEST(CliBatch, StacksAFolderOfNormalisedFloatFitsAtFullBrightness) {
  // Float FITS frames whose values run from 0 to 1, as astronomy programs write them.
  TTempDir dir;
  // The returned peak is that of the 16-bit source, before the division, so it is on the same
  // scale as the stack it is compared with below. A sample of 32768 is stored as about 0.5.
  const uint16_t sourcePeak = WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
    std::vector<double> samples;
    for (int y = frame.Height - 1; y >= 0; --y) {  // FITS keeps the bottom row first
      for (int x = 0; x < frame.Width; ++x) samples.push_back(frame.Pixels[y][x] / 65535.0);
    }
    WriteBytes(dir.File("frames/f" + std::to_string(f) + ".fits"), FitsImage(-32, frame.Width, frame.Height, samples));
  });
  const TRun run = RunCorvane("--batch --ap-grid --ap-size 20 --out " + Quoted(dir.Path()) + " " +
                              Quoted(dir.File("frames")));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::size_t wrote = run.out.find("wrote ");
  ASSERT_NE(wrote, std::string::npos) << run.out;
  const std::string file = run.out.substr(wrote + 6, run.out.find('\n', wrote) - wrote - 6);
  TStillImage stack;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(file, stack, reason)) << reason;
  // A reader that took the floats as they are would leave values of 0 and 1. For a source peak of
  // 40000 the stack has to exceed 20000, which only frames scaled back to 16 bits can reach.
  const uint16_t stackPeak = *std::max_element(stack.Samples16.begin(), stack.Samples16.end());
  // The stack keeps the frames' brightness instead of sitting in the lowest levels.
  EXPECT_GT(stackPeak, sourcePeak / 2) << stackPeak << " against " << sourcePeak;
}

// Two runs at once, as a scheduler starts one per recording: each keeps its own log and reference,
// and both stacks are written.
TEST(CliBatch, RunsSideBySideKeepTheirOwnLogAndReference) {
  TTempDir dir;
  for (const char* name : {"a.ser", "b.ser"}) WriteSmallDemo(dir.File(name), 20);
  // Another run holds the usual log: this one must keep a log of its own.
  const std::string debug = std::filesystem::path(CORVANE_BINARY).parent_path().string() + "/debug_data";
  std::filesystem::create_directories(debug);
  // The file is opened for appending and not emptied, so lines that earlier runs left in the log
  // survive the test.
  const int held = ::open((debug + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(held, 0);
  // The lock belongs to this open file, and the program opens the log for itself, so it meets the
  // lock as it would that of another run. The handle has to stay open until the run is over, since
  // closing it gives the lock up.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const TRun beside = RunCorvane("--batch --ap-size 30 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("a.ser")));
  ::close(held);
  EXPECT_EQ(beside.exitCode, 0) << beside.out;
  std::smatch log;
  // The first group is the path of the log, the second the number in its name. The number is
  // needed again below, because the reference frame of the same run carries it too.
  ASSERT_TRUE(std::regex_search(beside.out, log, std::regex("corvane: log (.*/log-([0-9]+)\\.txt)\n"))) << beside.out;
  EXPECT_NE(ReadBytes(log[1]).find("a.ser"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(debug + "/lastReferenceFrame-" + log[2].str() + ".tif"));
  // Both files lie beside the program and not in the test's folder, so the test has to remove them
  // itself.
  std::filesystem::remove(log[1].str());
  std::filesystem::remove(debug + "/lastReferenceFrame-" + log[2].str() + ".tif");

  // And two real runs started together.
  std::vector<std::FILE*> runs;
  // popen returns as soon as the program is started, so both runs are under way before the loop
  // below reads anything. Each gets a folder of its own, which leaves the files beside the program
  // as what they could fight over.
  for (const char* name : {"a.ser", "b.ser"}) {
    const std::string out = dir.File(std::string("out-") + name);
    std::filesystem::create_directory(out);
    runs.push_back(::popen((std::string(CORVANE_BINARY) + " --batch -q --ap-size 30 --out " + Quoted(out) + " " +
                            Quoted(dir.File(name)) + " 2>&1")
                               .c_str(),
                           "r"));
  }
  for (std::FILE* run : runs) {
    ASSERT_NE(run, nullptr);
    char buffer[4096];
    std::string said;
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, run)) said.append(buffer, n);
    // pclose waits for the run to end and hands back its status. A run killed by a signal has no
    // exit code, hence the check that it exited before the code is read.
    const int status = ::pclose(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  }
  for (const char* name : {"a", "b"}) {
    const std::string folder = dir.File(std::string("out-") + name + ".ser/CV_p50");
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_FALSE(std::filesystem::is_empty(folder));
  }
}

TEST(CliDemo, WritesTheDemoRecordingAndRunsTheBatchOnIt) {
  TTempDir dir;
  // One command does three things here: it writes the recording, describes it as --info does, and
  // takes it through the batch. The two texts below come from the second and the third step.
  const TRun run = RunCorvane("--demo --frames 4 --out " + Quoted(dir.Path()));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("frames: 4\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("corvane-demo.ser   Done\n"), std::string::npos) << run.out;
}

TEST(CliDemo, MakesTheFolderItIsToWriteInto) {
  TTempDir dir;
  // Neither "new" nor "deeper" exists, so more than one level has to be created.
  const TRun run = RunCorvane("--demo --frames 4 --out " + Quoted(dir.File("new/deeper")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(std::filesystem::exists(dir.File("new/deeper/corvane-demo.ser"))) << run.out;
  WriteBytes(dir.File("plain"), "x");
  // "plain" is a file, so no folder can be made beneath it. The command line is well formed, and
  // the failure therefore gives exit code 1 and not 2.
  const TRun refused = RunCorvane("--demo --frames 4 --out " + Quoted(dir.File("plain/sub")));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("corvane: --out " + dir.File("plain/sub") + ": "), std::string::npos) << refused.out;
}

TEST(CliDemo, ClipsTheSkyToBlackWhenAsked) {
  TTempDir dir;
  const TRun clipped = RunCorvane("--demo -q --frames 4 --sky clipped --out " + Quoted(dir.Path()));
  ASSERT_EQ(clipped.exitCode, 0) << clipped.out;
  TTinyAvi demo;
  ASSERT_TRUE(demo.Open(dir.File("corvane-demo.ser"), 0, kWholeRecording, true, true, false));
  TImgWord frame;
  ASSERT_TRUE(demo.GetFrame(0, frame, false));
  // The frame's top rows are sky: a clipped sky is black there but for a pixel here and there.
  int black = 0;
  for (int y = 0; y < 40; ++y) black += static_cast<int>(std::count(frame.Pixels[y], frame.Pixels[y] + frame.Width, 0));
  // More than 99 of 100 pixels in the first 40 rows have to be exactly 0; were a row 100 pixels
  // wide, that would be more than 3960 of 4000. The multiplication comes before the division, so
  // the integers lose nothing that matters.
  EXPECT_GT(black, 40 * frame.Width * 99 / 100);
  const TRun wrong = RunCorvane("--demo --sky grey --out " + Quoted(dir.Path()));
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.out.find("--sky is noisy or clipped, not \"grey\""), std::string::npos) << wrong.out;
}

// The star field takes another way than the planetary demo: it is written and described under a
// name of its own, and the command says why no stack follows.
TEST(CliDemo, WritesAndDescribesTheStarFieldWithoutStackingIt) {
  TTempDir dir;
  const TRun run = RunCorvane("--demo --deep-sky --frames 3 --out " + Quoted(dir.Path()));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("dimensions: 1280 x 960\n  frames: 3\n  pixel depth: 16 bit/pixel\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("not stacked: a turning star field needs star tracking\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("wrote " + dir.File("corvane-deep-sky.ser") + "\n"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("corvane-demo.ser")));
  TTinyAvi field;
  // Opening the file again checks what is really in it, not only what the output claims.
  ASSERT_TRUE(field.Open(dir.File("corvane-deep-sky.ser"), 0, kWholeRecording, true, true, false));
  EXPECT_EQ(field.GetFrameCount(), 3);
  // Nothing was stacked, so the folder holds the recording alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
      << run.out;
  // The folder already holds a good recording, so the refusal can only come from combining the two
  // options.
  const TRun both = RunCorvane("--demo --deep-sky --sky clipped --out " + Quoted(dir.Path()));
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_NE(both.out.find("corvane: --sky applies to the planetary demo, not to --deep-sky"), std::string::npos)
      << both.out;
}

TEST(CliInfo, DescribesFitsFilesFoldersAndSingleImages) {
  TTempDir dir;
  WriteBytes(dir.File("moon.fits"), FitsImage(16, 6, 4, std::vector<double>(24, 4000)));
  TTempDir folder;
  std::vector<uint8_t> bgr;
  // A 24-bit BMP stores blue, green, red. Eight pixels take 24 bytes, a multiple of four, so the
  // rows need no padding bytes.
  for (int i = 0; i < 8 * 8; ++i) bgr.insert(bgr.end(), {30, 90, 200});
  for (const char* name : {"f1.bmp", "f2.bmp", "f10.bmp"}) WriteBytes(folder.File(name), BmpBytes(8, 8, 24, false, bgr));
  WriteBytes(folder.File("notes.txt"), "x");
  const struct {
    std::string path;
    std::vector<const char*> lines;
  } cases[] = {
      {dir.File("moon.fits"),
       {"frames: 1\n", "dimensions: 6 x 4\n", "kind: fit\n", "planes: 1\n", "scaling: x16 (peak 4000.00)\n",
        "colour: mono\n"}},
      {folder.Path(), {"frames: 3\n", "dimensions: 8 x 8\n", "kind: bmp\n", "planes: 3\n", "colour: RGB\n"}},
      {folder.File("f2.bmp"), {"frames: 1\n", "kind: bmp\n"}},
  };
  for (const auto& c : cases) {
    const TRun run = RunCorvane("--info " + Quoted(c.path));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const char* line : c.lines) {
      EXPECT_NE(run.out.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << run.out;
    }
  }
}

TEST(CliInfo, BadImagesGiveTheReadersMessage) {
  TTempDir dir;
  WriteBytes(dir.File("bad.fits"), FitsImage(64, 2, 2, {}));
  // These are six of the eight bytes of the PNG signature, so the file ends before any header.
  WriteBytes(dir.File("cut.png"), "\x89PNG\r\n");
  TTempDir empty;
  WriteBytes(empty.File("readme.txt"), "x");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.File("bad.fits"), kFitsUnsupportedMessage},
      {dir.File("cut.png"), "cut.png: the file ends before the picture does"},
      {empty.Path(), "is a folder without images"},
  };
  for (const auto& c : cases) {
    const TRun run = RunCorvane("--info " + Quoted(c.path));
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
  }
}

// The files are refused for what their headers or values say, each with the reason in words. The
// message also has to name the file, and no scaling line may appear, as there is no usable peak to
// derive it from.
TEST(CliInfo, RefusedFitsFilesNameTheReasonAndShowNoScaling) {
  TTempDir dir;
  const struct {
    const char* file;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"inf32.fits", FitsImage(-32, 2, 2, std::vector<double>(4, HUGE_VAL)), "has no finite pixel values"},
      {"nan32.fits", FitsImage(-32, 2, 2, std::vector<double>(4, NAN)), "has no finite pixel values"},
      {"zero.fits", FitsImage(16, 0, 2, {}), "has NAXIS1 = 0"},
      {"wide.fits", FitsImage(16, 2147483647, 1, {}), "has NAXIS1 = 2147483647; at most 65535"},
      {"cube.fits",
       FitsBytes({Card("SIMPLE  = T"), Card("BITPIX  = 16"), Card("NAXIS   = 3"), Card("NAXIS1  = 2"),
                  Card("NAXIS2  = 2"), Card("NAXIS3  = 5")},
                 FitsData(16, std::vector<double>(20, 7))),
       "has NAXIS3 = 5"},
      {"bscale.fits",
       FitsBytes({Card("SIMPLE  = T"), Card("BITPIX  = 16"), Card("NAXIS   = 2"), Card("NAXIS1  = 2"),
                  Card("NAXIS2  = 2"), Card("BSCALE  = Inf")},
                 FitsData(16, {1, 2, 3, 4})),
       "has a BSCALE of inf; cannot scale its data"},
  };
  for (const auto& c : cases) {
    WriteBytes(dir.File(c.file), c.bytes);
    const TRun run = RunCorvane("--info " + Quoted(dir.File(c.file)));
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find(dir.File(c.file)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("scaling:"), std::string::npos) << run.out;
  }
}

TEST(CliInfo, DeepFloatFitsShowsItsScalingAsAPowerOfTwo) {
  // A peak near 2^100 needs a factor of 2^-84, beyond a 64-bit whole number; NaN and +Inf around it
  // must not move the peak.
  TTempDir dir;
  // Stored as a 32-bit float, 1e30 becomes the long number expected below. Divided by 2^84 it is
  // about 51699 and fits 16 bits; divided by 2^83 it would be about 103398 and would not.
  WriteBytes(dir.File("deep.fits"), FitsImage(-32, 2, 2, {NAN, HUGE_VAL, 1e30, 1}));
  const TRun run = RunCorvane("--info " + Quoted(dir.File("deep.fits")));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("scaling: x1/2^84 (peak 1000000015047466219876688855040.00)\n"), std::string::npos)
      << run.out;
}

// Makes a picture whose colour planes are apart by a known amount, has the program align it, and
// measures the rest with the library's own AlignRGB. Jitter and noise are off, so the shift
// between the planes is the only thing to be found.
TEST(CliAlignRGBImage, AlignsTheColourPlanesOfAPictureAndRefusesAGrayOne) {
  TTempDir dir;
  TDemoOptions o;
  o.Frames = 1;
  o.Width = 240;
  o.Height = 180;
  o.Colour = TDemoColour::RGB;
  o.Dispersion = 1.0;  // red one pixel above green, blue one below
  o.Jitter = false;
  o.NoiseSigma = 0;
  o.PixelDepth = 16;
  WriteDemoRecording(dir.File("planet.ser"), o);
  TTinyAvi source;
  ASSERT_TRUE(source.Open(dir.File("planet.ser"), 0, kWholeRecording, true, true, false));
  TImgWordRGB frame;
  ASSERT_TRUE(source.GetFrameRGB(0, frame, false));
  SaveImgWordRGB(frame, dir.File("planet.png"));
  // The green plane alone serves as the gray picture, with the same size and content, so it is
  // refused only for having no colour planes.
  SaveImgWord(frame.G, dir.File("gray.png"), false);

  const TRun run = RunCorvane("--align-rgb-image " + Quoted(dir.File("planet.png")));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("wrote " + dir.File("planet_RGBaligned.png")), std::string::npos) << run.out;
  // Red came down by a pixel and blue up by one: measured again, the planes coincide.
  TStillImage aligned;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(dir.File("planet_RGBaligned.png"), aligned, reason)) << reason;
  TImgWordRGB planes;
  ASSERT_TRUE(StillImageToRGB(aligned, planes));
  TImageStack stack;
  StackFromPicture(planes, stack);
  const TRGBAlignment rest = AlignRGB(stack, TRect{40, 30, 200, 150}, 1);
  ASSERT_TRUE(rest.Done);
  // Each plane started a whole pixel away from green, so a remainder of up to 0.1 means that at
  // least nine tenths of the shift were taken out.
  EXPECT_NEAR(rest.RedY, 0, 0.1);
  EXPECT_NEAR(rest.BlueY, 0, 0.1);

  const TRun gray = RunCorvane("--align-rgb-image " + Quoted(dir.File("gray.png")));
  EXPECT_EQ(gray.exitCode, 1);
  EXPECT_NE(gray.out.find("They are... among us."), std::string::npos) << gray.out;
  // A refused picture must leave no output file, here as in the small one below.
  EXPECT_FALSE(std::filesystem::exists(dir.File("gray_RGBaligned.png")));
  // A picture too small to measure on gives no file of zeros.
  WritePng(dir.File("tiny.png"), 8, 8, 2 /* RGB */, 16, std::vector<uint16_t>(8 * 8 * 3, 30000));
  const TRun tiny = RunCorvane("--align-rgb-image " + Quoted(dir.File("tiny.png")));
  EXPECT_EQ(tiny.exitCode, 1);
  EXPECT_NE(tiny.out.find("tiny.png: too small to align"), std::string::npos) << tiny.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("tiny_RGBaligned.png")));
  const TRun missing = RunCorvane("--align-rgb-image " + Quoted(dir.File("none.png")));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.out.find("none.png"), std::string::npos) << missing.out;
}

// Three outcomes are told apart by the exit code: 0 when the frames were calibrated as asked, 1
// when the run went on without a master that does not fit, and 2 when the run was refused before
// it began.
TEST(CliBatch, MastersAndLineCorrectionsCalibrateTheFramesOrTheRunSaysWhyNot) {
  TTempDir dir;
  TDemoOptions o;
  o.Frames = 12;
  o.Width = 160;
  o.Height = 120;
  o.Pattern.HotPixels = 40;
  o.Pattern.RowOffsets = 4;
  WriteDemoRecording(dir.File("rec.ser"), o);
  // The dark recording is made from the same options as the frames, so it describes the same hot
  // pixels and row offsets.
  WriteDemoCalibrationRecording(dir.File("darks.ser"), o, TDemoCalibration::Dark, 8);
  // ASSERT is used because two of the cases below need dark.tif; without it they would fail for a
  // reason of their own.
  ASSERT_EQ(RunCorvane("--make-master dark " + Quoted(dir.File("darks.ser")) + " --out " + Quoted(dir.File("dark.tif")))
                .exitCode,
            0);
  WritePng(dir.File("small.png"), 8, 8, 0, 16, std::vector<uint16_t>(64, 100));
  std::vector<uint16_t> bigDark(200 * 150);
  // The values run from 100 to 106, so the picture is neither black nor even, and its size of 200
  // x 150 is what stands against it.
  for (std::size_t i = 0; i < bigDark.size(); ++i) bigDark[i] = static_cast<uint16_t>(100 + i % 7);
  WritePng(dir.File("big.png"), 200, 150, 0, 16, bigDark);
  WriteBytes(dir.File("broken.tif"), "not a picture");
  // This one has exactly the size of the frames, which leaves its lack of light as the only
  // objection.
  WritePng(dir.File("black.png"), 160, 120, 0, 16, std::vector<uint16_t>(160 * 120, 0));
  WriteBytes(dir.File("inf.fits"), FitsImage(-32, 2, 2, {1, 2, std::numeric_limits<double>::infinity(), 4}));
  ASSERT_EQ(::mkfifo(dir.File("fifo.png").c_str(), 0600), 0);
  const struct {
    std::string options;
    int exitCode;
    const char* said;  // on the output, or nothing
  } cases[] = {
      {"--dark " + Quoted(dir.File("dark.tif")), 0, nullptr},
      {"--dark " + Quoted(dir.File("dark.tif")) + " --row-noise --column-noise --noise-percentile 30", 0, nullptr},
      {"--row-noise --new-background 10", 0, nullptr},
      // A master of another size switches itself off: the stack is written, but not as asked.
      {"--dark " + Quoted(dir.File("small.png")), 1, "small.png: the master dark is 8 x 8, not the frames' size"},
      // A master that cannot be read stops the run before any work, as a wrong command line does.
      {"--flat " + Quoted(dir.File("broken.tif")), 2, "--flat: "},
      {"--dark " + Quoted(dir.File("missing.tif")), 2, "--dark: "},
      {"--flat " + Quoted(dir.File("fifo.png")), 2, "fifo.png: is a named pipe (FIFO), not a file"},
      {"--dark " + Quoted(dir.Path()), 2, ": is a folder"},
      {"--flat " + Quoted(dir.File("black.png")), 2, "black.png: every pixel is 0: a flat without light"},
      {"--dark " + Quoted(dir.File("inf.fits")), 2, "inf.fits: 1 pixel is not a number or infinite"},
      // A dark larger than the frames is not cut down: the run goes on without it and says so.
      {"--dark " + Quoted(dir.File("big.png")), 1, "big.png: the master dark is 200 x 150, not the frames' size"},
      {"--noise-percentile 101", 2, "--noise-percentile needs a number from 0 to 100"},
  };
  for (const auto& c : cases) {
    // All cases share one output folder; the test looks at the exit code and the message, not at
    // the stacks.
    const TRun run = RunCorvane("--batch -q --ap-size 30 " + c.options + " --out " + Quoted(dir.Path()) + " " +
                                Quoted(dir.File("rec.ser")));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.options << "\n" << run.out;
    // A null text marks a case that is judged by its exit code alone.
    if (c.said) {
      EXPECT_NE(run.out.find(c.said), std::string::npos) << c.options << "\n" << run.out;
    }
  }
}

// The kernel named with --kernel: a relative name is found in the current folder, as every file of
// the command line is; one that is missing or is no kernel stops the run before any work.
TEST(CliBatch, AKernelNamedOnTheCommandLineIsFoundHereAndMustBeUsable) {
  TTempDir dir;
  WriteSmallDemo(dir.File("rec.ser"), 8);
  // The kernel has 27 values, of which the first 25 form a 5 x 5 grid. Index 12 is its middle, so
  // only the pixel itself has a weight.
  std::vector<int> identity(27, 0);
  identity[12] = 1;
  identity[25] = 1;
  WriteBytes(dir.File("identity.acf"), AcfKernelBytes(identity));
  WriteBytes(dir.File("zero.acf"), std::string(54, '\0'));
  std::string noise;
  // A fixed formula instead of random numbers gives the same bytes in every run: 13, then 151, and
  // so on. Like the file of zeros it has the full 54 bytes, so both are judged by their contents
  // and not by their length, as short.acf is.
  for (int i = 0; i < 54; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
  WriteBytes(dir.File("noise.acf"), noise);
  WriteBytes(dir.File("short.acf"), std::string(20, '\1'));
  std::filesystem::create_directory(dir.File("folder.acf"));
  // From here on relative names refer to the test's folder, for this process and for the programs
  // it starts. The files above were written under their full paths.
  const TScopedWorkingFolder here(dir.Path());
  const std::string batch = "--batch -q --ap-size 30 --sharpened --out ";

  // The identity kernel blended with the raw stack gives the raw stack again; the built-in kernel,
  // which a kernel not found would leave, sharpens.
  const TRun good = RunCorvane(batch + "good --kernel identity.acf rec.ser");
  ASSERT_EQ(good.exitCode, 0) << good.out;
  EXPECT_EQ(good.out.find("built-in"), std::string::npos) << good.out;
  std::string raw, sharpened;
  // The run writes two files, and "_conv" in the name marks the sharpened one. The order in which
  // a folder lists its entries is not fixed, so they are sorted by name and not by position.
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("good/CV_p50"))) {
    const std::string name = entry.path().string();
    (name.find("_conv") != std::string::npos ? sharpened : raw) = name;
  }
  ASSERT_FALSE(raw.empty() || sharpened.empty()) << good.out;
  const TGrayImage rawImage = ReadGrayImage(raw), sharpenedImage = ReadGrayImage(sharpened);
  ASSERT_EQ(rawImage.Pixels.size(), sharpenedImage.Pixels.size());
  float largest = 0;
  for (std::size_t i = 0; i < rawImage.Pixels.size(); ++i) {
    largest = std::max(largest, std::fabs(rawImage.Pixels[i] - sharpenedImage.Pixels[i]));
  }
  // With the identity kernel the two stacks differ by rounding at most. A run that had silently
  // fallen back to the built-in kernel would show larger differences at the edges.
  EXPECT_LE(largest, 1.0f);

  const struct {
    const char* Kernel;
    const char* Says;
  } bad[] = {
      {"zero.acf", "--kernel: zero.acf: has only weights of 0"},
      {"noise.acf", "--kernel: noise.acf: has a weight of "},
      {"short.acf", "--kernel: short.acf: holds 20 bytes"},
      {"folder.acf", "--kernel: folder.acf: is a folder"},
      {"none.acf", "--kernel: none.acf: no such file in the current folder"},
  };
  for (const auto& c : bad) {
    const TRun run = RunCorvane(batch + "bad --kernel " + c.Kernel + " rec.ser");
    EXPECT_EQ(run.exitCode, 2) << c.Kernel << "\n" << run.out;
    EXPECT_NE(run.out.find(c.Says), std::string::npos) << run.out;
    // Refused before any work also means that the output folder has not been started.
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad/CV_p50"))) << c.Kernel;
  }
}

TEST(CliBatch, TheOptionSummaryNamesEveryActiveOption) {
  TTempDir dir;
  WriteSmallDemo(dir.File("rec.ser"), 6);
  // Both masters have the frames' size of 160 x 120 and are not black, so neither is switched off
  // and missing from the summary.
  WritePng(dir.File("dark.png"), 160, 120, 0, 16, std::vector<uint16_t>(160 * 120, 100));
  WritePng(dir.File("flat.png"), 160, 120, 0, 16, std::vector<uint16_t>(160 * 120, 30000));
  const struct {
    std::string options;
    const char* summary;
  } cases[] = {
      {"", "corvane: buffering, multi-core: "},
      {"--derotate 0,1 --sigma-clipping 1 --vertical-blur 1 --horizontal-blur 2 --dark " + Quoted(dir.File("dark.png")) +
           " --flat " + Quoted(dir.File("flat.png")) + " --row-noise --column-noise",
       "corvane: buffering, rotation, sigma cl. 1, v blur, h blur, dark , flat , cV , cH (20%), multi-core: "},
      {"--row-noise --noise-percentile 30 --new-background 10", "corvane: buffering, cH (30%),black=10%, multi-core: "},
  };
  for (const auto& c : cases) {
    // The summary is searched for as one piece, so order, commas and blanks are part of the check.
    // A percentile that is not given appears as 20%, a given one with its own number.
    const TRun run = RunCorvane("--batch --ap-size 30 " + c.options + " --out " + Quoted(dir.Path()) + " " +
                                Quoted(dir.File("rec.ser")));
    EXPECT_EQ(run.exitCode, 0) << c.options << "\n" << run.out;
    EXPECT_NE(run.out.find(c.summary), std::string::npos) << c.options << "\n" << run.out;
  }
}

// Runs the same batch with and without -q. The skipped line has to be reported both ways, since it
// tells of something wrong, while the number of pixels taken is mere information that quiet drops.
TEST(CliBatch, QuietStillSaysWhatIsWrongWithTheDeadPixelList) {
  TTempDir dir;
  WriteSmallDemo(dir.File("rec.ser"), 6);
  WriteBytes(dir.File("Corvane.ini"), "");
  WriteBytes(dir.File("deadPixels.txt"), "usethis\n10 20\nten twenty\n");
  const std::string batch = "--batch --ap-size 30 --ini " + Quoted(dir.File("Corvane.ini")) + " --out " +
                            Quoted(dir.Path()) + " " + Quoted(dir.File("rec.ser"));
  const TRun quiet = RunCorvane("-q " + batch);
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out;
  EXPECT_NE(quiet.out.find("corvane: deadPixels.txt: line 3 skipped: "), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("dead pixels taken"), std::string::npos) << quiet.out;
  const TRun told = RunCorvane(batch);
  EXPECT_NE(told.out.find("corvane: deadPixels.txt: dead pixels taken: 1\n"), std::string::npos) << told.out;
}

TEST(CliBatch, DerotationTurnsATurningFieldBackBeforeTheFramesAreStacked) {
  TTempDir dir;
  TDemoOptions o;
  o.Frames = 10;
  o.Width = 160;
  o.Height = 120;
  WriteDemoRecording(dir.File("still.ser"), o);
  o.FieldRotation = 20;
  WriteDemoRecording(dir.File("turning.ser"), o);
  // The scene is taken with the rotation already set, but it shows frame 0, which is not turned
  // yet, so it serves the still recording as well.
  const TGrayImage truth = DemoTruthImage(o);
  // The blur that fits each stack against the scene as frame 0 shows it.
  const auto sigmaOf = [&](const std::string& recording, const std::string& options, const std::string& out) {
    std::filesystem::create_directories(dir.File(out));
    const TRun run = RunCorvane("--batch -q --ap-size 30 " + options + " --out " + Quoted(dir.File(out)) + " " +
                                Quoted(dir.File(recording)));
    EXPECT_EQ(run.exitCode, 0) << options << "\n" << run.out;
    const std::string stack = std::filesystem::directory_iterator(dir.File(out + "/CV_p50"))->path().string();
    return ScoreStack(ReadGrayImage(stack), truth).Sigma;
  };
  const double still = sigmaOf("still.ser", "", "a");
  const double turned = sigmaOf("turning.ser", "", "b");
  const double derotated = sigmaOf("turning.ser", "--derotate 0,20", "c");
  // The limits are relative to the still recording, which has the same scene and no rotation. If
  // that gave 1.00, the derotated stack would have to stay below 1.05 and the one left turning go
  // above 1.30, so the test also proves that the rotation does harm.
  EXPECT_LT(derotated, still * 1.05);
  EXPECT_GT(turned, still * 1.3);
  // The pre-filters only take values in their ranges.
  for (const char* wrong : {"--derotate 0", "--derotate 0,400", "--vertical-blur 0.2", "--brightness-modifier 9"}) {
    EXPECT_EQ(RunCorvane(std::string("--batch ") + wrong + " " + Quoted(dir.File("still.ser"))).exitCode, 2) << wrong;
  }
  // The good values are used together in one run, as a check that the filters can be combined; the
  // stack itself is not examined.
  EXPECT_EQ(RunCorvane("--batch -q --ap-size 30 --vertical-blur 1.5 --horizontal-blur 2 --brightness-modifier 1.5 "
                       "--power-filter --out " + Quoted(dir.File("c")) + " " + Quoted(dir.File("still.ser")))
                .exitCode,
            0);
}

// Follows the usual order of work, first a dark and then a flat that uses it, and then goes
// through what is skipped, warned about or refused.
TEST(CliMakeMaster, AveragesADarkThenAFlatWithTheDarkTakenOut) {
  TTempDir dir;
  WriteSmallDemo(dir.File("darks.ser"), 3);
  const TRun dark = RunCorvane("--make-master dark " + Quoted(dir.File("darks.ser")) + " --out " +
                               Quoted(dir.File("dark.tif")));
  ASSERT_EQ(dark.exitCode, 0) << dark.out;
  EXPECT_NE(dark.out.find("averaged 3 frames, skipped 0\n"), std::string::npos) << dark.out;
  EXPECT_NE(dark.out.find("wrote " + dir.File("dark.tif")), std::string::npos) << dark.out;
  TStillImage written;
  std::string reason;
  ASSERT_TRUE(LoadStillImage(dir.File("dark.tif"), written, reason)) << reason;
  EXPECT_EQ(written.Width, 160);
  EXPECT_EQ(written.Height, 120);
  // The master has three channels and 16 bits, although the recording it was averaged from is
  // mono.
  EXPECT_EQ(written.Channels, 3);
  EXPECT_EQ(written.Bits, 16);

  const TRun flat = RunCorvane("--make-master flat " + Quoted(dir.File("darks.ser")) + " --out " +
                               Quoted(dir.File("flat.tif")) + " --dark " + Quoted(dir.File("dark.tif")));
  ASSERT_EQ(flat.exitCode, 0) << flat.out;
  EXPECT_NE(flat.out.find("averaged 3 frames (master dark taken out), skipped 0\n"), std::string::npos) << flat.out;
  EXPECT_TRUE(std::filesystem::exists(dir.File("flat.tif")));

  // A frame that cannot be read is left out and named, counted from 1.
  std::filesystem::create_directory(dir.File("frames"));
  // In the order of names the unreadable b.png is the second frame, which is the number the
  // warning has to give. The two good ones around it are still averaged.
  WritePng(dir.File("frames/a.png"), 4, 4, 0, 16, std::vector<uint16_t>(16, 1000));
  WriteBytes(dir.File("frames/b.png"), "not a picture");
  WritePng(dir.File("frames/c.png"), 4, 4, 0, 16, std::vector<uint16_t>(16, 3000));
  const TRun skipping = RunCorvane("--make-master dark " + Quoted(dir.File("frames")) + " --out " +
                                   Quoted(dir.File("frames.tif")));
  ASSERT_EQ(skipping.exitCode, 0) << skipping.out;
  EXPECT_NE(skipping.out.find("averaged 2 frames, skipped 1\n"), std::string::npos) << skipping.out;
  EXPECT_NE(skipping.out.find("warning: frame 2 skipped: "), std::string::npos) << skipping.out;
  EXPECT_NE(skipping.out.find("b.png"), std::string::npos) << skipping.out;

  // Errors: one line and exit 1; a wrong command line, or a --dark that cannot serve, exits 2. Nothing
  // is written.
  WriteSmallDemo(dir.File("other.ser"), 1);
  TSerWriteOptions small;
  small.Width = 8;
  small.Height = 8;
  WriteSer(dir.File("small.ser"), small, {std::vector<uint16_t>(64, 9)});
  // This dark of 8 x 8 pixels is itself valid. It is made here so that the first failure below has
  // a readable master of the wrong size.
  ASSERT_EQ(RunCorvane("--make-master dark " + Quoted(dir.File("small.ser")) + " --out " +
                       Quoted(dir.File("small.tif"))).exitCode, 0);
  // A black recording makes a dark that changes nothing: written, and said so.
  WriteSer(dir.File("black.ser"), small, {std::vector<uint16_t>(64, 0), std::vector<uint16_t>(64, 0)});
  // A black recording is treated differently by kind: as a dark it is harmless and gives a warning
  // with exit code 0, as a flat it is refused below, because nothing can be divided by it.
  const TRun blackDark = RunCorvane("--make-master dark " + Quoted(dir.File("black.ser")) + " --out " +
                                    Quoted(dir.File("black.tif")));
  EXPECT_EQ(blackDark.exitCode, 0) << blackDark.out;
  EXPECT_NE(blackDark.out.find("warning: " + dir.File("black.tif") + ": every pixel is 0: the master changes no frame"),
            std::string::npos)
      << blackDark.out;
  const struct {
    std::string Arguments;
    int ExitCode;
    std::string Says;
  } failures[] = {
      {"flat " + Quoted(dir.File("other.ser")) + " --out " + Quoted(dir.File("x.tif")) + " --dark " +
           Quoted(dir.File("small.tif")),
       1, "8 x 8 pixels, the recording's are 160 x 120"},
      {"flat " + Quoted(dir.File("other.ser")) + " --out " + Quoted(dir.File("x.tif")) + " --dark " +
           Quoted(dir.File("none.tif")),
       2, "none.tif"},
      {"dark " + Quoted(dir.File("none.ser")) + " --out " + Quoted(dir.File("x.tif")), 1, "none.ser: no such file"},
      {"flat " + Quoted(dir.File("black.ser")) + " --out " + Quoted(dir.File("x.tif")), 1,
       "every pixel is 0: a flat without light cannot correct the frames; " + dir.File("x.tif") + " not written"},
      {"flat " + Quoted(dir.File("other.ser")) + " --out " + Quoted(dir.File("x.tif")) + " --dark " +
           Quoted(dir.Path()),
       2, "--dark: " + dir.Path() + ": is a folder"},
      {"dark " + Quoted(dir.File("other.ser")) + " --out " + Quoted(dir.File("x.jpg")), 1, "x.jpg"},
      {"dark " + Quoted(dir.File("other.ser")) + " --out " + Quoted(dir.File("x.tif")) + " --dark " +
           Quoted(dir.File("dark.tif")),
       2, "--dark applies to a flat only"},
      {"dark " + Quoted(dir.File("other.ser")), 2, "needs a recording and --out FILE"},
      {"bias " + Quoted(dir.File("other.ser")) + " --out " + Quoted(dir.File("x.tif")), 2, "dark or flat"},
  };
  for (const auto& c : failures) {
    // All cases that get as far as an output name x.tif or x.jpg, so one check for x.tif after
    // each run is enough to catch a file that should not be there.
    const TRun run = RunCorvane("--make-master " + c.Arguments);
    EXPECT_EQ(run.exitCode, c.ExitCode) << c.Arguments << "\n" << run.out;
    EXPECT_NE(run.out.find(c.Says), std::string::npos) << run.out;
    // One line break means one line: neither a second message nor the usage may come with the
    // error.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.tif")));
  }
}

}  // namespace

namespace {

// What the usual settings file beside the program holds ("" when there is none), to show it untouched.
std::string UsualSettingsFile() {
  // The file belongs to the folder of the program under test, so the tests read it before and
  // after their runs and never write to it.
  const std::string path = std::filesystem::path(CORVANE_BINARY).parent_path().string() + "/Corvane.ini";
  return std::filesystem::exists(path) ? ReadBytes(path) : std::string();
}

}  // namespace

// Goes once round: a value set on the command line is saved to a file that did not exist, found in
// its bytes, and read back by a second run that has no --set and names the file as the value's
// source.
TEST(CliSettings, SaveWritesTheFileNamedByIniAndCreatesIt) {
  TTempDir dir;
  const std::string usual = UsualSettingsFile();
  const TRun run = RunCorvane("--settings --ini " + Quoted(dir.File("custom.ini")) +
                              " --set Settings.MAP_AP_size=60 --save");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("# settings file: " + dir.File("custom.ini") + " (not present)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("wrote " + dir.File("custom.ini")), std::string::npos) << run.out;
  ASSERT_TRUE(std::filesystem::exists(dir.File("custom.ini")));
  EXPECT_NE(ReadBytes(dir.File("custom.ini")).find("MAP_AP_size=60"), std::string::npos);
  // Compared with the contents read before the run, this shows that --ini replaces the usual file
  // for saving too.
  EXPECT_EQ(UsualSettingsFile(), usual);
  // Read back from the file it was saved into.
  const TRun again = RunCorvane("--settings --ini " + Quoted(dir.File("custom.ini")));
  EXPECT_NE(again.out.find("Settings.MAP_AP_size=60  (" + dir.File("custom.ini") + ")"), std::string::npos)
      << again.out;
}

// A settings file that was asked for by name and cannot be read must not be replaced by defaults
// without a word, so the command ends with exit code 2. The pipe would block a reader for ever if
// it were opened.
TEST(CliSettings, ANamedSettingsFileThatCannotBeReadStopsTheCommand) {
  TTempDir dir;
  WriteSmallDemo(dir.File("a.ser"), 4);
  std::filesystem::create_directory(dir.File("folder.ini"));
  ASSERT_EQ(::mkfifo(dir.File("pipe.ini").c_str(), 0644), 0);
  const std::string usual = UsualSettingsFile();
  const struct {
    std::string arguments;
    std::string said;
  } cases[] = {
      {"--batch --ini " + Quoted(dir.File("missing.ini")) + " --out " + Quoted(dir.Path()) + " " +
           Quoted(dir.File("a.ser")),
       dir.File("missing.ini") + ": no such file; nothing was run"},
      {"--batch --ini " + Quoted(dir.File("pipe.ini")) + " " + Quoted(dir.File("a.ser")),
       dir.File("pipe.ini") + ": is a named pipe (FIFO), not a file; nothing was run"},
      {"--batch --ini " + Quoted(dir.File("folder.ini")) + " " + Quoted(dir.File("a.ser")),
       dir.File("folder.ini") + ": is a folder, not a file; nothing was run"},
      {"--settings --ini " + Quoted(dir.File("pipe.ini")) + " --save",
       dir.File("pipe.ini") + ": is a named pipe (FIFO), not a file"},
      {"--settings --ini " + Quoted(dir.File("folder.ini")) + " --save", dir.File("folder.ini") + ": is a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun run = RunCorvane(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("corvane: --ini " + c.said), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("wrote "), std::string::npos) << run.out;
  }
  EXPECT_EQ(UsualSettingsFile(), usual);
}

TEST(CliBatch, TwoRecordingsOfABatchNeverWriteOneFile) {
  TTempDir dir;
  // Two image folders told apart only by their last characters.
  for (const char* folder : {"jup_png", "jup_tif"}) {
    std::filesystem::create_directory(dir.File(folder));
    // The frames go into the named folder; the helper's own "frames" folder stays empty, and its
    // source.ser is written anew on the second turn.
    WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
      SaveImgWord(frame, dir.File(std::string(folder) + "/f" + std::to_string(f) + ".png"), false);
    });
  }
  const TRun folders = RunCorvane("--batch --ap-size 20 --out " + Quoted(dir.File("out")) + " " +
                                  Quoted(dir.File("jup_png")) + " " + Quoted(dir.File("jup_tif")));
  EXPECT_EQ(folders.exitCode, 0) << folders.out;
  EXPECT_NE(folders.out.find("wrote " + dir.File("out/CV_p50/jup_png_g3_ap")), std::string::npos) << folders.out;
  EXPECT_NE(folders.out.find("wrote " + dir.File("out/CV_p50/jup_tif_g3_ap")), std::string::npos) << folders.out;
  // Each summary names its folder.
  EXPECT_NE(folders.out.find("corvane: jup_png: frames "), std::string::npos) << folders.out;
  EXPECT_NE(folders.out.find("corvane: jup_tif: frames "), std::string::npos) << folders.out;
  // An empty name between the colons would mean that a folder's name was lost on the way to its
  // summary.
  EXPECT_EQ(folders.out.find("corvane: : "), std::string::npos) << folders.out;

  // Two recordings of one name from two nights, stacked into one folder: the later keeps its own file.
  for (const char* night : {"night1", "night2"}) {
    std::filesystem::create_directory(dir.File(night));
    WriteSmallDemo(dir.File(std::string(night) + "/jup.ser"), 8);
  }
  const TRun same = RunCorvane("--batch --ap-size 30 --out " + Quoted(dir.File("same")) + " " +
                               Quoted(dir.File("night1/jup.ser")) + " " + Quoted(dir.File("night2/jup.ser")));
  EXPECT_EQ(same.exitCode, 0) << same.out;
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("same/CV_p50")))
    written.push_back(entry.path().filename().string());
  // The order of a folder's entries is not fixed. Both recordings hold the same demo and so get
  // the same number after "ap"; '.' sorts before '_', which puts the plain name first and the one
  // with the suffix second.
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), 2u) << same.out;
  EXPECT_TRUE(std::regex_match(written[0], std::regex("jup_g3_ap[0-9]+\\.tif"))) << written[0];
  // The suffix is the position in the batch counted from 0, so the second recording gets 000001.
  EXPECT_TRUE(std::regex_match(written[1], std::regex("jup_g3_ap[0-9]+_000001\\.tif"))) << written[1];
  EXPECT_NE(same.out.find("jup.ser: " + dir.File("same/CV_p50/" + written[0]) +
                          " was written by an earlier recording of this run; this one's stack is named with its "
                          "batch position instead"),
            std::string::npos)
      << same.out;
}

TEST(CliBatch, AFolderOfFitsImagesOfTwoSampleKindsIsRefusedNamingBoth) {
  TTempDir dir;
  // Half the frames normalised floats, half 16-bit integers (at half scale, so they fit signed 16 bits).
  WriteDemoFrames(dir, [&](int f, const TImgWord& frame) {
    std::vector<double> samples;
    for (int y = frame.Height - 1; y >= 0; --y) {
      // The first three frames are floats from 0 to 1, the other three whole numbers up to 32767,
      // half of 65535 and the largest value a signed 16-bit sample can hold.
      for (int x = 0; x < frame.Width; ++x) samples.push_back(f < 3 ? frame.Pixels[y][x] / 65535.0 : frame.Pixels[y][x] / 2);
    }
    WriteBytes(dir.File("frames/f" + std::to_string(f) + ".fits"),
               FitsImage(f < 3 ? -32 : 16, frame.Width, frame.Height, samples));
  });
  // The message names the first file of each kind, f0 and f3, so the user can see where the folder
  // changes from one to the other.
  const std::string said =
      "its FITS images hold two kinds of samples, 32-bit floats (f0.fits) and 16-bit integers (f3.fits), which "
      "one brightness scale cannot serve; put each kind in a folder of its own";
  const TRun run = RunCorvane("--batch --ap-size 20 --out " + Quoted(dir.Path()) + " " + Quoted(dir.File("frames")));
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("wrote "), std::string::npos) << run.out;
  // The description refuses the folder in the same words as the batch, so a user who checks with
  // --info first learns of it before a long run.
  const TRun info = RunCorvane("--info " + Quoted(dir.File("frames")));
  EXPECT_EQ(info.exitCode, 1) << info.out;
  EXPECT_NE(info.out.find(said), std::string::npos) << info.out;
}
