// SPDX-License-Identifier: GPL-3.0-or-later
// The whole workflow with the mouse — open, analyse, points, stack — writes the files the batch writes
// for the same recording and settings: a gray planet, a colour planet and a lunar surface.
#include <filesystem>
#include <fstream>
#include <memory>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "app/CommandLine.h"
#include "demo/DemoSurface.h"
#include "input/ImageFileReaders.h"

namespace {

// The pictures below folder by their names (relative): size, channels and every sample. The
// files' bytes differ by the time of writing they carry.
std::map<std::string, std::vector<uint16_t>> PicturesIn(const std::string& folder, const std::string& extension) {
  std::map<std::string, std::vector<uint16_t>> pictures;
  for (const std::string& path : FilesEndingIn(folder, extension)) {
    TStillImage image;
    std::string reason;
    std::vector<uint16_t>& samples = pictures[std::filesystem::relative(path, folder).string()];
    if (!LoadStillImage(path, image, reason)) continue;  // an empty picture never equals a stack
    samples = {static_cast<uint16_t>(image.Width), static_cast<uint16_t>(image.Height),
               static_cast<uint16_t>(image.Channels)};
    samples.insert(samples.end(), image.Samples16.begin(), image.Samples16.end());
  }
  return pictures;
}

}  // namespace

class TWorkflowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
  }

  void TheMouseGivesTheBatchsFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("gray planet") << "gray";
    QTest::newRow("colour planet") << "colour";
    QTest::newRow("bayer planet") << "bayer";
    QTest::newRow("lunar surface") << "surface";
  }

  void TheMouseGivesTheBatchsFiles() {
    QFETCH(QString, kind);
    const std::string root = folder_->path().toStdString();
    const std::string desk = root + "/desk", batch = root + "/batch";
    std::filesystem::create_directories(desk);
    std::filesystem::create_directories(batch);
    const std::string ini = root + "/Corvane.ini";
    std::string settings = "[Output]\ntif=1\npng=0\natPercentage1=50\natPercentage2=80\n[Settings]\nMAP_AP_size=30\n";
    if (kind == "surface") settings += "[Stabilization]\nPlanet=0\nSurface=1\n";
    std::ofstream(ini) << settings;
    for (const std::string& where : {desk, batch}) {
      const std::string path = where + "/rec.ser";
      if (kind == "surface") {
        TDemoSurfaceOptions o;
        o.Frames = 12;
        o.Width = 200;
        o.Height = 160;
        WriteDemoSurfaceRecording(path, o);
      } else {
        TDemoOptions o;
        o.Frames = 12;
        o.Width = 160;
        o.Height = 120;
        if (kind == "colour") o.Colour = TDemoColour::RGB;
        if (kind == "bayer") o.Colour = TDemoColour::BayerRGGB;
        WriteDemoRecording(path, o);
      }
    }
    QCOMPARE(RunCommandLine({"--ini", ini, "--batch", batch + "/rec.ser"}), 0);
    {
      TBatchOptions options;
      options.IniFile = ini;
      TDesktopProgram program(options, {});
      program.Show();
      QVERIFY(program.Open({desk + "/rec.ser"}).empty());
      QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnAnalyze"), Qt::LeftButton);
      // The grid the button places is the one a batch places on a recording without points.
      program.State().Options.AutoGridWhenEmpty = false;
      QTest::mouseClick(Child<QPushButton>(program.FrameView(), "btnPlaceAPs"), Qt::LeftButton);
      QVERIFY(program.State().Work.Points.APCount > 0);
      auto* stack = Child<QPushButton>(program.MainWindow(), "btnProcess");
      QVERIFY(stack->isEnabled());
      QTest::mouseClick(stack, Qt::LeftButton);
    }
    const auto fromBatch = PicturesIn(batch, ".tif"), fromDesk = PicturesIn(desk, ".tif");
    QVERIFY(!fromBatch.empty());
    QCOMPARE(fromDesk.size(), fromBatch.size());
    for (const auto& [name, samples] : fromBatch) {
      QVERIFY2(fromDesk.count(name) == 1, (name + " not among " + (fromDesk.empty() ? std::string("none") : fromDesk.begin()->first)).c_str());
      QVERIFY2(samples.size() > 3, name.c_str());
      QVERIFY2(fromDesk.at(name) == samples, name.c_str());
    }
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
};

QTEST_MAIN(TWorkflowTest)
#include "WorkflowTest.moc"
