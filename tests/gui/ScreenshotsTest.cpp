// SPDX-License-Identifier: GPL-3.0-or-later
// Every window and dialog of the desktop program grabbed in the day, night and red themes, into the folder
// CORVANE_SCREENSHOTS names (scripts/screenshots.sh runs it at 100 % and 200 %); skipped without it.
#include <functional>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "gui/DesktopProgram.h"
#include "gui/ExperimentalForm.h"
#include "gui/OpenDialog.h"
#include "gui/SaveDialog.h"

namespace {

// Opens one recording, analyses it and places points, then walks through the themes and saves a
// PNG of each window in turn. The analysis comes before the loop, so the same results stand behind
// every theme's pictures. Ordinary windows are shown, grabbed and hidden again, while dialogs that
// block their caller go through GrabModal. A failed check returns from the test at once, so the
// pictures after it are not taken.
QAction* ActionNamed(QWidget& window, const char* name) {
  auto* action = window.findChild<QAction*>(QString::fromLatin1(name));
  if (action == nullptr) qFatal("no menu item %s", name);
  return action;
}

// Grabs the modal window that open() shows, then closes it.
bool GrabModal(const QString& file, const std::function<void()>& open) {
  // The timer is set before open(), because open() blocks in the dialog's own event loop, and that
  // loop is what runs the lambda. The lambda refers to locals of this call, so open() must process
  // events before it returns. If no modal window is up by then, the result stays false and the
  // caller's check fails.
  bool saved = false;
  QTimer::singleShot(0, qApp, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    saved = modal->grab().save(file);
    // Rejecting ends the dialog's loop as a cancel would, which lets open() return.
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    else modal->close();
  });
  open();
  return saved;
}

}  // namespace

class TScreenshotsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=0\npng=1\n", 8)); }

  void Screenshots() {
    const QString folder = qEnvironmentVariable("CORVANE_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("CORVANE_SCREENSHOTS names no folder");
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    TMainWindow& main = program.MainWindow();
    TFrameViewWindow& view = program.FrameView();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(Child<QPushButton>(main, "btnAnalyze"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(view, "btnPlaceAPs"), Qt::LeftButton);
    // A ratio of 1.0 gives "100" and 2.0 gives "200", so runs at different scales don't overwrite
    // each other's files.
    const QString scale = QString::number(qRound(main.devicePixelRatioF() * 100));
    for (const char* theme : {"DayTheme1", "NightTheme1", "RedTheme1"}) {
      ActionNamed(main, theme)->trigger();
      QCoreApplication::processEvents();
      // "NightTheme1" becomes "night", so the about box at 200 % is saved as about-night-200.png.
      const QString name = QString::fromLatin1(theme).remove(QStringLiteral("Theme1")).toLower();
      const auto file = [&](const char* window) { return folder + "/" + window + "-" + name + "-" + scale + ".png"; };
      view.RedrawCurrent();
      QVERIFY(main.grab().save(file("main-window")));
      QVERIFY(view.grab().save(file("frame-view")));
      // A frame taken out of the stack: the size panel and the texts turn maroon.
      QTest::keyClick(&view, Qt::Key_Space);
      view.RedrawCurrent();
      QVERIFY(view.grab().save(file("frame-view-disabled")));
      // The second Space takes the frame back in; otherwise the next theme would start with it
      // disabled and the two pictures would swap.
      QTest::keyClick(&view, Qt::Key_Space);

      TAfterStackWindow& after = program.AfterStackWindow();
      after.Toggle();
      QCoreApplication::processEvents();
      QVERIFY(after.grab().save(file("after-stack")));
      // Toggled back, so that the next theme's first Toggle() shows the window again instead of
      // hiding it.
      after.Toggle();

      ActionNamed(main, "Export1")->trigger();
      auto* exportOptions = main.findChild<QWidget*>(QStringLiteral("TFormExport"));
      QVERIFY(exportOptions != nullptr);
      QCoreApplication::processEvents();
      QVERIFY(exportOptions->grab().save(file("export-options")));
      exportOptions->hide();

      QWidget* experimental = program.MenuCommands().ShowExperimental();
      QVERIFY(QTest::qWaitForWindowExposed(experimental));
      QVERIFY(experimental->grab().save(file("experimental")));
      experimental->hide();

      {
        // The inner scope destroys this dialog before GrabModal looks for the active modal window.
        TOpenDialog open(&main, folder_->path().toStdString(), "mov mp4 mkv", false);
        open.show();
        QVERIFY(QTest::qWaitForWindowExposed(&open));
        open.selectFile(QString::fromStdString(ser_));
        // The preview text can arrive after selectFile() returns, so this keeps processing events
        // until it is there or the wait times out.
        QTRY_VERIFY(!Child<QLabel>(open, "openDialogContainersPreview")->text().isEmpty());
        QVERIFY(open.grab().save(file("open-dialog")));
      }
      QVERIFY(GrabModal(file("about"), [&] { ActionNamed(main, "About1")->trigger(); }));
      // The calibration menu's dialogs: a master dark or flat to load, where a new master goes.
      const struct {
        const char* item;
        const char* window;
      } calibration[] = {{"Dark1", "load-master-dark"}, {"Flat1", "load-master-flat"},
                         {"CreateMasterFrameDark", "save-master-frame"}};
      for (const auto& c : calibration)
        QVERIFY(GrabModal(file(c.window), [&] { ActionNamed(main, c.item)->trigger(); }));
      for (const char* title : {"Save Stack", "Save Frame"}) {
        // "Save Stack" becomes "save-stack".
        const QString kind = QString::fromLatin1(title).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(GrabModal(file(kind.toLatin1().constData()), [&] {
          AskSaveFileName(&main, QString::fromLatin1(title), folder_->path().toStdString(), "rec");
        }));
      }
    }
    ActionNamed(main, "DayTheme1")->trigger();
  }

 private:
  // QTemporaryDir deletes its folder when destroyed, so it is held here for as long as the test
  // uses the files.
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TScreenshotsTest)
#include "ScreenshotsTest.moc"
