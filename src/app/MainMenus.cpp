// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menu items, their effects on the run state, and the keyboard shortcut table.
#include "app/MainMenus.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/Log.h"

// Builds the main menu's items, keeps their ticks and enabled states in step with the processing
// state, and maps key presses to actions. TakeStateIntoMenus copies the state into the items; the
// Select and Toggle functions change the state together with its tick, and those that take hooks
// call them last. Several clear AnalysisDone, after which an earlier analysis no longer counts.
// ShortcutFor only chooses an action and changes nothing, so carrying it out is left to its
// caller.
TMainMenus::TMainMenus(TControlModel& m)
    : OpenAVISER1(m, "OpenAVISER1", "Open AVI/SER"),
      OpenImages1(m, "OpenImages1", "Open Images"),
      Close1(m, "Close1", "Close"),
      SaveAsF121(m, "SaveAsF121", "Save Stack As"),
      Sendstackto1(m, "Sendstackto1", "Send Stack To .. "),
      OpenFileLocationF101(m, "OpenFileLocationF101", "Show Output Directory"),
      Exit1(m, "Exit1", "Exit"),
      NoBuffering1(m, "NoBuffering1", "No Buffering"),
      Buffering1(m, "Buffering1", "Buffering"),
      AutoDetect1(m, "AutoDetect1", "Auto Detect"),
      Grayscale1(m, "Grayscale1", "Grayscale"),
      RGB1(m, "RGB1", "RGB"),
      BayerRGGB1(m, "BayerRGGB1", "Force bayer RGGB"),
      BayerGRBG1(m, "BayerGRBG1", "Force bayer GRBG"),
      BayerGBRG1(m, "BayerGBRG1", "Force bayer GBRG"),
      BayerBGGR1(m, "BayerBGGR1", "Force bayer BGGR"),
      VariableTransparency1(m, "VariableTransparency1", "Variable Transparency Recovery"),
      NormalizeBrightness1(m, "NormalizeBrightness1", "Normalize Brightness Per Frame"),
      NormalizeSmall1(m, "NormalizeSmall1", "small scale"),
      NormalizeMedium1(m, "NormalizeMedium1", "medium scale"),
      NormalizeLarge1(m, "NormalizeLarge1", "large scale"),
      NormalizeOff1(m, "NormalizeOff1", "Off"),
      DetectArtifacts1(m, "DetectArtifacts1",
                       "Detect Abrupt Horizontal or Vertical Artifacts (e.g. planet on edge of FOV)"),
      menuExhaustiveAlignment(m, "menuExhaustiveAlignment", "Brute Force Alignment (Slow - Recommended for Deepsky)"),
      UseNearest1(m, "UseNearest1", "Use Nearest instead of Sharpest MAP Recombination"),
      UltraSmooth1(m, "UltraSmooth1", "Ultra-smooth MAP Recombination (might blur details!)"),
      Experimental1(m, "Experimental1", "Experimental Features && Parameter Tuning"),
      DiscardWorst1(m, "DiscardWorst1", "Discard worst Global Frames (alt+click in quality graph to set threshold)"),
      Export1(m, "Export1", "Export"),
      Disable1(m, "Disable1", "Clear loaded dark && flat"),
      ColumnNoise1(m, "ColumnNoise1", "Column Noise Correction (vertical lines)"),
      RowNoise1(m, "RowNoise1", "Row Noise Correction (horizontal lines, e.g. IMX174 sensors)"),
      FFixedoffset1(m, "FFixedoffset1", "Apply New Background Value"),
      Dark1(m, "Dark1", "Load Master Dark"),
      Flat1(m, "Flat1", "Load Master Flat"),
      CreateMasterFrameDark(m, "CreateMasterFrameDark", "Create Master Frame (uses master dark if loaded)"),
      CheckNewVersion1(m, "CheckNewVersion1", "Check for new version"),
      About1(m, "About1", "About"),
      SaveFormBitmapToBMPFile1(m, "SaveFormBitmapToBMPFile1", "Save Debugging Screenshots") {
  // NormalizeBrightness1 and UseNearest1 are still ticked by the functions below while hidden, so
  // showing them needs no further setup.
  for (TControl* hidden : {&NormalizeBrightness1, &UseNearest1, &Export1, &CheckNewVersion1}) hidden->SetVisible(false);
  // Nothing to save, send or show before the first stack; no master to clear before one is loaded.
  for (TControl* later : {&SaveAsF121, &Sendstackto1, &OpenFileLocationF101, &Disable1}) later->SetEnabled(false);
  // Matches an outlier count of 0 in TickNormalisation, so the group has one tick before any state
  // is taken in.
  NormalizeOff1.SetChecked(true);
}

// The pointers lead to members of this object, so the list must not outlive it.
std::vector<TControl*> TMainMenus::Items() {
  return {&OpenAVISER1,        &OpenImages1,        &Close1,
          &SaveAsF121,         &Sendstackto1,       &OpenFileLocationF101,
          &Exit1,              &NoBuffering1,       &Buffering1,
          &AutoDetect1,        &Grayscale1,         &RGB1,
          &BayerRGGB1,         &BayerGRBG1,         &BayerGBRG1,
          &BayerBGGR1,         &VariableTransparency1, &NormalizeBrightness1,
          &NormalizeSmall1,    &NormalizeMedium1,   &NormalizeLarge1,
          &NormalizeOff1,      &DetectArtifacts1,   &menuExhaustiveAlignment,
          &UseNearest1,        &UltraSmooth1,       &Experimental1,
          &DiscardWorst1,      &Export1,            &Disable1,
          &ColumnNoise1,       &RowNoise1,          &FFixedoffset1,
          &Dark1,              &Flat1,              &CreateMasterFrameDark,
          &CheckNewVersion1,   &About1,             &SaveFormBitmapToBMPFile1};
}

// The order is a rule: TickColourItem pairs item i with kColourSettings[i], so a new or moved
// entry must change in both places.
std::vector<TControl*> TMainMenus::ColourItems() {
  return {&AutoDetect1, &Grayscale1, &RGB1, &BayerRGGB1, &BayerGRBG1, &BayerGBRG1, &BayerBGGR1};
}

namespace {

void Call(const std::function<void()>& hook) {
  // Calling an empty std::function throws, so this test is what lets a caller leave a hook unset.
  if (hook) hook();
}

// A menu caption with its shortcut text after a tab, where the window shows shortcuts.
void AppendShortcut(TControl& item, const std::string& keys) {
  const std::string& caption = item.Caption();
  // The tab marks a caption that already has its shortcut. "Close" becomes "Close", a tab and
  // "Ctrl + W"; a second call finds the tab and leaves it alone.
  if (caption.find('\t') == std::string::npos) item.SetCaption(caption + "\t" + keys);
}

void TickColourItem(int32_t setting, TMainMenus& menus) {
  // A setting that is not in the table would clear every tick, so both callers replace an unknown
  // one with auto detect first.
  const std::vector<TControl*> items = menus.ColourItems();
  for (std::size_t i = 0; i < items.size(); ++i) items[i]->SetChecked(kColourSettings[i] == setting);
}

void TickNormalisation(const TAnalysisOptions& quality, TMainMenus& menus) {
  // NormalizeOutliers keeps its last value while normalisation is off, so the switch has to be
  // asked first: off with a stored 10 counts as 0 and ticks Off.
  const int32_t outliers = quality.NormalizeBrightness ? quality.NormalizeOutliers : 0;
  menus.NormalizeSmall1.SetChecked(outliers == 1);
  menus.NormalizeMedium1.SetChecked(outliers == 10);
  menus.NormalizeLarge1.SetChecked(outliers == 100);
  menus.NormalizeOff1.SetChecked(outliers == 0);
  menus.NormalizeBrightness1.SetChecked(outliers != 0);
}

bool KnownColourSetting(int32_t setting) {
  return std::find(std::begin(kColourSettings), std::end(kColourSettings), setting) != std::end(kColourSettings);
}

}  // namespace

// Goes one way only: the state is const, no hook is called and AnalysisDone stays as it is.
// Repeating the call is harmless, since the ticks are set outright and the shortcuts are added
// once.
void TakeStateIntoMenus(const TProcessingState& state, TMainMenus& menus) {
  menus.NoBuffering1.SetChecked(state.Work.Frames.BufferingMode == kBufferingNone);
  menus.Buffering1.SetChecked(state.Work.Frames.BufferingMode == 1);
  const int32_t colour = state.Options.ColourSetting;
  // An unknown setting is shown as auto detect, but the value in the state is left as it was.
  TickColourItem(KnownColourSetting(colour) ? colour : kColorAutoDetect, menus);
  menus.VariableTransparency1.SetChecked(state.Options.Quality.TransparencyRecovery);
  TickNormalisation(state.Options.Quality, menus);
  menus.DetectArtifacts1.SetChecked(state.Settings.Settings.TurnOffMisformedFrames);
  // The tick is derived from the radius: 10 or 12 shows as brute force, 9 does not.
  menus.menuExhaustiveAlignment.SetChecked(state.Options.SearchRadius >= 10);
  menus.UseNearest1.SetChecked(state.Options.UseNearest);
  menus.UltraSmooth1.SetChecked(state.Settings.Settings.UtlraSmoothMAP_recombination);
  menus.DiscardWorst1.SetChecked(state.Settings.Settings.DiscardWorstGlobalQuality);
  const TCalibrationState& calibration = state.Options.Calibration;
  menus.ColumnNoise1.SetChecked(calibration.ColumnCorrection);
  menus.RowNoise1.SetChecked(calibration.RowCorrection);
  menus.FFixedoffset1.SetChecked(calibration.LineNoise.FixedBackground);
  // These strings are display text only. Changing one here does not change which key ShortcutFor
  // answers to.
  const std::pair<TControl*, const char*> shortcuts[] = {
      {&menus.Close1, "Ctrl + W"},        {&menus.SaveAsF121, "F12"},      {&menus.Sendstackto1, "F11"},
      {&menus.OpenFileLocationF101, "F10"}, {&menus.Disable1, "Ctrl + X"}, {&menus.ColumnNoise1, "Ctrl + V"},
      {&menus.RowNoise1, "Ctrl + H"},     {&menus.FFixedoffset1, "Ctrl + O"}, {&menus.Dark1, "Ctrl + D"},
      {&menus.Flat1, "Ctrl + F"},         {&menus.CreateMasterFrameDark, "Ctrl + M"},
      {&menus.SaveFormBitmapToBMPFile1, "F5"}};
  for (const auto& [item, keys] : shortcuts) AppendShortcut(*item, keys);
  UpdateMenuStates(state, menus);
}

void SelectBufferingMode(int32_t mode, TProcessingState& state, TControls& controls, TMainMenus& menus,
                         const TMainMenuHooks& hooks) {
  // Anything other than kBufferingNone becomes 1, so one of the two items is always ticked
  // afterwards.
  mode = mode == kBufferingNone ? kBufferingNone : 1;
  state.Work.Frames.BufferingMode = mode;
  // The mode is held twice, in the working frames and in the settings; both are written here so
  // that they agree.
  state.Settings.Settings.buffering = mode;
  menus.NoBuffering1.SetChecked(mode == kBufferingNone);
  menus.Buffering1.SetChecked(mode == 1);
  state.Status.AnalysisDone = false;
  controls.FrameView.SortedView = false;  // recording order: there is no analysis to sort by
  Call(hooks.RefreshSummary);
}

// Keeps two values apart: the setting is what was chosen and may be auto detect, while the mode is
// what is applied. The setting goes into the options and the settings; the mode goes into
// Work.ColourMode, to the hook and back to the caller.
int32_t SelectColourSetting(int32_t setting, TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks) {
  if (!KnownColourSetting(setting)) setting = kColorAutoDetect;
  state.Options.ColourSetting = setting;
  state.Settings.Settings.color = setting;
  TickColourItem(setting, menus);
  int32_t mode = setting;
  if (setting == kColorAutoDetect) {
    // Without an open recording there is nothing to detect from, so auto detect means mono. With
    // one, the recording is first put into auto detect and then asked which mode that gives.
    mode = kColorMono;
    if (state.Recording.IsOpen()) {
      state.Recording.SetColorMode(kColorAutoDetect);
      mode = state.Recording.GetColorMode();
    }
  }
  state.Work.ColourMode = mode;
  // Tested here because Call takes only hooks without arguments.
  if (hooks.ColourModeChanged) hooks.ColourModeChanged(mode);
  Call(hooks.RedrawFrameView);
  return mode;
}

void ToggleVariableTransparency(TProcessingState& state, TMainMenus& menus) {
  // A reference into the state, so the flip below is stored at once and the tick follows the state
  // rather than the other way round.
  bool& on = state.Options.Quality.TransparencyRecovery;
  on = !on;
  menus.VariableTransparency1.SetChecked(on);
  state.Status.AnalysisDone = false;
}

void SelectBrightnessNormalisation(int32_t outliers, TProcessingState& state, TMainMenus& menus,
                                   const TMainMenuHooks& hooks) {
  TAnalysisOptions& quality = state.Options.Quality;
  // Only 1, 10 and 100 switch normalisation on; any other number switches it off.
  quality.NormalizeBrightness = outliers == 1 || outliers == 10 || outliers == 100;
  // Switching off keeps the last scale. Choosing 10 and then 0 leaves NormalizeOutliers at 10 with
  // NormalizeBrightness false, which TickNormalisation shows as Off.
  if (quality.NormalizeBrightness) quality.NormalizeOutliers = outliers;
  TickNormalisation(quality, menus);
  state.Status.AnalysisDone = false;
  Call(hooks.RedrawFrameViewLater);
  Call(hooks.RefreshSummary);
}

void ToggleArtefactDetection(TProcessingState& state, TMainMenus& menus) {
  bool& on = state.Settings.Settings.TurnOffMisformedFrames;
  on = !on;
  menus.DetectArtifacts1.SetChecked(on);
  // An analysis made without it did not measure what the test reads: switched on, it must run again.
  if (on) state.Status.AnalysisDone = false;
}

void ToggleBruteForceAlignment(TProcessingState& state, TMainMenus& menus) {
  // The item's tick is the switch here, as the state holds only a radius. That is why
  // TakeStateIntoMenus must have set the tick before the first toggle.
  const bool on = !menus.menuExhaustiveAlignment.Checked();
  menus.menuExhaustiveAlignment.SetChecked(on);
  // A radius set elsewhere is not restored: 12 shows as ticked, the first toggle makes it 2 and
  // the next makes it 10.
  state.Options.SearchRadius = on ? 10 : 2;  // udSearchArea
}

void ToggleNearestRecombination(TProcessingState& state, TMainMenus& menus) {
  // Unlike the calibration switches, this one and the two toggles below leave AnalysisDone alone,
  // so a finished analysis still counts.
  state.Options.UseNearest = !state.Options.UseNearest;
  menus.UseNearest1.SetChecked(state.Options.UseNearest);
}

void ToggleUltraSmooth(TProcessingState& state, TMainMenus& menus) {
  bool& on = state.Settings.Settings.UtlraSmoothMAP_recombination;
  on = !on;
  menus.UltraSmooth1.SetChecked(on);
}

void ToggleDiscardWorst(TProcessingState& state, TMainMenus& menus) {
  bool& on = state.Settings.Settings.DiscardWorstGlobalQuality;
  on = !on;
  menus.DiscardWorst1.SetChecked(on);
}

namespace {

// The line-noise switches change every frame the analysis reads.
void ToggleCalibrationSwitch(bool& on, TControl& item, TProcessingState& state, const TMainMenuHooks& hooks) {
  // The flag is a reference into the same state, so by the time the hooks run they see the new
  // value, the new tick and the cleared analysis.
  on = !on;
  item.SetChecked(on);
  state.Status.AnalysisDone = false;
  Call(hooks.RedrawFrameView);
  Call(hooks.RefreshSummary);
}

}  // namespace

void ToggleColumnNoise(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks) {
  ToggleCalibrationSwitch(state.Options.Calibration.ColumnCorrection, menus.ColumnNoise1, state, hooks);
}

void ToggleRowNoise(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks) {
  ToggleCalibrationSwitch(state.Options.Calibration.RowCorrection, menus.RowNoise1, state, hooks);
}

void ToggleFixedBackground(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks) {
  ToggleCalibrationSwitch(state.Options.Calibration.LineNoise.FixedBackground, menus.FFixedoffset1, state, hooks);
}

std::vector<std::string> LoadMaster(const std::string& file, bool isFlat, TProcessingState& state, TMainMenus& menus,
                                    const TMainMenuHooks& hooks) {
  state.Status.AnalysisDone = false;
  TCalibrationState& calibration = state.Options.Calibration;
  std::atomic<bool>& active = isFlat ? calibration.FlatActive : calibration.DarkActive;
  // The flag goes down before the master is replaced and up again only after the load returns, so
  // code that tests it first does not start on a master being overwritten. If the load throws, it
  // stays down.
  active = false;
  std::vector<std::string> warnings =
      LoadMasterFrame(file, isFlat ? calibration.MasterFlat : calibration.MasterDark, isFlat, state.Recording);
  active = true;
  // One item clears both masters, so loading either is enough to enable it.
  menus.Disable1.SetEnabled(true);
  Call(hooks.RedrawFrameView);
  Call(hooks.RefreshSummary);
  return warnings;
}

void ClearLoadedMasters(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks) {
  state.Status.AnalysisDone = false;
  ClearMasters(state.Options.Calibration);
  // The part from the tab on is carried over, or the shortcut text would be lost: "Load Master
  // Flat", tab, "Ctrl + F" becomes "Load Flat", tab, "Ctrl + F". Without a tab the caption is just
  // "Load Flat".
  const std::string& flat = menus.Flat1.Caption();
  const std::size_t tab = flat.find('\t');
  menus.Flat1.SetCaption("Load Flat" + (tab == std::string::npos ? std::string() : flat.substr(tab)));
  menus.Disable1.SetEnabled(false);
  Call(hooks.RedrawFrameView);
  Call(hooks.RefreshSummary);
}

// Works everything out from the state alone, so it can be called after any change without knowing
// what changed.
void UpdateMenuStates(const TProcessingState& state, TMainMenus& menus) {
  menus.VariableTransparency1.SetEnabled(state.Options.PlanetMode);
  menus.NormalizeBrightness1.SetEnabled(state.Options.PlanetMode);
  const TImageStack& stack = state.Outputs.OutputStack;
  // Saving needs a stack in memory, while sending and showing need a file already written, so the
  // first can be enabled without the other two.
  menus.SaveAsF121.SetEnabled(stack.Width > 0 && stack.Height > 0);
  const bool written = !state.Outputs.LastStackFile.empty();
  menus.Sendstackto1.SetEnabled(written);
  menus.OpenFileLocationF101.SetEnabled(written);
  const TCalibrationState& calibration = state.Options.Calibration;
  menus.Disable1.SetEnabled(calibration.DarkActive || calibration.FlatActive);
}

std::string OutputDirectoryOf(const TProcessingState& state) {
  const std::string& file = state.Outputs.LastStackFile;
  if (file.empty()) return {};
  std::error_code error;
  // A bare "stack.tif" has no parent folder of its own; made absolute in /data it gives "/data".
  // The error_code overload reports a failure instead of throwing.
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return {};
  const std::filesystem::path folder = absolute.parent_path();
  // Asked anew on each call, so a folder deleted since the stack was written gives an empty
  // string.
  return std::filesystem::is_directory(folder, error) ? folder.string() : std::string();
}

// ---------------------------------------------------------------- keyboard shortcuts

TShortcutAction ShortcutFor(int32_t key, TKeyModifiers mods, const TShortcutState& state,
                            const TMainWindowControls& main, const TMainMenus& menus) {
  using A = TShortcutAction;
  // Comes before every other test, so the copy shortcuts are off during a run too.
  if (state.RunActive) return A::None;
  // A row's action happens only when its button or item is enabled; the first matching row decides.
  const auto when = [](const TControl& control, A action) { return control.Enabled() ? action : A::None; };
  // Alt is not looked at, so Ctrl+Alt+Shift+O also opens files.
  const bool ctrlShift = mods.Ctrl && mods.Shift;
  if (ctrlShift && key == 'O') return when(main.btnOpenFiles, A::Open);
  if (ctrlShift && key == 'A') return when(main.btnAnalyze, A::Analyse);
  if (ctrlShift && key == 'S') return when(main.btnProcess, A::Stack);
  // Needs two things: the stack button enabled, and then the menu item as well. Modifiers are
  // ignored for the function keys.
  if (key == kKeyF12 && main.btnProcess.Enabled()) return when(menus.SaveAsF121, A::SaveStackAs);
  if (key == kKeyF11 && state.StackWritten) return when(menus.Sendstackto1, A::SendStackTo);
  if (key == kKeyF10 && state.StackWritten) return when(menus.OpenFileLocationF101, A::ShowOutputDirectory);
  if (key == kKeyF5) return when(menus.SaveFormBitmapToBMPFile1, A::SaveDebuggingScreenshots);
  // Ctrl must be alone, which keeps Ctrl+O (new background) apart from Ctrl+Shift+O (open).
  // Letters are compared as capitals, so a key passed as 'v' matches nothing.
  if (mods.Ctrl && !mods.Alt && !mods.Shift) {
    switch (key) {
      case 'V': return when(menus.ColumnNoise1, A::ColumnNoise);
      case 'H': return when(menus.RowNoise1, A::RowNoise);
      case 'D': return when(menus.Dark1, A::LoadMasterDark);
      case 'F': return when(menus.Flat1, A::LoadMasterFlat);
      case 'O': return when(menus.FFixedoffset1, A::ApplyNewBackground);
      case 'X': return when(menus.Disable1, A::ClearDarkAndFlat);
      case 'W': return when(menus.Close1, A::Close);
      default: break;
    }
  }
  // Must stay ahead of the next line, whose test Ctrl+Shift+C would pass as well and so copy the
  // view without overlays.
  if (ctrlShift && key == 'C') return A::CopyOverlayView;
  if (mods.Ctrl && key == 'C') return A::CopyCleanView;
  return A::None;
}

bool ShortcutTakesKey(TShortcutAction action) {
  // An action added to ShortcutFor answers false here until it is named in this test.
  return action == TShortcutAction::CopyOverlayView || action == TShortcutAction::CopyCleanView;
}

namespace {

std::string InDebugFolder(const std::string& name) {
  const std::string folder = DebugFolder();
  // Joining an empty folder with the name would give a relative path in the working directory, so
  // callers get an empty string instead.
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

std::string CopiedViewPath(bool withOverlays) {
  // The name depends only on the kind and the version, for example "frameAP_0.1.0.0.jpg", so a
  // later copy of the same kind gets the same path.
  return InDebugFolder((withOverlays ? "frameAP_" : "frame_") + VersionString() + ".jpg");
}

std::string DebuggingScreenshotPath(bool frameView) {
  return InDebugFolder((frameView ? "frameView_" : "mainMain_") + VersionString() + ".jpg");
}
