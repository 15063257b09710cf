// SPDX-License-Identifier: GPL-3.0-or-later
// The View menu's themes on both windows and in the settings file, the wheel zoom over the frame
// image, and the frame view's title-bar toggle, on the offscreen platform.
#include <memory>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "app/ViewThemes.h"
#include "frameview/WheelZoom.h"
#include "gui/DesktopProgram.h"
#include "gui/FrameViewGestures.h"

namespace {

QAction* ActionNamed(QWidget& window, const char* name) {
  auto* action = window.findChild<QAction*>(QString::fromLatin1(name));
  if (action == nullptr) qFatal("no action %s", name);
  return action;
}

QColor ColourOf(const TRgb& c) { return {c.R, c.G, c.B}; }

// Turns the wheel by angle over the point at of widget.
void TurnWheel(QWidget& widget, QPoint at, int angle) {
  QWheelEvent wheel(QPointF(at), QPointF(widget.mapToGlobal(at)), QPoint(), QPoint(0, angle), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&widget, &wheel);
}

}  // namespace

class TViewGesturesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "", 8)); }

  void TheViewMenuSwitchesBothWindowsAndTheNextStartKeepsTheChoice() {
    const QPalette day = QApplication::palette();
    {
      TDesktopProgram program(OptionsWithSettings(ini_), {});
      program.Show();
      // "View" comes before "Help".
      const QList<QAction*> menus = program.MainWindow().findChild<QMenuBar*>()->actions();
      QCOMPARE(menus.size() >= 2, true);
      QCOMPARE(menus[menus.size() - 2]->objectName(), QStringLiteral("menuView"));
      QVERIFY(ActionNamed(program.MainWindow(), "DayTheme1")->isChecked());
      const struct {
        const char* item;
        TViewTheme theme;
      } cases[] = {{"NightTheme1", TViewTheme::Night}, {"RedTheme1", TViewTheme::Red}};
      for (const auto& c : cases) {
        ActionNamed(program.MainWindow(), c.item)->trigger();
        const TThemeColours colours = *ThemeColours(c.theme);
        for (QWidget* window : {static_cast<QWidget*>(&program.MainWindow()), static_cast<QWidget*>(&program.FrameView())}) {
          QTRY_COMPARE(window->palette().color(QPalette::Window), ColourOf(colours.Window));
          QTRY_COMPARE(window->palette().color(QPalette::WindowText), ColourOf(colours.WindowText));
          QTRY_COMPARE(window->palette().color(QPalette::Button), ColourOf(colours.Button));
        }
        // The fields on a coloured panel take this theme's colours, not the one before.
        auto* width = Child<QLineEdit>(program.FrameView(), "lblW");
        width->ensurePolished();
        QCOMPARE(width->palette().color(QPalette::Text), ColourOf(colours.Text));
        QCOMPARE(width->palette().color(QPalette::Base), ColourOf(colours.Base));
        QVERIFY(ActionNamed(program.MainWindow(), c.item)->isChecked());
        QVERIFY(!ActionNamed(program.MainWindow(), "DayTheme1")->isChecked());
      }
      QCOMPARE(program.State().Settings.View.theme, 2);
      // The faces the program colours turn red on black too.
      const TThemedFace panel = ThemedFace(TViewTheme::Red, *program.Controls().FrameView.PanelSize.Colour());
      QVERIFY2(Child<QWidget>(program.FrameView(), "PanelSize")
                   ->styleSheet()
                   .contains(QStringLiteral("rgb(%1, 0, 0)").arg(panel.Background.R)),
               qPrintable(Child<QWidget>(program.FrameView(), "PanelSize")->styleSheet()));
    }
    QVERIFY(ReadText(ini_).find("theme=2") != std::string::npos);
    {
      // The next start is red from the first look, and the day theme gives back the desktop's colours.
      TDesktopProgram program(OptionsWithSettings(ini_), {});
      program.Show();
      QVERIFY(ActionNamed(program.MainWindow(), "RedTheme1")->isChecked());
      QTRY_COMPARE(program.FrameView().palette().color(QPalette::Window), ColourOf(ThemeColours(TViewTheme::Red)->Window));
      ActionNamed(program.MainWindow(), "DayTheme1")->trigger();
      QTRY_COMPARE(program.MainWindow().palette().color(QPalette::Window), day.color(QPalette::Window));
      QCOMPARE(QApplication::palette().color(QPalette::WindowText), day.color(QPalette::WindowText));
    }
    QVERIFY(ReadText(ini_).find("theme=0") != std::string::npos);
  }

  void TheWheelZoomsAroundThePointer() {
    // Large enough that at 180 % the image outgrows the screen and the view scrolls.
    const std::string big = folder_->filePath(QStringLiteral("big.ser")).toStdString();
    TDemoOptions demo;
    demo.Frames = 4;
    demo.Width = 640;
    demo.Height = 480;
    WriteDemoRecording(big, demo);
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({big}).empty());
    TFrameViewWindow& view = program.FrameView();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* zoom = Child<QSlider>(view, "trackZoom");
    auto* area = Child<QScrollArea>(view, "FrameImageScroll");
    zoom->setValue(18);
    view.RedrawCurrent();
    QTRY_VERIFY(area->horizontalScrollBar()->maximum() > 0);
    area->horizontalScrollBar()->setValue(0);
    area->verticalScrollBar()->setValue(0);
    const QPoint pointer(150, 120);
    const struct {
      int angle;
      int tenths;
    } turns[] = {{kWheelNotch, 19}, {kWheelNotch, 20}, {kWheelNotch, 20}, {-2 * kWheelNotch, 18}};
    for (const auto& turn : turns) {
      const int before = zoom->value();
      const QPoint scroll(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
      TurnWheel(*area->viewport(), pointer, turn.angle);
      QCOMPARE(zoom->value(), turn.tenths);
      QCOMPARE(Child<QLabel>(view, "lblZoom")->text(), QStringLiteral("%1%").arg(turn.tenths * 10));
      // Once drawn at the new size, the output pixel under the pointer is where it was, as far as
      // the scroll range lets the image follow.
      const int width = TZoom{turn.tenths}.ToScreen(8 * program.Controls().FrameView.trackWidth.Position());
      QTRY_COMPARE(Child<QLabel>(view, "FrameImage")->width(), width);
      const QSize viewport = area->viewport()->size();
      const int x = AnchoredScroll(scroll.x(), pointer.x(), TZoom{before}, TZoom{turn.tenths}, width, viewport.width());
      QTRY_COMPARE(area->horizontalScrollBar()->value(), x);
      if (x > 0 && x < width - viewport.width()) {
        const double under = (scroll.x() + pointer.x()) * 10.0 / before;
        QVERIFY(std::abs((x + pointer.x()) * 10.0 / turn.tenths - under) <= 1.0);
      }
    }
    // In the first turn the image could follow: it scrolled.
    QVERIFY(area->horizontalScrollBar()->value() > 0 || area->verticalScrollBar()->value() > 0);
  }

  void TheTitleBarToggleGoesToTheCornerAndBackAndAMoveClearsIt() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TFrameViewWindow& view = program.FrameView();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QPoint corner = view.screen()->availableGeometry().topLeft();
    view.move(corner + QPoint(60, 40));
    QTRY_COMPARE(view.pos(), corner + QPoint(60, 40));
    const QPoint start = view.pos();
    // Where the platform tells the title bar's double click.
    QMouseEvent click(QEvent::NonClientAreaMouseButtonDblClick, QPointF(10, -10), QPointF(view.mapToGlobal(QPoint(10, -10))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &click);
    QCOMPARE(view.pos(), corner);
    QVERIFY(view.Gestures().Toggle().Active);
    QApplication::sendEvent(&view, &click);
    QCOMPARE(view.pos(), start);
    QVERIFY(!view.Gestures().Toggle().Active);
    // Where the window manager maximises on it instead: the toggle, not a maximised window.
    view.setWindowState(view.windowState() | Qt::WindowMaximized);
    QTRY_VERIFY(view.Gestures().Toggle().Active);
    QTRY_VERIFY(!(view.windowState() & Qt::WindowMaximized));
    QTRY_COMPARE(view.pos(), corner);
    // The user moves it: the toggle is cleared, and the next one starts from there.
    view.move(corner + QPoint(30, 20));
    QTRY_VERIFY(!view.Gestures().Toggle().Active);
    QApplication::sendEvent(&view, &click);
    QCOMPARE(view.pos(), corner);
    QApplication::sendEvent(&view, &click);
    QCOMPARE(view.pos(), corner + QPoint(30, 20));
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TViewGesturesTest)
#include "ViewGesturesTest.moc"
