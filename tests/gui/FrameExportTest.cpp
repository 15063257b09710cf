// SPDX-License-Identifier: GPL-3.0-or-later
// The frame view's export panel on the offscreen platform: "All" after an analysis, and Cancel.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"

class TFrameExportTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "", 4)); }

  // After "2) Analyse" the view is in quality order: "All" writes every frame numbered by rank,
  // the best first, and offers the recording's name in the recordings' folder.
  void AllAfterAnAnalysisWritesTheFramesBestFirst() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnAnalyze"), Qt::LeftButton);
    QVERIFY(program.State().Status.AnalysisDone);
    QVERIFY(program.Controls().FrameView.SortedView);
    const std::string out = Folder("out");
    std::string proposed;
    program.ExportPanel().Dialog = [&](const std::string&, const std::string& name) -> std::optional<std::string> {
      proposed = name;
      return out + "/best.png";
    };
    auto* all = Child<QPushButton>(program.FrameView(), "btnExportFrames");
    QCOMPARE(all->text(), QStringLiteral("All"));
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(proposed, std::string("rec"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (std::vector<std::string>{"best_QualitySortedF_00000000.png", "best_QualitySortedF_00000001.png",
                                              "best_QualitySortedF_00000002.png", "best_QualitySortedF_00000003.png"}));
    // The export was a short run: the windows are back as before it.
    QVERIFY(!program.State().Status.ProcessingRunning);
    QVERIFY(all->isEnabled());
    QVERIFY(Child<QPushButton>(program.MainWindow(), "btnAnalyze")->isEnabled());
    QVERIFY(!Child<QPushButton>(program.MainWindow(), "btnCancel")->isEnabled());
    QVERIFY(!program.FrameView().ShownImage().isNull());

    // "Current" proposes the shown frame's number.
    QTest::mouseClick(Child<QPushButton>(program.FrameView(), "btnExportFrame"), Qt::LeftButton);
    const int32_t best = program.State().Work.Frames.SortedFrames[0];
    QCOMPARE(proposed, "rec_F_0000000" + std::to_string(best));
  }

  // The main window's Cancel, clicked while the first file is written, stops the export there.
  void CancelInTheMainWindowStopsTheExport() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    program.Show();
    QVERIFY(program.Open({ser_}).empty());
    const std::string out = Folder("out");
    auto* cancel = Child<QPushButton>(program.MainWindow(), "btnCancel");
    bool cancelEnabled = false, panelEnabled = true;
    program.ExportPanel().Dialog = [&](const std::string&, const std::string&) -> std::optional<std::string> {
      return out + "/m.tif";
    };
    const TListenerHandle gauge = program.Controls().AddListener([&](const TControl& control) {
      if (&control != &program.Controls().Main.progressBarCurrentFile ||
          program.Controls().Main.progressBarCurrentFile.Position() != 1)
        return;
      cancelEnabled = cancel->isEnabled();
      panelEnabled = program.FrameView().ExportPanel().isEnabled();
      QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>(program.FrameView(), "btnExportFrames"), Qt::LeftButton);
    QVERIFY(cancelEnabled);
    QVERIFY(!panelEnabled);
    QCOMPARE(FilesEndingIn(out, ".tif"), std::vector<std::string>{out + "/m_F_00000000.tif"});
    QCOMPARE(Notes(program), QStringLiteral("Export cancelled: 1 of 4 frames written to %1").arg(QString::fromStdString(out)));
  }

 private:
  std::string Folder(const char* name) const {
    const std::string path = folder_->filePath(QString::fromLatin1(name)).toStdString();
    std::filesystem::create_directories(path);
    return path;
  }

  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TFrameExportTest)
#include "FrameExportTest.moc"
