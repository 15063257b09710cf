// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menu bar and the drawing of menu controls onto their actions.
#include "gui/MainMenuBar.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>

namespace {

// Builds the main window's menu bar from the menu model and redraws single entries on demand. Each
// entry becomes a QAction that carries its control's name, and that name is the only link
// RenderMenuControl uses to find it again. A choice runs from the action to the caller's callback
// with the model's item, after which the item is drawn afresh from the model. The builder lives
// only while the bar is built.
struct TMenuBuilder {
  QWidget& window;
  std::function<void(TControl&)> triggered;

  QMenu* AddMenu(QMenuBar& bar, TControl& control) {
    QMenu* menu = bar.addMenu(QString::fromStdString(control.Caption()));
    // The name goes on the menu's action, not on the QMenu, because RenderMenuControl searches for
    // a QAction.
    Name(*menu->menuAction(), control);
    return menu;
  }
  QMenu* AddSubmenu(QMenu& parent, TControl& control) {
    QMenu* menu = parent.addMenu(QString::fromStdString(control.Caption()));
    Name(*menu->menuAction(), control);
    return menu;
  }
  // checkable: the item shows a tick.
  void AddItem(QMenu& menu, TControl& item, bool checkable = false) {
    QAction* action = menu.addAction(QString::fromStdString(item.Caption()));
    Name(*action, item);
    // Must come before the first drawing below, which sets the tick only on a checkable action.
    action->setCheckable(checkable);
    // The builder is gone when the user chooses: the connection keeps what it needs.
    QObject::connect(action, &QAction::triggered, &window, [window = &window, chosen = triggered, &item] {
      if (chosen) chosen(item);
      // The model has the last word on the tick, also when the handler left it alone.
      RenderMenuControl(*window, item);
    });
    RenderMenuControl(window, item);
  }
  static void Name(QAction& action, const TControl& control) {
    action.setObjectName(QString::fromStdString(control.Name()));
  }
};

}  // namespace

// The window owns the bar. Items are drawn as they are added, menus and the submenu separately,
// since AddMenu and AddSubmenu only set caption and name.
QMenuBar* BuildMainMenuBar(QWidget& window, TMainWindowControls& main, TMainMenus& m,
                           std::function<void(TControl& item)> triggered) {
  auto* bar = new QMenuBar(&window);
  bar->setObjectName(QStringLiteral("MainMenu"));
  TMenuBuilder b{window, std::move(triggered)};
  QMenu* file = b.AddMenu(*bar, main.menuFile);
  for (TControl* item : {&m.OpenAVISER1, &m.OpenImages1, &m.Close1}) b.AddItem(*file, *item);
  file->addSeparator();
  for (TControl* item : {&m.SaveAsF121, &m.Sendstackto1, &m.OpenFileLocationF101}) b.AddItem(*file, *item);
  file->addSeparator();
  b.AddItem(*file, m.Exit1);
  QMenu* memory = b.AddMenu(*bar, main.menuMemoryUsage);
  for (TControl* item : {&m.NoBuffering1, &m.Buffering1}) b.AddItem(*memory, *item, true);
  QMenu* colour = b.AddMenu(*bar, main.menuColor);
  for (TControl* item : m.ColourItems()) b.AddItem(*colour, *item, true);
  QMenu* advanced = b.AddMenu(*bar, main.menuAdvanced);
  b.AddItem(*advanced, m.VariableTransparency1, true);
  QMenu* normalise = b.AddSubmenu(*advanced, m.NormalizeBrightness1);
  for (TControl* item : {&m.NormalizeSmall1, &m.NormalizeMedium1, &m.NormalizeLarge1, &m.NormalizeOff1})
    b.AddItem(*normalise, *item, true);
  // The submenu's own entry, so that its enabled and visible state is taken over too.
  RenderMenuControl(window, m.NormalizeBrightness1);
  for (TControl* item : {&m.DetectArtifacts1, &m.menuExhaustiveAlignment, &m.UseNearest1, &m.UltraSmooth1})
    b.AddItem(*advanced, *item, true);
  // No tick: this item opens a window instead of switching a setting.
  b.AddItem(*advanced, m.Experimental1);
  b.AddItem(*advanced, m.DiscardWorst1, true);
  b.AddItem(*advanced, m.Export1);
  QMenu* calibration = b.AddMenu(*bar, main.menuImageCalibration);
  b.AddItem(*calibration, m.Disable1);
  for (TControl* item : {&m.ColumnNoise1, &m.RowNoise1, &m.FFixedoffset1}) b.AddItem(*calibration, *item, true);
  for (TControl* item : {&m.Dark1, &m.Flat1, &m.CreateMasterFrameDark}) b.AddItem(*calibration, *item);
  QMenu* help = b.AddMenu(*bar, main.menuHelp);
  for (TControl* item : {&m.CheckNewVersion1, &m.About1, &m.SaveFormBitmapToBMPFile1}) b.AddItem(*help, *item);
  // The top-level menus get their enabled and visible state here, once they are filled.
  for (TControl* menu : {&main.menuFile, &main.menuMemoryUsage, &main.menuColor, &main.menuAdvanced,
                         &main.menuImageCalibration, &main.menuHelp})
    RenderMenuControl(window, *menu);
  return bar;
}

bool RenderMenuControl(QWidget& window, const TControl& control) {
  // The search covers all descendants of the window, so a control's name must be unique among its
  // actions.
  auto* action = window.findChild<QAction*>(QString::fromStdString(control.Name()));
  if (action == nullptr) return false;
  // Keeps toggled and changed quiet, so that drawing is not reported as a change.
  const QSignalBlocker blocker(action);
  action->setText(QString::fromStdString(control.Caption()));
  action->setEnabled(control.Enabled());
  action->setVisible(control.Visible());
  if (action->isCheckable()) action->setChecked(control.Checked());
  return true;
}
