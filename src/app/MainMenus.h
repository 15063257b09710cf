// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menus as plain controls (tick, enabled, visible), what each item does to the run
// state, and the program-wide keyboard shortcut table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Controls.h"
#include "app/ProcessingState.h"

// One control per menu item, named as the window names it; Checked is the item's tick.
// The menus themselves (File, Memory Usage, …) are the menu controls of TMainWindowControls.
struct TMainMenus {
  explicit TMainMenus(TControlModel& m);

  // File
  TControl OpenAVISER1, OpenImages1, Close1, SaveAsF121, Sendstackto1, OpenFileLocationF101, Exit1;
  // Memory Usage
  TControl NoBuffering1, Buffering1;
  // Color
  TControl AutoDetect1, Grayscale1, RGB1, BayerRGGB1, BayerGRBG1, BayerGBRG1, BayerBGGR1;
  // Advanced
  TControl VariableTransparency1, NormalizeBrightness1, NormalizeSmall1, NormalizeMedium1, NormalizeLarge1,
      NormalizeOff1, DetectArtifacts1, menuExhaustiveAlignment, UseNearest1, UltraSmooth1, Experimental1,
      DiscardWorst1, Export1;
  // Image Calibration
  TControl Disable1, ColumnNoise1, RowNoise1, FFixedoffset1, Dark1, Flat1, CreateMasterFrameDark;
  // Help
  TControl CheckNewVersion1, About1, SaveFormBitmapToBMPFile1;

  // The items in menu order; a submenu's items follow the item that opens it.
  std::vector<TControl*> Items();
  // The Color items in the order of kColourSettings.
  std::vector<TControl*> ColourItems();
};

// The ColourSetting of each Color item, in menu order.
inline constexpr int32_t kColourSettings[] = {99, 0, 1, 8, 9, 10, 11};

// What the desktop program wires in; each may be empty.
struct TMainMenuHooks {
  std::function<void(int32_t colourMode)> ColourModeChanged = {};  // the parameter controls that follow the colour
  std::function<void()> RefreshSummary = {};     // UpdateOptionSummary
  std::function<void()> RedrawFrameView = {};    // at once
  std::function<void()> RedrawFrameViewLater = {};  // after 500 ms
};

// At window show: the ticks the settings and run values stand for, the shortcut texts in the captions.
void TakeStateIntoMenus(const TProcessingState& state, TMainMenus& menus);

// Memory Usage: "No Buffering" (0) / "Buffering" (1).
void SelectBufferingMode(int32_t mode, TProcessingState& state, TControls& controls, TMainMenus& menus,
                         const TMainMenuHooks& hooks);
// Color: ColourSetting 99, 0, 1, 8 … 11; ColourMode the detected mode for 99 (the open recording's,
// grayscale without one), else the setting. Returns ColourMode.
int32_t SelectColourSetting(int32_t setting, TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks);

// The Advanced check items: each toggles its tick and the value it stands for.
void ToggleVariableTransparency(TProcessingState& state, TMainMenus& menus);
// "small scale", "medium scale", "large scale" (outliers 1, 10, 100) or "Off" (0).
void SelectBrightnessNormalisation(int32_t outliers, TProcessingState& state, TMainMenus& menus,
                                   const TMainMenuHooks& hooks);
void ToggleArtefactDetection(TProcessingState& state, TMainMenus& menus);
void ToggleBruteForceAlignment(TProcessingState& state, TMainMenus& menus);
void ToggleNearestRecombination(TProcessingState& state, TMainMenus& menus);
void ToggleUltraSmooth(TProcessingState& state, TMainMenus& menus);
void ToggleDiscardWorst(TProcessingState& state, TMainMenus& menus);

// Image Calibration: the three line-noise switches (they change what the analysis sees).
void ToggleColumnNoise(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks);
void ToggleRowNoise(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks);
void ToggleFixedBackground(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks);
// "Load Master Dark" / "Load Master Flat" on the chosen file: the analysis outdated, the master read and
// switched on, "Clear loaded dark && flat" enabled. Returns the reader's warnings; a file that cannot
// be read leaves the master off and raises the reader's error naming the file.
std::vector<std::string> LoadMaster(const std::string& file, bool isFlat, TProcessingState& state, TMainMenus& menus,
                                    const TMainMenuHooks& hooks);
// "Clear loaded dark && flat": both masters gone, "Load Flat" from then on.
void ClearLoadedMasters(TProcessingState& state, TMainMenus& menus, const TMainMenuHooks& hooks);

// What the stabilisation mode and the last run leave enabled: the planet-only Advanced items,
// "Save Stack As" once a stack is in memory, "Send Stack To .. " and "Show Output Directory" once one
// was written, "Clear loaded dark && flat" while a master is loaded.
void UpdateMenuStates(const TProcessingState& state, TMainMenus& menus);

// The folder "Show Output Directory" opens: that of the last written stack, "" when none.
std::string OutputDirectoryOf(const TProcessingState& state);

inline constexpr const char* kNotImplementedFunction = "This function has not yet been implemented!";
inline constexpr const char* kNotImplementedFunctionality = "This functionality has not yet been implemented!";

// ---------------------------------------------------------------- keyboard shortcuts

// Keys as the shortcut table names them: letters by their upper-case character, function keys below.
enum TShortcutKey : int32_t { kKeyF5 = 0x1005, kKeyF10 = 0x100A, kKeyF11 = 0x100B, kKeyF12 = 0x100C };

struct TKeyModifiers {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
};

enum class TShortcutAction {
  None,
  Open,
  Analyse,
  Stack,
  SaveStackAs,
  SendStackTo,
  ShowOutputDirectory,
  SaveDebuggingScreenshots,
  ColumnNoise,
  RowNoise,
  LoadMasterDark,
  LoadMasterFlat,
  ApplyNewBackground,
  ClearDarkAndFlat,
  Close,
  CopyOverlayView,
  CopyCleanView,
};

// What the windows look like to the table.
struct TShortcutState {
  bool RunActive = false;
  bool StackWritten = false;  // a stack was written (LastStackFile)
};

// The first matching row of the table, or None (also while a run is active, and when the row's
// button or item is disabled).
TShortcutAction ShortcutFor(int32_t key, TKeyModifiers modifiers, const TShortcutState& state,
                            const TMainWindowControls& main, const TMainMenus& menus);
// The two copy shortcuts take the key; the others leave it to the window.
bool ShortcutTakesKey(TShortcutAction action);

// "frame_" / "frameAP_" + version + ".jpg" in the debug folder ("" when there is none).
std::string CopiedViewPath(bool withOverlays);
// "mainMain_" / "frameView_" + version + ".jpg" in the debug folder.
std::string DebuggingScreenshotPath(bool frameView);
