// SPDX-License-Identifier: GPL-3.0-or-later
// The usage texts of the command line, each line within 80 columns.
#include "app/CommandUsage.h"

#include "app/BatchOptions.h"
#include "app/MasterCommand.h"

// Holds the help texts as fixed strings and picks one by command word. The general text goes to
// stdout when help was asked for and to stderr when a start is refused or names no command, so the
// stream is the caller's choice. A command's own text is reached through PrintCommandUsage, which
// answers false for a word it does not know so that the caller can fall back to the general text.
// The batch, monitor and master texts are printed by functions declared in other headers. Nothing
// here parses options, so each text has to be kept in step by hand with the code that does.
void PrintUsage(std::FILE* out) {
  // The adjacent literals join into one string, and fputs adds no line end, so each piece carries
  // its own \n. Nothing is formatted: a percent sign in the text would print as it stands.
  std::fputs(
      "Usage: corvane --info FILE...\n"
      "       corvane --batch [OPTIONS] FILE...\n"
      "       corvane --monitor DIR [OPTIONS]\n"
      "       corvane --demo [--frames N] [--sky noisy|clipped] [--out DIR]\n"
      "       corvane --align-rgb-image FILE\n"
      "       corvane --make-master dark|flat RECORDING --out FILE.tif [--dark DARK]\n"
      "       corvane --settings [--ini FILE] [--set Section.key=value]... [--save]\n"
      "\n"
      "  --info FILE...    describe recordings: size, frames, depth, camera, capture\n"
      "                    values; a folder, or a FITS, TIFF, PNG, JPEG or BMP file,\n"
      "                    is read as images\n"
      "  --batch FILE...   stack the recordings one after the other, like \"3) Stack\"\n"
      "                    (with --analyse only analyse the first, like \"2) Analyse\")\n"
      "  --monitor DIR     stack every SER or AVI recording written into DIR from now\n"
      "                    on, once the capture program has finished it, until Ctrl+C\n"
      "  --demo            write a synthetic planetary recording, describe it and\n"
      "                    stack it; with --deep-sky a turning star field, not stacked\n"
      "  --align-rgb-image FILE\n"
      "                    align the red and blue planes of an RGB picture to its\n"
      "                    green plane\n"
      "  --make-master dark|flat RECORDING --out FILE.tif\n"
      "                    average every frame of RECORDING into a master dark or\n"
      "                    flat\n"
      "  --settings        print every setting, its value and where the value came\n"
      "                    from; --save writes them into the settings file\n"
      "  --help            show this text; COMMAND --help shows a command's options\n"
      "  --version         show the version\n"
      "\n"
      "-q, --ini FILE and --set Section.key=value may also come before the command.\n",
      out);
}

namespace {

// The exit codes given here come from RunCommandLine, which describes every file even after one
// has failed and returns 1 if any did.
void PrintInfoUsage(std::FILE* out) {
  std::fputs(
      "Usage: corvane --info FILE...\n"
      "\n"
      "Describes each recording as the open dialog's preview does: its dimensions,\n"
      "frames, pixel depth, camera and capture values, and colour. A folder, or a\n"
      "FITS, TIFF, PNG, JPEG or BMP file, is described as a sequence of images.\n"
      "Exits with 1 when a file cannot be read in full, with 0 when every one can.\n",
      out);
}

// The range of --frames repeats the bounds RunDemo passes to ParseWholeNumber, and the file names
// repeat the ones it builds. One --frames option serves both recordings: RunDemo copies the number
// to the star field only when it was given, so each keeps its own default otherwise. --sky
// together with --deep-sky is refused with exit code 2.
void PrintDemoUsage(std::FILE* out) {
  std::fputs(
      "Usage: corvane --demo [--frames N] [--sky noisy|clipped] [--out DIR] [-q]\n"
      "                      [--deep-sky] [--ini FILE] [--set ...]\n"
      "\n"
      "Writes a synthetic planetary recording, DIR/corvane-demo.ser, describes it\n"
      "and stacks it as --batch does, with the automatic grid of alignment points.\n"
      "With --deep-sky it writes a star field instead, DIR/corvane-deep-sky.ser\n"
      "(1280 x 960, 16 bits): stars that turn and drift over the recording, a\n"
      "satellite trail, hot pixels and an asteroid. It describes it but does not\n"
      "stack it: a turning field needs star tracking.\n"
      "\n"
      "  --frames N      frames of the demo recording, 1 … 1000000 (300), of the\n"
      "                  star field 50\n"
      "  --deep-sky      the star field instead of the planet\n"
      "  --sky noisy|clipped\n"
      "                  a sky of noise about a dark level, or one clipped to black\n"
      "                  as a camera at a low offset or an MJPEG gives it (noisy)\n"
      "  --out DIR       folder for the recording and its stacks, made when missing\n"
      "                  (the current folder)\n"
      "  --ini FILE      read the settings from FILE instead of Corvane.ini\n"
      "  --set Section.key=value\n"
      "                  set any key of the settings file for this run (repeatable)\n"
      "  -q, --quiet     only problems and the files written\n",
      out);
}

// The 8 pixels are kMargin in AlignRGBImage, written out again here. For a picture 100 pixels wide
// the measured box runs from x = 8 to 100 - 1 - 8 = 91.
void PrintAlignRGBUsage(std::FILE* out) {
  std::fputs(
      "Usage: corvane --align-rgb-image FILE\n"
      "\n"
      "Aligns the red and blue planes of an RGB picture (TIFF, PNG or JPEG) to its\n"
      "green plane, measured over all of the picture but a margin of 8 pixels, and\n"
      "writes NAME_RGBaligned.png beside it. A gray picture is refused.\n",
      out);
}

// With --save, ShowSettings writes only after every --set was accepted; a rejected one ends the
// command with 2 and leaves the file untouched. A FILE that does not exist yet is listed with the
// defaults, and --save creates it.
void PrintSettingsUsage(std::FILE* out) {
  std::fputs(
      "Usage: corvane --settings [--ini FILE] [--set Section.key=value]... [--save]\n"
      "\n"
      "Prints every setting, its value and where the value came from: the default,\n"
      "the settings file or --set.\n"
      "\n"
      "  --ini FILE      read FILE instead of Corvane.ini (beside the program, or in\n"
      "                  ~/.config/corvane when the program's folder is read-only)\n"
      "  --set Section.key=value\n"
      "                  set one key (repeatable)\n"
      "  --save          write the settings, with those set, into the settings file\n"
      "  -q, --quiet     print only problems and the file written\n",
      out);
}

}  // namespace

// The word must match exactly. RunCommandLine has already moved leading global options behind it,
// so "-q --demo --help" arrives here as "--demo". A new command needs a branch here as well as in
// RunCommandLine, or its --help shows the general text.
bool PrintCommandUsage(const std::string& command, std::FILE* out) {
  if (command == "--batch" || command == "--monitor") {
    // Both commands share one option list; the flag is true for --monitor alone and selects its
    // wording.
    PrintBatchUsage(out, command == "--monitor");
  } else if (command == "--make-master") {
    PrintMakeMasterUsage(out);
  } else if (command == "--info") {
    PrintInfoUsage(out);
  } else if (command == "--demo") {
    PrintDemoUsage(out);
  } else if (command == "--align-rgb-image") {
    PrintAlignRGBUsage(out);
  } else if (command == "--settings") {
    PrintSettingsUsage(out);
  } else {
    // Nothing has been written to out at this point, so the caller's general text stands alone.
    return false;
  }
  return true;
}
