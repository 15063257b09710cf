// SPDX-License-Identifier: GPL-3.0-or-later
// The key table of "Corvane.ini" and the file's loading and saving.
#include "app/SettingsFile.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <strings.h>

#include "base/Text.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

namespace {

// A whole decimal number, the whole text (after trimming), within the range of long long.
bool ParseWhole(const std::string& text, long long& value) {
  // The text must be used up to its end, so "12abc" and "12.5" are refused, as is a number too
  // large for long long. Callers start from 0 and use the value only when this returns true.
  const std::string t = Trimmed(text);
  const char* first = t.data();
  // std::from_chars takes a minus sign but no plus sign, so a leading '+' is stepped over to let
  // "+5" through.
  if (!t.empty() && t[0] == '+') ++first;
  const auto [end, error] = std::from_chars(first, t.data() + t.size(), value);
  return !t.empty() && error == std::errc() && end == t.data() + t.size();
}

// Sets what every kind of key shares. Get, Put and Allowed are filled in by the builder for the
// kind, and Read, Written and the two conditions keep their defaults unless a row of the table
// changes them.
TSettingKey NewKey(const char* section, const char* key, TSettingKind kind) {
  TSettingKey k;
  k.Section = section;
  k.Key = key;
  k.Kind = kind;
  return k;
}

using TIntField = int32_t& (*)(TSettings&);
using TBoolField = bool& (*)(TSettings&);
using TFloatField = double& (*)(TSettings&);
using TTextField = std::string& (*)(TSettings&);

// One accessor serves both directions: Put assigns through the reference it returns, Get reads
// through it. Get has to cast const away to call it but changes nothing.
TSettingKey Bool(const char* section, const char* key, TBoolField field) {
  TSettingKey k = NewKey(section, key, TSettingKind::Bool);
  k.Allowed = "0 or 1 (any whole number other than 0 is 1)";
  k.Get = [field](const TSettings& s) { return std::string(field(const_cast<TSettings&>(s)) ? "1" : "0"); };
  // As the desktop reads a boolean: any whole number, true when not 0.
  k.Put = [field](TSettings& s, const std::string& text) {
    long long v = 0;
    // Words are not accepted: "true" is refused and the field keeps its value, while "-3" counts
    // as true.
    if (!ParseWhole(text, v)) return false;
    field(s) = v != 0;
    return true;
  };
  return k;
}

// A whole number within low … high. A value outside is refused, unless clamp says it is pulled
// into the range (as a track bar or spin box does with what it is given).
TSettingKey Int(const char* section, const char* key, TIntField field, int32_t low, int32_t high,
                bool clamp = false) {
  // Builds a key whose Put either stores a value within the limits or returns false with the field
  // untouched. LoadSettings relies on this when it reports the value it goes on using.
  TSettingKey k = NewKey(section, key, TSettingKind::Int);
  k.Allowed = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  k.Get = [field](const TSettings& s) { return std::to_string(field(const_cast<TSettings&>(s))); };
  k.Put = [field, low, high, clamp](TSettings& s, const std::string& text) {
    long long v = 0;
    if (!ParseWhole(text, v)) return false;
    // Clamping and the range test work on the long long, before the narrowing. 3000000000 is
    // therefore seen as too large and cannot wrap to a negative int32_t; with clamp and a high of
    // 8 it becomes 8.
    if (clamp) v = std::clamp<long long>(v, low, high);
    if (v < low || v > high) return false;
    field(s) = static_cast<int32_t>(v);
    return true;
  };
  return k;
}

// The limits in Allowed go through the same formatting as the values, so a message shows both in
// one notation, with '.' as the decimal sign.
TSettingKey Float(const char* section, const char* key, TFloatField field, double low, double high) {
  TSettingKey k = NewKey(section, key, TSettingKind::Float);
  k.Allowed = "a number from " + FormatSettingFloat(low) + " to " + FormatSettingFloat(high);
  k.Get = [field](const TSettings& s) { return FormatSettingFloat(field(const_cast<TSettings&>(s))); };
  k.Put = [field, low, high](TSettings& s, const std::string& text) {
    double v = 0;
    // Written as "not inside the range" so that a value which compares false with everything would
    // be refused too.
    if (!ParseSettingFloat(text, v) || !(v >= low && v <= high)) return false;
    field(s) = v;
    return true;
  };
  return k;
}

// Text keys accept an empty value, which is how a program or folder is cleared.
TSettingKey Text(const char* section, const char* key, TTextField field) {
  TSettingKey k = NewKey(section, key, TSettingKind::Text);
  k.Allowed = "any text on one line";
  k.Get = [field](const TSettings& s) { return field(const_cast<TSettings&>(s)); };
  k.Put = [field](TSettings& s, const std::string& text) {
    // The file holds one entry per line, so a line break inside a value would split it. The test
    // comes before trimming, so even a line break at the end is refused.
    if (text.find_first_of("\r\n") != std::string::npos) return false;
    field(s) = Trimmed(text);
    return true;
  };
  return k;
}

// For a key that LoadSettings takes from the file but SaveSettings passes over. An entry already
// in the TIniFile stays as it is.
TSettingKey ReadOnly(TSettingKey k) {
  k.Written = false;
  return k;
}

// The condition is asked by LoadSettings just before the key is read, against the settings as
// loaded so far. It affects neither SaveSettings, which asks WriteWhen, nor AssignSetting.
TSettingKey When(TSettingKey k, std::function<bool(const TSettings&)> readWhen) {
  k.ReadWhen = std::move(readWhen);
  return k;
}

// The colour codes the Color menu offers; anything else is "Auto Detect".
bool KnownColour(int32_t c) { return c == 0 || c == 1 || (c >= 8 && c <= 11) || c == 99; }

// The order of the rows is the order of loading, saving and listing. It matters for loading: a key
// with a ReadWhen condition must come after the keys its condition looks at, or the condition
// would see their values from before the file was read.
std::vector<TSettingKey> MakeKeys() {
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
  std::vector<TSettingKey> k;
  // Window positions: any place; the windows check them against the screens.
  k.push_back(Int("Position", "main_left", [](TSettings& s) -> int32_t& { return s.Position.main_left; }, -100000,
                  100000));
  k.push_back(
      Int("Position", "main_top", [](TSettings& s) -> int32_t& { return s.Position.main_top; }, -100000, 100000));
  k.push_back(Int("Position", "frame_left", [](TSettings& s) -> int32_t& { return s.Position.frame_left; }, -100000,
                  100000));
  k.push_back(
      Int("Position", "frame_top", [](TSettings& s) -> int32_t& { return s.Position.frame_top; }, -100000, 100000));

  // The range 1 to 4 alone would let 3 through, so Put is wrapped with a test for the three values
  // and Allowed is reworded to match.
  TSettingKey shift =
      Int("Scaling", "udShiftIncrement", [](TSettings& s) -> int32_t& { return s.Scaling.udShiftIncrement; }, 1, 4);
  shift.Allowed = "1, 2 or 4";
  // The capture copies the old Put before the new one is assigned, so put is the range-checked
  // version from Int and not the lambda itself.
  shift.Put = [put = shift.Put](TSettings& s, const std::string& text) {
    long long v = 0;
    return ParseWhole(text, v) && (v == 1 || v == 2 || v == 4) && put(s, text);
  };
  k.push_back(shift);

  k.push_back(Bool("Quality", "gradient", [](TSettings& s) -> bool& { return s.Quality.gradient; }));
  k.push_back(
      Int("Quality", "gradientScale", [](TSettings& s) -> int32_t& { return s.Quality.gradientScale; }, 2, 8));
  k.push_back(Bool("Quality", "edge", [](TSettings& s) -> bool& { return s.Quality.edge; }));

  k.push_back(Bool("Edge", "topleft", [](TSettings& s) -> bool& { return s.Edge.topleft; }));
  k.push_back(Bool("Edge", "top", [](TSettings& s) -> bool& { return s.Edge.top; }));
  k.push_back(Bool("Edge", "topright", [](TSettings& s) -> bool& { return s.Edge.topright; }));
  k.push_back(Bool("Edge", "left", [](TSettings& s) -> bool& { return s.Edge.left; }));
  k.push_back(Bool("Edge", "right", [](TSettings& s) -> bool& { return s.Edge.right; }));
  k.push_back(Bool("Edge", "bottomleft", [](TSettings& s) -> bool& { return s.Edge.bottomleft; }));
  k.push_back(Bool("Edge", "bottom", [](TSettings& s) -> bool& { return s.Edge.bottom; }));
  k.push_back(Bool("Edge", "bottomright", [](TSettings& s) -> bool& { return s.Edge.bottomright; }));

  k.push_back(Bool("Settings", "UtlraSmoothMAP_recombination",
                   [](TSettings& s) -> bool& { return s.Settings.UtlraSmoothMAP_recombination; }));
  k.push_back(
      Bool("Settings", "TurnOffMisformedFrames", [](TSettings& s) -> bool& { return s.Settings.TurnOffMisformedFrames; }));
  k.push_back(Bool("Settings", "DiscardWorstGlobalQuality",
                   [](TSettings& s) -> bool& { return s.Settings.DiscardWorstGlobalQuality; }));
  k.push_back(
      Bool("Settings", "radioSurfaceSize100", [](TSettings& s) -> bool& { return s.Settings.radioSurfaceSize100; }));
  k.push_back(Bool("Settings", "radioSurfaceSizeMaximum",
                   [](TSettings& s) -> bool& { return s.Settings.radioSurfaceSizeMaximum; }));
  k.push_back(Bool("Settings", "rememberSize", [](TSettings& s) -> bool& { return s.Settings.rememberSize; }));
  // The remembered output size counts only while it is to be remembered, and is written only then.
  const auto remembered = [](const TSettings& s) { return s.Settings.rememberSize; };
  TSettingKey prefWidth = When(
      Int("Settings", "prefWidth", [](TSettings& s) -> int32_t& { return s.Settings.prefWidth; }, 8, 64000),
      remembered);
  // Saving asks for more than loading: the size is also left out when Planet is off. SaveSettings
  // then does not touch the entry, so a size already in the TIniFile survives.
  prefWidth.WriteWhen = [](const TSettings& s) { return s.Settings.rememberSize && s.Stabilization.Planet; };
  k.push_back(prefWidth);
  TSettingKey prefHeight = When(
      Int("Settings", "prefHeight", [](TSettings& s) -> int32_t& { return s.Settings.prefHeight; }, 8, 64000),
      remembered);
  prefHeight.WriteWhen = prefWidth.WriteWhen;
  k.push_back(prefHeight);
  k.push_back(Bool("Settings", "ReplaceAPGrid", [](TSettings& s) -> bool& { return s.Settings.ReplaceAPGrid; }));
  k.push_back(
      Bool("Settings", "AutoReferenceSize", [](TSettings& s) -> bool& { return s.Settings.AutoReferenceSize; }));
  k.push_back(Int("Settings", "MAP_Background_threshold",
                  [](TSettings& s) -> int32_t& { return s.Settings.MAP_Background_threshold; }, 0, 245));
  k.push_back(
      Int("Settings", "MAP_AP_size", [](TSettings& s) -> int32_t& { return s.Settings.MAP_AP_size; }, 20, 400));
  k.push_back(
      Bool("Settings", "RefineSuperPixel", [](TSettings& s) -> bool& { return s.Settings.RefineSuperPixel; }));
  k.push_back(Bool("Settings", "normalizeStack", [](TSettings& s) -> bool& { return s.Settings.normalizeStack; }));
  TSettingKey brightness = Int("Settings", "normalizeStackBrightness",
                               [](TSettings& s) -> int32_t& { return s.Settings.normalizeStackBrightness; }, 5, 100);
  brightness.Allowed = "5 to 100 in steps of 5";
  // The step is tested here and the range by the wrapped Put: 77 fails the first test, while 105
  // and -5 pass it and fail the second.
  brightness.Put = [put = brightness.Put](TSettings& s, const std::string& text) {
    long long v = 0;
    return ParseWhole(text, v) && v % 5 == 0 && put(s, text);
  };
  k.push_back(brightness);
  // Clamped rather than refused, so that a file from a machine with more processors still loads:
  // 16 on a machine with 8 gives 8. The limit is taken when the table is built.
  k.push_back(Int("Settings", "multithreading", [](TSettings& s) -> int32_t& { return s.Settings.multithreading; },
                  1, ProcessorCount(), true));
  TSettingKey buffering =
      Int("Settings", "buffering", [](TSettings& s) -> int32_t& { return s.Settings.buffering; }, 0, 2);
  // Only "Buffering" is remembered; "v. low mem" starts as "No Buffering" next time.
  buffering.Get = [](const TSettings& s) { return std::string(s.Settings.buffering == 1 ? "1" : "0"); };
  k.push_back(buffering);
  TSettingKey colour = Int("Settings", "color", [](TSettings& s) -> int32_t& { return s.Settings.color; }, 0, 99);
  colour.Allowed = "0 (gray), 1 (RGB), 8 to 11 (RGGB, GRBG, GBRG, BGGR) or 99 (detect)";
  // Most numbers from 0 to 99 are no colour code, so 5 is refused though it lies in the range. The
  // range is tested before KnownColour so that the narrowing to int32_t cannot change the number.
  colour.Put = [put = colour.Put](TSettings& s, const std::string& text) {
    long long v = 0;
    return ParseWhole(text, v) && v >= 0 && v <= 99 && KnownColour(static_cast<int32_t>(v)) && put(s, text);
  };
  k.push_back(colour);
  k.push_back(Bool("Settings", "folders", [](TSettings& s) -> bool& { return s.Settings.folders; }));
  k.push_back(Bool("Settings", "simple_filename", [](TSettings& s) -> bool& { return s.Settings.simple_filename; }));
  // The largest output window; written back as a multiple of 8, as the track bars count in eighths.
  TSettingKey maxWidth =
      Int("Settings", "maxWidth", [](TSettings& s) -> int32_t& { return s.Settings.maxWidth; }, 8, 64000);
  // Integer division rounds down: 1005 / 8 * 8 gives 1000. The lower limit of 8 keeps the result
  // from becoming 0. Only the text is rounded; the setting in memory keeps 1005.
  maxWidth.Get = [](const TSettings& s) { return std::to_string(s.Settings.maxWidth / 8 * 8); };
  k.push_back(maxWidth);
  TSettingKey maxHeight =
      Int("Settings", "maxHeight", [](TSettings& s) -> int32_t& { return s.Settings.maxHeight; }, 8, 64000);
  maxHeight.Get = [](const TSettings& s) { return std::to_string(s.Settings.maxHeight / 8 * 8); };
  k.push_back(maxHeight);
  k.push_back(Bool("Settings", "CogDynamic", [](TSettings& s) -> bool& { return s.Settings.CogDynamic; }));
  // A fixed threshold is read only when CogDynamic is off, so the row for CogDynamic has to stay
  // above this one. The threshold is saved in either case.
  k.push_back(When(
      Int("Settings", "CogThreshold", [](TSettings& s) -> int32_t& { return s.Settings.CogThreshold; }, 0, 255),
      [](const TSettings& s) { return !s.Settings.CogDynamic; }));

  k.push_back(
      Int("Reference", "refCount", [](TSettings& s) -> int32_t& { return s.Reference.refCount; }, 1, 10000000));

  k.push_back(Bool("Stabilization", "Planet", [](TSettings& s) -> bool& { return s.Stabilization.Planet; }));
  // The first mode that is on wins over a later one. With Planet=0, Surface=1 and Deepsky=1 in the
  // file, Surface is read and the Deepsky entry is ignored. This depends on the order of these
  // three rows.
  k.push_back(When(Bool("Stabilization", "Surface", [](TSettings& s) -> bool& { return s.Stabilization.Surface; }),
                   [](const TSettings& s) { return !s.Stabilization.Planet; }));
  k.push_back(When(Bool("Stabilization", "Deepsky", [](TSettings& s) -> bool& { return s.Stabilization.Deepsky; }),
                   [](const TSettings& s) { return !s.Stabilization.Surface; }));
  k.push_back(
      Bool("Stabilization", "MaximumSize", [](TSettings& s) -> bool& { return s.Stabilization.MaximumSize; }));

  k.push_back(Bool("Output", "formAfterStack_PreviewStack",
                   [](TSettings& s) -> bool& { return s.Output.formAfterStack_PreviewStack; }));
  k.push_back(Bool("Output", "formAfterStack_SendToPhotoshop",
                   [](TSettings& s) -> bool& { return s.Output.formAfterStack_SendToPhotoshop; }));
  k.push_back(Bool("Output", "formAfterStack_SendToRegistax",
                   [](TSettings& s) -> bool& { return s.Output.formAfterStack_SendToRegistax; }));
  k.push_back(Text("Output", "formAfterStack_PreviewProgram",
                   [](TSettings& s) -> std::string& { return s.Output.formAfterStack_PreviewProgram; }));
  k.push_back(Text("Output", "formAfterStack_PhotoshopProgram",
                   [](TSettings& s) -> std::string& { return s.Output.formAfterStack_PhotoshopProgram; }));
  k.push_back(Text("Output", "formAfterStack_RegistaxProgram",
                   [](TSettings& s) -> std::string& { return s.Output.formAfterStack_RegistaxProgram; }));
  k.push_back(Bool("Output", "automatic_rgb_grayscale",
                   [](TSettings& s) -> bool& { return s.Output.automatic_rgb_grayscale; }));
  k.push_back(Bool("Output", "tif", [](TSettings& s) -> bool& { return s.Output.tif; }));
  // With tif on, the png entry is ignored and the setting keeps the value it had. With tif=0 and
  // png=0 both are off, which is the state that "fit" stands for.
  k.push_back(When(Bool("Output", "png", [](TSettings& s) -> bool& { return s.Output.png; }),
                   [](const TSettings& s) { return !s.Output.tif; }));
  // Never read: FIT is what is left when neither TIFF nor PNG is chosen.
  TSettingKey fit = Bool("Output", "fit", [](TSettings& s) -> bool& { return s.Output.png; });
  fit.Read = false;
  fit.Get = [](const TSettings& s) { return std::string(!s.Output.tif && !s.Output.png ? "1" : "0"); };
  // Turning FIT off while neither TIFF nor PNG is on would leave no format; a TIFF chosen in its place
  // would come as a surprise, so the assignment is refused and says how to choose one.
  fit.Allowed = "1, or 0 once Output.tif or Output.png is 1";
  // Reached through AssignSetting, since LoadSettings skips the key. A value other than 0 turns
  // TIFF and PNG off, which makes FIT the format. 0 is accepted without any change when one of
  // them is already on.
  fit.Put = [](TSettings& s, const std::string& text) {
    long long v = 0;
    if (!ParseWhole(text, v)) return false;
    const bool chosen = !s.Output.tif && !s.Output.png;
    if (v == 0 && chosen) return false;
    if (v != 0) s.Output.tif = s.Output.png = false;
    return true;
  };
  k.push_back(fit);
  // The upper limit is that of the type, because the length of a recording is not known here.
  // Sizes it cannot give are sorted out later by ComputeStackPlan, which also leaves a size of 0
  // unstacked.
  k.push_back(Int("Output", "atFrame1", [](TSettings& s) -> int32_t& { return s.Output.atFrame1; }, 0, kMost));
  k.push_back(Int("Output", "atFrame2", [](TSettings& s) -> int32_t& { return s.Output.atFrame2; }, 0, kMost));
  k.push_back(Int("Output", "atFrame3", [](TSettings& s) -> int32_t& { return s.Output.atFrame3; }, 0, kMost));
  k.push_back(Int("Output", "atFrame4", [](TSettings& s) -> int32_t& { return s.Output.atFrame4; }, 0, kMost));
  k.push_back(
      Int("Output", "atPercentage1", [](TSettings& s) -> int32_t& { return s.Output.atPercentage1; }, 0, 100));
  k.push_back(
      Int("Output", "atPercentage2", [](TSettings& s) -> int32_t& { return s.Output.atPercentage2; }, 0, 100));
  k.push_back(
      Int("Output", "atPercentage3", [](TSettings& s) -> int32_t& { return s.Output.atPercentage3; }, 0, 100));
  k.push_back(
      Int("Output", "atPercentage4", [](TSettings& s) -> int32_t& { return s.Output.atPercentage4; }, 0, 100));
  k.push_back(Text("Output", "defaultKernel", [](TSettings& s) -> std::string& { return s.Output.defaultKernel; }));
  k.push_back(Text("Output", "defaultKernelReference",
                   [](TSettings& s) -> std::string& { return s.Output.defaultKernelReference; }));
  k.push_back(Bool("Output", "saveConvolved", [](TSettings& s) -> bool& { return s.Output.saveConvolved; }));
  k.push_back(Bool("Output", "checkRGBalign", [](TSettings& s) -> bool& { return s.Output.checkRGBalign; }));
  k.push_back(Int("Output", "blendRawInConvolved",
                  [](TSettings& s) -> int32_t& { return s.Output.blendRawInConvolved; }, 0, 100));

  k.push_back(Text("Directories", "avi", [](TSettings& s) -> std::string& { return s.Directories.avi; }));
  k.push_back(Text("Directories", "kernel", [](TSettings& s) -> std::string& { return s.Directories.kernel; }));

  // A value set by hand in the file takes effect, but saving does not add or change the entry.
  k.push_back(ReadOnly(
      Int("Input", "serMultiplier", [](TSettings& s) -> int32_t& { return s.Input.serMultiplier; }, 0, 65535)));
  k.push_back(Text("Input", "FFmpegFiles", [](TSettings& s) -> std::string& { return s.Input.FFmpegFiles; }));

  // The key is named differently from its field, FieldDerotationActive; files and --set use
  // AltAz.Active.
  k.push_back(Bool("AltAz", "Active", [](TSettings& s) -> bool& { return s.AltAz.FieldDerotationActive; }));
  k.push_back(
      Float("AltAz", "ObjectAltitude", [](TSettings& s) -> double& { return s.AltAz.ObjectAltitude; }, -90, 90));
  k.push_back(
      Float("AltAz", "ObjectAzimuth", [](TSettings& s) -> double& { return s.AltAz.ObjectAzimuth; }, -360, 360));
  k.push_back(
      Float("AltAz", "ObserverLatitude", [](TSettings& s) -> double& { return s.AltAz.ObserverLatitude; }, -90, 90));
  k.push_back(Float("AltAz", "RecordingDuration", [](TSettings& s) -> double& { return s.AltAz.RecordingDuration; },
                    0, 1e7));
  k.push_back(Int("AltAz", "RotationFirstFrame",
                  [](TSettings& s) -> int32_t& { return s.AltAz.RotationFirstFrame; }, -36000, 36000));  // hundredths of a degree
  k.push_back(Int("AltAz", "RotationLastFrame", [](TSettings& s) -> int32_t& { return s.AltAz.RotationLastFrame; },
                  -36000, 36000));  // ±360°: a frame cannot be turned further

  TSettingKey theme = Int("View", "theme", [](TSettings& s) -> int32_t& { return s.View.theme; }, 0, 2);
  theme.Allowed = "0 (day), 1 (night) or 2 (red)";
  k.push_back(theme);
  return k;
}

// The folder test is needed because access would also succeed for a plain file that can be
// written.
bool IsWritableFolder(const std::string& folder) {
  return DirectoryExists(folder) && ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

std::string FormatSettingFloat(double value) {
  char text[64];
  // std::to_chars gives the shortest text that reads back as the same double, whatever the locale:
  // 0.1 is saved as "0.1". That text is far shorter than the 64 characters of the buffer.
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "0";
}

bool ParseSettingFloat(const std::string& text, double& value) {
  std::string t = Trimmed(text);
  // A decimal comma is accepted when the text has no point: "12,5" gives 12.5, and "1,234" gives
  // 1.234, not a thousand. In "1,234.5" the comma stays and the text is refused.
  if (t.find('.') == std::string::npos) std::replace(t.begin(), t.end(), ',', '.');
  const char* first = t.data();
  if (!t.empty() && t[0] == '+') ++first;
  double v = 0;
  const auto [end, error] = std::from_chars(first, t.data() + t.size(), v);
  // std::from_chars also reads "inf" and "nan", so the number must be finite as well. value is
  // assigned only after all the tests, and a refused text leaves it unchanged.
  if (t.empty() || error != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::string UserConfigFolder() { return UserFolder("XDG_CONFIG_HOME", ".config"); }

std::string ChooseIniPath(const std::string& executableFolder, const std::string& configFolder) {
  // A folder of the program that can be written comes first, so a copy there keeps its settings
  // beside it. Without a config folder the same path is used even when it cannot be written.
  if (IsWritableFolder(executableFolder) || configFolder.empty()) return executableFolder + "/" + kIniFileName;
  return configFolder + "/" + kIniFileName;
}

std::string DefaultIniPath() { return ChooseIniPath(ExecutableFolder(), UserConfigFolder()); }

const std::vector<TSettingKey>& SettingKeys() {
  // Built on the first call and kept until the program ends, so the pointers FindSettingKey
  // returns into it stay valid.
  static const std::vector<TSettingKey> keys = MakeKeys();
  return keys;
}

const TSettingKey* FindSettingKey(const std::string& name) {
  for (const TSettingKey& k : SettingKeys()) {
    // Upper and lower case are taken as equal, so a name typed by the user may differ from Name().
    // Use Name() of the key found wherever the name serves as a map key.
    if (::strcasecmp(k.Name().c_str(), name.c_str()) == 0) return &k;
  }
  return nullptr;
}

// Applies the file on top of the values settings already holds: a key that is absent, skipped or
// refused keeps its value. The problems of reading the file come first in the result, then those
// of the values in table order.
std::vector<std::string> LoadSettings(const TIniFile& ini, TSettings& settings, TSettingSources* sources,
                                      const std::string& origin) {
  std::vector<std::string> problems = ini.Problems;
  for (const TSettingKey& k : SettingKeys()) {
    if (!k.Read || (k.ReadWhen && !k.ReadWhen(settings))) continue;
    const std::optional<std::string> text = ini.Get(k.Section, k.Key);
    if (!text) continue;
    if (!k.Put(settings, *text)) {
      // Get gives the value still in force because a refused Put changed nothing. A gradientScale
      // of 12 is reported as not a whole number from 2 to 8, followed by the value kept, 3 by
      // default.
      problems.push_back(k.Name() + "=" + *text + " is not " + k.Allowed + "; using " + k.Get(settings));
      continue;
    }
    // Recorded only for values taken, so a refused entry is still listed as "default".
    if (sources) (*sources)[k.Name()] = origin;
  }
  // One of the two surface sizes is always chosen.
  if (!settings.Settings.radioSurfaceSize100 && !settings.Settings.radioSurfaceSizeMaximum)
    settings.Settings.radioSurfaceSizeMaximum = true;
  return problems;
}

// Changes the TIniFile in memory; writing it to disk is left to the caller. Keys passed over are
// not removed, and values go through Get, so they are saved in its rounded or derived form.
void SaveSettings(const TSettings& settings, TIniFile& ini) {
  for (const TSettingKey& k : SettingKeys()) {
    if (!k.Written || (k.WriteWhen && !k.WriteWhen(settings))) continue;
    ini.Set(k.Section, k.Key, k.Get(settings));
  }
}

bool AssignSetting(const std::string& assignment, TSettings& settings, std::string& message) {
  // The first '=' divides name and value, so a value may contain further ones. Without any, find
  // gives npos and substr takes the whole text as the name.
  const std::size_t equals = assignment.find('=');
  const std::string name = Trimmed(assignment.substr(0, equals));
  const TSettingKey* k = FindSettingKey(name);
  if (equals == std::string::npos || !k) {
    message = "--set " + assignment + ": " +
              (equals == std::string::npos ? "needs Section.key=value"
                                           : "there is no setting " + name + " (corvane --settings lists them)");
    return false;
  }
  const std::string value = assignment.substr(equals + 1);
  // Neither Read nor ReadWhen is asked here, so an assignment works where the file's entry would
  // be ignored, such as Output.png while tif is on.
  if (!k->Put(settings, value)) {
    message = "--set " + assignment + ": " + k->Name() + " is " + k->Allowed;
    return false;
  }
  return true;
}

// Loads the file first and the assignments after it, so --set wins over the file, and a later
// assignment over an earlier one. Problems are collected and do not stop the loading.
TRunSettings LoadRunSettings(const std::string& iniFile, const std::vector<std::string>& assignments,
                             TSettings& settings, const std::string& defaultPath) {
  TRunSettings run;
  // A file the user named is the one meant: read, and saved into, never swapped for the usual one.
  run.Path = iniFile.empty() ? defaultPath : iniFile;
  TIniFile ini;
  std::string reason;
  if (LoadIniFile(run.Path, ini, reason)) {
    if (!iniFile.empty()) run.Log.push_back(" overriding default ini-file to " + iniFile);
    for (const std::string& p : LoadSettings(ini, settings, &run.Sources, run.Path))
      run.Problems.push_back(run.Path + ": " + p);
  } else if (!iniFile.empty()) {
    // Kept apart from Problems so that the caller can tell a failure of the file the user named
    // from a bad value in it.
    run.NamedFileProblem = reason;
  } else if (reason != "no such file") {
    run.Problems.push_back(run.Path + ": " + reason + "; using the defaults");  // a missing file is no news
  }
  for (const std::string& a : assignments) {
    std::string message;
    if (AssignSetting(a, settings, message)) {
      // The lookup cannot give null, since AssignSetting has just found the same name. Name()
      // replaces the typed spelling because SettingLines looks the source up under it.
      run.Sources[FindSettingKey(Trimmed(a.substr(0, a.find('='))))->Name()] = "--set";
    } else {
      run.Problems.push_back(message);
    }
  }
  return run;
}

// Lists every key of the table, including those not read or not saved at the moment, with the
// value as Get writes it. A key without a recorded source is shown as "default".
std::vector<std::string> SettingLines(const TSettings& settings, const TSettingSources& sources) {
  std::vector<std::string> lines;
  for (const TSettingKey& k : SettingKeys()) {
    const auto from = sources.find(k.Name());
    lines.push_back(k.Name() + "=" + k.Get(settings) + "  (" + (from == sources.end() ? "default" : from->second) +
                    ")");
  }
  return lines;
}
