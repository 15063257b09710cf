// SPDX-License-Identifier: GPL-3.0-or-later
// The batch command line: its options, their parsing and usage text, and how they override the settings.
#include "app/BatchOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/ProcessingState.h"
#include "app/SettingsFile.h"
#include "base/Text.h"
#include "input/TinyAvi.h"
#include "platform/Files.h"

namespace {

// Comma-separated whole numbers within [low, high].
bool ParseNumberList(const std::string& text, int low, int high, std::vector<int>& values) {
  // Emptied first, so an option given twice replaces its earlier list instead of adding to it.
  // When a later piece fails, the numbers before it stay in the list, so callers must go by the
  // return value.
  values.clear();
  std::size_t begin = 0;
  // With "<=" an empty last piece is still looked at. For "10," begin ends up at 3, the text's
  // size, and the empty piece found there is refused. An empty text fails the same way on the
  // first pass.
  while (begin <= text.size()) {
    // find gives npos when no comma is left, and min turns that into the end of the text. After
    // the last piece begin is therefore size + 1, which ends the loop: "25,50" gives commas at 2
    // and 5, then begin is 6.
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    int value = 0;
    if (!ParseWholeNumber(text.substr(begin, comma - begin), low, high, value)) return false;
    values.push_back(value);
    begin = comma + 1;
  }
  return !values.empty();
}

// Comma-separated decimal numbers within [low, high], with "." as the separator whatever the locale.
bool ParseDecimalList(const std::string& text, double low, double high, std::vector<double>& values) {
  // Same walk over the commas as ParseNumberList, with the same partial list left behind on
  // failure.
  values.clear();
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    double value = 0;
    // Pointers into the text itself, so from_chars reads the piece without a copy. It stops at
    // last, which is the comma or the end of the text.
    const char* first = text.data() + begin;
    const char* last = text.data() + comma;
    const auto [end, error] = std::from_chars(first, last, value);
    // An end short of last refuses trailing characters, as in "1.5x". The range test is written as
    // a negation because from_chars also reads "nan": every comparison with it is false, so the
    // negated form refuses it, while "value < low || value > high" would let it through.
    if (error != std::errc() || end != last || first == last || !(value >= low && value <= high))
      return false;
    values.push_back(value);
    begin = comma + 1;
  }
  return !values.empty();
}

// The desktop program's switches ("/inifile", "/priority_idle", …, compared trimmed and without
// regard to case), and other spellings of an option, in the spelling of this command line; any
// other argument as it is.
std::string SwitchText(const std::string& arg) {
  // For comparing only. Callers keep the argument as typed for everything that is not a switch,
  // since lower case would spoil a file name.
  return LowerCase(Trimmed(arg));
}

std::string GnuSpelling(const std::string& arg) {
  const std::string t = SwitchText(arg);
  // The left column has to be in lower case without outer spaces, because it is compared with the
  // result of SwitchText. The right column has to match, letter for letter, a spelling that
  // ParseBatchOptions tests for.
  static const std::pair<const char*, const char*> kSwitches[] = {
      {"/inifile", "--ini"},
      {"/expanding", "--expanding"},
      {"/monitoring", "--monitoring"},
      {"/monitoring_no_raw", "--monitoring-no-raw"},
      {"--sigma-clip", "--sigma-clipping"}};  // the shorter spelling some users type
  // The whole word has to match, so a path that merely begins like a switch, such as
  // "/monitoring/a.ser", is not translated.
  for (const auto& [slash, gnu] : kSwitches) {
    if (t == slash) return gnu;
  }
  // Returns the argument and not t, so the case and spaces of file names survive. It also means
  // that options outside the table are matched with regard to case.
  return arg;
}

// "/priority_idle", "/priority_below", "/priority_normal", "/priority_above".
bool SlashPriority(const std::string& arg, TPriorityClass& priority) {
  const std::string t = SwitchText(arg);
  // The prefix "/priority_" is ten characters long, so "/priority_idle" leaves "idle" for the
  // parser that also serves --priority. Any other argument gives false and goes on to the option
  // tests, where a path starting with a slash can still be taken as a file.
  return t.rfind("/priority_", 0) == 0 && ParsePriorityClass(t.substr(10), priority);
}

}  // namespace

// Reads the whole text as one decimal number within [low, high]. value is written only on success,
// so an option keeps what it held when its text is refused.
bool ParseWholeNumber(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  // strtol skips leading blanks and accepts a sign. A number too large for a long comes back as
  // the largest or smallest long, which lies outside the limits used in this file and is refused
  // by the range test below.
  const long n = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test: strtol returns 0 for it with end on the terminator, which
  // would pass as a number wherever low is 0. The test of *end refuses "12x" and also "12 ".
  if (text.empty() || *end != '\0' || n < low || n > high) return false;
  value = static_cast<int>(n);
  return true;
}

// Walks the arguments once from left to right and stops at the first error, after one message to
// err. By then options and files may be partly filled, so they are of use only when the result is
// true. When an option is repeated, the later value generally replaces the earlier one; --set, the
// files and the switch log collect instead. files is added to, not cleared.
bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& options,
                       std::vector<std::string>& files, std::FILE* err) {
  // Each option that reads a following argument has to be listed here. Many branches below, such
  // as --dark or --split, use args[++i] without testing hasValue and rely on this check having
  // refused a missing value. An option left out of the list would read past the end of args when
  // it came last.
  static const char* const kTakesValue[] = {"--ap-size",
                                            "--ap-min-brightness",
                                            "--quality-csv",
                                            "--star-csv",
                                            "--frames",
                                            "--percent",
                                            "--format",
                                            "--colour",
                                            "--drizzle",
                                            "--mode",
                                            "--surface-size",
                                            "--normalize",
                                            "--out",
                                            "--ini",
                                            "--set",
                                            "--limit-frames",
                                            "--split",
                                            "--priority",
                                            "--quality",
                                            "--quality-scale",
                                            "--sigma-clipping",
                                            "--recombination",
                                            "--quality-scope",
                                            "--reference-frames",
                                            "--search-radius",
                                            "--prefix",
                                            "--kernel",
                                            "--dark",
                                            "--flat",
                                            "--noise-percentile",
                                            "--new-background",
                                            "--derotate",
                                            "--vertical-blur",
                                            "--horizontal-blur",
                                            "--brightness-modifier"};
  // Branches that take a value advance i themselves, so the value is not looked at again as an
  // option. It is taken as it stands, even with leading dashes: "--derotate -5,5" works that way.
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only the option word is translated. Values are read from args directly and keep their
    // spelling.
    const std::string arg = GnuSpelling(args[i]);
    const bool hasValue = i + 1 < args.size();
    // Only the last argument can lack a value, so this is the one place where the list is
    // searched.
    if (!hasValue &&
        std::find(std::begin(kTakesValue), std::end(kTakesValue), arg) != std::end(kTakesValue)) {
      std::fprintf(err, "corvane: %s needs a value\n", arg.c_str());
      return false;
    }
    // An empty name is no place: --out '' would put the stacks beside the recording, --quality-csv ''
    // would write no CSV, both without a word.
    if ((arg == "--out" || arg == "--quality-csv" || arg == "--star-csv") && hasValue && args[i + 1].empty()) {
      std::fprintf(err, "corvane: %s needs a name, not an empty one\n", arg.c_str());
      return false;
    }
    // Tried before the other options because the priority is part of the word itself and no value
    // follows.
    if (SlashPriority(arg, options.Priority)) continue;
    if (arg == "-q" || arg == "--quiet") {
      options.Quiet = true;
    } else if (arg == "--analyse" || arg == "--analyze") {
      options.AnalyseOnly = true;
    } else if (arg == "--ap-grid" || arg == "--no-ap-grid") {
      // Both spellings write the same field, so the last one given decides.
      options.APGrid = arg == "--ap-grid";
    } else if (arg == "--close-to-edge") {
      options.CloseToEdge = true;
    } else if (arg == "--ap-size" && hasValue) {
      // i is advanced inside the condition, so args[i] in the message below is already the refused
      // value and not the option.
      if (!ParseWholeNumber(args[++i], 20, 400, options.APSize)) {
        std::fprintf(err, "corvane: --ap-size needs a number from 20 to 400, not \"%s\"\n", args[i].c_str());
        return false;
      }
    } else if (arg == "--ap-min-brightness" && hasValue) {
      if (!ParseWholeNumber(args[++i], 0, 245, options.APMinBrightness)) {
        std::fprintf(err, "corvane: --ap-min-brightness needs a number from 0 to 245, not \"%s\"\n",
                     args[i].c_str());
        return false;
      }
    } else if (arg == "--quality-csv" && hasValue) {
      options.QualityCsv = args[++i];
    } else if ((arg == "--frames" || arg == "--percent") && hasValue) {
      // Bound to the option's own list, so the parser fills it in place. --frames and --percent
      // may both be given, each with its own sizes.
      std::vector<int>& sizes = arg == "--frames" ? options.FrameCounts : options.Percentages;
      // The parser sets no limit on the count, so five valid numbers are refused only by the size
      // test. Four is the number of size fields that ApplyBatchOptions fills for each kind.
      if (!ParseNumberList(args[++i], 1, arg == "--frames" ? 10000000 : 100, sizes) || sizes.size() > 4) {
        std::fprintf(err, "corvane: %s needs up to four positive numbers separated by commas, not \"%s\"\n",
                     arg.c_str(), args[i].c_str());
        return false;
      }
    } else if (arg == "--format" && hasValue) {
      // Lower-cased and then reduced to three names, so "TIFF" is stored as "tif" and "FITS" as
      // "fit". ApplyBatchOptions compares with these short names only. The message shows args[i],
      // the value as typed.
      std::string format = LowerCase(args[++i]);
      if (format == "tiff") format = "tif";
      if (format == "fits" || format == "fts") format = "fit";
      if (format != "tif" && format != "png" && format != "fit") {
        std::fprintf(err, "corvane: --format is tif, png or fit, not \"%s\"\n", args[i].c_str());
        return false;
      }
      options.Format = format;
    } else if (arg == "--colour" && hasValue) {
      // Names are compared exactly, so "RGB" is refused while "rgb" is taken. Only the code is
      // stored, and ApplyBatchOptions treats any code from 0 up as given.
      static const std::pair<const char*, int> kColours[] = {
          {"auto", kColorAutoDetect}, {"gray", kColorMono}, {"rgb", kColorRGB},   {"bayer", kColorAnyBayer},
          {"rggb", kColorRGGB},       {"grbg", kColorGRBG}, {"gbrg", kColorGBRG}, {"bggr", kColorBGGR}};
      const std::string& value = args[++i];
      const auto found = std::find_if(std::begin(kColours), std::end(kColours),
                                      [&](const auto& c) { return value == c.first; });
      if (found == std::end(kColours)) {
        std::fprintf(err,
                     "corvane: --colour is auto, gray, rgb, bayer, rggb, grbg, gbrg or bggr, not \"%s\"\n",
                     value.c_str());
        return false;
      }
      options.Colour = found->second;
    } else if (arg == "--drizzle" && hasValue) {
      // Factors are compared as text, not as numbers: "2" is found, "2.0" is not. The factor 2
      // maps to a resampling code, the others to drizzle codes or to off.
      static const std::pair<const char*, int> kFactors[] = {
          {"1", kDrizzleOff}, {"1.5", kDrizzle15}, {"2", kResample20}, {"3", kDrizzle30}};
      const std::string& value = args[++i];
      const auto found = std::find_if(std::begin(kFactors), std::end(kFactors),
                                      [&](const auto& c) { return value == c.first; });
      if (found == std::end(kFactors)) {
        std::fprintf(err, "corvane: --drizzle is 1, 1.5, 2 or 3, not \"%s\"\n", value.c_str());
        return false;
      }
      options.Drizzle = found->second;
    } else if (arg == "--mode" && hasValue) {
      // Stored before it is checked. A wrong word does no harm there, because the false result
      // ends the parsing.
      options.Mode = args[++i];
      if (options.Mode != "planet" && options.Mode != "surface" && options.Mode != "auto") {
        std::fprintf(err, "corvane: --mode is planet, surface or auto, not \"%s\"\n", options.Mode.c_str());
        return false;
      }
    } else if (arg == "--surface-size" && hasValue) {
      options.SurfaceSize = args[++i];
      if (options.SurfaceSize != "expand" && options.SurfaceSize != "cropped") {
        std::fprintf(err, "corvane: --surface-size is expand or cropped, not \"%s\"\n",
                     options.SurfaceSize.c_str());
        return false;
      }
    } else if (arg == "--ini" && hasValue) {
      options.IniFile = args[++i];
    } else if (arg == "--set" && hasValue) {
      // Checked here, so a wrong value stops the batch before it starts.
      TSettings scratch;
      // Filled by AssignSetting with the reason for a refusal, which is printed behind the
      // program's name.
      std::string message;
      if (!AssignSetting(args[++i], scratch, message)) {
        std::fprintf(err, "corvane: %s\n", message.c_str());
        return false;
      }
      // Kept as text and in the order given, and not written to any settings here.
      // ApplyBatchOptions does not read this list either, so its caller has to apply the
      // assignments separately.
      options.Assignments.push_back(args[i]);
    } else if (arg == "--rgb-align") {
      options.RGBAlign = true;
    } else if (arg == "--sharpened") {
      options.Sharpened = true;
    } else if (arg == "--normalize" && hasValue) {
      if (!ParseWholeNumber(args[++i], 5, 100, options.Normalize)) {
        std::fprintf(err, "corvane: --normalize needs a white level from 5 to 100, not \"%s\"\n",
                     args[i].c_str());
        return false;
      }
    } else if (arg == "--out" && hasValue) {
      options.OutputFolder = args[++i];  // made, or refused with the reason, before the run starts
    } else if (arg == "--quality" || arg == "--recombination" || arg == "--quality-scope") {
      // The words allowed for each of the three options. They are used for the check and for the
      // message, so a new word appears in both, but ApplyBatchOptions still has to learn what it
      // means.
      static const std::vector<std::pair<std::string, std::vector<std::string>>> kChoices = {
          {"--quality", {"gradient", "edge"}},
          {"--recombination", {"sharpest", "nearest", "ultra-smooth"}},
          {"--quality-scope", {"local", "global"}}};
      // The result is used without a test for end(), which holds as long as every option named in
      // the branch condition has a row in kChoices. The table is static, so the reference into it
      // stays valid.
      const auto& allowed = std::find_if(kChoices.begin(), kChoices.end(), [&](const auto& c) {
                              return c.first == arg;
                            })->second;
      const std::string& value = args[++i];
      if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
        std::string list;
        // Puts commas between the words and "or" before the last one: "gradient or edge" for two
        // words, "sharpest, nearest or ultra-smooth" for three.
        for (std::size_t k = 0; k < allowed.size(); ++k)
          list += (k == 0 ? "" : k + 1 == allowed.size() ? " or " : ", ") + allowed[k];
        std::fprintf(err, "corvane: %s is %s, not \"%s\"\n", arg.c_str(), list.c_str(), value.c_str());
        return false;
      }
      (arg == "--quality"         ? options.Quality
       : arg == "--recombination" ? options.Recombination
                                  : options.QualityScope) = value;
    } else if (arg == "--dark" || arg == "--flat") {
      (arg == "--dark" ? options.Dark : options.Flat) = args[++i];
    } else if (arg == "--derotate") {
      std::vector<double> rotation;
      // The two angles may come in any order and with any sign, so "10,-10" is valid. A single
      // number or a third one is refused by the size test.
      if (!ParseDecimalList(args[++i], -360, 360, rotation) || rotation.size() != 2) {
        std::fprintf(
            err,
            "corvane: --derotate needs FIRST,LAST: the field's rotation in degrees (-360 … 360) at the "
            "first and the last frame, not \"%s\"\n",
            args[i].c_str());
        return false;
      }
      // A flag of its own is needed because 0,0 is a valid rotation, so the angles cannot show
      // whether the option was given.
      options.Derotate = true;
      options.RotationFirst = rotation[0];
      options.RotationLast = rotation[1];
    } else if (arg == "--vertical-blur" || arg == "--horizontal-blur" || arg == "--brightness-modifier") {
      const bool modifier = arg == "--brightness-modifier";
      // The lowest blur is 0.5, so a blur of 0 cannot come from the command line.
      // ApplyBatchOptions relies on this when it reads a sigma above 0 as "given".
      const double low = modifier ? 1 : 0.5, high = modifier ? 5 : 10;
      std::vector<double> value;
      // The list parser is used for a single number because it ignores the locale. A decimal comma
      // is refused instead of being cut short: "1,5" reads as the two values 1 and 5 and fails the
      // size test.
      if (!ParseDecimalList(args[++i], low, high, value) || value.size() != 1) {
        std::fprintf(err, "corvane: %s needs a number from %g to %g, not \"%s\"\n", arg.c_str(), low, high,
                     args[i].c_str());
        return false;
      }
      (arg == "--vertical-blur"     ? options.VerticalBlur
       : arg == "--horizontal-blur" ? options.HorizontalBlur
                                    : options.BrightnessModifier) = value[0];
    } else if (arg == "--power-filter") {
      options.PowerFilter = true;
    } else if (arg == "--star-tracking" || arg == "--star-first") {
      (arg == "--star-tracking" ? options.StarTracking : options.StarFirst) = true;
    } else if (arg == "--star-csv") {
      options.StarCsv = args[++i];
    } else if (arg == "--row-noise" || arg == "--column-noise") {
      (arg == "--row-noise" ? options.RowNoise : options.ColumnNoise) = true;
    } else if (arg == "--quality-scale" || arg == "--sigma-clipping" || arg == "--reference-frames" ||
               arg == "--search-radius" || arg == "--noise-percentile" || arg == "--new-background") {
      // One row for each whole-number option, with its limits and the field it goes to as a
      // pointer to member. Where low is 0, zero is a real choice, so ApplyBatchOptions takes a
      // negative field as "not given"; for the other rows it tests for a value above 0.
      const struct {
        const char* name;
        int low, high;
        int TBatchOptions::*field;
      } kNumbers[] = {{"--quality-scale", 2, 8, &TBatchOptions::QualityScale},
                      {"--sigma-clipping", 0, 2, &TBatchOptions::SigmaClipping},
                      {"--reference-frames", 10, 10000000, &TBatchOptions::ReferenceFrames},
                      {"--search-radius", 1, 10, &TBatchOptions::SearchRadius},
                      {"--noise-percentile", 0, 100, &TBatchOptions::NoisePercentile},
                      {"--new-background", 0, 100, &TBatchOptions::NewBackground}};
      // Dereferenced without a test for end(): the names in the branch condition and the rows of
      // kNumbers have to stay the same set.
      const auto& n = *std::find_if(std::begin(kNumbers), std::end(kNumbers),
                                    [&](const auto& k) { return arg == k.name; });
      if (!ParseWholeNumber(args[++i], n.low, n.high, options.*n.field)) {
        std::fprintf(err, "corvane: %s needs a number from %d to %d, not \"%s\"\n", arg.c_str(), n.low,
                     n.high, args[i].c_str());
        return false;
      }
    } else if (arg == "--prefix") {
      options.Prefix = args[++i];
      // Needed because an empty prefix is allowed: --prefix '' replaces a prefix set earlier by
      // none, which the text alone could not tell apart from a missing option.
      options.PrefixGiven = true;
      // A slash would turn the start of the file name into a folder.
      if (options.Prefix.find('/') != std::string::npos) {
        std::fprintf(err, "corvane: --prefix is put before file names and cannot hold a \"/\", not \"%s\"\n",
                     options.Prefix.c_str());
        return false;
      }
    } else if (arg == "--kernel") {
      options.Kernel = args[++i];
    } else if (arg == "--priority" && hasValue) {
      if (!ParsePriorityClass(args[++i], options.Priority)) {
        std::fprintf(err, "corvane: --priority is idle, below, normal or above, not \"%s\"\n",
                     args[i].c_str());
        return false;
      }
    } else if (arg == "--expanding") {
      options.Expanding = true;
      // Collected in the options and not printed here; the parser itself writes only error
      // messages, and those go to err.
      options.SwitchLog.push_back(" expanding mode activated");
    } else if (arg == "--monitoring" || arg == "--monitoring-no-raw") {
      const bool noRaw = arg == "--monitoring-no-raw";
      options.Monitoring = true;
      // Once set it stays set, so "--monitoring-no-raw --monitoring" keeps the raw stacks off just
      // as the reverse order does.
      options.NoRaw = options.NoRaw || noRaw;
      // Order matters here: a --priority given earlier is overwritten by idle, while one given
      // later replaces idle again.
      options.Priority = TPriorityClass::Idle;
      options.SwitchLog.push_back(
          noRaw ? " monitoring no raw activated, lowered priority class from below normal to idle"
                : " monitoring mode activated, lowered priority class from below normal to idle");
    } else if (arg == "--limit-frames") {
      std::vector<int> range;
      // The size is tested before the elements are read. END is not included, so equal numbers
      // would mean no frames and are refused; "0,1" is the shortest range and takes frame 0 alone.
      if (!ParseNumberList(args[++i], 0, 999999999, range) || range.size() != 2 || range[1] <= range[0]) {
        std::fprintf(err,
                     "corvane: --limit-frames needs FIRST,END with FIRST < END (frames from 0, END not "
                     "included), not \"%s\"\n",
                     args[i].c_str());
        return false;
      }
      options.LimitFrames = true;
      options.MinFrame = range[0];
      options.MaxFrame = range[1];
    } else if (arg == "--split") {
      std::vector<int> split;
      // The parser's lower limit of 0 suits FIRST and LAST, so FRAMES and EVERY, the third and
      // fourth number, need the extra test for at least 1. The size test comes first and guards
      // the indexing.
      if (!ParseNumberList(args[++i], 0, 999999999, split) || split.size() != 4 || split[2] < 1 ||
          split[3] < 1) {
        std::fprintf(err,
                     "corvane: --split needs FIRST,LAST,FRAMES,EVERY (frames per part and the step at least "
                     "1), not \"%s\"\n",
                     args[i].c_str());
        return false;
      }
      options.Split = split;
    } else if (arg.rfind("--", 0) == 0) {
      // This branch has to stay behind all the named options, since it catches every word that
      // still begins with two dashes.
      std::fprintf(err, "corvane: unknown option %s\n", arg.c_str());
      return false;
    } else {
      // GnuSpelling returned this argument unchanged, so the name is kept exactly as typed, and
      // the files keep the order of the command line.
      files.push_back(arg);
    }
  }
  // Without the tracking they would do nothing, and nobody would be told.
  for (const auto& [given, name] : {std::pair{options.StarFirst, "--star-first"},
                                    std::pair{!options.StarCsv.empty(), "--star-csv"}}) {
    // Tested after the loop and not in the branches, so --star-tracking may also come behind the
    // options that need it.
    if (given && !options.StarTracking) {
      std::fprintf(err, "corvane: %s needs --star-tracking\n", name);
      return false;
    }
  }
  return true;
}

// monitor chooses only the heading; the list of options below is printed in both cases.
void PrintBatchUsage(std::FILE* out, bool monitor) {
  if (monitor) {
    std::fputs(
        "Usage: corvane --monitor DIR [OPTIONS]\n"
        "\n"
        "Stacks every SER or AVI recording written into DIR from now on, once the\n"
        "capture program has finished it, until Ctrl+C. The options are those of the\n"
        "batch:\n",
        out);
  } else {
    std::fputs(
        "Usage: corvane --batch [OPTIONS] FILE...\n"
        "\n"
        "Stacks the recordings one after the other, like \"3) Stack\". FILE is a SER,\n"
        "AVI or other video, a folder of images, or images.\n",
        out);
  }
  // Plain text, not built from the parser's tables. The ranges and words in it have to be changed
  // by hand together with the checks in ParseBatchOptions.
  std::fputs(
      "In brackets: what applies without the option, unless the settings file says\n"
      "otherwise (corvane --settings lists its values).\n"
      "\n"
      "  --analyse              only analyse the first recording, like \"2) Analyse\"\n"
      "  --no-ap-grid           skip a recording that has no alignment points (the\n"
      "                         automatic grid is placed on it)\n"
      "  --ap-size N            size of the grid's points in pixels, 20 … 400 (70)\n"
      "  --ap-min-brightness N  no grid points where the picture is darker, 0 … 245,\n"
      "                         8-bit (30)\n"
      "  --close-to-edge        let grid points straddle a planet's limb\n"
      "  --quality-csv FILE     write every frame's quality and rank to FILE\n"
      "  --frames N[,N...]      stack sizes in frames, up to four\n"
      "  --percent P[,P...]     stack sizes in percent of the frames, up to four (50)\n"
      "  --format tif|png|fit   file format of the stacks (tif)\n"
      "  --sharpened            also write a sharpened copy of every stack\n"
      "  --normalize N          stretch every stack to a white level of N percent,\n"
      "                         5 … 100 (not stretched)\n"
      "  --out DIR              folder for the stacks, made when missing (the\n"
      "                         recording's folder)\n"
      "  --colour MODE          auto, gray, rgb, bayer (pattern detected), rggb, grbg,\n"
      "                         gbrg or bggr (auto)\n"
      "  --drizzle F            1, 1.5 or 3 (drizzle), or 2 (resampling, gray\n"
      "                         recordings only) (1)\n"
      "  --rgb-align            align the red and blue planes of colour stacks to the\n"
      "                         green one\n"
      "  --mode planet|surface|auto\n"
      "                         stabilisation: \"Planet\" (the disc's centre of\n"
      "                         brightness), \"Surface\" (an anchor of the first frame\n"
      "                         followed through every frame: the Moon, the Sun), or\n"
      "                         auto: surface where the object fills the frame, else\n"
      "                         planet (planet)\n"
      "  --surface-size expand|cropped\n"
      "                         output after surface stabilisation: \"Expand\" (room\n"
      "                         for every frame, its edges hold fewer frames) or\n"
      "                         \"Cropped\" (only what every frame covers) (expand)\n"
      "  --quality gradient|edge\n"
      "                         the quality estimator, \"Gradient\" or \"Edge\" (gradient)\n"
      "  --quality-scale N      block size of the gradient estimator (\"Noise Robust\"),\n"
      "                         2 … 8 (3)\n"
      "  --quality-scope local|global\n"
      "                         each point stacks its own best frames, or every point\n"
      "                         the best frames as a whole (local)\n"
      "  --recombination sharpest|nearest|ultra-smooth\n"
      "                         how the points' stacks are joined (sharpest)\n"
      "  --sigma-clipping 0|1|2 passes of sigma clipping, for gray recordings without\n"
      "                         drizzle; also --sigma-clip (0)\n"
      "  --reference-frames N   frames averaged into the reference (a size chosen\n"
      "                         from the frames' qualities)\n"
      "  --search-radius N      of the alignment search, 1 … 10 (2)\n"
      "  --prefix TEXT          put TEXT before every stack's name\n"
      "  --kernel FILE          sharpening kernel (.acf) for the sharpened stacks\n"
      "                         (sharpened_filter.acf if present, else the built-in)\n"
      "  --dark FILE            take the master dark FILE (TIFF, PNG, JPEG, BMP or\n"
      "                         FITS) out of every frame\n"
      "  --flat FILE            divide every frame by the master flat FILE, kept at its\n"
      "                         mean level\n"
      "  --row-noise            correct the rows' offsets (horizontal lines) of frames\n"
      "                         and stacks\n"
      "  --column-noise         correct the columns' offsets (vertical lines) of frames\n"
      "                         and stacks\n"
      "  --noise-percentile P   which segment mean, in percent from the darkest, is a\n"
      "                         line's background (20)\n"
      "  --new-background P     set the background to P percent of full scale (the\n"
      "                         frame's own)\n"
      "  --derotate FIRST,LAST  turn every frame back by the field's rotation, FIRST\n"
      "                         degrees at the first frame and LAST at the last\n"
      "                         (alt-azimuth mounts)\n"
      "  --vertical-blur S      blur frames vertically by sigma S, 0.5 … 10, for the\n"
      "                         analysis and alignment (no blur)\n"
      "  --horizontal-blur S    blur frames horizontally likewise (no blur)\n"
      "  --brightness-modifier M\n"
      "                         multiply the blurred frames by M, 1 … 5 (1)\n"
      "  --power-filter         lift the frames' tones (power 0.33) for the analysis\n"
      "  --star-tracking        measure the stars' turn and shift in every frame and\n"
      "                         turn the frames back by it (deep sky); prints each\n"
      "                         frame's time, mean distance, shift, rotation and\n"
      "                         matches. A recording whose stars cannot be paired in\n"
      "                         most frames is not stacked; other such frames are left\n"
      "                         out\n"
      "  --star-first           measure every frame against the first, not against\n"
      "                         the frame before it\n"
      "  --star-csv FILE        write the star tracking's table of every recording to\n"
      "                         FILE (not with --monitor)\n"
      "  --priority idle|below|normal|above\n"
      "                         process priority; above needs privileges (below)\n"
      "  --monitoring-no-raw    write sharpened stacks only (as /monitoring_no_raw)\n"
      "  --limit-frames FIRST,END\n"
      "                         take only frames FIRST … END − 1 (counted from 0) of\n"
      "                         every video (\"Limit Frames\")\n"
      "  --split FIRST,LAST,FRAMES,EVERY\n"
      "                         stack parts of FRAMES frames starting every EVERY\n"
      "                         frames between FIRST and LAST of the first recording\n"
      "                         instead of the whole (\"Expand\")\n"
      "  --ini FILE             read the settings from FILE instead of Corvane.ini\n"
      "  --set Section.key=value\n"
      "                         set any key of the settings file for this run\n"
      "                         (repeatable; corvane --settings lists the keys)\n"
      "  -q, --quiet            no stage lines, progress or summaries: only problems\n"
      "                         and the files written\n"
      "  Ctrl+C                 cancels the run (exit code 130)\n"
      "\n"
      "--ini, --set and -q may also come before --batch or --monitor.\n",
      out);
}

// Puts parsed options over a state that already holds the settings. Most fields are guarded by a
// test for "given" (a filled text, a number above 0 or from 0 up), so without the option the
// setting stays. Others, among them the grid, monitoring, star tracking, blur switches, noise
// corrections and output folder, are assigned in every case and replace what the state held.
void ApplyBatchOptions(const TBatchOptions& options, TProcessingState& state) {
  state.Options.AutoGridWhenEmpty = options.APGrid;
  state.Options.MonitoringMode = options.Monitoring;
  if (!options.Quality.empty()) {
    // The two estimators exclude each other, so both flags are written together, and the copy in
    // state.Options follows the same choice.
    state.Settings.Quality.edge = options.Quality == "edge";
    state.Settings.Quality.gradient = !state.Settings.Quality.edge;
    state.Options.EdgeQuality = state.Settings.Quality.edge;
  }
  if (options.QualityScale > 0) state.Settings.Quality.gradientScale = options.QualityScale;
  // Zero counts as given here: --sigma-clipping 0 switches off passes that were set before.
  if (options.SigmaClipping >= 0) state.Options.SigmaClipping = options.SigmaClipping;
  if (!options.Recombination.empty()) {
    // Two flags carry three choices. "sharpest" has none of its own: it clears both, which also
    // undoes a choice held in the settings.
    state.Options.UseNearest = options.Recombination == "nearest";
    state.Settings.Settings.UtlraSmoothMAP_recombination = options.Recombination == "ultra-smooth";
  }
  if (!options.QualityScope.empty()) state.Options.LocalQuality = options.QualityScope == "local";
  if (options.ReferenceFrames > 0) {
    // Switched off together with setting the count, since the state would otherwise ask for an
    // automatic size and a fixed one at once.
    state.Settings.Settings.AutoReferenceSize = false;
    state.Settings.Reference.refCount = options.ReferenceFrames;
  }
  if (options.SearchRadius > 0) state.Options.SearchRadius = options.SearchRadius;
  if (options.Derotate) {
    state.Settings.AltAz.FieldDerotationActive = true;
    // Angles are held as whole hundredths of a degree. Rounding matters because 0.29 * 100 comes
    // out just below 29 in binary, and a plain cast would make it 28. The limit of 360 degrees
    // gives 36000, far within 32 bits.
    state.Settings.AltAz.RotationFirstFrame =
        static_cast<int32_t>(std::nearbyint(options.RotationFirst * 100));
    state.Settings.AltAz.RotationLastFrame = static_cast<int32_t>(std::nearbyint(options.RotationLast * 100));
  }
  TExperimentalSettings& filters = state.Options.Experimental;
  // The switch is written in every case, the sigma only when a blur was given, so a missing option
  // turns the blur off and leaves the stored sigma alone.
  filters.VerticalBlur = options.VerticalBlur > 0;
  if (filters.VerticalBlur) filters.VerticalSigma = options.VerticalBlur;
  filters.HorizontalBlur = options.HorizontalBlur > 0;
  if (filters.HorizontalBlur) filters.HorizontalSigma = options.HorizontalBlur;
  filters.BrightnessModifier = options.BrightnessModifier;
  filters.PowerFilter = options.PowerFilter;
  state.Options.StarTracking = options.StarTracking;
  state.Options.StarFirst = options.StarFirst;
  TCalibrationState& calibration = state.Options.Calibration;
  calibration.RowCorrection = options.RowNoise;
  calibration.ColumnCorrection = options.ColumnNoise;
  // Percent becomes a fraction, 20 giving 0.2. The divisor has to be 100.0, because dividing by
  // the integer 100 would give 0 for every value below 100.
  if (options.NoisePercentile >= 0) calibration.LineNoise.Percentile = options.NoisePercentile / 100.0;
  // Compared with ">=" because 0 percent is a valid background level; only a negative value means
  // that the option was not given.
  calibration.LineNoise.FixedBackground = options.NewBackground >= 0;
  if (options.NewBackground >= 0) calibration.LineNoise.NewBackground = options.NewBackground / 100.0;
  // Tests the flag and not the text, so that an empty prefix takes effect as well.
  if (options.PrefixGiven) state.Options.OutputPrefix = options.Prefix;
  if (!options.Kernel.empty()) state.Settings.Output.defaultKernel = options.Kernel;
  if (options.NoRaw) {
    // Only sharpened stacks then; a run that writes nothing would be no use.
    state.Options.NoRawStacks = true;
    state.Settings.Output.saveConvolved = true;
  }
  state.Options.CloseToEdge = options.CloseToEdge;
  if (options.APSize > 0) state.Settings.Settings.MAP_AP_size = options.APSize;
  if (options.APMinBrightness >= 0)
    state.Settings.Settings.MAP_Background_threshold = options.APMinBrightness;

  auto& out = state.Settings.Output;
  // Either list is enough to replace all the stack sizes, so sizes from the settings do not mix
  // with those of the command line.
  if (!options.FrameCounts.empty() || !options.Percentages.empty()) {
    // Gives pointers to the four frame fields and the four percent fields of out, so the loop
    // below writes straight into the settings.
    const auto [frames, percents] = StackSizeFields(out);
    // Places without a value are set to 0. With --percent 25,50 alone the percents become 25, 50,
    // 0, 0 and all four frame counts become 0.
    for (int i = 0; i < 4; ++i) {
      *frames[i] = i < static_cast<int>(options.FrameCounts.size()) ? options.FrameCounts[i] : 0;
      *percents[i] = i < static_cast<int>(options.Percentages.size()) ? options.Percentages[i] : 0;
    }
  }
  if (!options.Format.empty()) {
    // "fit" has no flag here: it is expressed by both tif and png being false.
    out.tif = options.Format == "tif";
    out.png = options.Format == "png";
  }
  // Can only switch the sharpened copies on. Without the option the setting stands, as does the
  // value forced above when raw stacks are off.
  if (options.Sharpened) out.saveConvolved = true;
  if (options.Normalize > 0) {
    state.Settings.Settings.normalizeStack = true;
    state.Settings.Settings.normalizeStackBrightness = options.Normalize;
  }
  // Copied even when empty, so a folder already in the state does not outlive a run without --out.
  state.Options.OutputFolder = options.OutputFolder;
  if (options.Colour >= 0) state.Options.ColourSetting = options.Colour;
  if (options.Drizzle >= 0) state.Options.Drizzle = options.Drizzle;
  if (options.RGBAlign) out.checkRGBalign = true;
  // With "auto" only this flag is set, and the planet and surface flags keep their values from
  // before.
  state.Options.AutoMode = options.Mode == "auto";
  if (!options.Mode.empty() && !state.Options.AutoMode) {
    // The choice is held twice, in the settings and in the options, and each time as a pair of
    // opposite flags. All four are written together so that they cannot disagree.
    const bool surface = options.Mode == "surface";
    state.Settings.Stabilization.Planet = !surface;
    state.Settings.Stabilization.Surface = surface;
    state.Options.PlanetMode = !surface;
    state.Options.SurfaceMode = surface;
  }
  if (!options.SurfaceSize.empty()) {
    const bool expand = options.SurfaceSize == "expand";
    // Settings and options each hold this choice, so both are set from the same value; "cropped"
    // makes both false.
    state.Settings.Stabilization.MaximumSize = expand;
    state.Options.SurfaceExpand = expand;
  }
  // Buffered crops serve the stacking that follows an analysis. A batch that only analyses ends
  // right after it, so keeping every crop would only cost memory and time.
  if (options.AnalyseOnly) state.Work.Frames.BufferingMode = kBufferingNone;
}
