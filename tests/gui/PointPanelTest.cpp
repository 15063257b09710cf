// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's alignment-point panel and the point clicks on its image, on the offscreen platform.
#include <fstream>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"

// Checks that the point list, its count label and the stack button stay in step as points are
// clicked, removed and laid out as a grid, and that the panel's size controls agree with one
// another. The cases build a program on the folder prepared by init and compare the widgets with
// the program state. The stacking case depends on its order: open, analyse, place points, stack.
// The settings case writes its own file and reads it back once the program is gone.
class TPointPanelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A failed QVERIFY here makes Qt Test skip the test function, so no case runs without its
  // recording and settings file.
  void init() {
    QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=0\npng=1\n", 8));
  }

  // Open, analyse, a point by a click and away by a right click, the grid, and a stack of it.
  void ClickedPointsAndTheGridAreStacked() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    TMainWindow& main = program.MainWindow();
    TFrameViewWindow& view = program.FrameView();
    auto* stack = Child<QPushButton>(main, "btnProcess");
    QTest::mouseClick(Child<QPushButton>(main, "btnAnalyze"), Qt::LeftButton);
    // The click returns only when the analysis is over, so its result can be checked at once.
    // Stacking still needs at least one point, hence the disabled button.
    QVERIFY(program.State().Status.AnalysisDone);
    QVERIFY(!stack->isEnabled());
    auto* count = Child<QLabel>(view, "lblNumAPs");
    QCOMPARE(count->text(), QStringLiteral("  0 APs"));

    // At 200 % the display pixel (160, 120) is the output pixel (80, 60).
    Child<QSlider>(view, "trackZoom")->setValue(20);
    // Draws now instead of waiting for a pending redraw, so the click below meets the image at its
    // new zoom.
    view.RedrawCurrent();
    auto* image = Child<QLabel>(view, "FrameImage");
    QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, QPoint(160, 120));
    // A reference to the live list, so the later checks see each change without fetching it again.
    const TAPList& points = program.State().Work.Points;
    QCOMPARE(points.APCount, 1);
    // Points are numbered from 1, so the first one is APs[1]. The box is centred on the click: 160
    // / 2 = 80 and 120 / 2 = 60.
    const TRect box = points.APs[1].Box;
    QCOMPARE((box.Left + box.Right) / 2, 80);
    QCOMPARE((box.Top + box.Bottom) / 2, 60);
    QCOMPARE(count->text(), QStringLiteral("  1 APs"));
    QVERIFY(stack->isEnabled());
    // The view shows the point at once: its outline in the brightest cyan.
    const QImage shown = view.ShownImage();
    const qreal ratio = shown.devicePixelRatio();
    // The factor 2 is the zoom and ratio turns display pixels into the image's own. With a left
    // edge of 65 and a ratio of 1 the sampled column is 130, five output pixels below the box's
    // top.
    const QColor outline = shown.pixelColor(qRound(2 * box.Left * ratio), qRound(2 * (box.Top + 5) * ratio));
    QCOMPARE(outline, QColor(0, 255, 255));

    // This is output pixel (85, 55), five off the centre each way: a right click inside the box is
    // enough to remove the point.
    QTest::mouseClick(image, Qt::RightButton, Qt::NoModifier, QPoint(170, 110));
    QCOMPARE(points.APCount, 0);
    QCOMPARE(count->text(), QStringLiteral("  0 APs"));
    QVERIFY(!stack->isEnabled());

    QTest::mouseClick(Child<QPushButton>(view, "btnPlaceAPs"), Qt::LeftButton);
    // Copied as a number because points changes with the program; the last check uses it to show
    // that stacking leaves the grid as it was.
    const int placed = points.APCount;
    QVERIFY2(placed > 2, qPrintable(QString::number(placed)));
    QCOMPARE(count->text(), QStringLiteral("  %1 APs").arg(placed));
    QVERIFY(stack->isEnabled());

    QTest::mouseClick(stack, Qt::LeftButton);
    QVERIFY(!program.State().Status.ProcessingRunning);
    QVERIFY2(!FilesEndingIn(folder_->path().toStdString(), ".png").empty(), "no stack written");
    QCOMPARE(points.APCount, placed);
  }

  // During a run the panel is disabled and a click on the image adds nothing.
  void ARunIgnoresClicksOnTheImage() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    TFrameViewWindow& view = program.FrameView();
    // Both start with values that fail the checks below, so the case can't pass if the timer's
    // lambda never runs.
    bool panelEnabled = true;
    int pointsAfterClick = -1;
    // The zero timer fires when events are next processed. The click on btnAnalyze blocks until
    // the run ends, so that happens inside the run, while the captured locals are still alive.
    QTimer::singleShot(0, &view, [&] {
      panelEnabled = Child<QWidget>(view, "PanelAP")->isEnabled();
      QTest::mouseClick(Child<QLabel>(view, "FrameImage"), Qt::LeftButton, Qt::NoModifier, QPoint(80, 60));
      pointsAfterClick = program.State().Work.Points.APCount;
    });
    QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnAnalyze"), Qt::LeftButton);
    QCOMPARE(pointsAfterClick, 0);
    QVERIFY(!panelEnabled);
    QVERIFY(Child<QWidget>(view, "PanelAP")->isEnabled());
  }

  // The panel starts with the settings file's values and writes the user's back at the end.
  void PanelTakesTheSettingsAndSavesTheChanges() {
    // Opening the stream empties the file that init wrote, so only these three settings are in it.
    std::ofstream(ini_) << "[Settings]\nMAP_AP_size=100\nMAP_Background_threshold=55\nReplaceAPGrid=0\n";
    {
      TBatchOptions options;
      options.IniFile = ini_;
      TDesktopProgram program(options, {});
      program.Show();
      TFrameViewWindow& view = program.FrameView();
      auto* size = Child<QSpinBox>(view, "udAPSize2");
      QCOMPARE(size->value(), 100);
      QCOMPARE(size->singleStep(), 5);
      QCOMPARE(Child<QLabel>(view, "lblSQRef")->text(), QStringLiteral("100"));
      QVERIFY(Child<QRadioButton>(view, "rad100")->isChecked());
      QCOMPARE(Child<QSpinBox>(view, "udRefMinBright2")->value(), 55);
      QCOMPARE(Child<QLabel>(view, "lblRefMinBright")->text(), QStringLiteral("55"));
      QVERIFY(!Child<QCheckBox>(view, "checkReplace")->isChecked());
      QCOMPARE(Child<QPushButton>(view, "btnPlaceAPs")->text(), QStringLiteral("Place AP grid"));

      // The link works both ways: a preset button sets the spin box, and a size such as 65, typed
      // after the 50 preset, moves the choice to radCustom.
      QTest::mouseClick(Child<QRadioButton>(view, "rad50"), Qt::LeftButton);
      QCOMPARE(size->value(), 50);
      QCOMPARE(Child<QLabel>(view, "lblSQRef")->text(), QStringLiteral("50"));
      size->setValue(65);
      QVERIFY(!Child<QRadioButton>(view, "rad50")->isChecked());
      QVERIFY(Child<QRadioButton>(view, "radCustom")->isChecked());
      QCOMPARE(Child<QLabel>(view, "lblSQRef")->text(), QStringLiteral("65"));
      Child<QSpinBox>(view, "udRefMinBright2")->setValue(40);
      QTest::mouseClick(Child<QCheckBox>(view, "checkReplace"), Qt::LeftButton);

      auto* sizes = Child<QGroupBox>(view, "groupMAPsize");
      QVERIFY(sizes->isVisible());
      // Boxes drawn by hand need no preset size, so the size group disappears and the help text
      // changes.
      QTest::mouseClick(Child<QCheckBox>(view, "checkCustomSize"), Qt::LeftButton);
      QVERIFY(!sizes->isVisible());
      QVERIFY(Child<QLabel>(view, "lblAPhelp")->text().startsWith(QStringLiteral("Draw in image")));
    }
    const std::string saved = ReadText(ini_);
    // The last values set must be the ones saved: 65 and not the 50 chosen in between.
    for (const char* line : {"MAP_AP_size=65", "MAP_Background_threshold=40", "ReplaceAPGrid=1"})
      QVERIFY2(saved.find(line) != std::string::npos, qPrintable(QString::fromLatin1(line) + " in\n" + QString::fromStdString(saved)));
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TPointPanelTest)
#include "PointPanelTest.moc"
