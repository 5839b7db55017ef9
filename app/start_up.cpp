#include "app/start_up.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>

#include "ui/error_box.h"

SettingsSandbox::SettingsSandbox() {
  // A character device is no folder, so nothing below it can ever be made:
  // Qt's settings writer finds the folder missing, cannot create it, and
  // keeps its values in memory for the rest of the run.
  const QString nowhere = QStringLiteral("/dev/null/settings");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, nowhere);
  }
}

void SetUpApplication() {
  // The application name stays the executable's name, Qt's default.
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
  // Lets the desktop match the windows to the menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("mirvo"));
  InstallErrorBox();
}
