// SPDX-License-Identifier: GPL-3.0-or-later
// The window "What to do after Stacking?" and the actions after a run: switches into the settings file,
// what is sent after a stack, "Save Stack As" and "Send Stack To .. ".
#include <filesystem>
#include <memory>

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"
#include "gui/DesktopProgram.h"

namespace {

using TStarts = std::vector<std::vector<std::string>>;

// Starts recorded instead of made; no process is running.
void RecordStarts(TDesktopProgram& program, TStarts& starts) {
  // This is a reference into the program, so the two functions set below replace the program's
  // own. The list of starts is captured by reference and has to be alive whenever Start is called.
  TAfterStackSystem& system = program.AfterStackSystem();
  // An empty list keeps whatever runs on the test machine out of the result.
  system.Processes = [] { return std::vector<TProcessEntry>{}; };
  system.Start = [&starts](const std::vector<std::string>& arguments) {
    starts.push_back(arguments);
    TProcessResult result;
    // The caller has to see a successful start, or it would take the path for a failed one.
    result.Started = true;
    return result;
  };
}

}  // namespace

class TAfterStackTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void TheThreeSwitchesGoIntoTheSettingsFile() {
    std::unique_ptr<QTemporaryDir> folder;
    std::string ini, ser;
    QVERIFY(MakeCaseFolder(folder, ini, ser, "[Output]\nformAfterStack_SendToRegistax=1\n", 0));
    {
      // The block ends the program before the settings file is read again, since the settings are
      // written as the program goes away. The window reference is valid only inside it.
      TDesktopProgram program(OptionsWithSettings(ini), {});
      program.Show();
      QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnMoreFileOptions"), Qt::LeftButton);
      TAfterStackWindow& window = program.AfterStackWindow();
      QVERIFY(window.isVisible());
      QCOMPARE(window.windowTitle(), QStringLiteral("What to do after Stacking?"));
      // The window shows the switches as the settings file left them.
      QVERIFY(!Child<QCheckBox>(window, "checkPreviewStack")->isChecked());
      QVERIFY(Child<QCheckBox>(window, "checkRegistax")->isChecked());
      // One click flips each switch from its loaded value: the first two go from off to on,
      // checkRegistax from 1 in the file to off. The state must follow at once, before anything is
      // saved.
      for (const char* name : {"checkPreviewStack", "checkPhotoshop", "checkRegistax"})
        QTest::mouseClick(Child<QCheckBox>(window, name), Qt::LeftButton);
      const auto& out = program.State().Settings.Output;
      QVERIFY(out.formAfterStack_PreviewStack);
      QVERIFY(out.formAfterStack_SendToPhotoshop);
      QVERIFY(!out.formAfterStack_SendToRegistax);
      // The same button that opened the window hides it again.
      QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnMoreFileOptions"), Qt::LeftButton);
      QVERIFY(!window.isVisible());
    }
    const std::string text = ReadText(ini);
    // The settings file made above has no PhotoshopProgram line, so "gimp" here is the default,
    // written out along with the changed switches.
    for (const char* line : {"formAfterStack_PreviewStack=1", "formAfterStack_SendToPhotoshop=1",
                             "formAfterStack_SendToRegistax=0", "formAfterStack_PhotoshopProgram=gimp"})
      QVERIFY2(text.find(line) != std::string::npos, line);
  }

  void AStackIsSentOnceWrittenAndSaveStackAsSendsNothing() {
    std::unique_ptr<QTemporaryDir> folder;
    std::string ini, ser;
    QVERIFY(MakeCaseFolder(folder, ini, ser,
                           "[Output]\ntif=0\npng=1\nformAfterStack_PreviewStack=1\nformAfterStack_PreviewProgram=viewer\n",
                           8));
    TDesktopProgram program(OptionsWithSettings(ini), {});
    program.Show();
    TStarts starts;
    // The recorder has to be in place before the first trigger, or a real program could be
    // started.
    RecordStarts(program, starts);
    // Before any stack: the menu item and "(re)send" do nothing.
    program.MenuCommands().Trigger(program.Menus().Sendstackto1);
    QTest::mouseClick(Child<QPushButton>(program.AfterStackWindow(), "btnResend"), Qt::LeftButton);
    QVERIFY(starts.empty());

    QVERIFY(program.Open({ser}).empty());
    QTest::mouseClick(Child<QPushButton>(program.MainWindow(), "btnProcess"), Qt::LeftButton);
    // The click returns only when the run is over, so the path is already known here.
    const std::string stack = program.State().Outputs.LastStackFile;
    QVERIFY(!stack.empty());
    QCOMPARE(starts, (TStarts{{"viewer", stack}}));

    const std::string copy = folder->filePath(QStringLiteral("copy.png")).toStdString();
    // An empty string means the copy was saved without an error.
    QCOMPARE(program.MenuCommands().SaveStackTo(copy), std::string());
    QVERIFY(std::filesystem::exists(copy));
    QCOMPARE(starts.size(), std::size_t{1});

    program.MenuCommands().Trigger(program.Menus().Sendstackto1);
    QTest::mouseClick(Child<QPushButton>(program.AfterStackWindow(), "btnResend"), Qt::LeftButton);
    // The menu item and the button add one start each, 1 + 1 + 1 = 3, and both send the stack
    // itself, not copy.png.
    QCOMPARE(starts, (TStarts{{"viewer", stack}, {"viewer", stack}, {"viewer", stack}}));
  }
};

QTEST_MAIN(TAfterStackTest)
#include "AfterStackTest.moc"
