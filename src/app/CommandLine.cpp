// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's dispatch: each command word to the function that runs it.
#include "app/CommandLine.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/CorvaneError.h"
#include "demo/DemoRecording.h"
#include "demo/DemoStarField.h"
#include "app/CommandUsage.h"
#include "app/HeadlessFrontEnd.h"
#include "app/MasterCommand.h"
#include "base/Messages.h"
#include "app/RecordingInfo.h"
#include "app/ProgramStart.h"
#include "app/SettingsFile.h"
#include "input/ImageFileReaders.h"
#include "input/TinyAvi.h"
#include "stacking/RGBAlignment.h"
#include "platform/Files.h"

namespace {

// Prints what a folder of images, or one still image or FITS file, holds as a recording.
bool DescribeImages(const std::string& path) {
  TTinyAvi recording;
  std::string reason;
  bool opened = false;
  try {
    opened = OpenImageRecording(path, recording);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (!opened) {
    if (reason.empty() && DirectoryExists(path)) reason = recording.ScanProblem();
    if (reason.empty()) {
      reason = DirectoryExists(path) ? "is a folder without images this program can read"
                                     : "not an image this program can read";
    }
    std::fprintf(stderr, "corvane: %s: %s\n", path.c_str(), reason.c_str());
    return false;
  }
  // Every file is read, so that a file the batch would leave out is not counted as a frame.
  const std::vector<std::string> unreadable = UnreadableImageEntries(recording);
  std::printf("%s\n", path.c_str());
  for (const std::string& line : ImageListLines(recording, static_cast<int32_t>(unreadable.size()))) {
    std::printf("  %s\n", line.c_str());
  }
  std::printf("  colour: %s\n", ColorModeName(recording.GetColorMode()).c_str());
  for (const std::string& problem : unreadable) std::printf("  warning: %s\n", problem.c_str());
  if (unreadable.empty()) return true;
  std::fprintf(stderr, "corvane: %s: cannot be read in full\n", path.c_str());
  return false;
}

// Prints what the open dialog's preview shows; returns false when the file cannot be read.
bool DescribeFile(const std::string& fileName) {
  if (DirectoryExists(fileName)) return DescribeImages(fileName);
  if (const std::string notAFile = NotAFileReason(fileName); !notAFile.empty()) {
    std::fprintf(stderr, "corvane: %s: %s\n", fileName.c_str(), notAFile.c_str());
    return false;
  }
  if (IsImageFileName(fileName)) return DescribeImages(fileName);
  std::string reason;
  const TMessageSink previous = SetMessageSink([&reason](const std::string& text) { reason = text; });
  TTinyAvi recording;
  bool opened = false;
  try {
    opened = recording.Open(fileName, 0, kWholeRecording, false, true, false);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  SetMessageSink(previous);
  if (!opened) {
    reason = WithoutContactAuthor(reason);
    if (reason.empty()) reason = "not a recording this program can read";
    std::fprintf(stderr, "corvane: %s: %s\n", fileName.c_str(), reason.c_str());
    return false;
  }
  std::printf("%s\n", fileName.c_str());
  for (const std::string& line : PreviewLines(fileName, recording)) std::printf("  %s\n", line.c_str());
  std::printf("  colour: %s\n", ColorModeName(recording.GetColorMode()).c_str());
  // What the batch cannot read in full makes the description fail too, so a script that checks
  // recordings first is not told all is well.
  bool readable = true;
  for (const std::string& note : recording.OpenNotes()) std::printf("  warning: %s\n", note.c_str());
  if (const TSerReader* ser = recording.SerFile()) {
    if (ser->Header().FrameCount > ser->FrameCount()) readable = false;
    const int32_t depth = ser->Header().PixelDepthPerPlane;
    if (depth < 1 || depth > 16) {
      std::printf("  warning: %d bits per pixel cannot be read (1 to 16 can)\n", depth);
      readable = false;
    }
  }
  if (!readable) std::fprintf(stderr, "corvane: %s: cannot be read in full\n", fileName.c_str());
  return readable;
}

TTerminalOutput TerminalOutput() {
  TTerminalOutput output;
  output.Interactive = ::isatty(::fileno(stdout)) == 1;
  return output;
}

// The star field is written and described but not stacked: the field turns, and a stack aligned
// on the whole frame, without following the stars, would smear them towards the corners.
int WriteDeepSkyDemo(const std::string& path, const TDemoStarFieldOptions& options, bool quiet) {
  try {
    WriteThroughTemporary(path,
                          [&options](const std::string& temporary) { WriteDemoStarFieldRecording(temporary, options); });
  } catch (const TCorvaneError& e) {
    std::fprintf(stderr, "corvane: %s\n", e.what());
    return 1;
  }
  if (!quiet && !DescribeFile(path)) return 1;
  if (!quiet) {
    std::printf("  star field: %d stars of FWHM %.1f pixels, turning by %.1f degrees about\n"
                "  the frame centre and drifting by (%.0f, %.0f) pixels over the recording\n"
                "  passing light: a satellite trail in %d frames, %d hot pixels, an asteroid\n",
                options.Stars, options.Fwhm, options.Rotation, options.DriftX, options.DriftY, options.TrailFrames,
                options.HotPixels);
    std::printf("  not stacked: a turning star field needs star tracking\n");
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}

int RunDemo(const std::vector<std::string>& args) {
  TDemoOptions options;
  TDemoStarFieldOptions starField;
  bool deepSky = false, framesGiven = false, skyGiven = false;
  // Seeing that differs across the disc, and detail to align on: what multi-point stacking is for.
  options.LocalSeeing = true;
  options.FineDetail = true;
  std::string folder = ".";
  TBatchOptions batch;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--frames" && hasValue) {
      if (!ParseWholeNumber(args[++i], 1, 1000000, options.Frames)) {
        std::fprintf(stderr, "corvane: --frames needs a positive number, not \"%s\"\n", args[i].c_str());
        return 2;
      }
      framesGiven = true;
    } else if (args[i] == "--deep-sky") {
      deepSky = true;
    } else if (args[i] == "--sky" && hasValue) {
      skyGiven = true;
      const std::string sky = args[++i];
      if (sky != "noisy" && sky != "clipped") {
        std::fprintf(stderr, "corvane: --sky is noisy or clipped, not \"%s\"\n", sky.c_str());
        return 2;
      }
      // Six levels below black: all but a few sky pixels are exactly 0.
      if (sky == "clipped") options.BlackLevel = -6;
    } else if (args[i] == "--out" && hasValue) {
      folder = args[++i];
      if (folder.empty()) {
        std::fprintf(stderr, "corvane: --out needs a folder, not an empty name\n");
        return 2;
      }
    } else if (args[i] == "--ini" && hasValue) {
      batch.IniFile = args[++i];
    } else if (args[i] == "--set" && hasValue) {
      batch.Assignments.push_back(args[++i]);
    } else if (args[i] == "-q" || args[i] == "--quiet") {
      batch.Quiet = true;
    } else {
      std::fprintf(stderr, "corvane: unknown or incomplete option %s\n", args[i].c_str());
      return 2;
    }
  }
  // Made when missing, as the batch's --out is.
  std::string reason;
  if (!MakeWritableFolder(folder, &reason)) {
    std::fprintf(stderr, "corvane: --out %s: %s\n", folder.c_str(), reason.c_str());
    return 1;
  }
  if (deepSky) {
    if (skyGiven) {
      std::fprintf(stderr, "corvane: --sky applies to the planetary demo, not to --deep-sky\n");
      return 2;
    }
    if (framesGiven) starField.Frames = options.Frames;
    return WriteDeepSkyDemo(folder + "/corvane-deep-sky.ser", starField, batch.Quiet);
  }
  const std::string path = folder + "/corvane-demo.ser";
  try {
    // Under a temporary name until complete: a full disk leaves no cut recording that looks whole.
    WriteThroughTemporary(path, [&options](const std::string& temporary) { WriteDemoRecording(temporary, options); });
  } catch (const TCorvaneError& e) {
    std::fprintf(stderr, "corvane: %s\n", e.what());
    return 1;
  }
  if (!batch.Quiet && !DescribeFile(path)) return 1;
  std::fflush(stdout);
  batch.APGrid = true;  // the demo shows the whole pipeline: it needs points to stack
  return RunBatchOnFiles({path}, batch, TerminalOutput());
}

// Aligns one colour picture's planes over all of it but a margin, as "RGB Align Image" does over
// an alignment point's box.
int AlignRGBImage(const std::string& file) {
  TStillImage probe;
  std::string reason;
  if (!LoadStillImage(file, probe, reason)) {
    std::fprintf(stderr, "corvane: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
  }
  constexpr int32_t kMargin = 8;
  const TRect box{kMargin, kMargin, probe.Width - 1 - kMargin, probe.Height - 1 - kMargin};
  try {
    std::string written;
    const TRGBAlignment result = AlignRGBImageFile(file, box, 1, written);
    if (!result.Done) {
      std::fprintf(stderr, "corvane: %s: %s\n", file.c_str(), result.Status.c_str());
      return 1;
    }
    std::printf("red moved by (%.2f, %.2f), blue by (%.2f, %.2f) pixels\nwrote %s\n", -result.RedX, -result.RedY,
                -result.BlueX, -result.BlueY, written.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane: %s\n", e.what());
    return 1;
  }
}

// Prints the effective settings and, with --save, writes them into the settings file.
int ShowSettings(const std::vector<std::string>& args) {
  std::string iniFile;
  std::vector<std::string> assignments;
  bool save = false, quiet = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--ini" && hasValue) {
      iniFile = args[++i];
    } else if (args[i] == "--set" && hasValue) {
      assignments.push_back(args[++i]);
    } else if (args[i] == "--save") {
      save = true;
    } else if (args[i] == "-q" || args[i] == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "corvane: %s: %s\n", args[i].c_str(),
                   args[i] == "--ini" || args[i] == "--set" ? "needs a value" : "unknown option of --settings");
      return 2;
    }
  }
  TSettings settings;
  const TRunSettings run = LoadRunSettings(iniFile, assignments, settings);
  // A named file that is not there yet is listed with the defaults, and --save creates it; one that
  // is there but cannot be read (a folder, a pipe) is neither listed nor replaced.
  if (!run.NamedFileProblem.empty() && FileSizeOf(iniFile) >= 0) {
    std::fprintf(stderr, "corvane: --ini %s: %s\n", iniFile.c_str(), run.NamedFileProblem.c_str());
    return 2;
  }
  for (const std::string& problem : run.Problems) std::fprintf(stderr, "corvane: %s\n", problem.c_str());
  if (!quiet) {
    std::printf("# settings file: %s%s\n", run.Path.c_str(), FileExists(run.Path) ? "" : " (not present)");
    for (const std::string& line : SettingLines(settings, run.Sources)) std::printf("%s\n", line.c_str());
  }
  const bool assignmentsOk = std::none_of(run.Problems.begin(), run.Problems.end(),
                                          [](const std::string& p) { return p.rfind("--set ", 0) == 0; });
  if (!assignmentsOk) return 2;
  if (!save) return 0;
  if (const std::string problem = SaveProgramSettings(run.Path, settings); !problem.empty()) {
    std::fprintf(stderr, "corvane: %s\n", problem.c_str());
    return 1;
  }
  std::printf("wrote %s\n", run.Path.c_str());
  return 0;
}

// Options every command that reads the settings or prints its progress takes, on either side of
// the command word.
bool IsGlobalOption(const std::string& arg) { return arg == "-q" || arg == "--quiet" || arg == "--ini" || arg == "--set"; }
bool GlobalOptionTakesValue(const std::string& arg) { return arg == "--ini" || arg == "--set"; }

// Moves the global options before the command word to just after it, where each command reads its
// own options; false (said on stderr) when one lacks its value or no command follows.
bool PutGlobalOptionsAfterTheCommand(std::vector<std::string>& args) {
  std::size_t command = 0;
  while (command < args.size() && IsGlobalOption(args[command])) {
    if (GlobalOptionTakesValue(args[command])) {
      if (command + 1 >= args.size()) {
        std::fprintf(stderr, "corvane: %s needs a value\n", args[command].c_str());
        return false;
      }
      ++command;
    }
    ++command;
  }
  if (command == 0) return true;
  if (command == args.size()) {
    std::fprintf(stderr, "corvane: %s needs a command after it\n", args[0].c_str());
    return false;
  }
  std::vector<std::string> moved{args[command]};
  moved.insert(moved.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(command));
  moved.insert(moved.end(), args.begin() + static_cast<std::ptrdiff_t>(command) + 1, args.end());
  args = std::move(moved);
  return true;
}

// The commands that neither read the settings nor show progress refuse the global options rather
// than leave them without effect.
bool RefuseGlobalOptions(const std::vector<std::string>& args) {
  const auto global = std::find_if(args.begin() + 1, args.end(), IsGlobalOption);
  if (global == args.end()) return false;
  std::fprintf(stderr, "corvane: %s applies to --batch, --monitor, --demo and --settings, not to %s\n",
               global->c_str(), args[0].c_str());
  return true;
}

}  // namespace

bool IsDesktopStart(const std::vector<std::string>& args) {
  // A command word, and every option of the command line, begins with a dash; the desktop
  // program's switches begin with a slash, and recordings are paths.
  return std::none_of(args.begin(), args.end(), [](const std::string& a) { return !a.empty() && a[0] == '-'; });
}

bool DesktopDisplayAvailable() {
  for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int RefuseDesktopStart(const char* why) {
  std::fprintf(stderr, "corvane: %s; the commands below run without it\n", why);
  PrintUsage(stderr);
  return 2;
}

int RunCommandLine(std::vector<std::string> args) {
  // A reader that went away (| head) or a file grown past its limit must not kill a run half-way:
  // the write fails instead, output to a closed pipe is dropped and the stacks are still written.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!PutGlobalOptionsAfterTheCommand(args)) {
    std::fprintf(stderr, "corvane: corvane --help lists the commands\n");
    return 2;
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::printf("corvane 0.1.0\n");
    return 0;
  }
  // Every command answers --help with its own text; what is no command, with the general one.
  const bool help = std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  if (help) {
    if (!PrintCommandUsage(args[0], stdout)) PrintUsage(stdout);
    return 0;
  }
  if (args[0] == "--demo") return RunDemo(args);
  if (args[0] == "--settings") return ShowSettings(args);
  if ((args[0] == "--align-rgb-image" || args[0] == "--info" || args[0] == "--make-master") &&
      RefuseGlobalOptions(args))
    return 2;
  if (args[0] == "--align-rgb-image") {
    if (args.size() != 2) {
      std::fprintf(stderr, "corvane: --align-rgb-image needs one picture\n");
      return 2;
    }
    return AlignRGBImage(args[1]);
  }
  if (args[0] == "--make-master") return RunMakeMaster(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] == "--batch") return RunBatch(std::vector<std::string>(args.begin() + 1, args.end()), TerminalOutput());
  if (args[0] == "--monitor") {
    return RunMonitor(std::vector<std::string>(args.begin() + 1, args.end()), TerminalOutput());
  }
  if (args[0] == "--info") {
    if (args.size() < 2) {
      std::fprintf(stderr, "corvane: --info needs a file\n");
      return 2;
    }
    bool allOk = true;
    for (std::size_t i = 1; i < args.size(); ++i) allOk = DescribeFile(args[i]) && allOk;
    return allOk ? 0 : 1;
  }
  std::fprintf(stderr, "corvane: unknown option %s\ncorvane: corvane --help lists the commands\n", args[0].c_str());
  return 2;
}
