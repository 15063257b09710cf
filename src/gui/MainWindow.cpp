// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's widgets, bound to the model's controls by name.
#include "gui/MainWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "gui/ControlBinding.h"

namespace {

QPushButton* AddButton(QLayout& layout, const TControl& control, QWidget& parent) {
  auto* button = new QPushButton(QString::fromStdString(control.Caption()), &parent);
  button->setObjectName(QString::fromStdString(control.Name()));
  layout.addWidget(button);
  return button;
}

}  // namespace

TMainWindow::TMainWindow(TMainWindowControls& controls, TMainWindowActions actions)
    : controls_(controls), actions_(std::move(actions)) {
  setWindowTitle(QStringLiteral("Corvane!2"));
  // The buttons and the parameters on the left, what the run shows on the right: the window stays
  // low enough for a laptop's screen at 100 % and a 1800-pixel one at 200 %.
  outer_ = new QVBoxLayout(this);
  auto* content = new QHBoxLayout;
  outer_->addLayout(content, 1);
  left_ = new QVBoxLayout;
  // The right column keeps its width once built: a run changes its texts many times a second, and
  // a column that followed them would lay out and paint the whole window anew each time.
  runColumn_ = new QWidget(this);
  right_ = new QVBoxLayout(runColumn_);
  right_->setContentsMargins(0, 0, 0, 0);
  content->addLayout(left_, 1);
  content->addSpacing(8);
  content->addWidget(runColumn_, 0);
  auto* buttons = new QHBoxLayout;
  left_->addLayout(buttons);
  QPushButton* open = AddButton(*buttons, controls_.btnOpenFiles, *this);
  open->setToolTip(QStringLiteral(
      "You can also drag & drop files or folders with BMP,.TIF,FIT,JPG or PNG images to this form!"));
  QPushButton* analyse = AddButton(*buttons, controls_.btnAnalyze, *this);
  QPushButton* stack = AddButton(*buttons, controls_.btnProcess, *this);
  QPushButton* cancel = AddButton(*buttons, controls_.btnCancel, *this);
  // Pressing Cancel must not take the focus from where the user works (a key press would go to it).
  cancel->setFocusPolicy(Qt::NoFocus);
  AddNamed<QLabel>(*right_, controls_.lblProgress_Notes, *this);
  AddNamed<QProgressBar>(*right_, controls_.progressBarCurrentFile, *this);
  AddNamed<QProgressBar>(*right_, controls_.progressBarAllFiles, *this);
  AddNamed<QLabel>(*right_, controls_.lblCores, *this);
  qualityGraph_ = new QLabel(this);
  qualityGraph_->setObjectName(QStringLiteral("ImageQuality"));
  qualityGraph_->setFixedSize(TQualityGraphView{}.Width, TQualityGraphView{}.Height);
  qualityGraph_->hide();  // until the first analysis
  right_->addWidget(qualityGraph_);
  right_->addStretch(1);
  left_->addStretch(1);

  QObject::connect(open, &QPushButton::clicked, this, [this] { RunThenMaybeClose(actions_.Open); });
  QObject::connect(analyse, &QPushButton::clicked, this, [this] { RunThenMaybeClose(actions_.Analyse); });
  QObject::connect(stack, &QPushButton::clicked, this, [this] { RunThenMaybeClose(actions_.Stack); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] {
    if (actions_.Cancel) actions_.Cancel();
  });
  RenderAll();
}

void TMainWindow::RenderAll() {
  TMainWindowControls& c = controls_;
  RenderControls(*this, {&c.btnOpenFiles, &c.btnAnalyze, &c.btnProcess, &c.btnCancel, &c.lblProgress_Notes,
                         &c.progressBarCurrentFile, &c.progressBarAllFiles, &c.lblCores});
}

namespace {

QColor ColourOf(TRgb rgb) { return QColor(rgb.R, rgb.G, rgb.B); }

}  // namespace

void TMainWindow::ShowQualityGraph(const TQualityGraph& graph) {
  const TDisplayImage& bitmap = graph.Bitmap;
  const QImage image(bitmap.Rgb.data(), bitmap.Width, bitmap.Height, bitmap.Width * 3, QImage::Format_RGB888);
  // Drawn at the screen's pixel density so that the texts stay sharp at 200 %.
  const qreal ratio = devicePixelRatioF();
  QPixmap pixmap(QSize(bitmap.Width, bitmap.Height) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  QPainter painter(&pixmap);
  painter.drawImage(QRect(0, 0, bitmap.Width, bitmap.Height), image);
  painter.setFont(qualityGraph_->font());
  const QFontMetrics metrics = painter.fontMetrics();
  for (const TTextItem& item : graph.Texts) {
    const QString text = QString::fromStdString(item.Text);
    const QRect box(item.X, item.Y, metrics.horizontalAdvance(text), metrics.height());
    if (item.Background) painter.fillRect(box, ColourOf(*item.Background));
    painter.setPen(ColourOf(item.Colour));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  painter.end();
  qualityGraph_->setFixedSize(bitmap.Width, bitmap.Height);
  qualityGraph_->setPixmap(pixmap);
  qualityGraph_->show();
}

void TMainWindow::HideQualityGraph() { qualityGraph_->hide(); }

void TMainWindow::AddPanels(QMenuBar* menuBar, QWidget* informationPanel, QStatusBar* statusBar) {
  outer_->setMenuBar(menuBar);
  right_->insertWidget(right_->indexOf(qualityGraph_), informationPanel);
  outer_->addWidget(statusBar);
  // Room for a stage's longest caption ("MAP Recombination 100 % (99999 frames)") beside its time.
  runColumn_->setFixedWidth(std::max(runColumn_->sizeHint().width(), runColumn_->fontMetrics().horizontalAdvance(
                                                                         QStringLiteral("MAP Recombination 100 % (99999 frames)   000.0 sec."))));
}

void TMainWindow::AddParameterGroups(QWidget& groups) {
  left_->insertWidget(1, &groups);
}

void TMainWindow::RunThenMaybeClose(const std::function<void()>& click) {
  if (click) click();
  if (closeAfterRun_ && !(actions_.Running && actions_.Running())) {
    closeAfterRun_ = false;
    close();
  }
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (actions_.Running && actions_.Running()) {
    closeAfterRun_ = true;
    if (actions_.Cancel) actions_.Cancel();
    event->ignore();
    return;
  }
  event->accept();
  // The frame view cannot be closed: the program ends with the main window.
  QCoreApplication::quit();
}
