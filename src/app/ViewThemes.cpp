// SPDX-License-Identifier: GPL-3.0-or-later
// The View menu's themes and their colours.
#include "app/ViewThemes.h"

TViewTheme ThemeOf(int32_t value) {
  switch (value) {
    case 1: return TViewTheme::Night;
    case 2: return TViewTheme::Red;
    default: return TViewTheme::Day;
  }
}

TViewMenu::TViewMenu(TControlModel& m)
    : menuView(m, "menuView", "View"),
      DayTheme1(m, "DayTheme1", "Day Theme"),
      NightTheme1(m, "NightTheme1", "Night Theme"),
      RedTheme1(m, "RedTheme1", "Red Night Theme (keeps dark-adapted eyes)") {}

std::vector<TControl*> TViewMenu::ThemeItems() { return {&DayTheme1, &NightTheme1, &RedTheme1}; }

void TakeThemeIntoMenu(const TSettings& settings, TViewMenu& menu) {
  const std::vector<TControl*> items = menu.ThemeItems();
  const auto chosen = static_cast<size_t>(ThemeOf(settings.View.theme));
  for (size_t i = 0; i < items.size(); ++i) items[i]->SetChecked(i == chosen);
}

TViewTheme SelectTheme(const TControl& item, TSettings& settings, TViewMenu& menu) {
  const std::vector<TControl*> items = menu.ThemeItems();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == &item) settings.View.theme = static_cast<int32_t>(i);
  }
  TakeThemeIntoMenu(settings, menu);
  return ThemeOf(settings.View.theme);
}

std::optional<TThemeColours> ThemeColours(TViewTheme theme) {
  switch (theme) {
    case TViewTheme::Day: return std::nullopt;
    case TViewTheme::Night:
      return TThemeColours{.Window = {45, 45, 48},
                           .WindowText = {220, 220, 220},
                           .Base = {30, 30, 32},
                           .AlternateBase = {45, 45, 48},
                           .Text = {220, 220, 220},
                           .Button = {55, 55, 60},
                           .ButtonText = {220, 220, 220},
                           .BrightText = {255, 90, 90},
                           .Highlight = {60, 100, 160},
                           .HighlightedText = {255, 255, 255},
                           .ToolTipBase = {30, 30, 32},
                           .ToolTipText = {220, 220, 220},
                           .PlaceholderText = {130, 130, 130},
                           .Link = {110, 160, 230},
                           .Disabled = {120, 120, 120}};
    case TViewTheme::Red:
      // Nothing but red on black: no other light reaches eyes adapted to the dark.
      return TThemeColours{.Window = {0, 0, 0},
                           .WindowText = {200, 0, 0},
                           // A field a shade off black: Fusion draws check boxes and radio
                           // buttons as the field colour outlined in a darker window colour.
                           .Base = {28, 0, 0},
                           .AlternateBase = {40, 0, 0},
                           .Text = {200, 0, 0},
                           .Button = {25, 0, 0},
                           .ButtonText = {200, 0, 0},
                           .BrightText = {255, 0, 0},
                           .Highlight = {110, 0, 0},
                           .HighlightedText = {0, 0, 0},
                           .ToolTipBase = {0, 0, 0},
                           .ToolTipText = {200, 0, 0},
                           .PlaceholderText = {100, 0, 0},
                           .Link = {255, 0, 0},
                           .Disabled = {90, 0, 0}};
  }
  return std::nullopt;
}

TThemedFace ThemedFace(TViewTheme theme, TRgb face) {
  const auto scaled = [](int value, int percent) { return static_cast<uint8_t>(value * percent / 100); };
  // Rec. 601 weights: the same brightness order as the faces had.
  const int light = (299 * face.R + 587 * face.G + 114 * face.B) / 1000;
  switch (theme) {
    case TViewTheme::Day:
      // The theme's black text is hard to read on a dark face (the maroon of a frame left out).
      return {face, light < kDarkFace ? std::optional<TRgb>(TRgb{255, 255, 255}) : std::nullopt};
    case TViewTheme::Night:
      return {{scaled(face.R, 40), scaled(face.G, 40), scaled(face.B, 40)}, TRgb{220, 220, 220}};
    case TViewTheme::Red: return {{scaled(light, 45), 0, 0}, TRgb{230, 0, 0}};
  }
  return {face, std::nullopt};
}
