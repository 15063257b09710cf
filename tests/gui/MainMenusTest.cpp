// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menus, shortcuts, information panel and status bar on the offscreen platform.
#include <filesystem>
#include <fstream>
#include <memory>
#include <variant>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "gui/DesktopProgram.h"
#include "gui/InformationPanel.h"

namespace {

// Checks the main window's menus, keys, labels and status bar against the program's state.
// MenuTable holds the expected menus, which one test walks before and after a stacking run; the
// others trigger single items, buttons or keys and then read widgets and state. Each test builds
// its own program on the settings file written by init. A click that starts a run returns when the
// run is over, so tests that look at the windows meanwhile start a zero timer first, which fires
// while the run handles events. Looking up an unknown name ends the test program with qFatal, so
// the pointer returned here is never null.
QAction* Action(QWidget& window, const char* name) {
  auto* action = window.findChild<QAction*>(QString::fromLatin1(name));
  if (action == nullptr) qFatal("no menu item %s", name);
  return action;
}

// The text before the shortcut's tab.
QString ItemText(const QAction& action) { return action.text().section(QLatin1Char('\t'), 0, 0); }

// One expected menu item. Before means with a recording open but nothing stacked yet, after means
// once the stacking run has ended. For an item with visible false the two enabled values are not
// compared.
struct TItem {
  const char* name;
  const char* text;
  bool visible;
  bool enabledBeforeStack;
  bool enabledAfterStack;
};

// Every menu in order with its items in order.
struct TMenu {
  // The object name, by which the action is found; the text is what the user reads and is compared
  // separately.
  const char* name;
  const char* text;
  std::vector<TItem> items;
};

// Built on the first call and kept, so the returned reference stays valid. The order of rows
// matters, since names are compared as whole lists: an item added to a menu needs its row at the
// same place here. A double ampersand is Qt's way to show a single one, and QAction::text returns
// it doubled. Between the two states only the three stack items of the File menu change, from
// disabled to enabled.
const std::vector<TMenu>& MenuTable() {
  static const std::vector<TMenu> menus = {
      {"menuFile",
       "File",
       {{"OpenAVISER1", "Open AVI/SER", true, true, true},
        {"OpenImages1", "Open Images", true, true, true},
        {"Close1", "Close", true, true, true},
        {"SaveAsF121", "Save Stack As", true, false, true},
        {"Sendstackto1", "Send Stack To .. ", true, false, true},
        {"OpenFileLocationF101", "Show Output Directory", true, false, true},
        {"Exit1", "Exit", true, true, true}}},
      {"menuMemoryUsage",
       "Memory Usage",
       {{"NoBuffering1", "No Buffering", true, true, true}, {"Buffering1", "Buffering", true, true, true}}},
      {"menuColor",
       "Color",
       {{"AutoDetect1", "Auto Detect", true, true, true},
        {"Grayscale1", "Grayscale", true, true, true},
        {"RGB1", "RGB", true, true, true},
        {"BayerRGGB1", "Force bayer RGGB", true, true, true},
        {"BayerGRBG1", "Force bayer GRBG", true, true, true},
        {"BayerGBRG1", "Force bayer GBRG", true, true, true},
        {"BayerBGGR1", "Force bayer BGGR", true, true, true}}},
      {"menuAdvanced",
       "Advanced",
       {{"VariableTransparency1", "Variable Transparency Recovery", true, true, true},
        {"NormalizeBrightness1", "Normalize Brightness Per Frame", false, true, true},
        {"DetectArtifacts1", "Detect Abrupt Horizontal or Vertical Artifacts (e.g. planet on edge of FOV)", true, true,
         true},
        {"menuExhaustiveAlignment", "Brute Force Alignment (Slow - Recommended for Deepsky)", true, true, true},
        {"UseNearest1", "Use Nearest instead of Sharpest MAP Recombination", false, true, true},
        {"UltraSmooth1", "Ultra-smooth MAP Recombination (might blur details!)", true, true, true},
        {"Experimental1", "Experimental Features && Parameter Tuning", true, true, true},
        {"DiscardWorst1", "Discard worst Global Frames (alt+click in quality graph to set threshold)", true, true,
         true},
        {"Export1", "Export", false, true, true}}},
      {"menuImageCalibration",
       "Image Calibration",
       {{"Disable1", "Clear loaded dark && flat", true, false, false},
        {"ColumnNoise1", "Column Noise Correction (vertical lines)", true, true, true},
        {"RowNoise1", "Row Noise Correction (horizontal lines, e.g. IMX174 sensors)", true, true, true},
        {"FFixedoffset1", "Apply New Background Value", true, true, true},
        {"Dark1", "Load Master Dark", true, true, true},
        {"Flat1", "Load Master Flat", true, true, true},
        {"CreateMasterFrameDark", "Create Master Frame (uses master dark if loaded)", true, true, true}}},
      {"menuView",
       "View",
       {{"DayTheme1", "Day Theme", true, true, true},
        {"NightTheme1", "Night Theme", true, true, true},
        {"RedTheme1", "Red Night Theme (keeps dark-adapted eyes)", true, true, true}}},
      {"menuHelp",
       "Help",
       {{"CheckNewVersion1", "Check for new version", false, true, true},
        {"About1", "About", true, true, true},
        {"SaveFormBitmapToBMPFile1", "Save Debugging Screenshots", true, true, true}}},
  };
  return menus;
}

// The named items of a menu in order, without separators.
QStringList ItemNames(QMenu& menu) {
  // Only the menu's direct actions are listed: a submenu counts as one item under its own action's
  // name, so NormalizeBrightness1 appears but its four items do not. Hidden items are included.
  QStringList names;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) names.push_back(action->objectName());
  return names;
}

}  // namespace

class TMainMenusTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The settings turn TIFF output on and PNG off, so a finished run can be recognised by a .tif
  // file in the folder. The 8 frames are the count the status bar shows later.
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=1\npng=0\n", 8)); }

  void EveryMenuAndItemIsThereInOrderAndEnabledAsBeforeAndAfterAStack() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    auto* bar = main.findChild<QMenuBar*>();
    QVERIFY(bar != nullptr);
    QStringList menuNames;
    // Comparing the full list catches a missing, an extra and a misplaced menu alike.
    for (QAction* action : bar->actions()) menuNames.push_back(action->objectName());
    QStringList expectedMenus;
    for (const TMenu& menu : MenuTable()) expectedMenus.push_back(QString::fromLatin1(menu.name));
    QCOMPARE(menuNames, expectedMenus);
    QVERIFY(program.Open({ser_}).empty());
    // Run twice on the same window; afterStack picks the column of the table. A failing check
    // leaves only this lambda, but Qt Test still counts the test as failed.
    const auto check = [&](bool afterStack) {
      for (const TMenu& menu : MenuTable()) {
        QAction* menuAction = Action(main, menu.name);
        QCOMPARE(menuAction->text(), QString::fromUtf8(menu.text));
        QVERIFY2(menuAction->isEnabled(), menu.name);
        QStringList expectedItems;
        for (const TItem& item : menu.items) {
          expectedItems.push_back(QString::fromLatin1(item.name));
          const QAction* action = Action(main, item.name);
          // The shortcut after the tab is cut off here, so the table holds plain captions.
          QCOMPARE(ItemText(*action), QString::fromUtf8(item.text));
          QVERIFY2(action->isVisible() == item.visible, item.name);
          // A hidden action is never enabled in Qt: nothing can choose it.
          if (item.visible)
            QVERIFY2(action->isEnabled() == (afterStack ? item.enabledAfterStack : item.enabledBeforeStack), item.name);
        }
        QMenu* items = menuAction->menu();
        QVERIFY(items != nullptr);
        QStringList names = ItemNames(*items);
        QCOMPARE(names, expectedItems);
      }
    };
    check(false);
    // The menus wait while a run is active.
    bool menusOffDuringRun = false;
    // Started before the click because the click does not return until the run is over.
    // ProcessingRunning is part of the result, so a shot outside the run cannot pass.
    QTimer::singleShot(0, &main, [&] {
      menusOffDuringRun = program.State().Status.ProcessingRunning && !Action(main, "menuFile")->isEnabled() &&
                          !Action(main, "menuColor")->isEnabled();
    });
    QTest::mouseClick(Child<QPushButton>(main, "btnProcess"), Qt::LeftButton);
    QVERIFY(menusOffDuringRun);
    // Shows that the run really wrote a stack; without one the second check would have no reason
    // to find the stack items enabled.
    QVERIFY(!FilesEndingIn(folder_->path().toStdString(), ".tif").empty());
    check(true);
    // The brightness items under their hidden submenu.
    QCOMPARE(ItemNames(*Action(main, "NormalizeBrightness1")->menu()),
             (QStringList{"NormalizeSmall1", "NormalizeMedium1", "NormalizeLarge1", "NormalizeOff1"}));
    // Here the whole text is compared, with the tab that separates the caption from its shortcut.
    QCOMPARE(Action(main, "SaveAsF121")->text(), QStringLiteral("Save Stack As\tF12"));
  }

  void SaveStackAsWritesTheLastStackInTheChosenFormat() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    const std::string early = folder_->filePath(QStringLiteral("early.tif")).toStdString();
    // SaveStackTo returns an empty text on success and a message otherwise. With nothing stacked
    // it must refuse and leave no file behind.
    QVERIFY(!program.MenuCommands().SaveStackTo(early).empty());  // nothing stacked yet
    QVERIFY(!std::filesystem::exists(early));
    QVERIFY(program.Open({ser_}).empty());
    QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnProcess"), Qt::LeftButton);
    // The ending of the file name chooses the format, and one stack can be saved several times.
    for (const char* name : {"saved.tif", "saved.png", "saved.fit"}) {
      const std::string file = folder_->filePath(QString::fromLatin1(name)).toStdString();
      QCOMPARE(QString::fromStdString(program.MenuCommands().SaveStackTo(file)), QString());
      // file_size throws when the file is missing; the limit of 100 bytes rules out an empty or
      // barely started file.
      QVERIFY2(std::filesystem::file_size(file) > 100, name);
    }
    // A PNG file starts with one non-text byte followed by the letters PNG, hence three characters
    // from position 1.
    QCOMPARE(ReadText(folder_->filePath(QStringLiteral("saved.png")).toStdString()).substr(1, 3), std::string("PNG"));
  }

  void MemoryAndColourItemsTickWhatTheyChoose() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    QVERIFY(Action(main, "AutoDetect1")->isChecked());
    // Collects every call of the hook, so the comparison below also fails if one choice is
    // reported twice.
    std::vector<int32_t> told;
    program.MenuCommands().Hooks.ColourModeChanged = [&](int32_t mode) { told.push_back(mode); };
    Action(main, "BayerRGGB1")->trigger();
    QVERIFY(Action(main, "BayerRGGB1")->isChecked());
    QVERIFY(!Action(main, "AutoDetect1")->isChecked());
    QCOMPARE(program.State().Options.ColourSetting, 8);
    QCOMPARE(told, std::vector<int32_t>{8});
    // Choosing the ticked item again keeps its tick: the model, not the menu, decides.
    Action(main, "BayerRGGB1")->trigger();
    // Triggering a checkable action can flip its tick, so the tick has to be set again from the
    // chosen colour mode.
    QVERIFY(Action(main, "BayerRGGB1")->isChecked());

    // Set by hand, as no recording is open in this test. Changing the buffering has to clear it,
    // because the earlier analysis no longer counts.
    program.State().Status.AnalysisDone = true;
    Action(main, "NoBuffering1")->trigger();
    QVERIFY(Action(main, "NoBuffering1")->isChecked());
    QVERIFY(!Action(main, "Buffering1")->isChecked());
    QVERIFY(!program.State().Status.AnalysisDone);
    QVERIFY(QString::fromStdString(program.Controls().Main.lblCores.Caption()).startsWith("no buffering"));
  }

  void StageIconsAndTheStatusBarFollowTheRun() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    auto* bar = Child<QStatusBar>(main, "StatusBar");
    QVERIFY(program.Open({ser_}).empty());
    QCOMPARE(Child<QLabel>(*bar, "StatusBarPanel1")->text(), QStringLiteral("rec.ser"));
    QCOMPARE(Child<QLabel>(*bar, "StatusBarPanel2")->text(), QStringLiteral("1/1"));
    auto* analysis = Child<TStageIconView>(main, "im2");
    QCOMPARE(Child<QLabel>(main, "lblProgress_Analysis")->text(), QStringLiteral("Buffering and Image Analysis"));
    // The surface line is shown in surface mode only.
    QVERIFY(Child<QLabel>(main, "lblProgress_Surface")->isHidden());
    QVERIFY(Child<TStageIconView>(main, "im1")->isHidden());
    // What the analysis icon shows once its step has begun, however short the step.
    std::vector<int> seen;
    // The icon is read at the moment the event arrives. After the click it would already show the
    // finished state, and a timer could miss a short step.
    const TListenerHandle watch = program.Controls().Subscribe([&](const TRunEvent& event) {
      const auto* began = std::get_if<TStepBegan>(&event);
      if (began != nullptr && began->Step == TStageStep::Analysis) seen.push_back(analysis->State());
    });
    QTest::mouseClick(Child<QPushButton>(main, "btnAnalyze"), Qt::LeftButton);
    // Exactly one entry: the analysis step began once, and its icon already showed running at that
    // time.
    QCOMPARE(seen, std::vector<int>{kStageRunning});
    QCOMPARE(analysis->State(), static_cast<int>(kStageFinished));
    // Analysing alone does not go on to the next stage, so the next icon still waits.
    QCOMPARE(Child<TStageIconView>(main, "im3")->State(), static_cast<int>(kStagePending));
    QVERIFY(Child<QLabel>(main, "lblProgress_Analysis_Time")->text().endsWith(QStringLiteral(" sec.")));
    QCOMPARE(Child<QLabel>(*bar, "StatusBarPanel0")->text(), QStringLiteral("#F 8"));
    // The end of the run adds to the file name in the same panel instead of replacing it.
    QCOMPARE(Child<QLabel>(*bar, "StatusBarPanel1")->text(), QStringLiteral("rec.ser   Done"));
    QCOMPARE(bar->toolTip(), QString::fromStdString(ser_));
  }

  void TheThreadSpinSetsTheCountItsLabelShows() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    auto* spin = Child<QSpinBox>(main, "udThreadCount");
    auto* label = Child<QLabel>(main, "lblThreads");
    // The spin box's upper limit serves as the processor count, so the test does not depend on the
    // machine. With 8 processors the label reads 1 / 8 after setValue(1).
    const int processors = spin->maximum();
    QCOMPARE(label->text(), QStringLiteral("multi-core: %1 / %2").arg(spin->value()).arg(processors));
    spin->setValue(1);
    QCOMPARE(program.State().Options.ThreadCount, 1);
    QCOMPARE(label->text(), QStringLiteral("multi-core: 1 / %1").arg(processors));
    // A click on the label goes back to all processors, and the spin box has to follow.
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(program.State().Options.ThreadCount, processors);
    QCOMPARE(spin->value(), processors);
    // The results are not needed: Child ends the test program if one of these labels is missing.
    for (const char* name : {"lblMemory", "lblMemory2", "lblNotes2", "lblCores"}) Child<QLabel>(main, name);
  }

  void ShortcutsActOnTheirItemsAndAreIgnoredDuringARun() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    QVERIFY(program.Open({ser_}).empty());
    // Keys are sent to the native window, so it has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // Keys as the keyboard sends them: to the window, which hands them to its focus widget.
    QWindow* window = main.windowHandle();
    const auto press = [window](int key, Qt::KeyboardModifiers mods) { QTest::keyClick(window, key, mods); };
    // Once, also when the focus widget does not take the key and it travels up to its parents.
    Child<QSpinBox>(main, "udThreadCount")->setFocus();
    // The shortcut toggles, so a key handled twice, once by the spin box and once by a parent,
    // would end up switched off and fail the next check.
    press(Qt::Key_V, Qt::ControlModifier);
    QVERIFY(program.State().Options.Calibration.ColumnCorrection);
    QVERIFY(Action(main, "ColumnNoise1")->isChecked());
    // The modifiers must match exactly: with Alt added, the correction stays on.
    press(Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);  // another row: nothing
    QVERIFY(program.State().Options.Calibration.ColumnCorrection);
    press(Qt::Key_V, Qt::ControlModifier);
    QVERIFY(!program.State().Options.Calibration.ColumnCorrection);
    // Ctrl+Shift+A is "2) Analyse"; meanwhile Ctrl+H does nothing.
    bool pressedDuringRun = false, rowNoiseDuringRun = false;
    // A repeating timer, because its first timeouts may come before the run has begun; those
    // return without pressing anything.
    QTimer duringRun;
    QObject::connect(&duringRun, &QTimer::timeout, [&] {
      if (pressedDuringRun || !program.State().Status.ProcessingRunning) return;
      // Set before the key is sent, so a timeout that arrives while the key is handled does not
      // press it again.
      pressedDuringRun = true;
      press(Qt::Key_H, Qt::ControlModifier);
      rowNoiseDuringRun = program.State().Options.Calibration.RowCorrection;
    });
    duringRun.start(0);
    // Returns only after the analysis, with the timer firing in between.
    press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    duringRun.stop();
    QVERIFY(program.State().Status.AnalysisDone);
    QVERIFY(pressedDuringRun);
    QVERIFY(!rowNoiseDuringRun);
    // The same key works now, so it was the run that held it back before and not a missing
    // shortcut.
    press(Qt::Key_H, Qt::ControlModifier);  // and after it, it does
    QVERIFY(program.State().Options.Calibration.RowCorrection);
    // Ctrl+C puts the clean frame on the clipboard and into the debug folder, and takes the key.
    program.FrameView().RedrawCurrent();
    // There must be a picture to copy, or the checks on file and clipboard would prove nothing.
    QVERIFY(!program.FrameView().CleanImage().isNull());
    const std::string copied = CopiedViewPath(false);
    // An older copy is removed and the clipboard emptied, so what is found afterwards can only
    // come from this key press.
    std::filesystem::remove(copied);
    QApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    QVERIFY(std::filesystem::exists(copied));
    QCOMPARE(QApplication::clipboard()->image().size(), program.FrameView().CleanImage().size());
    std::filesystem::remove(copied);
  }

  void AboutDisablesBothWindowsWhileItIsOpen() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    bool disabledMeanwhile = false;
    // The About box is modal and trigger waits for it, so the check and the closing must be queued
    // beforehand. Without accept the test would hang at the trigger.
    QTimer::singleShot(0, &main, [&] {
      disabledMeanwhile = !main.isEnabled() && !program.FrameView().isEnabled();
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    Action(main, "About1")->trigger();
    QVERIFY(disabledMeanwhile);
    QVERIFY(main.isEnabled());
    QVERIFY(program.FrameView().isEnabled());
    // The item is hidden in the menu, but a hidden action can still be triggered from code. The
    // newest message is the last in the list.
    Action(main, "CheckNewVersion1")->trigger();
    const std::vector<std::string> boxes = program.Controls().MessageBoxes();
    QVERIFY(!boxes.empty());
    QCOMPARE(QString::fromStdString(boxes.back()), QStringLiteral("This function has not yet been implemented!"));
  }

  // The hidden "Export" item shows its options window; only that window's "Export" says the
  // function is missing.
  void TheExportItemShowsItsWindowWhoseButtonIsNotImplemented() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    // Messages are compared with this count: showing the window must add none, its Export button
    // exactly one.
    const size_t before = program.Controls().MessageBoxes().size();
    Action(main, "Export1")->trigger();
    // Looked up only after the trigger, as a child of the main window.
    auto* window = main.findChild<QWidget*>(QStringLiteral("TFormExport"));
    QVERIFY(window != nullptr);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Export"));
    QCOMPARE(program.Controls().MessageBoxes().size(), before);
    QTest::mouseClick(Child<QPushButton>(*window, "btnExport"), Qt::LeftButton);
    const std::vector<std::string> boxes = program.Controls().MessageBoxes();
    QCOMPARE(boxes.size(), before + 1);
    QCOMPARE(QString::fromStdString(boxes.back()), QStringLiteral("This functionality has not yet been implemented!"));
    QTest::mouseClick(Child<QPushButton>(*window, "btnExportClose"), Qt::LeftButton);
    // Closing hides the window but does not destroy it; the same pointer is used again below.
    QVERIFY(!window->isVisible());
    // Chosen again, the same window comes back.
    Action(main, "Export1")->trigger();
    // Still one window of that name: the second trigger shows the first window again instead of
    // making another.
    QCOMPARE(main.findChildren<QWidget*>(QStringLiteral("TFormExport")).size(), qsizetype{1});
    QVERIFY(window->isVisible());
  }

 private:
  // Replaced by each init, which deletes the previous test's folder with all files in it.
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_;
  std::string ser_;
};

QTEST_MAIN(TMainMenusTest)
#include "MainMenusTest.moc"
