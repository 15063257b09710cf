// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: its keys' defaults, reading rules and ranges, bad files, saving, where it
// lives, and a batch that honours it.
#include "app/SettingsFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>

#include "CapturedOutput.h"
#include "TestFiles.h"
#include "app/HeadlessFrontEnd.h"
#include "app/ProcessingState.h"
#include "demo/DemoRecording.h"

namespace {

TSettings Loaded(const std::string& text, std::vector<std::string>* problems = nullptr) {
  TIniFile ini;
  ini.Parse(text);
  TSettings settings;
  const std::vector<std::string> p = LoadSettings(ini, settings);
  if (problems) *problems = p;
  return settings;
}

std::string Saved(const TSettings& settings, const std::string& section, const std::string& key) {
  TIniFile ini;
  SaveSettings(settings, ini);
  return ini.Get(section, key).value_or("(not written)");
}

TEST(SettingsFile, WithoutAFileEveryKeyHasItsDefault) {
  const TSettings s = Loaded("");
  const auto [frames, percentages] = StackSizeFields(s.Output);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*frames[i], 0);
  EXPECT_EQ(*percentages[0], 50);
  EXPECT_EQ(*percentages[1], 0);
  EXPECT_EQ(s.Settings.normalizeStackBrightness, 75);
  EXPECT_EQ(s.Settings.MAP_AP_size, 70);
  EXPECT_EQ(s.Input.FFmpegFiles, "mov mpg mpeg mkv mp4 wmv avi mts");
  EXPECT_EQ(s.AltAz.ObserverLatitude, 31.0);
  // Every key the program writes, written and read back, gives the same file.
  TIniFile first, second;
  SaveSettings(s, first);
  TSettings again;
  LoadSettings(first, again);
  SaveSettings(again, second);
  EXPECT_EQ(first.Text(), second.Text());
  for (const TSettingKey& k : SettingKeys()) {
    if (k.Written && !k.WriteWhen) {
      EXPECT_TRUE(first.Get(k.Section, k.Key).has_value()) << k.Name();
    }
  }
}

// The keys whose reading or writing depends on others, and the values saving changes.
TEST(SettingsFile, FollowsTheReadingAndWritingRulesOfItsKeys) {
  // "v. low mem" runs as such, and starts as "No Buffering" next time.
  TSettings s = Loaded("[Settings]\nbuffering=2\n");
  TProcessingState state;
  state.Settings = s;
  state.ApplySettings();
  EXPECT_EQ(state.Work.Frames.BufferingMode, 2);
  EXPECT_EQ(Saved(s, "Settings", "buffering"), "0");
  // Planet and deep sky both apply; Surface is then not read.
  s = Loaded("[Stabilization]\nPlanet=1\nSurface=1\nDeepsky=1\n");
  EXPECT_TRUE(s.Stabilization.Planet);
  EXPECT_FALSE(s.Stabilization.Surface);
  EXPECT_TRUE(s.Stabilization.Deepsky);
  // The largest output window is saved in steps of 8.
  s = Loaded("[Settings]\nmaxWidth=1001\n");
  EXPECT_EQ(Saved(s, "Settings", "maxWidth"), "1000");
  // The remembered size counts only while it is remembered.
  EXPECT_EQ(Loaded("[Settings]\nprefWidth=640\n").Settings.prefWidth, 400);
  EXPECT_EQ(Loaded("[Settings]\nrememberSize=1\nprefWidth=640\n").Settings.prefWidth, 640);
  EXPECT_EQ(Saved(Loaded(""), "Settings", "prefWidth"), "(not written)");
  // The threshold is read only when it is not dynamic, and always written.
  EXPECT_EQ(Loaded("[Settings]\nCogThreshold=90\n").Settings.CogThreshold, 20);
  EXPECT_EQ(Loaded("[Settings]\nCogDynamic=0\nCogThreshold=90\n").Settings.CogThreshold, 90);
  // PNG is read only when TIFF is off; FIT is what is left, written and never read.
  s = Loaded("[Output]\ntif=0\npng=0\nfit=0\n");
  EXPECT_FALSE(s.Output.tif);
  EXPECT_FALSE(s.Output.png);
  EXPECT_EQ(Saved(s, "Output", "fit"), "1");
  EXPECT_TRUE(Loaded("[Output]\ntif=1\npng=0\n").Output.png);
  // A boolean is any whole number; the thread count is pulled into range.
  EXPECT_TRUE(Loaded("[Settings]\nfolders=0\nsimple_filename=7\n").Settings.simple_filename);
  EXPECT_EQ(Loaded("[Settings]\nmultithreading=100000\n").Settings.multithreading, ProcessorCount());
  // Sections and keys are found without regard to case, as the desktop's profile files are.
  EXPECT_EQ(Loaded("[settings]\nmap_ap_size=120\n").Settings.MAP_AP_size, 120);
}

TEST(SettingsFile, BadLinesAndValuesKeepTheDefaultsAndAreNamed) {
  std::vector<std::string> problems;
  const TSettings s = Loaded(
      "garbage before any section\n"
      "[Settings]\n"
      "MAP_AP_size=99999999999999999999\n"
      "MAP_Background_threshold=bright\n"
      "normalizeStackBrightness=42\n"
      "color=5\n"
      "this line has no equals sign\n"
      "[Quality]\ngradientScale=3.5\n"
      "[AltAz]\nObserverLatitude=nan\nObjectAltitude=47,5\n",
      &problems);
  EXPECT_EQ(s.Settings.MAP_AP_size, 70);
  EXPECT_EQ(s.Settings.MAP_Background_threshold, 30);
  EXPECT_EQ(s.Settings.normalizeStackBrightness, 75);
  EXPECT_EQ(s.Settings.color, 99);
  EXPECT_EQ(s.Quality.gradientScale, 3);
  EXPECT_EQ(s.AltAz.ObserverLatitude, 31.0);
  EXPECT_EQ(s.AltAz.ObjectAltitude, 47.5);  // written under a locale with a decimal comma
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  for (const char* named : {"line 1:", "line 7:", "Settings.MAP_AP_size=99999999999999999999 is not",
                            "Settings.MAP_Background_threshold=bright", "Settings.normalizeStackBrightness=42",
                            "Settings.color=5", "Quality.gradientScale=3.5", "AltAz.ObserverLatitude=nan"}) {
    EXPECT_NE(all.find(named), std::string::npos) << named << " in\n" << all;
  }
  EXPECT_EQ(problems.size(), 8u) << all;
}

TEST(SettingsFile, FloatsAreWrittenWithAPointAndReadBackExactly) {
  for (const double v : {45.0, -12.345, 0.1, 1e-7, 31.000000000000004}) {
    double back = 0;
    const std::string text = FormatSettingFloat(v);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    ASSERT_TRUE(ParseSettingFloat(text, back)) << text;
    EXPECT_EQ(back, v) << text;
  }
}

TEST(SettingsFile, SavingKeepsKeysItDoesNotKnowAndReplacesTheRest) {
  TTempDir dir;
  const std::string path = dir.File("Corvane.ini");
  WriteBytes(path, "[Settings]\nMAP_AP_size=120\nSomethingNewer=7\n[Plugins]\nx=1\n");
  TIniFile ini;
  std::string reason;
  ASSERT_TRUE(LoadIniFile(path, ini, reason)) << reason;
  TSettings s;
  LoadSettings(ini, s);
  s.Settings.MAP_AP_size = 90;
  SaveSettings(s, ini);
  SaveIniFile(path, ini);
  const std::string text = ReadBytes(path);
  EXPECT_NE(text.find("SomethingNewer=7"), std::string::npos);
  EXPECT_NE(text.find("[Plugins]\nx=1"), std::string::npos);
  EXPECT_NE(text.find("MAP_AP_size=90"), std::string::npos);
  EXPECT_EQ(text.find("MAP_AP_size=120"), std::string::npos);
  // A file that is not there, or a folder, cannot be read and says why.
  EXPECT_FALSE(LoadIniFile(dir.File("none.ini"), ini, reason));
  EXPECT_EQ(reason, "no such file");
  EXPECT_FALSE(LoadIniFile(dir.Path(), ini, reason));
  // Nor can one be written into a folder that does not exist.
  EXPECT_THROW(SaveIniFile(dir.File("missing/Corvane.ini"), ini), std::exception);
  // A full disk is named as the reason.
  if (::access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(ErrorOf([&] { SaveIniFile("/dev/full", ini); }), "/dev/full: cannot be written: No space left on device");
  }
}

TEST(SettingsFile, LivesBesideTheProgramUnlessThatFolderCannotBeWritten) {
  TTempDir dir;
  EXPECT_EQ(ChooseIniPath(dir.Path(), "/home/u/.config/corvane"), dir.File("Corvane.ini"));
  EXPECT_EQ(ChooseIniPath(dir.File("not-there"), "/home/u/.config/corvane"), "/home/u/.config/corvane/Corvane.ini");
}

TEST(SettingsFile, TheCommandLineSetsAnyKeyAndNamesWhatIsAllowed) {
  const struct {
    const char* assignment;
    const char* message;  // empty: accepted
  } cases[] = {
      {"Settings.MAP_AP_size=120", ""},
      {"settings.map_ap_size = 130", ""},
      {"AltAz.ObjectAltitude=12.5", ""},
      {"Output.defaultKernel=my kernel.acf", ""},
      {"Output.fit=1", ""},
      {"Settings.MAP_AP_size=5", "--set Settings.MAP_AP_size=5: Settings.MAP_AP_size is a whole number from 20 to 400"},
      {"Settings.color=7",
       "--set Settings.color=7: Settings.color is 0 (gray), 1 (RGB), 8 to 11 (RGGB, GRBG, GBRG, BGGR) or 99 (detect)"},
      {"Settings.Nothing=1", "--set Settings.Nothing=1: there is no setting Settings.Nothing (corvane --settings lists them)"},
      {"Settings.MAP_AP_size", "--set Settings.MAP_AP_size: needs Section.key=value"},
  };
  for (const auto& c : cases) {
    TSettings s;
    std::string message;
    EXPECT_EQ(AssignSetting(c.assignment, s, message), c.message[0] == '\0') << c.assignment;
    EXPECT_EQ(message, c.message);
  }
  TSettings s;
  std::string message;
  ASSERT_TRUE(AssignSetting("Output.fit=1", s, message));
  EXPECT_FALSE(s.Output.tif);
  EXPECT_FALSE(s.Output.png);
  // FIT off with TIFF and PNG off would leave no format: refused rather than turned into a TIFF.
  EXPECT_FALSE(AssignSetting("Output.fit=0", s, message));
  EXPECT_EQ(message, "--set Output.fit=0: Output.fit is 1, or 0 once Output.tif or Output.png is 1");
  EXPECT_FALSE(s.Output.tif);
  EXPECT_FALSE(s.Output.png);
  ASSERT_TRUE(AssignSetting("Output.png=1", s, message));
  EXPECT_TRUE(AssignSetting("Output.fit=0", s, message));
  EXPECT_TRUE(s.Output.png);
}

TEST(SettingsFile, ARunReadsTheNamedFileOrSaysWhyNot) {
  TTempDir dir;
  WriteBytes(dir.File("usual.ini"), "[Settings]\nMAP_AP_size=100\n");
  WriteBytes(dir.File("mine.ini"), "[Settings]\nMAP_AP_size=200\n");
  TSettings s;
  TRunSettings run = LoadRunSettings(dir.File("mine.ini"), {"Output.atPercentage1=20"}, s, dir.File("usual.ini"));
  EXPECT_EQ(s.Settings.MAP_AP_size, 200);
  EXPECT_EQ(s.Output.atPercentage1, 20);
  EXPECT_EQ(run.Sources["Settings.MAP_AP_size"], dir.File("mine.ini"));
  EXPECT_EQ(run.Sources["Output.atPercentage1"], "--set");
  ASSERT_EQ(run.Log.size(), 1u);
  EXPECT_EQ(run.Log[0], " overriding default ini-file to " + dir.File("mine.ini"));
  const std::vector<std::string> lines = SettingLines(s, run.Sources);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Settings.MAP_AP_size=200  (" + dir.File("mine.ini") + ")"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Quality.gradientScale=3  (default)"), lines.end());
}

// A file the user named and that cannot be read is never replaced by the usual one: its path stays
// the run's (where --save writes), nothing of the usual file is read, and the true reason is given
// without opening a pipe, which would wait for a writer.
struct TUnreadableIni {
  const char* name;
  const char* reason;
};

// Settings files in dir that cannot be read: one missing, a folder and a named pipe.
std::vector<TUnreadableIni> UnreadableInis(const TTempDir& dir) {
  std::filesystem::create_directory(dir.File("folder.ini"));
  EXPECT_EQ(::mkfifo(dir.File("pipe.ini").c_str(), 0644), 0);
  return {{"gone.ini", "no such file"}, {"folder.ini", "is a folder, not a file"}, {"pipe.ini", "is a named pipe (FIFO), not a file"}};
}

TEST(SettingsFile, ANamedFileThatCannotBeReadIsNotSwappedForTheUsualOne) {
  TTempDir dir;
  WriteBytes(dir.File("usual.ini"), "[Settings]\nMAP_AP_size=100\n");
  for (const auto& c : UnreadableInis(dir)) {
    SCOPED_TRACE(c.name);
    TSettings s;
    const TRunSettings run = LoadRunSettings(dir.File(c.name), {}, s, dir.File("usual.ini"));
    EXPECT_EQ(run.Path, dir.File(c.name));
    EXPECT_EQ(run.NamedFileProblem, c.reason);
    EXPECT_EQ(s.Settings.MAP_AP_size, TSettings{}.Settings.MAP_AP_size);
    EXPECT_TRUE(run.Sources.empty());
  }
}

TEST(SettingsFile, ABatchStacksWithTheSettingsOfItsFile) {
  TTempDir dir;
  TDemoOptions demo;
  demo.Frames = 10;
  demo.Width = 128;
  demo.Height = 96;
  WriteDemoRecording(dir.File("a.ser"), demo);
  WriteBytes(dir.File("my.ini"), "[Output]\natPercentage1=40\n[Settings]\nMAP_AP_size=40\n");
  TCapturedOutput captured;
  const int code = RunBatch({"--ini", dir.File("my.ini"), "--ap-grid", "--out", dir.Path(), dir.File("a.ser")},
                            captured.Output(false));
  EXPECT_EQ(code, kExitAllProcessed) << captured.Err();
  EXPECT_TRUE(std::filesystem::exists(dir.File("CV_p40"))) << captured.Out();
  // A value the file cannot hold is named, and the run goes on with the default.
  WriteBytes(dir.File("bad.ini"), "[Output]\natPercentage1=400\n[Settings]\nMAP_AP_size=40\n");
  TCapturedOutput second;
  EXPECT_EQ(RunBatch({"--ini", dir.File("bad.ini"), "--ap-grid", "--out", dir.Path(), dir.File("a.ser")},
                     second.Output(false)),
            kExitAllProcessed);
  EXPECT_NE(second.Err().find("Output.atPercentage1=400 is not a whole number from 0 to 100; using 50"),
            std::string::npos)
      << second.Err();
  EXPECT_TRUE(std::filesystem::exists(dir.File("CV_p50")));
}

TEST(SettingsFile, ABatchWhoseNamedFileCannotBeReadStopsBeforeItRuns) {
  TTempDir dir;
  TDemoOptions demo;
  demo.Frames = 4;
  demo.Width = 64;
  demo.Height = 48;
  WriteDemoRecording(dir.File("a.ser"), demo);
  for (const auto& c : UnreadableInis(dir)) {
    SCOPED_TRACE(c.name);
    TCapturedOutput captured;
    EXPECT_EQ(RunBatch({"--ini", dir.File(c.name), "--out", dir.Path(), dir.File("a.ser")}, captured.Output(false)),
              kExitUsage);
    EXPECT_NE(captured.Err().find("corvane: --ini " + dir.File(c.name) + ": " + c.reason + "; nothing was run"),
              std::string::npos)
        << captured.Err();
    EXPECT_FALSE(std::filesystem::exists(dir.File("CV_p50")));
    TCapturedOutput monitored;
    EXPECT_EQ(RunMonitor({"--ini", dir.File(c.name), dir.Path()}, monitored.Output(false)), kExitUsage);
  }
}

}  // namespace
