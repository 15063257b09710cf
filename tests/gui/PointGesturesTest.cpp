// SPDX-License-Identifier: GPL-3.0-or-later
// The frame image's gestures through mouse events: the crop window's drag, a "Manual Draw"
// rectangle, and Ctrl+Z after a click, on the offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "GuiFixtures.h"
#include "SmallDemo.h"

namespace {

void Send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers keys) {
  const QPointF local(at);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, local, target->mapToGlobal(local), button, held, keys);
  QApplication::sendEvent(target, &event);
}

// The recording opened and its first frame shown at 100 %.
bool ShowAtFullSize(TDesktopProgram& program, const std::string& recording) {
  program.Show();
  if (!program.Open({recording}).empty()) return false;
  Child<QSlider>(program.FrameView(), "trackZoom")->setValue(10);
  program.FrameView().RedrawCurrent();
  return true;
}

}  // namespace

class TPointGesturesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QVERIFY(MakeCaseFolder(folder_, ini_, ser_, "[Output]\ntif=0\npng=1\n", 8)); }

  // Shift-dragging the image 30 pixels right moves the crop window 30 pixels left.
  void AShiftDragMovesTheCropWindow() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    QVERIFY(ShowAtFullSize(program, ser_));
    TFrameViewWindow& view = program.FrameView();
    auto* image = Child<QLabel>(view, "FrameImage");
    Send(image, QEvent::MouseButtonPress, QPoint(50, 40), Qt::LeftButton, Qt::ShiftModifier);
    Send(image, QEvent::MouseMove, QPoint(80, 40), Qt::NoButton, Qt::ShiftModifier);
    QCOMPARE(image->cursor().shape(), Qt::SizeAllCursor);
    Send(image, QEvent::MouseButtonRelease, QPoint(80, 40), Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(program.State().Work.Frames.CropOffsetX, -30);
    QCOMPARE(program.State().Work.Frames.CropOffsetY, 0);
    QCOMPARE(program.Controls().FrameView.lblOffset.Caption(), std::string("30, 0"));
    QCOMPARE(program.State().Work.Points.APCount, 0);
  }

  // With "Manual Draw" two clicks make one point of the box between them; Ctrl+Z takes it away.
  void AManualRectangleAndItsUndo() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    QVERIFY(ShowAtFullSize(program, ser_));
    TFrameViewWindow& view = program.FrameView();
    Child<QCheckBox>(view, "checkCustomSize")->click();
    auto* image = Child<QLabel>(view, "FrameImage");
    Send(image, QEvent::MouseButtonPress, QPoint(60, 50), Qt::LeftButton, Qt::NoModifier);
    Send(image, QEvent::MouseButtonRelease, QPoint(60, 50), Qt::LeftButton, Qt::NoModifier);
    Send(image, QEvent::MouseMove, QPoint(25, 20), Qt::NoButton, Qt::NoModifier);
    Send(image, QEvent::MouseButtonPress, QPoint(25, 20), Qt::LeftButton, Qt::NoModifier);
    const TAPList& points = program.State().Work.Points;
    QCOMPARE(points.APCount, 1);
    QCOMPARE(points.APs[1].Box.Left, 25);
    QCOMPARE(points.APs[1].Box.Top, 20);
    QCOMPARE(points.APs[1].Box.Right, 60);
    QCOMPARE(points.APs[1].Box.Bottom, 50);

    Child<QCheckBox>(view, "checkCustomSize")->click();
    Send(image, QEvent::MouseButtonPress, QPoint(70, 60), Qt::LeftButton, Qt::NoModifier);
    QCOMPARE(points.APCount, 2);
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(points.APCount, 1);
    QCOMPARE(Child<QLabel>(view, "lblNumAPs")->text(), QStringLiteral("  1 APs"));
    QTest::keyClick(&view, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(points.APCount, 2);
  }

  // Alt+click and Alt+right-click set the two rotation points; the experimental window shows their
  // angle, ticked, and applies it.
  void TwoRotationPointsReachTheExperimentalWindow() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    QVERIFY(ShowAtFullSize(program, ser_));
    auto* image = Child<QLabel>(program.FrameView(), "FrameImage");
    Send(image, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::AltModifier);
    Send(image, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::LeftButton, Qt::AltModifier);
    Send(image, QEvent::MouseButtonPress, QPoint(60, 60), Qt::RightButton, Qt::AltModifier);
    Send(image, QEvent::MouseButtonRelease, QPoint(60, 60), Qt::RightButton, Qt::AltModifier);
    auto* form = program.MainWindow().findChild<QWidget*>(QStringLiteral("formAltAz"));
    QVERIFY(form != nullptr && form->isVisible());
    // atan2(40, 40) is 45 degrees; the angle is its negative.
    QCOMPARE(Child<QLineEdit>(*form, "rot_first")->text(), QStringLiteral("-45.00"));
    QCOMPARE(Child<QLineEdit>(*form, "rot_last")->text(), QStringLiteral("-45.00"));
    QVERIFY(Child<QCheckBox>(*form, "checkActive")->isChecked());
    const TAltAzSettings& altAz = program.State().Settings.AltAz;
    QVERIFY(altAz.FieldDerotationActive);
    QCOMPARE(altAz.RotationFirstFrame, -4500);
    QCOMPARE(altAz.RotationLastFrame, -4500);
  }

  // The first corner's outline follows the pointer: no redraw asked for before it may draw over it.
  void TheFirstCornerDropsThePendingRedraws() {
    TDesktopProgram program(OptionsWithSettings(ini_), {});
    QVERIFY(ShowAtFullSize(program, ser_));
    TFrameViewWindow& view = program.FrameView();
    Child<QCheckBox>(view, "checkCustomSize")->click();
    auto* image = Child<QLabel>(view, "FrameImage");
    for (const bool slow : {false, true}) {
      if (slow) view.RequestSlowRedraw();
      else view.RequestRedraw();
      QVERIFY(view.RedrawPending());
      Send(image, QEvent::MouseButtonPress, QPoint(30, 30), Qt::LeftButton, Qt::NoModifier);
      QCOMPARE(program.Controls().FrameView.SelectedAP, 0);
      QVERIFY(!view.RedrawPending());
      // The second corner completes it; the next round starts afresh.
      Send(image, QEvent::MouseButtonPress, QPoint(60, 50), Qt::LeftButton, Qt::NoModifier);
      QCOMPARE(program.Controls().FrameView.SelectedAP, -1);
    }
    QCOMPARE(program.State().Work.Points.APCount, 2);
  }

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  std::string ini_, ser_;
};

QTEST_MAIN(TPointGesturesTest)
#include "PointGesturesTest.moc"
