// SPDX-License-Identifier: GPL-3.0-or-later
// The View menu's theme choice and how the settings file keeps it.
#include <gtest/gtest.h>

#include "app/IniFile.h"
#include "app/SettingsFile.h"
#include "app/ViewThemes.h"

namespace {

// The tick states in the order of ThemeItems, which the expectations below read as day, night,
// red.
std::vector<bool> Ticks(TViewMenu& menu) {
  std::vector<bool> ticks;
  for (const TControl* item : menu.ThemeItems()) ticks.push_back(item->Checked());
  return ticks;
}

}  // namespace

// Fresh settings tick the day theme. A choice then returns its theme, stores it as a number and
// moves the tick; the cases run red, night, day so that every step changes what is ticked.
TEST(ViewThemes, EachItemIsKeptInTheSettingsAndTicksItselfAlone) {
  TControlModel model;
  TViewMenu menu(model);
  TSettings settings;
  TakeThemeIntoMenu(settings, menu);
  EXPECT_EQ(Ticks(menu), (std::vector<bool>{true, false, false}));
  const struct {
    TControl* Item;
    TViewTheme Theme;
    std::vector<bool> Ticks;
  } cases[] = {{&menu.RedTheme1, TViewTheme::Red, {false, false, true}},
               {&menu.NightTheme1, TViewTheme::Night, {false, true, false}},
               {&menu.DayTheme1, TViewTheme::Day, {true, false, false}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Item->Name());
    EXPECT_EQ(SelectTheme(*c.Item, settings, menu), c.Theme);
    EXPECT_EQ(settings.View.theme, static_cast<int32_t>(c.Theme));
    EXPECT_EQ(Ticks(menu), c.Ticks);
  }
}

// A choice goes out through SaveSettings and the file's text and back through Parse and
// LoadSettings, so a key written one way and read another would show.
TEST(ViewThemes, TheSettingsFileKeepsTheChoiceAndRefusesAnUnknownTheme) {
  for (const int32_t theme : {0, 1, 2}) {
    TSettings chosen;
    chosen.View.theme = theme;
    TIniFile ini;
    SaveSettings(chosen, ini);
    EXPECT_EQ(ini.Get("View", "theme"), std::to_string(theme));
    TIniFile read;
    read.Parse(ini.Text());
    TSettings loaded;
    EXPECT_TRUE(LoadSettings(read, loaded).empty());
    EXPECT_EQ(loaded.View.theme, theme);
  }
  // One past the last theme, one below the first, and a word instead of a number: each gives a
  // single problem that names the key, and the theme stays at 0.
  for (const char* bad : {"3", "-1", "red"}) {
    SCOPED_TRACE(bad);
    TIniFile ini;
    ini.Parse(std::string("[View]\ntheme=") + bad + "\n");
    TSettings loaded;
    const std::vector<std::string> problems = LoadSettings(ini, loaded);
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_NE(problems[0].find("View.theme"), std::string::npos) << problems[0];
    EXPECT_EQ(loaded.View.theme, 0);
  }
  // A number outside the known themes falls back to day rather than becoming a theme that does not
  // exist.
  EXPECT_EQ(ThemeOf(7), TViewTheme::Day);
}

TEST(ViewThemes, TheRedThemeHasNoLightButRed) {
  const std::optional<TThemeColours> red = ThemeColours(TViewTheme::Red);
  ASSERT_TRUE(red.has_value());
  for (const TRgb& c : {red->Window, red->WindowText, red->Base, red->AlternateBase, red->Text, red->Button,
                        red->ButtonText, red->BrightText, red->Highlight, red->HighlightedText, red->ToolTipBase,
                        red->ToolTipText, red->PlaceholderText, red->Link, red->Disabled}) {
    EXPECT_EQ(c.G, 0);
    EXPECT_EQ(c.B, 0);
  }
  EXPECT_GT(red->WindowText.R, red->Window.R + 100);  // readable
  // The day theme gives no colours of its own, so a caller has to test the optional before using
  // it.
  EXPECT_FALSE(ThemeColours(TViewTheme::Day).has_value());
  const std::optional<TThemeColours> night = ThemeColours(TViewTheme::Night);
  ASSERT_TRUE(night.has_value());
  // The text's blue is left out, which can only lower the right side, so this asks no less than
  // comparing the full sums would.
  EXPECT_LT(night->Window.R + night->Window.G + night->Window.B, night->WindowText.R + night->WindowText.G);
}

TEST(ViewThemes, FacesKeepTheirOrderOfBrightnessInTheNightThemes) {
  const TRgb faces[] = {{0, 128, 0}, {100, 140, 100}, {255, 200, 200}, {128, 0, 0}};
  for (const TRgb& face : faces) {
    const TThemedFace day = ThemedFace(TViewTheme::Day, face);
    EXPECT_EQ(day.Background, face);
    // The sums of the faces are 128, 340, 655 and 128, so the first and the last count as dark.
    const bool dark = face.R + face.G + face.B < 200;
    // The day theme's own black text on the light faces, white on the dark ones.
    EXPECT_EQ(day.Text.has_value(), dark);
    if (dark) {
      EXPECT_EQ(*day.Text, (TRgb{255, 255, 255}));
    }
    const TThemedFace red = ThemedFace(TViewTheme::Red, face);
    EXPECT_EQ(red.Background.G, 0);
    EXPECT_EQ(red.Background.B, 0);
    // The text is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(red.Text.has_value());
    EXPECT_EQ(red.Text->G + red.Text->B, 0);
    EXPECT_GT(red.Text->R, red.Background.R + 100);  // readable on it
    const TThemedFace night = ThemedFace(TViewTheme::Night, face);
    EXPECT_LT(night.Background.R + night.Background.G + night.Background.B, face.R + face.G + face.B);
  }
  // Lighter faces stay lighter, so that a changed face still shows.
  EXPECT_LT(ThemedFace(TViewTheme::Red, faces[3]).Background.R, ThemedFace(TViewTheme::Red, faces[1]).Background.R);
  // Together with the line before, this checks faces 3, 1, 2, whose sums rise as 128, 340, 655.
  EXPECT_LT(ThemedFace(TViewTheme::Red, faces[1]).Background.R, ThemedFace(TViewTheme::Red, faces[2]).Background.R);
}
