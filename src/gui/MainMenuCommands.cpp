// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menu items and shortcuts in the desktop program.
#include "gui/MainMenuCommands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>

#include "app/DriverStages.h"
#include "app/Log.h"
#include "app/MasterFrameMenu.h"
#include "base/CorvaneError.h"
#include "gui/ExperimentalForm.h"
#include "gui/ExportOptionsWindow.h"
#include "gui/FileManager.h"
#include "gui/FrameViewWindow.h"
#include "gui/SaveDialog.h"

namespace {

// Carries out what the user picks from the menus or by keyboard. A menu item arrives in Trigger,
// which either calls the model's effect with fresh hooks, opens a dialog or passes on to a
// callback. A key press is caught by an application-wide filter, turned into an action and
// performed through that same Trigger, through a click on the real button or as a copy of the
// frame view. SetWindows must come before shortcuts work, and the windows are held by guarded
// pointers that turn null when a window is deleted.
QString Text(const std::string& text) { return QString::fromStdString(text); }

void Call(const std::function<void()>& f) {
  if (f) f();
}

// Letters keep Qt's code, which is the capital's ASCII value: Key_C gives 67, with or without
// Shift. Keys outside the table give 0.
int32_t ShortcutKeyOf(int key) {
  switch (key) {
    case Qt::Key_F5: return kKeyF5;
    case Qt::Key_F10: return kKeyF10;
    case Qt::Key_F11: return kKeyF11;
    case Qt::Key_F12: return kKeyF12;
    default: return key >= Qt::Key_A && key <= Qt::Key_Z ? static_cast<int32_t>(key) : 0;
  }
}

}  // namespace

// The object keeps references only, so the state, controls, menus and driver must outlive it.
TMainMenuCommands::TMainMenuCommands(TProcessingState& state, TControls& controls, TMainMenus& menus,
                                     TProcessingDriver& driver)
    : state_(state), controls_(controls), menus_(menus), driver_(driver) {
  TakeStateIntoMenus(state_, menus_);
}

TMainMenuCommands::~TMainMenuCommands() {
  // The application object may already be gone when this one is destroyed.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

void TMainMenuCommands::SetWindows(QWidget* mainWindow, TFrameViewWindow* frameView) {
  main_ = mainWindow;
  frameView_ = frameView;
  // Installed on the application so that keys in any of its windows are seen. Qt moves a filter
  // that is installed again, so a second call does not make it run twice.
  qApp->installEventFilter(this);
}

// Made anew for each use, so a ColourModeChanged callback assigned after construction is still
// picked up.
TMainMenuHooks TMainMenuCommands::ModelHooks() {
  TMainMenuHooks hooks;
  hooks.ColourModeChanged = Hooks.ColourModeChanged;
  hooks.RefreshSummary = [this] { driver_.UpdateOptionSummary(); };
  // An immediate redraw is left out while the driver is active; the delayed one below is requested
  // regardless.
  hooks.RedrawFrameView = [this] {
    if (frameView_ && !driver_.Active()) frameView_->RedrawCurrent();
  };
  hooks.RedrawFrameViewLater = [this] {
    if (frameView_) frameView_->RequestSlowRedraw();
  };
  return hooks;
}

void TMainMenuCommands::UpdateStates() { UpdateMenuStates(state_, menus_); }

// Items are told apart by address, so the item must be the model's own object; a copy would match
// nothing and do nothing. Whether the item is enabled is not asked here.
void TMainMenuCommands::Trigger(TControl& item) {
  TMainMenus& m = menus_;
  const TMainMenuHooks hooks = ModelHooks();
  const std::vector<TControl*> colours = m.ColourItems();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    if (colours[i] == &item) {
      // The position in ColourItems() picks the setting, so that list and kColourSettings must
      // keep the same order.
      SelectColourSetting(kColourSettings[i], state_, m, hooks);
      return;
    }
  }
  if (&item == &m.OpenAVISER1) return Call(Hooks.OpenRecordings);
  if (&item == &m.OpenImages1) return Call(Hooks.OpenImages);
  if (&item == &m.Close1) return Call(Hooks.Close);
  if (&item == &m.SaveAsF121) return SaveStackAs();
  if (&item == &m.OpenFileLocationF101) {
    // The file manager selects the stack where it can; else the folder is opened.
    if (const std::string folder = OutputDirectoryOf(state_); !folder.empty())
      ShowInFileManager(QFileInfo(Text(state_.Outputs.LastStackFile)).absoluteFilePath(), Text(folder));
    return;
  }
  if (&item == &m.Exit1) {
    // Goes through the window's closeEvent, which may refuse to close.
    if (main_) main_->close();
    return;
  }
  if (&item == &m.NoBuffering1 || &item == &m.Buffering1)
    return SelectBufferingMode(&item == &m.Buffering1 ? 1 : 0, state_, controls_, m, hooks);
  if (&item == &m.VariableTransparency1) return ToggleVariableTransparency(state_, m);
  // Each item with the outlier value it selects; choosing NormalizeMedium1, for example, passes
  // 10, and NormalizeOff1 passes 0.
  const std::pair<TControl*, int32_t> scales[] = {
      {&m.NormalizeSmall1, 1}, {&m.NormalizeMedium1, 10}, {&m.NormalizeLarge1, 100}, {&m.NormalizeOff1, 0}};
  for (const auto& [scale, outliers] : scales)
    if (&item == scale) return SelectBrightnessNormalisation(outliers, state_, m, hooks);
  if (&item == &m.DetectArtifacts1) return ToggleArtefactDetection(state_, m);
  if (&item == &m.menuExhaustiveAlignment) return ToggleBruteForceAlignment(state_, m);
  if (&item == &m.UseNearest1) return ToggleNearestRecombination(state_, m);
  if (&item == &m.UltraSmooth1) return ToggleUltraSmooth(state_, m);
  if (&item == &m.DiscardWorst1) return ToggleDiscardWorst(state_, m);
  if (&item == &m.Export1) return ShowExportOptions();
  if (&item == &m.CheckNewVersion1) return controls_.ShowMessageBox(kNotImplementedFunction);
  if (&item == &m.ColumnNoise1) return ToggleColumnNoise(state_, m, hooks);
  if (&item == &m.RowNoise1) return ToggleRowNoise(state_, m, hooks);
  if (&item == &m.FFixedoffset1) return ToggleFixedBackground(state_, m, hooks);
  if (&item == &m.Disable1) return ClearLoadedMasters(state_, m, hooks);
  // The dark and flat items share one dialog; the flag is true for the flat.
  if (&item == &m.Dark1 || &item == &m.Flat1) return LoadMasterDialog(&item == &m.Flat1);
  if (&item == &m.About1) return ShowAbout();
  if (&item == &m.SaveFormBitmapToBMPFile1) return SaveDebuggingScreenshots();
  if (&item == &m.Sendstackto1) {
    if (Hooks.SendStack) Hooks.SendStack();
    return;
  }
  if (&item == &m.Experimental1) {
    ShowExperimental();
    return;
  }
  if (&item == &m.CreateMasterFrameDark) return CreateMasterFrameDialog();
}

// Three actions click the real button so that the window's own handling around a run takes place
// as well. The others go through Trigger and so do exactly what the menu item does.
void TMainMenuCommands::Perform(TShortcutAction action) {
  using A = TShortcutAction;
  TMainMenus& m = menus_;
  switch (action) {
    case A::None: return;
    case A::Open: return ClickButton(controls_.Main.btnOpenFiles);
    case A::Analyse: return ClickButton(controls_.Main.btnAnalyze);
    case A::Stack: return ClickButton(controls_.Main.btnProcess);
    case A::SaveStackAs: return Trigger(m.SaveAsF121);
    case A::SendStackTo: return Trigger(m.Sendstackto1);
    case A::ShowOutputDirectory: return Trigger(m.OpenFileLocationF101);
    case A::SaveDebuggingScreenshots: return Trigger(m.SaveFormBitmapToBMPFile1);
    case A::ColumnNoise: return Trigger(m.ColumnNoise1);
    case A::RowNoise: return Trigger(m.RowNoise1);
    case A::LoadMasterDark: return Trigger(m.Dark1);
    case A::LoadMasterFlat: return Trigger(m.Flat1);
    case A::ApplyNewBackground: return Trigger(m.FFixedoffset1);
    case A::ClearDarkAndFlat: return Trigger(m.Disable1);
    case A::Close: return Trigger(m.Close1);
    // CopyFrameView returns the file name, which a shortcut has no use for.
    case A::CopyOverlayView: CopyFrameView(true); return;
    case A::CopyCleanView: CopyFrameView(false); return;
  }
}

void TMainMenuCommands::ClickButton(const TControl& button) {
  if (!main_) return;
  // click() does nothing on a disabled button, so a shortcut cannot get past a button that is
  // switched off.
  if (auto* widget = main_->findChild<QAbstractButton*>(Text(button.Name()))) widget->click();
}

bool TMainMenuCommands::eventFilter(QObject* watched, QEvent* event) {
  // A key from the keyboard reaches the program's window once, before the window hands it to its
  // focus widget and that one, maybe, to its parents: the table looks at it there, once.
  if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers();
  const TKeyModifiers modifiers{.Shift = mods.testFlag(Qt::ShiftModifier),
                                .Ctrl = mods.testFlag(Qt::ControlModifier),
                                .Alt = mods.testFlag(Qt::AltModifier)};
  // Either sign of a run counts: the driver being active or the status flag being set. A non-empty
  // LastStackFile stands for a stack on disk.
  const TShortcutState state{.RunActive = driver_.Active() || state_.Status.ProcessingRunning,
                             .StackWritten = !state_.Outputs.LastStackFile.empty()};
  const TShortcutAction action = ShortcutFor(ShortcutKeyOf(key->key()), modifiers, state, controls_.Main, menus_);
  // A key with no action travels on as usual, so typing into fields keeps working.
  if (action == TShortcutAction::None) return QObject::eventFilter(watched, event);
  // A run started by the key (Analyse, Stack) runs inside this call.
  Perform(action);
  // True stops the key here; with false it still reaches the focus widget after the action has
  // run.
  return ShortcutTakesKey(action);
}

// Failures come back as text: SaveStack's own error and a std::exception both become the returned
// reason, and an empty string means success.
std::string TMainMenuCommands::SaveStackTo(const std::string& file) {
  const TImageStack& stack = state_.Outputs.OutputStack;
  if (stack.Width == 0 || stack.Height == 0) return "there is no stack to save";
  // A local set of settings, so the two switches changed below leave the user's output settings as
  // they are.
  TOutputSettings settings = OutputSettingsOf(state_);
  settings.SaveRaw = true;  // the chosen file is the raw stack, also in a run that writes only sharpened ones
  settings.SaveSharpened = false;
  try {
    return SaveStack(stack, settings, {}, {}, file, {}, {}).Error;
  } catch (const std::exception& e) {
    return e.what();
  }
}

void TMainMenuCommands::SaveStackAs() {
  const TImageStack& stack = state_.Outputs.OutputStack;
  // Checked before the dialog, so that nobody is asked for a file name when there is nothing to
  // write.
  if (stack.Width == 0 || stack.Height == 0) return;
  // Suggests the recording's name without its folder and last suffix: "x/moon.a.ser" gives
  // "moon.a".
  const std::optional<std::string> chosen =
      AskSaveFileName(main_, QStringLiteral("Save Stack"), state_.Settings.Directories.avi,
                      QFileInfo(Text(state_.Status.CurrentFileName)).completeBaseName().toStdString());
  if (!chosen) return;
  const std::string& file = *chosen;
  if (const std::string problem = SaveStackTo(file); !problem.empty()) {
    WriteLog(" " + problem, false);
    controls_.ShowMessageBox(problem);
  }
}

// A cancelled dialog leaves everything as it was. Warnings go to the log only, whereas a
// TCorvaneError is logged and also shown to the user.
void TMainMenuCommands::LoadMasterDialog(bool isFlat) {
  const QString title = isFlat ? QStringLiteral("Open matching master flat frame") : QStringLiteral("Open matching master dark frame");
  const QString file = QFileDialog::getOpenFileName(
      main_, title, Text(state_.Settings.Directories.avi),
      QStringLiteral("Supported Image Files (*.bmp *.png *.tif *.tiff *.jpg *.jpeg *.psd *.fit *.fits *.fts)"));
  if (file.isEmpty()) return;
  try {
    for (const std::string& warning : LoadMaster(file.toStdString(), isFlat, state_, menus_, ModelHooks()))
      WriteLog(" " + warning, false);
  } catch (const TCorvaneError& e) {
    WriteLog(std::string(" ") + e.what(), false);
    controls_.ShowMessageBox(e.what());
    driver_.UpdateStatusLabels();
  }
}

TExperimentalForm* TMainMenuCommands::ShowExperimental() {
  // The pointer turns null if the form is deleted, and the next call then builds a new one.
  // Otherwise the same form is shown again with its contents.
  if (!experimental_) {
    const TMainMenuHooks hooks = ModelHooks();
    experimental_ = new TExperimentalForm(
        main_, state_,
        {.RefreshSummary = hooks.RefreshSummary,
         .ResetViewAnalysis = [this] { controls_.FrameView.SortedView = false; },
         .RedrawFrameViewLater = hooks.RedrawFrameViewLater});
  }
  experimental_->show();
  // A form that is already open may lie behind other windows, where show() alone would not bring
  // it forward.
  experimental_->raise();
  return experimental_;
}

// A ChooseMasterFile hook replaces the dialog entirely, and its answer is returned unchanged. An
// empty string means cancelled in both cases.
std::string TMainMenuCommands::AskMasterFile() {
  if (Hooks.ChooseMasterFile) return Hooks.ChooseMasterFile();
  QFileDialog dialog(main_, QStringLiteral("Save master frame"), Text(state_.Settings.Directories.avi),
                     QStringLiteral("TIF (*.tif)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without a suffix gets one: "dark" becomes "dark.tif".
  dialog.setDefaultSuffix(QStringLiteral("tif"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

void TMainMenuCommands::CreateMasterFrameDialog() {
  // The file question is handed over as a callback, so CreateMasterFrameFromMenu decides when to
  // put it.
  CreateMasterFrameFromMenu(state_, controls_, driver_, [this] { return AskMasterFile(); });
  // Runs whatever the outcome, as the call above reports none.
  UpdateStates();
}

void TMainMenuCommands::ShowExportOptions() {
  if (!exportOptions_)
    exportOptions_ = new TExportOptionsWindow([this] { controls_.ShowMessageBox(kNotImplementedFunctionality); }, main_);
  exportOptions_->ShowOver();
}

void TMainMenuCommands::ShowAbout() {
  // Both windows wait while the About window is open.
  QWidget* windows[] = {main_.data(), frameView_.data()};
  for (QWidget* window : windows)
    if (window != nullptr) window->setEnabled(false);
  QMessageBox box(QMessageBox::Information, QStringLiteral("About"),
                  Text(ProductString()) + QStringLiteral("\nA lucky-imaging stacker for planets, the Moon and the Sun."),
                  QMessageBox::Ok);
  box.setObjectName(QStringLiteral("AboutBox"));
  // Returns only once the box is closed, so the windows are enabled again after that.
  box.exec();
  for (QWidget* window : windows)
    if (window != nullptr) window->setEnabled(true);
}

// The clipboard is filled before the file is written. If saving fails, the picture can still be
// pasted although the result is an empty string.
std::string TMainMenuCommands::CopyFrameView(bool withOverlays) {
  if (!frameView_) return {};
  const QImage image = withOverlays ? frameView_->ShownImage() : frameView_->CleanImage();
  // A null image means there is no picture to copy; the clipboard then keeps what it held.
  if (image.isNull()) return {};
  QGuiApplication::clipboard()->setImage(image);
  const std::string path = CopiedViewPath(withOverlays);
  if (path.empty() || !image.save(Text(path), "JPG", 90)) {
    WriteLog(" cannot save the copied frame view as " + path, false);
    return {};
  }
  return path;
}

void TMainMenuCommands::SaveDebuggingScreenshots() {
  // The flag tells DebuggingScreenshotPath which window the file is for.
  const std::pair<QWidget*, bool> windows[] = {{main_.data(), false}, {frameView_.data(), true}};
  for (const auto& [window, isFrameView] : windows) {
    if (window == nullptr) continue;
    const std::string path = DebuggingScreenshotPath(isFrameView);
    // grab() renders the widget itself, so other windows lying over it do not show in the picture.
    // A failure is logged, and the loop goes on to the next window.
    if (path.empty() || !window->grab().toImage().save(Text(path), "JPG", 90))
      WriteLog(" cannot save the debugging screenshot " + path, false);
  }
}
