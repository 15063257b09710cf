// SPDX-License-Identifier: GPL-3.0-or-later
// The View menu's themes put on the windows through the application's palette.
#include "gui/ViewThemeMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QStyleFactory>

#include "gui/ControlBinding.h"
#include "gui/MainMenuBar.h"

namespace {

QColor ColourOf(const TRgb& c) { return {c.R, c.G, c.B}; }

TViewTheme shownTheme = TViewTheme::Day;

// The faces the model coloured, in the new theme's shades.
void ShowFaceColours() {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->property(kFaceColourProperty).isValid()) ShowFaceColour(*widget);
  }
}

}  // namespace

TViewTheme ShownViewTheme() { return shownTheme; }

QPalette ThemePalette(const TThemeColours& c) {
  QPalette p;
  const struct {
    QPalette::ColorRole Role;
    const TRgb& Colour;
  } roles[] = {{QPalette::Window, c.Window},
               {QPalette::WindowText, c.WindowText},
               {QPalette::Base, c.Base},
               {QPalette::AlternateBase, c.AlternateBase},
               {QPalette::Text, c.Text},
               {QPalette::Button, c.Button},
               {QPalette::ButtonText, c.ButtonText},
               {QPalette::BrightText, c.BrightText},
               {QPalette::Highlight, c.Highlight},
               {QPalette::HighlightedText, c.HighlightedText},
               {QPalette::ToolTipBase, c.ToolTipBase},
               {QPalette::ToolTipText, c.ToolTipText},
               {QPalette::PlaceholderText, c.PlaceholderText},
               {QPalette::Link, c.Link},
               // Fusion's bevels and frames: from the window colour, so that no grey is left.
               {QPalette::Light, c.Button},
               {QPalette::Midlight, c.Button},
               {QPalette::Mid, c.Window},
               {QPalette::Dark, c.Window},
               {QPalette::Shadow, c.Window}};
  for (const auto& role : roles) p.setColor(role.Role, ColourOf(role.Colour));
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, ColourOf(c.Disabled));
  return p;
}

TViewThemeMenu::TViewThemeMenu(TSettings& settings, TControlModel& model, QWidget& window, QMenuBar& bar,
                               const QString& beforeMenu)
    : settings_(settings), menu_(model) {
  // The desktop's look as the application started with it, not as a theme left it.
  static const QString startStyle = QApplication::style()->name();
  static const QPalette startPalette = QApplication::palette();
  dayStyle_ = startStyle;
  dayPalette_ = startPalette;
  auto* view = new QMenu(QString::fromStdString(menu_.menuView.Caption()), &bar);
  view->menuAction()->setObjectName(QString::fromStdString(menu_.menuView.Name()));
  QAction* before = nullptr;
  for (QAction* action : bar.actions()) {
    if (action->objectName() == beforeMenu) before = action;
  }
  bar.insertMenu(before, view);
  for (TControl* item : menu_.ThemeItems()) {
    QAction* action = view->addAction(QString::fromStdString(item->Caption()));
    action->setObjectName(QString::fromStdString(item->Name()));
    action->setCheckable(true);
    QObject::connect(action, &QAction::triggered, &window, [this, item, window = &window] {
      Choose(*item);
      // The model has the last word on the ticks.
      for (const TControl* each : menu_.ThemeItems()) RenderMenuControl(*window, *each);
    });
  }
  TakeThemeIntoMenu(settings_, menu_);
  for (const TControl* item : menu_.ThemeItems()) RenderMenuControl(window, *item);
  Apply(ThemeOf(settings_.View.theme));
}

void TViewThemeMenu::Choose(const TControl& item) { Apply(SelectTheme(item, settings_, menu_)); }

void TViewThemeMenu::Apply(TViewTheme theme) {
  const bool changed = theme != shownTheme;
  shownTheme = theme;
  SetLook(theme);
  // After the palette: a face's style sheet polishes the widgets on it with the palette of the moment.
  if (changed) ShowFaceColours();
}

void TViewThemeMenu::SetLook(TViewTheme theme) const {
  const std::optional<TThemeColours> colours = ThemeColours(theme);
  if (!colours) {
    // Back to the desktop's look only when a theme had left it: the day theme at start changes nothing.
    if (QApplication::style()->name() != dayStyle_ || QApplication::palette() != dayPalette_) {
      if (QStyle* style = QStyleFactory::create(dayStyle_)) QApplication::setStyle(style);
      QApplication::setPalette(dayPalette_);
    }
    return;
  }
  if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(ThemePalette(*colours));
}
