// SPDX-License-Identifier: GPL-3.0-or-later
// The View menu: the windows' colour theme (day, night, red for dark-adapted eyes) as menu controls,
// the colours each theme gives the windows, and the choice as the settings keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/Controls.h"
#include "app/Settings.h"
#include "frameview/PenDrawing.h"

// As the settings file holds it (View.theme).
enum class TViewTheme : int32_t { Day = 0, Night = 1, Red = 2 };

// The theme a settings value stands for; an unknown value is the day theme.
TViewTheme ThemeOf(int32_t value);

struct TViewMenu {
  explicit TViewMenu(TControlModel& m);
  TControl menuView, DayTheme1, NightTheme1, RedTheme1;
  // In menu order, that of TViewTheme.
  std::vector<TControl*> ThemeItems();
};

// The tick on the theme the settings hold.
void TakeThemeIntoMenu(const TSettings& settings, TViewMenu& menu);
// A theme item chosen: the settings keep it, its item alone ticked. Returns the theme.
TViewTheme SelectTheme(const TControl& item, TSettings& settings, TViewMenu& menu);

// The window colours of a theme; the day theme has none (the desktop's own colours).
struct TThemeColours {
  TRgb Window, WindowText, Base, AlternateBase, Text, Button, ButtonText, BrightText, Highlight, HighlightedText,
      ToolTipBase, ToolTipText, PlaceholderText, Link, Disabled;
};
std::optional<TThemeColours> ThemeColours(TViewTheme theme);

// A control's face colour as a theme shows it: the day theme as it is; the night theme darker with
// light text; the red theme its brightness in dark red with red text. The colours keep telling
// apart what they tell apart (sorted, a frame left out, the panels).
struct TThemedFace {
  TRgb Background;
  std::optional<TRgb> Text;  // none: the theme's own
};
// Faces darker than this (Rec. 601 brightness, 0 … 255) take white text in the day theme.
inline constexpr int kDarkFace = 96;
TThemedFace ThemedFace(TViewTheme theme, TRgb face);
