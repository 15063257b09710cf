// SPDX-License-Identifier: GPL-3.0-or-later
// A run seen from the windows: Cancel in the middle of stacking, and a second "3) Stack" that reaches
// the window during a run.
#include <memory>
#include <variant>

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"

class TRunTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=1\npng=0\natPercentage1=50\natPercentage2=80\n", 16));
  }

  // Cancel pressed once the first stack size is being stacked.
  void CancelDuringStackingSaysSoAndWritesNothing() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    auto* cancel = Child<QPushButton>(program.MainWindow(), "btnCancel");
    bool pressed = false;
    const TListenerHandle watch = program.Controls().Subscribe([&](const TRunEvent& event) {
      const auto* began = std::get_if<TStepBegan>(&event);
      if (began == nullptr || began->Step != TStageStep::Stacking || pressed) return;
      pressed = true;
      // Here, as the step begins, is where the run's event pump delivers a user's click.
      QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnProcess"), Qt::LeftButton);
    QVERIFY(pressed);
    TMainWindowControls& main = program.Controls().Main;
    QCOMPARE(Notes(program), QStringLiteral("Processing Cancelled!"));
    QCOMPARE(QString::fromStdString(main.lblProgress_Stacking_Time.Caption()), QStringLiteral("N/A"));
    QCOMPARE(main.im5.State(), static_cast<int>(kStageStopped));
    const std::string panel = main.StatusBar.Panel(1);
    QVERIFY2(panel.size() > 12 && panel.compare(panel.size() - 12, 12, "   Cancelled") == 0, panel.c_str());
    QVERIFY(FilesEndingIn(folder_->path().toStdString(), ".tif").empty());
    QVERIFY(!program.Driver().Active());
    // The window is the user's again.
    QVERIFY(Child<QPushButton>(program.MainWindow(), "btnProcess")->isEnabled());
    QVERIFY(!cancel->isEnabled());
  }

  // A click queued before the button was disabled reaches it during the run: it starts nothing, and
  // the run ends as it would have without it.
  void ASecondStackDuringARunIsRefused() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    auto* stack = Child<QPushButton>(program.MainWindow(), "btnProcess");
    int runsBegun = 0;
    bool clicked = false;
    const TListenerHandle watch = program.Controls().Subscribe([&](const TRunEvent& event) {
      const auto* status = std::get_if<TStatusEvent>(&event);
      if (status != nullptr && status->Place == TStatusPlace::Notes && status->Text == "Processing...") ++runsBegun;
      const auto* began = std::get_if<TStepBegan>(&event);
      if (began == nullptr || began->Step != TStageStep::Alignment || clicked) return;
      clicked = true;
      program.Controls().Main.btnProcess.SetEnabled(true);
      QTest::mouseClick(stack, Qt::LeftButton);
    });
    QTest::mouseClick(stack, Qt::LeftButton);
    QVERIFY(clicked);
    QCOMPARE(runsBegun, 1);
    QCOMPARE(Notes(program), QStringLiteral("Done!"));
    QVERIFY(!program.Driver().LastRun().Cancelled);
    QCOMPARE(program.Driver().LastRun().Processed, 1);
    QCOMPARE(FilesEndingIn(folder_->path().toStdString(), ".tif").size(), std::size_t{2});
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TRunTest)
#include "RunTest.moc"
