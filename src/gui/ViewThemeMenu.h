// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's View menu and the palette each theme puts on the windows.
#pragma once

#include <QMenuBar>
#include <QPalette>
#include <QString>

#include "app/Settings.h"
#include "app/ViewThemes.h"

class TViewThemeMenu {
 public:
  // Adds "View" to bar before the menu whose action is named beforeMenu (at the end without one),
  // ticks the theme the settings hold and puts it on the windows.
  TViewThemeMenu(TSettings& settings, TControlModel& model, QWidget& window, QMenuBar& bar, const QString& beforeMenu);
  TViewMenu& Menu() { return menu_; }
  // A theme item chosen: kept in the settings and put on the windows.
  void Choose(const TControl& item);

 private:
  void Apply(TViewTheme theme);
  void SetLook(TViewTheme theme) const;  // the style and palette of the theme

  TSettings& settings_;
  TViewMenu menu_;
  // The desktop's own look, for the day theme.
  QString dayStyle_;
  QPalette dayPalette_;
};

// The theme the windows show now.
TViewTheme ShownViewTheme();

// The palette of a theme with colours (Fusion draws every part of a window from it).
QPalette ThemePalette(const TThemeColours& colours);
