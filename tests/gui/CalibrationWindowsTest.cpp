// SPDX-License-Identifier: GPL-3.0-or-later
// The experimental window and "Create Master Frame" of the Image Calibration menu, on the offscreen platform.
#include <atomic>
#include <filesystem>
#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "calibration/MasterFrames.h"
#include "gui/DesktopProgram.h"
#include "gui/ExperimentalForm.h"

namespace {

// The search goes by object name through all levels below the window. A missing item aborts the
// test program with its name, so callers can use the result without a null check.
QAction* Action(QWidget& window, const char* name) {
  auto* action = window.findChild<QAction*>(QString::fromLatin1(name));
  if (action == nullptr) qFatal("no menu item %s", name);
  return action;
}

// The caption of lblCores also names the active options, such as "rotation" or "h blur", which is
// what the tests look for.
QString Summary(TDesktopProgram& program) {
  return QString::fromStdString(program.Controls().Main.lblCores.Caption());
}

// Real key events are sent so that the edit reacts as it does to a user; setText would not emit
// textEdited. The text grows key by key, so "120" passes through "1" and "12".
void Type(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace

class TCalibrationWindowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test function, so every case starts with fresh settings and a
  // recording of its own.
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=1\npng=0\n", 6)); }

  void ExperimentalWindowOpensFromTheMenuAndApplyCarriesTheValues() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    Action(main, "Experimental1")->trigger();
    auto* form = main.findChild<TExperimentalForm*>(QStringLiteral("formAltAz"));
    QVERIFY(form != nullptr);
    QVERIFY(form->isVisible());
    // The observing fields come from the stored values; editing one estimates the last rotation.
    QCOMPARE(Child<QLineEdit>(*form, "obs_lat")->text(), QStringLiteral("31"));
    // The duration has to be typed before the rotations, because editing it overwrites rot_last
    // with the estimate. The 0.61 also rests on the stored observing values.
    Type(Child<QLineEdit>(*form, "rec_dur"), QStringLiteral("120"));
    QCOMPARE(Child<QLineEdit>(*form, "rot_last")->text(), QStringLiteral("0.61"));
    Type(Child<QLineEdit>(*form, "rot_first"), QStringLiteral("1.25"));
    Type(Child<QLineEdit>(*form, "rot_last"), QStringLiteral("-2.5"));
    Child<QCheckBox>(*form, "checkActive")->setChecked(true);
    // Set by hand in place of a real analysis, so that the check below can see Apply clear it.
    program.State().Status.AnalysisDone = true;
    QTest::mouseClick(Child<QPushButton>(*form, "btnApplyRotation"), Qt::LeftButton);
    const TAltAzSettings& altAz = program.State().Settings.AltAz;
    QVERIFY(altAz.FieldDerotationActive);
    // Rotations are stored as whole hundredths: 1.25 becomes 125 and -2.5 becomes -250. The
    // duration is stored as typed.
    QCOMPARE(altAz.RotationFirstFrame, 125);
    QCOMPARE(altAz.RotationLastFrame, -250);
    QCOMPARE(altAz.RecordingDuration, 120.0);
    QVERIFY(!program.State().Status.AnalysisDone);
    QVERIFY2(Summary(program).contains(QStringLiteral("rotation")), qPrintable(Summary(program)));

    // The pre-filters, sigma clipping and the line-noise values take effect as they change.
    Child<QSpinBox>(*form, "udVerticalBlur")->setValue(30);
    QCOMPARE(program.State().Options.Experimental.VerticalSigma, 3.0);
    QCOMPARE(Child<QLabel>(*form, "lblVerticalBlur")->text(), QStringLiteral("3.0"));
    Child<QCheckBox>(*form, "checkHorizontalBlur")->setChecked(true);
    QVERIFY(program.State().Options.Experimental.HorizontalBlur);
    QVERIFY2(Summary(program).contains(QStringLiteral("h blur")), qPrintable(Summary(program)));
    Child<QRadioButton>(*form, "checkSigmaTwo")->setChecked(true);
    QCOMPARE(program.State().Options.SigmaClipping, 2);
    // Whole percent in the box, a fraction in the options: 35 becomes 0.35. The scaling label
    // below pads to two digits, so 5 shows as "05 %".
    Child<QSpinBox>(*form, "udRowColPercentile")->setValue(35);
    QCOMPARE(program.State().Options.Calibration.LineNoise.Percentile, 0.35);
    QCOMPARE(Child<QLabel>(*form, "lblRowColPercentile")->text(), QStringLiteral("35 %"));
    Child<QSpinBox>(*form, "udRowColScaling")->setValue(5);
    QCOMPARE(Child<QLabel>(*form, "lblRowColScaling")->text(), QStringLiteral("05 %"));
    // The same window again, not a second one.
    Action(main, "Experimental1")->trigger();
    QCOMPARE(main.findChildren<QWidget*>(QStringLiteral("formAltAz")).size(), 1);
  }

  void CreateMasterFrameWritesWhatTheEngineAveragesAndSaysDone() {
    const std::string chosen = folder_->filePath(QStringLiteral("master.tif")).toStdString();
    const std::string reference = folder_->filePath(QStringLiteral("reference.tif")).toStdString();
    {
      // The reference comes from calling the engine directly, with no calibration loaded and a
      // running flag that stays true, so nothing stops it early. The block ends the use of the
      // recording before the program opens the same file.
      TTinyAvi recording;
      QVERIFY(recording.Open(ser_, 0, kWholeRecording, true, false, false));
      TCalibrationState none;
      const std::atomic<bool> running{true};
      CreateMasterFrame(recording, none, true, reference, running);
    }
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    int asked = 0;
    // The hook stands in for the save dialog, which would wait for a user, and the counter shows
    // whether it was asked for at all.
    program.MenuCommands().Hooks.ChooseMasterFile = [&] {
      ++asked;
      return chosen;
    };
    // Without a recording nothing is asked.
    Action(main, "CreateMasterFrameDark")->trigger();
    QCOMPARE(asked, 0);
    QVERIFY(program.Open({ser_}).empty());
    bool disabledMeanwhile = false;
    bool creatingShown = false;
    // The trigger below returns only after the run, so what happens meanwhile can be seen only
    // from a listener. It reacts to the progress bar alone, and each flag stays true once it was
    // seen true.
    const TListenerHandle watch = program.Controls().AddListener([&](const TControl& control) {
      if (&control != &program.Controls().Main.progressBarCurrentFile) return;
      disabledMeanwhile = disabledMeanwhile || !program.Controls().Main.btnProcess.Enabled();
      creatingShown = creatingShown || Notes(program) == QStringLiteral("Creating Master Stack..");
    });
    Action(main, "CreateMasterFrameDark")->trigger();
    QCOMPARE(asked, 1);
    QVERIFY(disabledMeanwhile);
    QVERIFY(creatingShown);
    QCOMPARE(Notes(program), QStringLiteral("Done!"));
    // Both files are compared whole, so the menu's result has to match the engine's byte for byte.
    QCOMPARE(ReadText(chosen), ReadText(reference));
    QVERIFY(program.Controls().Main.btnProcess.Enabled());
    QVERIFY(!program.State().Status.ProcessingRunning);
  }

  void CreateMasterFrameStopsOnCancelAndWritesNothing() {
    const std::string chosen = folder_->filePath(QStringLiteral("master.tif")).toStdString();
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    program.MenuCommands().Hooks.ChooseMasterFile = [&] { return chosen; };
    // The click comes from inside the run, at position 2 of a recording made with 6 frames, so the
    // work has begun but is not finished when Cancel arrives.
    const TListenerHandle cancel = program.Controls().AddListener([&](const TControl& control) {
      if (&control == &program.Controls().Main.progressBarCurrentFile &&
          program.Controls().Main.progressBarCurrentFile.Position() == 2)
        QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnCancel"), Qt::LeftButton);
    });
    Action(program.MainWindow(), "CreateMasterFrameDark")->trigger();
    QCOMPARE(Notes(program), QStringLiteral("Processing Cancelled!"));
    QVERIFY(!std::filesystem::exists(chosen));
    // A cancelled save dialog starts nothing.
    program.MenuCommands().Hooks.ChooseMasterFile = [] { return std::string(); };
    Action(program.MainWindow(), "CreateMasterFrameDark")->trigger();
    QCOMPARE(Notes(program), QStringLiteral("Processing Cancelled!"));
  }

 private:
  // Assigning a new folder in init deletes the previous one with its files. The programs are local
  // to the test functions, so they are gone by then.
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TCalibrationWindowsTest)
#include "CalibrationWindowsTest.moc"
