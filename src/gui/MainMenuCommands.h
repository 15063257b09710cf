// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window's menu items and the program-wide shortcuts do in the desktop program: the
// plain effects of app/MainMenus.h, plus the dialogs, the clipboard and the files they need.
#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/MainMenus.h"
#include "app/ProcessingDriver.h"

class TExperimentalForm;
class TExportOptionsWindow;
class TFrameViewWindow;

class TMainMenuCommands : public QObject {
 public:
  // The items whose dialogs live elsewhere; each may be empty (then the item does nothing).
  struct THooks {
    std::function<void()> OpenRecordings;  // "Open AVI/SER"
    std::function<void()> OpenImages;
    std::function<void()> Close;
    std::function<void(int32_t colourMode)> ColourModeChanged;
    std::function<void()> SendStack;  // "Send Stack To .. ": the after-stack actions on the last stack
    // The master frame's save dialog: the file, "" when cancelled. Empty: the program's dialog.
    std::function<std::string()> ChooseMasterFile;
  };

  TMainMenuCommands(TProcessingState& state, TControls& controls, TMainMenus& menus, TProcessingDriver& driver);
  ~TMainMenuCommands() override;
  // The windows the commands act on and the shortcuts apply to; installs the shortcut filter.
  void SetWindows(QWidget* mainWindow, TFrameViewWindow* frameView);
  THooks Hooks;

  // A menu item chosen.
  void Trigger(TControl& item);
  // A shortcut row's action.
  void Perform(TShortcutAction action);
  // After a run or an opening: which items are enabled now.
  void UpdateStates();

  // "Save Stack As" to file without its dialog: "" when written, else the reason.
  std::string SaveStackTo(const std::string& file);
  // Ctrl+C / Ctrl+Shift+C: the frame view's picture on the clipboard and as a JPEG in the debug
  // folder; the file name, "" when there was nothing to copy.
  std::string CopyFrameView(bool withOverlays);
  // F5: both windows as JPEGs in the debug folder.
  void SaveDebuggingScreenshots();
  // "Experimental Features && Parameter Tuning": the tool window, made at its first use.
  TExperimentalForm* ShowExperimental();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TMainMenuHooks ModelHooks();
  void SaveStackAs();
  // The button as if the user clicked it: what the window does around its click happens too.
  void ClickButton(const TControl& button);
  void LoadMasterDialog(bool isFlat);
  void ShowAbout();
  void CreateMasterFrameDialog();
  std::string AskMasterFile();
  void ShowExportOptions();

  TProcessingState& state_;
  TControls& controls_;
  TMainMenus& menus_;
  TProcessingDriver& driver_;
  QPointer<QWidget> main_;
  QPointer<TFrameViewWindow> frameView_;
  QPointer<TExperimentalForm> experimental_;
  QPointer<TExportOptionsWindow> exportOptions_;  // made on first use, owned by the main window
};
