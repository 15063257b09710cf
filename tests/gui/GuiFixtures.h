// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests share: settings of the test's own folder, drops, and a look at widgets.
#pragma once

#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "SmallDemo.h"
#include "gui/DesktopProgram.h"

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files below folder whose names end in extension.
inline std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> found;
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().string();
    if (name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      found.push_back(name);
  }
  return found;
}

// Options of a program run that reads and writes only the settings file of the test's folder.
inline TBatchOptions OptionsWithSettings(const std::string& iniFile) {
  TBatchOptions options;
  options.IniFile = iniFile;
  options.APSize = 30;  // points that fit the small demo's disc
  return options;
}

// Drags the paths onto the window and drops them there, as a file manager would.
inline void DropOnto(QWidget& window, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
  data.setUrls(urls);
  const QPoint centre = window.rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  QVERIFY(drop.isAccepted());
}

inline QString Notes(TDesktopProgram& program) {
  return QString::fromStdString(program.Controls().Main.lblProgress_Notes.Caption());
}

// The sum of every pixel's channels within rect of the image's device pixels.
inline long long Brightness(const QImage& image, const QRect& rect) {
  long long sum = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      sum += qRed(pixel) + qGreen(pixel) + qBlue(pixel);
    }
  return sum;
}

template <typename Widget>
Widget* Child(QWidget& window, const char* name) {
  auto* widget = window.findChild<Widget*>(QString::fromLatin1(name));
  if (widget == nullptr) qFatal("no widget %s", name);
  return widget;
}


// A case's folder of its own, with a settings file of settings and a small demo recording of frames
// frames (none for 0); false when the folder cannot be made.
inline bool MakeCaseFolder(std::unique_ptr<QTemporaryDir>& folder, std::string& ini, std::string& ser,
                           const std::string& settings, int frames) {
  folder = std::make_unique<QTemporaryDir>();
  if (!folder->isValid()) return false;
  ini = folder->filePath(QStringLiteral("Corvane.ini")).toStdString();
  std::ofstream(ini) << settings;
  ser = folder->filePath(QStringLiteral("rec.ser")).toStdString();
  if (frames > 0) WriteSmallDemo(ser, frames);
  return true;
}
