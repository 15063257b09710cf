// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menus: the shortcut table, the Memory Usage, Color and Advanced items' effects.
#include "app/MainMenus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestImages.h"
#include "app/Log.h"

namespace {

// Each test, and each row of a table, builds its own fixture, so ticks and flags set by one case
// cannot reach the next.
struct TMenuFixture {
  TProcessingState state;
  TControls controls;
  // The menus are built from the controls, and members are initialised in the order of their
  // declaration, so controls has to stay above menus.
  TMainMenus menus{controls};
};

// ---------------------------------------------------------------- shortcuts

struct TShortcutCase {
  // Printed when a row fails, since the key and the modifiers alone would not tell which rule
  // broke.
  const char* what;
  int32_t key;
  TKeyModifiers mods;
  // A run in progress outranks the other columns: the expected action is then None even with
  // everything enabled.
  bool runActive;
  bool stackEnabled;  // "3) Stack"
  bool stackWritten;  // a stack was written: Save Stack As, Send Stack To and Show Output Directory enabled
  TShortcutAction expected;
};

constexpr TKeyModifiers kNone{};
constexpr TKeyModifiers kCtrl{.Ctrl = true};
// Designated initialisers have to follow the order of the members, Shift before Ctrl before Alt;
// members left out keep their defaults.
constexpr TKeyModifiers kCtrlShift{.Shift = true, .Ctrl = true};
constexpr TKeyModifiers kCtrlAlt{.Ctrl = true, .Alt = true};

using A = TShortcutAction;
// Most conditions come as a pair of rows, one in which the action is given and one in which a
// single column differs and it is not. F12 needs both "3) Stack" enabled and a written stack,
// while F11 and F10 need only the written stack. Modifiers have to match exactly: Ctrl+O and
// Ctrl+Shift+O are two actions, and Ctrl+Alt+V is none.
const TShortcutCase kShortcutCases[] = {
    {"Ctrl+Shift+O opens", 'O', kCtrlShift, false, true, false, A::Open},
    {"Ctrl+Shift+A analyses", 'A', kCtrlShift, false, true, false, A::Analyse},
    {"Ctrl+Shift+S stacks", 'S', kCtrlShift, false, true, false, A::Stack},
    {"Ctrl+Shift+S does nothing while 3) Stack is disabled", 'S', kCtrlShift, false, false, false, A::None},
    {"every row is ignored while a run is active", 'O', kCtrlShift, true, true, true, A::None},
    {"copying too is ignored during a run", 'C', kCtrl, true, true, true, A::None},
    {"F12 saves the stack while 3) Stack is enabled", kKeyF12, kNone, false, true, true, A::SaveStackAs},
    {"F12 does nothing while 3) Stack is disabled", kKeyF12, kNone, false, false, true, A::None},
    {"F12 does nothing before a stack exists", kKeyF12, kNone, false, true, false, A::None},
    {"F11 sends the written stack", kKeyF11, kNone, false, false, true, A::SendStackTo},
    {"F11 does nothing before a stack was written", kKeyF11, kNone, false, true, false, A::None},
    {"F10 shows the output folder", kKeyF10, kNone, false, false, true, A::ShowOutputDirectory},
    {"F10 does nothing before a stack was written", kKeyF10, kNone, false, false, false, A::None},
    {"F5 saves the screenshots", kKeyF5, kNone, false, false, false, A::SaveDebuggingScreenshots},
    {"Ctrl+V column noise", 'V', kCtrl, false, false, false, A::ColumnNoise},
    {"Ctrl+H row noise", 'H', kCtrl, false, false, false, A::RowNoise},
    {"Ctrl+D master dark", 'D', kCtrl, false, false, false, A::LoadMasterDark},
    {"Ctrl+F master flat", 'F', kCtrl, false, false, false, A::LoadMasterFlat},
    {"Ctrl+O new background (Ctrl+Shift+O is Open)", 'O', kCtrl, false, false, false, A::ApplyNewBackground},
    {"Ctrl+X does nothing while no master is loaded", 'X', kCtrl, false, false, false, A::None},
    {"Ctrl+W closes", 'W', kCtrl, false, false, false, A::Close},
    {"Ctrl+Alt+V is not column noise", 'V', kCtrlAlt, false, false, false, A::None},
    {"Ctrl+Shift+V is not column noise", 'V', kCtrlShift, false, false, false, A::None},
    {"plain V is nothing", 'V', kNone, false, false, false, A::None},
    {"Ctrl+Shift+C copies the view with overlays", 'C', kCtrlShift, false, false, false, A::CopyOverlayView},
    {"Ctrl+C copies the clean view", 'C', kCtrl, false, false, false, A::CopyCleanView},
    {"plain C is nothing", 'C', kNone, false, false, false, A::None},
};

TEST(MainMenuShortcuts, TheFirstMatchingRowDecidesWhenItsControlIsEnabled) {
  for (const TShortcutCase& c : kShortcutCases) {
    TMenuFixture f;
    // The enabled state is set directly on the controls and not through UpdateMenuStates, so a row
    // can combine states freely, such as a written stack with "3) Stack" disabled.
    f.controls.Main.btnProcess.SetEnabled(c.stackEnabled);
    f.menus.SaveAsF121.SetEnabled(c.stackWritten);
    f.menus.Sendstackto1.SetEnabled(c.stackWritten);
    f.menus.OpenFileLocationF101.SetEnabled(c.stackWritten);
    // The stackWritten column feeds both the three menu items and this state, so that the two
    // sources agree in each row.
    const TShortcutState state{.RunActive = c.runActive, .StackWritten = c.stackWritten};
    EXPECT_EQ(ShortcutFor(c.key, c.mods, state, f.controls.Main, f.menus), c.expected) << c.what;
  }
}

TEST(MainMenuShortcuts, AMasterLoadedLetsCtrlXClearItAndOnlyTheCopiesTakeTheKey) {
  TMenuFixture f;
  // The flag alone is enough, without a loaded image: UpdateMenuStates enables the clearing item
  // from it, and the shortcut follows the item.
  f.state.Options.Calibration.DarkActive = true;
  UpdateMenuStates(f.state, f.menus);
  EXPECT_EQ(ShortcutFor('X', kCtrl, {}, f.controls.Main, f.menus), A::ClearDarkAndFlat);
  // Nothing updates the menus between this call and the next lookup, so clearing has to disable
  // the item itself; otherwise Ctrl+X would still give the clearing action.
  ClearLoadedMasters(f.state, f.menus, {});
  EXPECT_EQ(ShortcutFor('X', kCtrl, {}, f.controls.Main, f.menus), A::None);
  EXPECT_FALSE(f.state.Options.Calibration.DarkActive);
  EXPECT_EQ(f.menus.Flat1.Caption(), "Load Flat");
  // These actions report that they do not take the key, and None is among them, so a key press
  // without an action is not swallowed either.
  for (A action : {A::Open, A::Stack, A::SaveStackAs, A::Close, A::ColumnNoise, A::None})
    EXPECT_FALSE(ShortcutTakesKey(action));
  EXPECT_TRUE(ShortcutTakesKey(A::CopyCleanView));
  EXPECT_TRUE(ShortcutTakesKey(A::CopyOverlayView));
}

TEST(MainMenuShortcuts, CopiesAndScreenshotsAreNamedWithTheVersionInTheDebugFolder) {
  const std::string clean = CopiedViewPath(false);
  // The checks below search in this path, so an empty one stops the test here.
  ASSERT_FALSE(clean.empty());
  // The slash in front pins the start of the file name, so "frame_" cannot match in the middle of
  // a longer one. The copy with overlays differs by its "frameAP_" prefix, which keeps the two
  // from overwriting each other.
  EXPECT_NE(clean.find("/frame_" + VersionString() + ".jpg"), std::string::npos) << clean;
  EXPECT_NE(CopiedViewPath(true).find("/frameAP_" + VersionString() + ".jpg"), std::string::npos);
  EXPECT_NE(DebuggingScreenshotPath(false).find("/mainMain_" + VersionString() + ".jpg"), std::string::npos);
  EXPECT_NE(DebuggingScreenshotPath(true).find("/frameView_" + VersionString() + ".jpg"), std::string::npos);
  // A match at position 0 means that the path starts with the debug folder.
  EXPECT_EQ(clean.rfind(DebugFolder(), 0), 0u);
}

// ---------------------------------------------------------------- Memory Usage

TEST(MainMenuMemoryUsage, EachItemSetsTheModeTicksItselfAndOutdatesTheAnalysis) {
  for (const int32_t mode : {0, 1}) {
    TMenuFixture f;
    // Starting from the opposite mode, 1 for mode 0 and 0 for mode 1, makes sure that the values
    // checked below were set by the call.
    f.state.Work.Frames.BufferingMode = 1 - mode;
    f.state.Status.AnalysisDone = true;
    f.controls.FrameView.SortedView = true;
    int refreshed = 0;
    // Only the summary hook is given, so the call also has to work with the other hooks left
    // empty.
    SelectBufferingMode(mode, f.state, f.controls, f.menus, {.RefreshSummary = [&] { ++refreshed; }});
    EXPECT_EQ(f.state.Work.Frames.BufferingMode, mode);
    EXPECT_EQ(f.state.Settings.Settings.buffering, mode);  // saved with the settings
    EXPECT_EQ(f.menus.NoBuffering1.Checked(), mode == 0);
    EXPECT_EQ(f.menus.Buffering1.Checked(), mode == 1);
    EXPECT_FALSE(f.state.Status.AnalysisDone);
    // The sorted view depends on the analysis, so it has to go off together with AnalysisDone.
    EXPECT_FALSE(f.controls.FrameView.SortedView);
    EXPECT_EQ(refreshed, 1);
  }
}

TEST(MainMenuMemoryUsage, WindowShowTicksTheModeOfTheSettings) {
  TMenuFixture f;
  f.state.Work.Frames.BufferingMode = 0;
  // No item is selected here: the mode is written to the state, and this call alone has to bring
  // the ticks in line with it, as when the window is shown.
  TakeStateIntoMenus(f.state, f.menus);
  EXPECT_TRUE(f.menus.NoBuffering1.Checked());
  EXPECT_FALSE(f.menus.Buffering1.Checked());
}

// ---------------------------------------------------------------- Color

TEST(MainMenuColor, EachItemSetsSettingAndModeTicksOnlyItselfAndTellsTheHook) {
  // The index i ties three lists together: these names, kColourSettings and ColourItems(). They
  // have to keep the same order, or a setting would be checked against another item's tick.
  const std::vector<std::string> names = {"AutoDetect1", "Grayscale1", "RGB1",      "BayerRGGB1",
                                          "BayerGRBG1",  "BayerGBRG1", "BayerBGGR1"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    TMenuFixture f;
    const int32_t setting = kColourSettings[i];
    std::vector<int32_t> told;
    int redrawn = 0;
    const TMainMenuHooks hooks{.ColourModeChanged = [&](int32_t mode) { told.push_back(mode); },
                               .RedrawFrameView = [&] { ++redrawn; }};
    const int32_t mode = SelectColourSetting(setting, f.state, f.menus, hooks);
    // Without an open recording Auto Detect has only grayscale to detect.
    const int32_t expected = setting == 99 ? 0 : setting;
    EXPECT_EQ(mode, expected) << names[i];
    EXPECT_EQ(f.state.Options.ColourSetting, setting);
    EXPECT_EQ(f.state.Settings.Settings.color, setting);
    EXPECT_EQ(f.state.Work.ColourMode, expected);
    // The hook is told once, and it is told the resolved mode and not the setting: for Auto Detect
    // it gets 0, not 99.
    EXPECT_EQ(told, std::vector<int32_t>{expected});
    EXPECT_EQ(redrawn, 1);
    const std::vector<TControl*> items = f.menus.ColourItems();
    for (std::size_t j = 0; j < items.size(); ++j) {
      // Comparing the names first makes a changed order of the items show up as such, and not as a
      // puzzling wrong tick.
      EXPECT_EQ(items[j]->Name(), names[j]);
      EXPECT_EQ(items[j]->Checked(), i == j) << names[i] << " ticks " << names[j];
    }
  }
}

TEST(MainMenuColor, AutoDetectTakesTheModeTheOpenRecordingDetects) {
  TTempDir dir;
  const std::string path = dir.File("bayer.ser");
  TSerWriteOptions options;
  options.Width = 8;
  options.Height = 8;
  options.ColorID = 9;  // GRBG in the header
  // Three frames of 8 x 8 = 64 equal samples. A flat image shows no mosaic, so the pattern
  // expected below has to come from the header.
  WriteSer(path, options, std::vector<std::vector<uint16_t>>(3, std::vector<uint16_t>(64, 100)));
  TMenuFixture f;
  ASSERT_TRUE(f.state.Recording.Open(path, 0, kWholeRecording, true, true, false));
  // Grayscale is chosen first, so the 9 returned next cannot be left over from opening the file.
  SelectColourSetting(0, f.state, f.menus, {});
  EXPECT_EQ(SelectColourSetting(99, f.state, f.menus, {}), 9);
  EXPECT_EQ(f.state.Work.ColourMode, 9);
  // The setting keeps the user's choice, 99, while the working mode holds what it resolved to, 9.
  // Storing 9 in both would turn Auto Detect into a fixed choice.
  EXPECT_EQ(f.state.Options.ColourSetting, 99);
}

TEST(MainMenuColor, WindowShowTicksAutoDetectForAnUnknownSetting) {
  // 5 belongs to no item and falls back to Auto Detect; 10 is the GBRG item and shows that a known
  // setting does not.
  for (const int32_t setting : {5, 10}) {
    TMenuFixture f;
    f.state.Options.ColourSetting = setting;
    TakeStateIntoMenus(f.state, f.menus);
    EXPECT_EQ(f.menus.AutoDetect1.Checked(), setting == 5);
    EXPECT_EQ(f.menus.BayerGBRG1.Checked(), setting == 10);
  }
}

// ---------------------------------------------------------------- Advanced

TEST(MainMenuAdvanced, FlagsToggleTheirValueAndOutdateTheAnalysisWhereTheyChangeIt) {
  // Each row names a toggle, the item it ticks and how to read its value back, so one loop can
  // check flags that live in different parts of the state.
  struct TCase {
    const char* what;
    void (*toggle)(TProcessingState&, TMainMenus&);
    // A pointer to member and not to a control, because each row builds new menus and applies it
    // to those.
    TControl TMainMenus::*item;
    // Lambdas without captures convert to plain function pointers, so the rows can hold them
    // directly.
    bool (*value)(const TProcessingState&);
    // Whether switching the flag on, or off, makes a finished analysis invalid.
    bool outdatesOn, outdatesOff;
  };
  // Transparency outdates the analysis in both directions, artefact detection only when it is
  // switched on, and the other four not at all.
  const TCase cases[] = {
      {"transparency", ToggleVariableTransparency, &TMainMenus::VariableTransparency1,
       [](const TProcessingState& s) { return s.Options.Quality.TransparencyRecovery; }, true, true},
      {"artefacts", ToggleArtefactDetection, &TMainMenus::DetectArtifacts1,
       [](const TProcessingState& s) { return s.Settings.Settings.TurnOffMisformedFrames; }, true, false},
      {"brute force", ToggleBruteForceAlignment, &TMainMenus::menuExhaustiveAlignment,
       [](const TProcessingState& s) { return s.Options.SearchRadius == 10; }, false, false},
      {"nearest", ToggleNearestRecombination, &TMainMenus::UseNearest1,
       [](const TProcessingState& s) { return s.Options.UseNearest; }, false, false},
      {"ultra-smooth", ToggleUltraSmooth, &TMainMenus::UltraSmooth1,
       [](const TProcessingState& s) { return s.Settings.Settings.UtlraSmoothMAP_recombination; }, false, false},
      {"discard worst", ToggleDiscardWorst, &TMainMenus::DiscardWorst1,
       [](const TProcessingState& s) { return s.Settings.Settings.DiscardWorstGlobalQuality; }, false, false},
  };
  for (const TCase& c : cases) {
    TMenuFixture f;
    // The ticks have to match the state before the first toggle, as the loop compares them at the
    // start of each round.
    TakeStateIntoMenus(f.state, f.menus);
    // Two rounds go through both directions whatever the flag's default is, and the second starts
    // from what the first left behind.
    for (int round = 0; round < 2; ++round) {
      const bool before = c.value(f.state);
      EXPECT_EQ((f.menus.*c.item).Checked(), before) << c.what;
      // Set again in each round, since the toggle before may have cleared it.
      f.state.Status.AnalysisDone = true;
      c.toggle(f.state, f.menus);
      const bool after = c.value(f.state);
      EXPECT_NE(after, before) << c.what;
      EXPECT_EQ((f.menus.*c.item).Checked(), after) << c.what;
      // The new value picks the column. For artefact detection, going on expects AnalysisDone to
      // be false and going off expects it to stay true.
      EXPECT_EQ(f.state.Status.AnalysisDone, !(after ? c.outdatesOn : c.outdatesOff)) << c.what << " " << after;
    }
  }
}

// Brute force has no flag of its own: a search radius of 10 stands for on, so switching it off has
// to bring back exactly 2, the default.
TEST(MainMenuAdvanced, BruteForceMovesTheSearchAreaBetweenTenAndTwo) {
  TMenuFixture f;
  EXPECT_EQ(f.state.Options.SearchRadius, 2);
  ToggleBruteForceAlignment(f.state, f.menus);
  EXPECT_EQ(f.state.Options.SearchRadius, 10);
  ToggleBruteForceAlignment(f.state, f.menus);
  EXPECT_EQ(f.state.Options.SearchRadius, 2);
}

TEST(MainMenuAdvanced, BrightnessNormalisationTicksOneScaleAndSetsTheOutliers) {
  const struct {
    // The number of outliers also chooses the item: 1 is small, 10 medium and 100 large, while 0
    // switches the normalisation off.
    int32_t outliers;
    bool on;
    TControl TMainMenus::*ticked;
  } cases[] = {{1, true, &TMainMenus::NormalizeSmall1},
               {10, true, &TMainMenus::NormalizeMedium1},
               {100, true, &TMainMenus::NormalizeLarge1},
               {0, false, &TMainMenus::NormalizeOff1}};
  for (const auto& c : cases) {
    TMenuFixture f;
    f.state.Status.AnalysisDone = true;
    int later = 0, refreshed = 0;
    SelectBrightnessNormalisation(c.outliers, f.state, f.menus,
                                  {.RefreshSummary = [&] { ++refreshed; }, .RedrawFrameViewLater = [&] { ++later; }});
    EXPECT_EQ(f.state.Options.Quality.NormalizeBrightness, c.on);
    // When it is switched off, the test leaves open what happens to the stored number of outliers.
    if (c.on) {
      EXPECT_EQ(f.state.Options.Quality.NormalizeOutliers, c.outliers);
    }
    // Pointers to members can be compared, so exactly the item of this case is expected to be
    // ticked and the other three not.
    for (TControl TMainMenus::*item : {&TMainMenus::NormalizeSmall1, &TMainMenus::NormalizeMedium1,
                                       &TMainMenus::NormalizeLarge1, &TMainMenus::NormalizeOff1})
      EXPECT_EQ((f.menus.*item).Checked(), item == c.ticked) << c.outliers;
    EXPECT_FALSE(f.state.Status.AnalysisDone);
    // The redraw is asked for through the hook that does it later; RedrawFrameView is not given
    // here.
    EXPECT_EQ(later, 1);
    EXPECT_EQ(refreshed, 1);
  }
}

TEST(MainMenuAdvanced, PlanetOnlyItemsAndStackItemsFollowTheState) {
  TMenuFixture f;
  EXPECT_FALSE(f.menus.SaveAsF121.Enabled());
  EXPECT_FALSE(f.menus.Sendstackto1.Enabled());
  // Planet and surface mode are two separate flags, so both are changed to get a consistent
  // surface state.
  f.state.Options.PlanetMode = false;
  f.state.Options.SurfaceMode = true;
  // A stack with a size counts as one in memory, which is enough for Save Stack As; sending it or
  // showing its folder needs a written file.
  f.state.Outputs.OutputStack.Width = 8;
  f.state.Outputs.OutputStack.Height = 8;
  UpdateMenuStates(f.state, f.menus);
  EXPECT_FALSE(f.menus.VariableTransparency1.Enabled());
  EXPECT_FALSE(f.menus.NormalizeBrightness1.Enabled());
  EXPECT_TRUE(f.menus.SaveAsF121.Enabled());
  EXPECT_FALSE(f.menus.OpenFileLocationF101.Enabled());  // in memory but not written yet
  TTempDir dir;
  // No such file is created. The recorded name enables the items, and the folder, which does
  // exist, is what OutputDirectoryOf looks at.
  f.state.Outputs.LastStackFile = dir.File("a_raw.tif");
  UpdateMenuStates(f.state, f.menus);
  EXPECT_TRUE(f.menus.Sendstackto1.Enabled());
  EXPECT_TRUE(f.menus.OpenFileLocationF101.Enabled());
  // Compared as paths and not as strings, so a different spelling of the separators does not
  // matter.
  EXPECT_EQ(std::filesystem::path(OutputDirectoryOf(f.state)), std::filesystem::path(dir.Path()));
  // The folder "gone" does not exist, so the answer is empty and not a path that could not be
  // opened.
  f.state.Outputs.LastStackFile = dir.File("gone/a_raw.tif");
  EXPECT_EQ(OutputDirectoryOf(f.state), "");
}

TEST(MainMenuCalibration, LineNoiseSwitchesToggleOutdateAndRefreshTheSummary) {
  struct TCase {
    void (*toggle)(TProcessingState&, TMainMenus&, const TMainMenuHooks&);
    TControl TMainMenus::*item;
    // Points to the switch inside the calibration state, so the same loop can check column and row
    // noise.
    bool TCalibrationState::*flag;
  };
  const TCase cases[] = {{ToggleColumnNoise, &TMainMenus::ColumnNoise1, &TCalibrationState::ColumnCorrection},
                         {ToggleRowNoise, &TMainMenus::RowNoise1, &TCalibrationState::RowCorrection}};
  for (const TCase& c : cases) {
    TMenuFixture f;
    f.state.Status.AnalysisDone = true;
    int refreshed = 0;
    c.toggle(f.state, f.menus, {.RefreshSummary = [&] { ++refreshed; }});
    // One toggle has to switch the correction on, so this also relies on both being off in a new
    // state.
    EXPECT_TRUE(f.state.Options.Calibration.*c.flag);
    EXPECT_TRUE((f.menus.*c.item).Checked());
    EXPECT_FALSE(f.state.Status.AnalysisDone);
    EXPECT_EQ(refreshed, 1);
  }
  TMenuFixture f;
  // This switch lies one level deeper, in LineNoise, and so does not fit the table. It is called
  // with no hooks at all, which has to work too.
  ToggleFixedBackground(f.state, f.menus, {});
  EXPECT_TRUE(f.state.Options.Calibration.LineNoise.FixedBackground);
  EXPECT_TRUE(f.menus.FFixedoffset1.Checked());
}

TEST(MainMenuCalibration, ALoadedMasterIsSwitchedOnAndAnUnreadableOneStaysOff) {
  TTempDir dir;
  const std::string dark = dir.File("dark.png");
  // Colour type 0 is gray in PNG; the 16 samples fill the 4 x 4 image.
  WritePng(dark, 4, 4, 0, 8, std::vector<uint16_t>(16, 10));
  TMenuFixture f;
  f.state.Status.AnalysisDone = true;
  int refreshed = 0;
  // The second argument chooses the master: false loads a dark, true a flat. Only the dark flag
  // may change here.
  LoadMaster(dark, false, f.state, f.menus, {.RefreshSummary = [&] { ++refreshed; }});
  EXPECT_TRUE(f.state.Options.Calibration.DarkActive);
  EXPECT_FALSE(f.state.Options.Calibration.FlatActive);
  // Without any call to UpdateMenuStates in the test, loading itself has to enable this item.
  EXPECT_TRUE(f.menus.Disable1.Enabled());
  EXPECT_FALSE(f.state.Status.AnalysisDone);
  EXPECT_EQ(refreshed, 1);
  const std::string broken = dir.File("flat.png");
  WriteBytes(broken, "not a picture");
  // The failure reaches the caller as an exception that names the file, so it can be shown to the
  // user.
  const std::string error = ErrorOf([&] { LoadMaster(broken, true, f.state, f.menus, {}); });
  EXPECT_NE(error.find("flat.png"), std::string::npos) << error;
  // The flag may go on only after the image was read; if it were set first, the failed load would
  // leave a flat switched on with no picture behind it.
  EXPECT_FALSE(f.state.Options.Calibration.FlatActive);
}

TEST(MainMenuItems, HiddenItemsExistHiddenAndShortcutTextsFollowATab) {
  TMenuFixture f;
  TakeStateIntoMenus(f.state, f.menus);
  // These items are part of the menus and can be ticked and enabled by other code, so they are
  // hidden and not left out.
  for (const TControl* hidden : {&f.menus.NormalizeBrightness1, &f.menus.UseNearest1, &f.menus.Export1,
                                 &f.menus.CheckNewVersion1})
    EXPECT_FALSE(hidden->Visible()) << hidden->Name();
  // The tab separates the item's text from its shortcut, and both are part of the caption, so code
  // that compares captions has to expect it.
  EXPECT_EQ(f.menus.SaveAsF121.Caption(), "Save Stack As\tF12");
  EXPECT_EQ(f.menus.Close1.Caption(), "Close\tCtrl + W");
  EXPECT_EQ(f.menus.SaveFormBitmapToBMPFile1.Caption(), "Save Debugging Screenshots\tF5");
  TakeStateIntoMenus(f.state, f.menus);  // a second show does not add the text twice
  EXPECT_EQ(f.menus.Dark1.Caption(), "Load Master Dark\tCtrl + D");
}

}  // namespace
