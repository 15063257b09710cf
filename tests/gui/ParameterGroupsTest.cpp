// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's parameter groups on the offscreen platform: edits, mode buttons, the quality
// graph's Ctrl+click and the settings file at start and end.
#include <fstream>
#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "gui/DesktopProgram.h"

// Drives the main window with mouse, key and menu actions, then compares the widgets with the
// program state behind them. Each case starts from the small settings file that init writes into a
// new temporary folder, builds its own TDesktopProgram from it and shows the window before using a
// widget. Cases that need a recording write one into the same folder and open it. Settings go back
// to the file when the program object is destroyed, so the case that reads the file ends the
// program first.
class TParameterGroupsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before every test function. Replacing folder_ deletes the previous
  // directory and all that was written there, so no saved settings leak into the next case.
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    ini_ = folder_->filePath(QStringLiteral("Corvane.ini")).toStdString();
    // The unnamed stream closes at the end of the statement, so the text is on disk before a
    // program reads it. Later cases rely on these values: 150 in the first stack edit and 4 as the
    // gradient scale.
    std::ofstream(ini_) << "[Output]\natFrame1=150\natPercentage1=0\n[Quality]\ngradientScale=4\n";
  }

  void LeavingAStackEditPaintsItAndTakesDigitsOnly() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    QCOMPARE(Child<QLineEdit>(main, "tSaveF1")->text(), QStringLiteral("150"));
    auto* edit = Child<QLineEdit>(main, "tSaveF2");
    // The rows run in order on the same edit. The letters of "1a2b0" are dropped and leave 120 on
    // green, while a zero and a repeated value both end as 0 on red.
    const struct {
      const char* typed;
      const char* shown;
      const char* colour;
    } cases[] = {{"1a2b0", "120", "rgb(200, 255, 200)"}, {"0", "0", "rgb(255, 200, 200)"},
                 {"150", "0", "rgb(255, 200, 200)"}};  // 150 repeats tSaveF1
    for (const auto& c : cases) {
      edit->setFocus();
      edit->clear();
      // Typed key by key, because setText would bypass the key handling that a user's input goes
      // through.
      QTest::keyClicks(edit, QString::fromLatin1(c.typed));
      QTest::keyClick(edit, Qt::Key_Return);
      QCOMPARE(edit->text(), QString::fromLatin1(c.shown));
      QVERIFY2(edit->styleSheet().contains(QString::fromLatin1(c.colour)), qPrintable(edit->styleSheet()));
    }
  }

  void SurfaceButtonSwitchesTheModeControls() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    QVERIFY(!Child<QWidget>(main, "panelSurfaceSize")->isVisible());
    // The settings file doesn't set CogDynamic, so the slider is compared with the loaded value
    // instead of a fixed one: it is hidden exactly when CogDynamic is on.
    QVERIFY(Child<QSlider>(main, "TrackBar1")->isHidden() == program.State().Settings.Settings.CogDynamic);
    QTest::mouseClick(Child<QRadioButton>(main, "checkSurface"), Qt::LeftButton);
    QVERIFY(program.State().Options.SurfaceMode);
    QVERIFY(Child<QRadioButton>(main, "checkSurface")->isChecked());
    QVERIFY(Child<QWidget>(main, "panelSurfaceSize")->isVisible());
    // Surface mode disables radEdge, so the selection has to rest on radGrad, which can still be
    // used.
    QVERIFY(!Child<QRadioButton>(main, "radEdge")->isEnabled());
    QVERIFY(Child<QRadioButton>(main, "radGrad")->isChecked());
    QVERIFY(Child<QSlider>(main, "TrackBar1")->isHidden());
    QVERIFY(!program.Controls().FrameView.trackWidth.Enabled());
    QTest::mouseClick(Child<QRadioButton>(main, "checkPlanet"), Qt::LeftButton);
    QVERIFY(!Child<QWidget>(main, "panelSurfaceSize")->isVisible());
    QVERIFY(Child<QRadioButton>(main, "radEdge")->isEnabled());
  }

  void ModeChangeClearsThePointsAndSizesTheOutputToTheFrame() {
    const std::string ser = folder_->filePath(QStringLiteral("rec.ser")).toStdString();
    WriteSmallDemo(ser, 8);
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser}).empty());
    TControls& controls = program.Controls();
    // Moved two steps away first, otherwise the width check at the end could pass without the mode
    // change having set anything.
    controls.FrameView.trackWidth.SetPosition(controls.FrameView.trackWidth.Position() - 2);
    QTest::mouseClick(Child<QPushButton>(program.FrameView(), "btnPlaceAPs"), Qt::LeftButton);
    // Proves there are points to lose, so that the zero after the mode change means they were
    // cleared.
    QVERIFY(program.State().Work.Points.APCount > 0);
    QTest::mouseClick(Child<QRadioButton>(program.MainWindow(), "checkSurface"), Qt::LeftButton);
    QCOMPARE(program.State().Work.Points.APCount, 0);
    // The expected position is the frame size divided by 8 with the remainder dropped: a width of
    // 160 gives 20, and so does 165.
    QCOMPARE(controls.FrameView.trackWidth.Position(), program.State().Recording.GetWidth() / 8);
    QCOMPARE(controls.FrameView.trackHeight.Position(), program.State().Recording.GetHeight() / 8);
  }

  void CtrlReleaseOnTheQualityGraphMakesOnePercentageStack() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    QWidget* graph = Child<QWidget>(main, "ImageQuality");
    const QPointF middle(graph->width() / 2.0, graph->height() / 2.0);
    // A release carries the left button as its cause but none as still held. The middle of the
    // graph stands for 50 percent, which replaces the 150 frames loaded from the settings file
    // with 0 frames and 50 percent.
    QMouseEvent release(QEvent::MouseButtonRelease, middle, graph->mapToGlobal(middle), Qt::LeftButton, Qt::NoButton,
                        Qt::ControlModifier);
    QApplication::sendEvent(graph, &release);
    QCOMPARE(Child<QLineEdit>(main, "tSaveF1")->text(), QStringLiteral("0"));
    QCOMPARE(Child<QLineEdit>(main, "tSaveP1")->text(), QStringLiteral("50"));
    QCOMPARE(program.State().Settings.Output.atPercentage1, 50);
  }

  // The Color menu and the mode buttons reach the controls that follow them.
  void TheColourMenuAndTheModeSwitchWhatFollowsThem() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    // A missing menu item ends the test program with its name instead of a null pointer being
    // used. QVERIFY doesn't fit here, since it returns without a value and this lambda has to
    // return the action.
    const auto item = [&main](const char* name) {
      auto* action = main.findChild<QAction*>(QString::fromLatin1(name));
      if (action == nullptr) qFatal("no menu item %s", name);
      return action;
    };
    // Resampling is chosen first, so the Bayer choice must both disable the button and move the
    // selection, and the Drizzle option with it, back to off.
    auto* resample = Child<QRadioButton>(main, "checkResample20");
    QTest::mouseClick(resample, Qt::LeftButton);
    QVERIFY(resample->isChecked());
    item("BayerRGGB1")->trigger();
    QVERIFY(!resample->isEnabled());
    QVERIFY(Child<QRadioButton>(main, "checkDrizzleNone")->isChecked());
    QCOMPARE(program.State().Options.Drizzle, kDrizzleOff);
    item("Grayscale1")->trigger();
    QVERIFY(resample->isEnabled());

    QVERIFY(item("VariableTransparency1")->isEnabled());
    // The menu item follows the mode in both directions: disabled in surface mode, enabled again
    // in planet mode.
    QTest::mouseClick(Child<QRadioButton>(main, "checkSurface"), Qt::LeftButton);
    QVERIFY(!item("VariableTransparency1")->isEnabled());
    QTest::mouseClick(Child<QRadioButton>(main, "checkPlanet"), Qt::LeftButton);
    QVERIFY(item("VariableTransparency1")->isEnabled());
  }

  // The colour the opened recording has decides what the Color menu's choice would.
  void TheOpenedRecordingsColourSwitchesWhatFollowsIt() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    TMainWindow& main = program.MainWindow();
    const std::string gray = folder_->filePath(QStringLiteral("gray.ser")).toStdString();
    const std::string rgb = folder_->filePath(QStringLiteral("rgb.ser")).toStdString();
    // Both recordings are written from the same options, so colour is the only setting that
    // differs between them.
    TDemoOptions o;
    o.Frames = 4;
    o.Width = 160;
    o.Height = 120;
    WriteDemoRecording(gray, o);
    o.Colour = TDemoColour::RGB;
    WriteDemoRecording(rgb, o);
    auto* align = Child<QCheckBox>(main, "checkRGBalign");
    auto* resample = Child<QRadioButton>(main, "checkResample20");
    QVERIFY(program.Open({gray}).empty());
    QVERIFY(!align->isEnabled());
    QTest::mouseClick(resample, Qt::LeftButton);
    QVERIFY(resample->isChecked());
    QVERIFY(program.Open({rgb}).empty());
    QVERIFY(align->isEnabled());
    QVERIFY(!resample->isEnabled());
    QVERIFY(Child<QRadioButton>(main, "checkDrizzleNone")->isChecked());
    // Opening the gray recording again shows that the controls follow each newly opened file and
    // don't stay as the RGB one left them.
    QVERIFY(program.Open({gray}).empty());
    QVERIFY(!align->isEnabled());
    QVERIFY(resample->isEnabled());
  }

  void TheSettingsFileKeepsTheUsersChanges() {
    {
      // Lives in an inner scope, so that its destructor has saved the settings before the file is
      // read below.
      TDesktopProgram program(OptionsWithSettings(ini_), {});
      program.Show();
      TMainWindow& main = program.MainWindow();
      auto* gradient = Child<QSpinBox>(main, "udGradient2");
      QCOMPARE(gradient->value(), 4);
      gradient->setValue(6);  // as the arrows would
      QCOMPARE(Child<QLabel>(main, "lblGradientSize")->text(), QStringLiteral("6"));
      QTest::mouseClick(Child<QRadioButton>(main, "radioFIT"), Qt::LeftButton);
    }
    const std::string written = ReadText(ini_);
    QVERIFY2(written.find("gradientScale=6") != std::string::npos, written.c_str());
    // Choosing FIT has to save both other formats as 0, while atFrame1, which nobody touched, must
    // survive the rewrite.
    QVERIFY2(written.find("tif=0") != std::string::npos, written.c_str());
    QVERIFY2(written.find("png=0") != std::string::npos, written.c_str());
    QVERIFY2(written.find("atFrame1=150") != std::string::npos, written.c_str());
  }

 private:
  // Owns the directory and removes it when replaced or destroyed; ini_ is a path inside it and is
  // of no use after that.
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_;
};

QTEST_MAIN(TParameterGroupsTest)
#include "ParameterGroupsTest.moc"
