// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's windows on the offscreen platform: titles, buttons, focus, and a whole stack.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include "SmallDemo.h"
#include "frameview/FrameViewImage.h"
#include "gui/DesktopProgram.h"
#include "gui/ExperimentalForm.h"
#include "GuiFixtures.h"

class TDesktopProgramTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Every case in a folder of its own.
  void init() {
    // PNG instead of the default TIFF: the stack's extension shows that the file was read at start.
    QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=0\npng=1\n", 8));
  }

  void WindowsOpenWithTheirTitlesAndButtons() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    QCOMPARE(main.windowTitle(), QStringLiteral("Corvane!2"));
    QVERIFY(main.isVisible());
    const struct {
      const char* name;
      const char* text;
    } buttons[] = {{"btnOpenFiles", "1) Open"}, {"btnAnalyze", "2) Analyse"}, {"btnProcess", "3) Stack"},
                   {"btnCancel", "Cancel"}};
    for (const auto& b : buttons) {
      auto* button = main.findChild<QPushButton*>(QString::fromLatin1(b.name));
      QVERIFY2(button != nullptr, b.name);
      QCOMPARE(button->text(), QString::fromUtf8(b.text));
    }
    // Cancel is there to be pressed during a run only.
    QVERIFY(!main.findChild<QPushButton*>(QStringLiteral("btnCancel"))->isEnabled());
    TFrameViewWindow& view = program.FrameView();
    QCOMPARE(view.windowTitle(), QStringLiteral("Frame View"));
    QVERIFY(view.isVisible());
    // It cannot be closed: it lives as long as the program.
    QVERIFY(!view.close());
    QVERIFY(view.isVisible());
  }

  void CancelNeverTakesTheFocus() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    QApplication::setActiveWindow(&main);
    auto* stack = main.findChild<QPushButton*>(QStringLiteral("btnProcess"));
    auto* cancel = main.findChild<QPushButton*>(QStringLiteral("btnCancel"));
    program.Controls().Main.btnCancel.SetEnabled(true);  // as during a run
    QVERIFY(cancel->isEnabled());
    stack->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stack));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stack));
    // Nor does the keyboard move to it: Tab from the button before it skips it.
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QVERIFY(QApplication::focusWidget() != cancel);
    }
  }

  void OpenThenStackWritesAStackAndTheSettingsAreSavedAtTheEnd() {
    {
      TDesktopProgram program(OptionsWithSettings(ini_), {});
      program.Show();
      QVERIFY(program.Open({ser_}).empty());
      QCOMPARE(QString::fromStdString(program.Controls().Main.lblProgress_Notes.Caption()),
               QStringLiteral("1 recording open"));
      QCOMPARE(program.FrameView().windowTitle(), QStringLiteral("rec.ser"));
      auto* stack = program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnProcess"));
      QTest::mouseClick(stack, Qt::LeftButton);
      QVERIFY(!program.State().Status.ProcessingRunning);
      const std::vector<std::string> stacks = FilesEndingIn(folder_->path().toStdString(), ".png");
      QVERIFY2(!stacks.empty(), "no PNG stack beside the recording");
      QVERIFY(FilesEndingIn(folder_->path().toStdString(), ".tif").empty());
      // The windows are enabled again for the next run.
      QVERIFY(program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnOpenFiles"))->isEnabled());
      QVERIFY(!program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnCancel"))->isEnabled());
    }
    // The frame view went with the program and wrote every setting, the file's own among them.
    const std::string saved = ReadText(ini_);
    QVERIFY2(saved.find("png=1") != std::string::npos, saved.c_str());
    QVERIFY2(saved.find("tif=0") != std::string::npos, saved.c_str());
    QVERIFY2(saved.find("atPercentage1=") != std::string::npos, saved.c_str());
  }

  // "1) Open" shows the first frame, at the display size of the zoom, drawn anew when it changes.
  void FrameViewShowsTheOpenedFrameAtTheZoomsSize() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TFrameViewWindow& view = program.FrameView();
    QVERIFY(view.ShownImage().isNull());
    QVERIFY(program.Open({ser_}).empty());
    const TFrames& frames = program.State().Work.Frames;
    QCOMPARE(frames.FrameCount, 8);
    const struct {
      int tenths;
      const char* label;
    } zooms[] = {{10, "100%"}, {5, "50%"}, {20, "200%"}};
    for (const auto& z : zooms) {
      Child<QSlider>(view, "trackZoom")->setValue(z.tenths);
      QCOMPARE(Child<QLabel>(view, "lblZoom")->text(), QString::fromLatin1(z.label));
      QTRY_COMPARE(view.ShownImage().deviceIndependentSize().toSize(),
                   QSize(DisplaySize(frames.OutputWidth, TZoom{z.tenths}), DisplaySize(frames.OutputHeight, TZoom{z.tenths})));
    }
    // A click on the zoom's label goes back to 100 %.
    QTest::mouseClick(Child<QLabel>(view, "lblZoom"), Qt::LeftButton);
    QCOMPARE(Child<QSlider>(view, "trackZoom")->value(), 10);
    Child<QSlider>(view, "trackZoom")->setValue(5);
    QTRY_COMPARE(view.ShownImage().deviceIndependentSize().toSize(), QSize(frames.OutputWidth / 2, frames.OutputHeight / 2));
    // The demo's disc lies in the middle of the picture (the texts cleared off it): neither the
    // work image's gray fill nor black.
    Child<QCheckBox>(view, "checkShowDetails")->setChecked(false);
    Child<QSpinBox>(view, "udShrShow")->setValue(8);
    view.RedrawCurrent();
    const QImage& image = view.ShownImage();
    const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
    QVERIFY2(qRed(middle) > 0 && middle != qRgb(128, 128, 128), qPrintable(QString::number(middle, 16)));
  }

  // The frame track bar and the number edit follow each other; the edit counts from 1.
  void FrameTrackBarAndNumberEditFollowEachOther() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    TFrameViewWindow& view = program.FrameView();
    auto* bar = Child<QSlider>(view, "trackFrame");
    auto* number = Child<QLineEdit>(view, "editFrameNr");
    QCOMPARE(bar->maximum(), 7);
    QCOMPARE(number->text(), QStringLiteral("1"));
    bar->setValue(4);
    QCOMPARE(number->text(), QStringLiteral("5"));
    QCOMPARE(program.Controls().FrameView.trackFrame.Position(), 4);
    QTRY_COMPARE(program.Controls().FrameView.ShownFrame, 4);
    number->clear();
    QTest::keyClicks(number, QStringLiteral("3"));
    QCOMPARE(bar->value(), 2);
    QTRY_COMPARE(program.Controls().FrameView.ShownFrame, 2);
    // Past the last frame the bar stops at it; a text that is no number changes nothing.
    number->clear();
    QTest::keyClicks(number, QStringLiteral("99"));
    QCOMPARE(bar->value(), 7);
    number->clear();
    QTest::keyClicks(number, QStringLiteral("x"));
    QCOMPARE(bar->value(), 7);
  }

  // udShrShow brightens the picture by a power of two; "Details" draws the information overlay.
  void BrightnessAndDetailsChangeThePicture() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    TFrameViewWindow& view = program.FrameView();
    QCOMPARE(Child<QLabel>(view, "lblShrShow")->text(), QStringLiteral("1x"));
    const QImage withDetails = view.ShownImage();
    Child<QCheckBox>(view, "checkShowDetails")->setChecked(false);
    const QRect overlay(0, 0, 60, 60);
    QTRY_VERIFY(view.ShownImage().copy(overlay) != withDetails.copy(overlay));
    // The texts lie over the top-left corner only.
    const QRect below(0, withDetails.height() - 20, withDetails.width(), 20);
    QCOMPARE(view.ShownImage().copy(below), withDetails.copy(below));

    const QImage dark = view.ShownImage();
    QVERIFY(!dark.isNull());
    const QRect middle(dark.width() / 4, dark.height() / 4, dark.width() / 2, dark.height() / 2);
    Child<QSpinBox>(view, "udShrShow")->setValue(3);
    QCOMPARE(Child<QLabel>(view, "lblShrShow")->text(), QStringLiteral("8x"));
    QTRY_VERIFY(Brightness(view.ShownImage(), middle) > 2 * Brightness(dark, middle));

  }

  void ClosingTheMainWindowDuringARunCancelsItAndClosesAfterwards() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    TMainWindow& main = program.MainWindow();
    bool closedWhileRunning = false;
    // Fires in the driver's first poll, as a click on the window's close button would.
    QTimer::singleShot(0, &main, [&] {
      closedWhileRunning = program.State().Status.ProcessingRunning;
      main.close();
    });
    QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("btnProcess")), Qt::LeftButton);
    QVERIFY(closedWhileRunning);
    QVERIFY(!main.isVisible());
    QVERIFY(FilesEndingIn(folder_->path().toStdString(), ".png").empty());
  }

  void AnAnalysisShowsTheQualityGraphAndOpeningHidesIt() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    auto* graph = program.MainWindow().findChild<QLabel*>(QStringLiteral("ImageQuality"));
    QVERIFY(graph != nullptr);
    QVERIFY(program.Open({ser_}).empty());
    QVERIFY(!graph->isVisible());
    QTest::mouseClick(program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnAnalyze")), Qt::LeftButton);
    QVERIFY(program.State().Status.AnalysisDone);
    QVERIFY(graph->isVisible());
    const QPixmap pixmap = graph->pixmap();
    QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(265, 110));
    QCOMPARE(pixmap.devicePixelRatio(), program.MainWindow().devicePixelRatioF());
    // The graph itself, not an empty picture: mostly its background, and its grid.
    const QImage picture = pixmap.toImage();
    int background = 0, grid = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        background += picture.pixelColor(x, y) == QColor(240, 240, 240);
        grid += picture.pixelColor(x, y) == QColor(150, 150, 250);
      }
    }
    QVERIFY(background > picture.width() * picture.height() / 2);
    QVERIFY(grid > 0);
    // A new recording has not been analysed.
    QVERIFY(program.Open({ser_}).empty());
    QVERIFY(!graph->isVisible());
  }

  void DroppedFilesAreOpenedFromEitherWindow() {
    const std::string text = folder_->filePath(QStringLiteral("notes.txt")).toStdString();
    std::ofstream(text) << "not a recording\n";
    const std::string second = folder_->filePath(QStringLiteral("second.ser")).toStdString();
    WriteSmallDemo(second, 4);
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    const struct {
      bool onFrameView;
      std::vector<std::string> paths;
      const char* notes;
    } drops[] = {{false, {ser_}, "1 recording open"},
                 {false, {text}, "No valid files dropped!"},
                 {true, {ser_, second}, "2 recordings open"},
                 {true, {text}, "No valid files dropped!"}};
    for (const auto& d : drops) {
      program.Controls().ShowStatus(TStatusPlace::Notes, "");
      DropOnto(d.onFrameView ? static_cast<QWidget&>(program.FrameView()) : program.MainWindow(), d.paths);
      QTRY_COMPARE(Notes(program), QString::fromUtf8(d.notes));
    }
  }

  void ADropDuringARunIsIgnored() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    const std::string text = folder_->filePath(QStringLiteral("notes.txt")).toStdString();
    std::ofstream(text) << "not a recording\n";
    bool droppedWhileRunning = false;
    QTimer::singleShot(0, &program.MainWindow(), [&] {
      droppedWhileRunning = program.State().Status.ProcessingRunning;
      DropOnto(program.MainWindow(), {text});
    });
    QTest::mouseClick(program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnProcess")), Qt::LeftButton);
    QVERIFY(droppedWhileRunning);
    QCoreApplication::processEvents();
    QCOMPARE(program.State().Recording.GetRecordingCount(), 1);
    QVERIFY(Notes(program) != QStringLiteral("No valid files dropped!"));
    QVERIFY(!FilesEndingIn(folder_->path().toStdString(), ".png").empty());
  }

  // With CORVANE_SCREENSHOTS=DIR, both windows with a recording open go to DIR as PNG files named
  // after the scale (QT_SCALE_FACTOR), to be looked at; scripts/screenshots.sh runs it under Xvfb.
  void Screenshots() {
    const QString folder = qEnvironmentVariable("CORVANE_SCREENSHOTS");
    if (folder.isEmpty()) QSKIP("CORVANE_SCREENSHOTS names no folder");
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    QVERIFY(QTest::qWaitForWindowExposed(&program.MainWindow()));
    QVERIFY(QTest::qWaitForWindowExposed(&program.FrameView()));
    const QString scale = QString::number(qRound(program.MainWindow().devicePixelRatioF() * 100));
    QVERIFY(program.MainWindow().grab().save(folder + "/main-window-" + scale + ".png"));
    QVERIFY(program.FrameView().grab().save(folder + "/frame-view-" + scale + ".png"));
    // And after an analysis, with the quality graph and the frames in quality order.
    QTest::mouseClick(program.MainWindow().findChild<QPushButton*>(QStringLiteral("btnAnalyze")), Qt::LeftButton);
    QVERIFY(program.MainWindow().grab().save(folder + "/main-window-analysed-" + scale + ".png"));
    QVERIFY(program.FrameView().grab().save(folder + "/frame-view-analysed-" + scale + ".png"));
    // And with the point grid drawn over the best frame.
    QTest::mouseClick(program.FrameView().findChild<QPushButton*>(QStringLiteral("btnPlaceAPs")), Qt::LeftButton);
    QVERIFY(program.FrameView().grab().save(folder + "/frame-view-points-" + scale + ".png"));
    // A frame taken out of the stack with Space: the size panel and the texts turn maroon.
    QTest::keyClick(&program.FrameView(), Qt::Key_Space);
    program.FrameView().RedrawCurrent();
    QVERIFY(program.FrameView().grab().save(folder + "/frame-view-disabled-" + scale + ".png"));
    // The information panel while monitoring, yellow and then blinked green (the box is shown by
    // hand: this program was not started for monitoring).
    program.Controls().Main.checkMonitorFolder.SetVisible(true);
    program.Monitoring().checkMonitorFolderClick(true);
    QCoreApplication::processEvents();  // the panel's layout takes the longer caption
    QVERIFY(program.MainWindow().grab().save(folder + "/main-window-monitoring-" + scale + ".png"));
    program.Monitoring().timerProcessMonitoredTimer();
    QVERIFY(program.MainWindow().grab().save(folder + "/main-window-monitoring-blink-" + scale + ".png"));
    // The experimental window from its menu item.
    QWidget* experimental = program.MenuCommands().ShowExperimental();
    QVERIFY(QTest::qWaitForWindowExposed(experimental));
    QVERIFY(experimental->grab().save(folder + "/experimental-" + scale + ".png"));
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TDesktopProgramTest)
#include "DesktopProgramTest.moc"
