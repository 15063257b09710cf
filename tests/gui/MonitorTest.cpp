// SPDX-License-Identifier: GPL-3.0-or-later
// Folder monitoring in the desktop program: a recording written into the folder after the current one is stacked.
#include <chrono>
#include <filesystem>
#include <memory>

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "app/ProgramStart.h"
#include "gui/DesktopProgram.h"

namespace fs = std::filesystem;

namespace {

// The stacks of the recording named stem below folder, raw and sharpened.
struct TStacksOf {
  int raw = 0, sharpened = 0;
};

TStacksOf StacksOf(const std::string& folder, const std::string& stem) {
  TStacksOf found;
  for (const std::string& path : FilesEndingIn(folder, ".png")) {
    const std::string name = fs::path(path).filename().string();
    if (name.find(stem) == std::string::npos) continue;
    ++(name.find("_conv") != std::string::npos ? found.sharpened : found.raw);
  }
  return found;
}

}  // namespace

class TMonitorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, first_, "[Output]\ntif=0\npng=1\n", 8)); }

  void ANewRecordingInTheFolderIsStackedOnceTheBoxIsTicked_data() {
    QTest::addColumn<QString>("monitorSwitch");
    QTest::addColumn<bool>("raw");
    QTest::newRow("monitoring") << QStringLiteral("/monitoring") << true;
    QTest::newRow("no raw stacks") << QStringLiteral("/monitoring_no_raw") << false;
  }

  void ANewRecordingInTheFolderIsStackedOnceTheBoxIsTicked() {
    QFETCH(QString, monitorSwitch);
    QFETCH(bool, raw);
    const std::string folder = folder_->path().toStdString();
    const std::string second = folder + "/second.ser";
    fs::last_write_time(first_, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    TBatchOptions options;
    std::vector<std::string> recordings;
    QVERIFY(ParseDesktopCommandLine({"/inifile", ini_, monitorSwitch.toStdString()}, options, recordings, stderr));
    options.APSize = 30;  // points that fit the small demo's disc

    TDesktopProgram program(options, {});
    program.Show();
    auto* box = Child<QCheckBox>(program.MainWindow(), "checkMonitorFolder");
    QVERIFY(box->isHidden());
    QVERIFY(program.Open({first_}).empty());
    // The box appears with the first full run.
    QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnProcess"), Qt::LeftButton);
    QVERIFY(!box->isHidden());
    QCOMPARE(StacksOf(folder, "rec").raw > 0, raw);
    QVERIFY(!program.MonitorTimers().Running(TMonitorTimer::Scan));

    QApplication::processEvents();  // the window lays the box out where it can be clicked
    // On its caption: the box spans the column, wider than what a click toggles.
    const QPoint caption(box->fontMetrics().height() * 2, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, {}, caption);
    QVERIFY(box->isChecked());
    QCOMPARE(box->text(), QStringLiteral(" Monitoring, 0 files in queue"));
    QVERIFY(program.MonitorTimers().Running(TMonitorTimer::Scan));
    QVERIFY(program.MonitorTimers().Running(TMonitorTimer::Process));

    WriteSmallDemo(second, 8);
    // The settle time passes on the monitoring's own clock, not in the test.
    int seconds = 0;
    program.Monitoring().SetClock([&seconds] { return TMonitorClock::time_point{} + std::chrono::seconds(seconds); });
    program.Monitoring().timerMonitorFolderTimer();
    QCOMPARE(box->text(), QStringLiteral(" Monitoring, 1 files in queue"));
    program.Monitoring().timerProcessMonitoredTimer();  // still settling
    QCOMPARE(StacksOf(folder, "second").sharpened + StacksOf(folder, "second").raw, 0);
    seconds += 10;
    program.Monitoring().timerProcessMonitoredTimer();

    const TStacksOf stacked = StacksOf(folder, "second");
    QVERIFY2(stacked.raw + stacked.sharpened > 0, "no stack of the recording written into the folder");
    QCOMPARE(stacked.raw > 0, raw);
    QCOMPARE(QString::fromStdString(program.State().Status.CurrentFileName), QString::fromStdString(second));
    QCOMPARE(box->text(), QStringLiteral(" Monitoring, 0 files in queue"));
    QVERIFY(program.MonitorTimers().Running(TMonitorTimer::Process));

    // Unticked, both timers stop.
    QTest::mouseClick(box, Qt::LeftButton, {}, caption);
    QCOMPARE(box->text(), QStringLiteral(" Monitor Folder"));
    QVERIFY(!program.MonitorTimers().Running(TMonitorTimer::Scan));
    QVERIFY(!program.MonitorTimers().Running(TMonitorTimer::Process));
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, first_;
};

QTEST_MAIN(TMonitorTest)
#include "MonitorTest.moc"
