// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's own controls on the offscreen platform: playback, frame order, Space, size and scaling.
#include <fstream>
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "gui/DesktopProgram.h"

// Drives a whole desktop program through the frame view's widgets and checks that widgets and
// program state agree. Qt Test calls init before each test function, which makes a new folder with
// an 8-frame recording, starts a program on that folder's settings file and opens the recording;
// cleanup ends the program again. Widgets are found by object name. Effects that may need the
// event loop are awaited with the QTRY macros, the rest is compared right after the action. The
// tests about window positions replace program_ with programs started on settings they write
// themselves.
class TFrameViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The folder comes first because the options need ini_ and Open needs ser_. Qt Test skips the
  // test function when a check in here fails.
  void init() {
    QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "", 8));
    program_ = std::make_unique<TDesktopProgram>(OptionsWithSettings(ini_), std::vector<std::string>{});
    program_->Show();
    QVERIFY(program_->Open({ser_}).empty());
  }
  // Ends the program while its folder still exists: a shown program writes its settings file when
  // destroyed, and the next init replaces folder_, which deletes the old directory.
  void cleanup() { program_.reset(); }

  void PlayAdvancesTheFrameAndStopOrOpeningStopsIt() {
    TFrameViewWindow& view = program_->FrameView();
    auto* play = Child<QPushButton>(view, "btnPlay");
    auto* bar = Child<QSlider>(view, "trackFrame");
    QCOMPARE(play->text(), QStringLiteral("Play"));
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(play->text(), QStringLiteral("Stop"));
    // The QTRY macros run the event loop while they wait, which playback needs to advance. The
    // track bar counts from 0 and the edit field from 1, so bar position 3 goes with the text 4.
    QTRY_VERIFY(bar->value() > 0);
    QTRY_COMPARE(Child<QLineEdit>(view, "editFrameNr")->text(), QString::number(bar->value() + 1));
    QTest::mouseClick(play, Qt::LeftButton);
    QCOMPARE(play->text(), QStringLiteral("Play"));
    const int stopped = bar->value();
    // Events are still handled during these 100 ms, so a playback that had not really stopped
    // could move the bar here.
    QTest::qWait(100);
    QCOMPARE(bar->value(), stopped);

    // Second way to stop: opening a recording while playing must end playback and put the caption
    // back without a click.
    QTest::mouseClick(play, Qt::LeftButton);
    QVERIFY(view.Playing());
    QVERIFY(program_->Open({ser_}).empty());
    QVERIFY(!view.Playing());
    QCOMPARE(play->text(), QStringLiteral("Play"));
  }

  void AClickOnTheFrameLabelAfterAnAnalysisSwitchesTheOrder() {
    TFrameViewWindow& view = program_->FrameView();
    auto* label = Child<QLabel>(view, "lblFrame");
    // Without an analysis there is only the recording's order.
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!program_->Controls().FrameView.SortedView);
    QCOMPARE(label->toolTip(), QStringLiteral("Standard frame order"));

    QTest::mouseClick(Child<QPushButton>(program_->MainWindow(), "btnAnalyze"), Qt::LeftButton);
    QVERIFY(program_->State().Status.AnalysisDone);
    // The analysis switches to quality order by itself; no click on the label came before this
    // check.
    QVERIFY(program_->Controls().FrameView.SortedView);
    QCOMPARE(label->toolTip(), QStringLiteral("The frames are now sorted by quality (click to switch viewing mode)"));
    QCOMPARE(Child<QSlider>(view, "trackFrame")->toolTip(), QStringLiteral("The frames are now sorted by quality"));
    QVERIFY2(label->styleSheet().contains(QStringLiteral("rgb(0, 128, 0)")), qPrintable(label->styleSheet()));
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!program_->Controls().FrameView.SortedView);
    // The hint about clicking stays now that an analysis exists, unlike in the tool tip compared
    // at the start.
    QCOMPARE(label->toolTip(), QStringLiteral("Standard frame order (click to switch viewing mode)"));
    QVERIFY(label->styleSheet().isEmpty());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(program_->Controls().FrameView.SortedView);
  }

  void SpaceDisablesTheShownFrameAndItsPanelTurnsMaroon() {
    TFrameViewWindow& view = program_->FrameView();
    // Without an analysis the bar runs in the recording's order, so position 3 is also index 3 in
    // FrameEnabled.
    Child<QSlider>(view, "trackFrame")->setValue(3);
    QTRY_COMPARE(program_->Controls().FrameView.ShownFrame, 3);
    auto* panel = Child<QWidget>(view, "PanelSize");
    QTest::keyClick(Child<QSlider>(view, "trackFrame"), Qt::Key_Space);
    // A reference to the live state: the checks after the second key press read the new values
    // through it.
    const TFrames& frames = program_->State().Work.Frames;
    QVERIFY(!frames.FrameEnabled[3]);
    QCOMPARE(frames.EnabledFrameCount, 7);
    QTRY_VERIFY2(panel->styleSheet().contains(QStringLiteral("rgb(128, 0, 0)")), qPrintable(panel->styleSheet()));
    // Its captions turn white on the maroon: the theme's black was hard to read there.
    auto* remember = Child<QCheckBox>(view, "checkRememberSize");
    // Makes Qt apply the style to the check box before its palette is read.
    remember->ensurePolished();
    QCOMPARE(remember->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The track bar did not take the key as a step of its own.
    QCOMPARE(Child<QSlider>(view, "trackFrame")->value(), 3);
    // This time the key goes to the window itself rather than the track bar, and it must enable
    // the same frame again: 7 back to 8.
    QTest::keyClick(&view, Qt::Key_Space);
    QVERIFY(frames.FrameEnabled[3]);
    QCOMPARE(frames.EnabledFrameCount, 8);
    QTRY_VERIFY(panel->styleSheet().contains(QStringLiteral("rgb(192, 220, 192)")));
    remember->ensurePolished();
    QVERIFY(remember->palette().color(QPalette::WindowText) != QColor(Qt::white));
  }

  // The small demo at 100 % is smaller than the room the panels leave: it sits in the middle.
  void ASmallFrameSitsInTheMiddleOfItsArea() {
    TFrameViewWindow& view = program_->FrameView();
    Child<QSlider>(view, "trackZoom")->setValue(10);
    view.RedrawCurrent();
    auto* scroll = Child<QScrollArea>(view, "FrameImageScroll");
    auto* image = Child<QLabel>(view, "FrameImage");
    // The centring check only means something once the image is narrower than the viewport, so
    // this is awaited first.
    QTRY_VERIFY(image->width() < scroll->viewport()->width());
    // QRect::center gives whole pixels, so an even and an odd size can leave the centres one pixel
    // apart; that much is accepted below.
    const QPoint off = image->geometry().center() - scroll->viewport()->rect().center();
    QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1, qPrintable(QStringLiteral("%1, %2").arg(off.x()).arg(off.y())));
  }

  void SizeControlsSetTheOutputWindow() {
    TFrameViewWindow& view = program_->FrameView();
    const TFrames& frames = program_->State().Work.Frames;
    // Opening took the frame's size.
    QCOMPARE(Child<QLineEdit>(view, "lblW")->text(), QString::number(frames.OutputWidth));
    // One step of the bar is 8 pixels: 15 * 8 = 120 here, and the typed height 96 puts the other
    // bar at 96 / 8 = 12.
    Child<QSlider>(view, "trackWidth")->setValue(15);
    QCOMPARE(frames.OutputWidth, 120);
    QCOMPARE(Child<QLineEdit>(view, "lblW")->text(), QStringLiteral("120"));
    // The size is taken in device-independent pixels, so the screen's scale factor does not change
    // the expected 120.
    QTRY_COMPARE(view.ShownImage().deviceIndependentSize().toSize().width(), 120);
    auto* height = Child<QLineEdit>(view, "lblH");
    height->setFocus();
    // With everything selected the typed keys replace the old text instead of adding to it.
    height->selectAll();
    QTest::keyClicks(height, QStringLiteral("x1"));
    QTest::keyClick(height, Qt::Key_Return);
    // Input that is no number is dropped on Return, and the field shows the height from the
    // settings again.
    QCOMPARE(height->text(), QString::number(program_->State().Settings.Settings.prefHeight));
    height->selectAll();
    QTest::keyClicks(height, QStringLiteral("96"));
    QTest::keyClick(height, Qt::Key_Return);
    QCOMPARE(frames.OutputHeight, 96);
    QCOMPARE(Child<QSlider>(view, "trackHeight")->value(), 12);
  }

  void ScalingShiftByTheUserUnticksAuto() {
    TFrameViewWindow& view = program_->FrameView();
    auto* autoScale = Child<QCheckBox>(view, "checkAutoScale");
    QVERIFY(autoScale->isChecked());
    // QSpinBox announces only a changed value, so this works as long as the automatic shift is not
    // already 2.
    Child<QSpinBox>(view, "udScalingShift")->setValue(2);
    QVERIFY(!autoScale->isChecked());
    QCOMPARE(program_->State().Recording.GetScalingShift(), 2);
    QCOMPARE(Child<QLabel>(view, "lblValuesScaling")->text(), QStringLiteral("Range 14 bit"));
    QTest::mouseClick(autoScale, Qt::LeftButton);
    QVERIFY(autoScale->isChecked());
    // Ticking the box again marks the range as automatic with the ending (A).
    QVERIFY(Child<QLabel>(view, "lblValuesScaling")->text().endsWith(QStringLiteral("(A)")));
  }

  // After an analysis the graph's position bar moves with the frame track bar.
  void TheQualityGraphFollowsTheTrackBar() {
    QTest::mouseClick(Child<QPushButton>(program_->MainWindow(), "btnAnalyze"), Qt::LeftButton);
    auto* graph = Child<QLabel>(program_->MainWindow(), "ImageQuality");
    QVERIFY(graph->isVisible());
    // A copy of the drawn graph, taken before the bar moves, to compare pixels with.
    const QImage before = graph->pixmap().toImage();
    Child<QSlider>(program_->FrameView(), "trackFrame")->setValue(4);
    QTRY_VERIFY(graph->pixmap().toImage() != before);
  }

  // The window opens where the settings say and they follow its moves.
  void PositionComesFromTheSettingsAndFollowsTheWindow() {
    // The running program must end before the file is written, or its own saving would overwrite
    // these settings.
    program_.reset();
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // next program reads it.
    std::ofstream(ini_) << "[Position]\nframe_left=50\nframe_top=60\n";
    program_ = std::make_unique<TDesktopProgram>(OptionsWithSettings(ini_), std::vector<std::string>{});
    program_->Show();
    TFrameViewWindow& view = program_->FrameView();
    QCOMPARE(view.pos(), QPoint(50, 60));
    view.move(120, 90);
    QTRY_COMPARE(program_->State().Settings.Position.frame_left, 120);
    QCOMPARE(program_->State().Settings.Position.frame_top, 90);
  }

  // Both windows open at their remembered places while a screen shows them, elsewhere at the top
  // left, the frame view beside the main window; the main window's place is saved at the end.
  void BothWindowsOpenWhereAScreenShowsThemAndTheMainWindowsPlaceIsSaved() {
    // In the second row both places lie beyond the screen, so the saved main_top of 30 is dropped
    // along with main_left and the window goes to (0, 0).
    const struct {
      const char* settings;
      QPoint main, frame;  // a negative frame x: beside the main window, at the top
    } cases[] = {
        {"[Position]\nmain_left=40\nmain_top=30\nframe_left=50\nframe_top=60\n", {40, 30}, {50, 60}},
        {"[Position]\nmain_left=5000\nmain_top=30\nframe_left=6000\nframe_top=60\n", {0, 0}, {-1, 0}},
    };
    for (const auto& c : cases) {
      program_.reset();
      std::ofstream(ini_) << c.settings;
      program_ = std::make_unique<TDesktopProgram>(OptionsWithSettings(ini_), std::vector<std::string>{});
      program_->Show();
      TMainWindow& main = program_->MainWindow();
      QCOMPARE(main.pos(), c.main);
      // Beside means 10 pixels right of the main window with its frame: a 900 pixel wide window
      // would put the frame view at x 910.
      const QPoint frame = c.frame.x() < 0 ? QPoint(main.frameGeometry().width() + 10, 0) : c.frame;
      QCOMPARE(program_->FrameView().pos(), frame);
    }
    program_->MainWindow().move(70, 20);
    // Destroying the program writes the file, so it can be read only after this.
    program_.reset();
    const std::string saved = ReadText(ini_);
    QVERIFY2(saved.find("main_left=70") != std::string::npos && saved.find("main_top=20") != std::string::npos,
             saved.c_str());
    // A program never shown keeps the place it read.
    std::ofstream(ini_) << "[Position]\nmain_left=33\nmain_top=44\n";
    // Built and destroyed in one statement without Show, so only the place read from the file can
    // be written back.
    std::make_unique<TDesktopProgram>(OptionsWithSettings(ini_), std::vector<std::string>{}).reset();
    const std::string kept = ReadText(ini_);
    QVERIFY2(kept.find("main_left=33") != std::string::npos && kept.find("main_top=44") != std::string::npos,
             kept.c_str());
    program_ = std::make_unique<TDesktopProgram>(OptionsWithSettings(ini_), std::vector<std::string>{});
  }

  // A run reads the recording's scaling: the user cannot change it meanwhile.
  void ScalingAndDisplayAreOffDuringARun() {
    TFrameViewWindow& view = program_->FrameView();
    auto* shift = Child<QSpinBox>(view, "udScalingShift");
    QVERIFY(shift->isEnabled());
    bool offDuringRun = false, sawRun = false;
    // The click below returns only after the analysis, so this shot can see the run only if the
    // run handles events. sawRun proves that it did; otherwise offDuringRun would say nothing
    // about a run.
    QTimer::singleShot(0, &view, [&] {
      sawRun = program_->State().Status.ProcessingRunning;
      offDuringRun = !shift->isEnabled() && !Child<QCheckBox>(view, "checkAutoScale")->isEnabled();
    });
    QTest::mouseClick(Child<QPushButton>(program_->MainWindow(), "btnAnalyze"), Qt::LeftButton);
    QVERIFY(sawRun);
    QVERIFY(offDuringRun);
    QVERIFY(shift->isEnabled());
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
  // Declared last, so it is destroyed before the folder and paths it works with.
  std::unique_ptr<TDesktopProgram> program_;
};

QTEST_MAIN(TFrameViewTest)
#include "FrameViewTest.moc"
