// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders dropped onto a window, handed on as local paths in the order they were dropped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

class QWidget;

// Watches one window (it filters the window's events, so the window's class needs no drop code).
// A drop with no local path hands on an empty list: what to say about it is the receiver's.
class TFileDropTarget : public QObject {
 public:
  using TDropped = std::function<void(const std::vector<std::string>&)>;
  TFileDropTarget(QWidget& window, TDropped dropped);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TDropped dropped_;
};
