// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders dropped onto a window, handed on as local paths.
#include "gui/FileDrops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

TFileDropTarget::TFileDropTarget(QWidget& window, TDropped dropped) : QObject(&window), dropped_(std::move(dropped)) {
  window.setAcceptDrops(true);
  window.installEventFilter(this);
}

bool TFileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::DragEnter) {
    auto* enter = static_cast<QDragEnterEvent*>(event);
    if (!enter->mimeData()->hasUrls()) return false;
    enter->acceptProposedAction();
    return true;
  }
  if (event->type() != QEvent::Drop) return QObject::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  if (!drop->mimeData()->hasUrls()) return false;
  drop->acceptProposedAction();
  std::vector<std::string> paths;
  for (const QUrl& url : drop->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  // Opening may take long (a conversion): the program that dragged should not wait for it.
  QMetaObject::invokeMethod(
      this, [this, paths = std::move(paths)] {
        if (dropped_) dropped_(paths);
      },
      Qt::QueuedConnection);
  return true;
}
