// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's menu bar, built from the menu model: one QAction per item, named as the item.
#pragma once

#include <functional>

#include <QMenuBar>
#include <QWidget>

#include "app/Controls.h"
#include "app/MainMenus.h"

// Builds File, Memory Usage, Color, Advanced, Image Calibration and Help with their items in the
// model's order; each menu's QAction carries the menu control's name, each item's the item's.
// triggered gets the item the user chose (the model, not Qt, decides its tick).
QMenuBar* BuildMainMenuBar(QWidget& window, TMainWindowControls& main, TMainMenus& menus,
                           std::function<void(TControl& item)> triggered);

// Draws a menu or item control onto the QAction of its name in window: caption, tick, enabled,
// visible. False when window has no such action.
bool RenderMenuControl(QWidget& window, const TControl& control);
