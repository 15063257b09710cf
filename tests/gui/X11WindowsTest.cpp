// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's window list read from the X server: none off X11, a shown window found in it with
// this program's process id on an X display, and the desktop program searching it.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "gui/DesktopProgram.h"
#include "gui/X11WindowList.h"

class TX11WindowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void OffX11ThereIsNoListAndTheProcessesDecide() {
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) QSKIP("runs on X11");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Not on X11"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!ReadX11Windows().has_value());
  }

  void AShownWindowIsListedWithItsTitleClassAndProcess() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || qEnvironmentVariableIsEmpty("DISPLAY"))
      QSKIP("needs QT_QPA_PLATFORM=xcb and an X display");
    const QString title = QStringLiteral("Corvane window list check %1").arg(QCoreApplication::applicationPid());
    QWidget window;
    window.setWindowTitle(title);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto windows = ReadX11Windows();
    QVERIFY(windows.has_value());
    const auto found = std::find_if(windows->begin(), windows->end(),
                                    [&](const TDesktopWindow& w) { return w.Title == title.toStdString(); });
    QVERIFY2(found != windows->end(), "the shown window is not in the list");
    QCOMPARE(found->Pid, static_cast<int32_t>(QCoreApplication::applicationPid()));
    // Qt names the class after the program.
    QVERIFY2(!found->Class.empty(), found->Class.c_str());

    // A window shown later lies above the first one.
    QWidget above;
    above.setWindowTitle(title + QStringLiteral(" above"));
    above.show();
    QVERIFY(QTest::qWaitForWindowExposed(&above));
    above.raise();
    QTRY_VERIFY([&] {
      const auto list = ReadX11Windows();
      if (!list) return false;
      const auto first = std::find_if(list->begin(), list->end(), [&](const TDesktopWindow& w) {
        return w.Title.starts_with(title.toStdString());
      });
      return first != list->end() && first->Title == (title + QStringLiteral(" above")).toStdString();
    }());
  }

  // The wavelet sharpener named after this test program: its process is running; its window (title
  // and module word) only once the helper window below is shown.
  void TheDesktopProgramSearchesTheWindowsOnX11AndTheProcessesElsewhere() {
    std::unique_ptr<QTemporaryDir> folder;
    std::string ini, ser;
    QVERIFY(MakeCaseFolder(folder, ini, ser, "", 0));
    TDesktopProgram program(OptionsWithSettings(ini), {});
    program.Show();
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    TSettings settings;
    settings.Output.formAfterStack_RegistaxProgram = self.string();
    const TSendTarget target = SharpenerTarget(settings);
    const TAfterStackSystem& system = program.AfterStackSystem();
    const auto find = [&] { return FindRunningProgram(target, system.Processes(), system.Windows()); };
    const bool x11 = QGuiApplication::platformName() == QStringLiteral("xcb");

    QCOMPARE(find(), x11 ? std::string() : self.string());
    QWidget window;
    window.setWindowTitle(QString::fromStdString(self.filename().string() + " - wavelets"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(find(), self.string());
  }
};

QTEST_MAIN(TX11WindowsTest)
#include "X11WindowsTest.moc"
