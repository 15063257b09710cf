// SPDX-License-Identifier: GPL-3.0-or-later
// The file manager asked over D-Bus to select a file, the folder opened as a link otherwise.
#include "gui/FileManager.h"

#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#ifdef CORVANE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

bool AskFileManagerToShow(const QString& file) {
#ifdef CORVANE_DBUS
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // A file manager that is not running is started by the bus: give it a moment, not forever.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  return reply.type() == QDBusMessage::ReplyMessage;
#else
  (void)file;
  return false;
#endif
}

void ShowInFileManager(const QString& file, const QString& folder) {
  if (!file.isEmpty() && AskFileManagerToShow(file)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
