// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's hidden star tracking controls: "StarTrek! Engage!" measures the open recording's
// turn frame by frame into the memo, and "reset ds" ends the derotation.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "demo/DemoStarField.h"

class TStarTrackingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=1\npng=0\n", 0)); }

  void EngageMeasuresTheTurnAndResetEndsTheDerotation() {
    TDemoStarFieldOptions o;
    o.Frames = 6;
    // Full size: a small field holds too few stars for the turn to be measured to a tenth of a degree.
    o.Rotation = 2.0;
    const std::vector<TDemoStarFrameTruth> truth = WriteDemoStarFieldRecording(ser_, o);
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    TMainWindow& main = program.MainWindow();
    // There, and hidden: nothing shows them.
    auto* engage = Child<QPushButton>(main, "Button5");
    QCOMPARE(engage->text(), QStringLiteral("StarTrek! Engage!"));
    QVERIFY(!engage->isVisibleTo(&main));
    QVERIFY(!Child<QWidget>(main, "StarTrackingPanel")->isVisibleTo(&main));
    Child<QCheckBox>(main, "checkFirst")->setChecked(true);
    engage->click();
    QVERIFY(program.State().StarTracking.StarDerotation);
    QVERIFY(!program.State().Status.ProcessingRunning);
    // The windows are the user's again.
    QVERIFY(Child<QPushButton>(main, "btnOpenFiles")->isEnabled());
    QVERIFY(!Child<QPushButton>(main, "btnCancel")->isEnabled());
    const QStringList lines = Child<QPlainTextEdit>(main, "Memo6")->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);  // frames 1 … 5
    QVERIFY(Child<QLabel>(main, "Label31")->text().endsWith(QLatin1Char('s')));
    const auto& records = program.State().Work.Frames.FrameInformation;
    for (int k = 1; k < o.Frames; ++k)
      QVERIFY2(std::abs(-records[k].StarAngle - truth[k].AngleDegrees) < 0.1, qPrintable(QString("%1: %2 against %3").arg(k).arg(-records[k].StarAngle).arg(truth[k].AngleDegrees)));
    Child<QPushButton>(main, "Button1")->click();
    QVERIFY(!program.State().StarTracking.StarDerotation);
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TStarTrackingTest)
#include "StarTrackingTest.moc"
