#include "app/start_up.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>

#include "ui/error_box.h"

SettingsSandbox::SettingsSandbox() {
  // Without a temporary folder, a folder that cannot exist still keeps the
  // writes out of the user's configuration folder: they fail instead.
  const QString path = folder_.isValid() ? folder_.path() : QStringLiteral("/nonexistent");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

void SetUpApplication() {
  // The application name stays the executable's name, Qt's default.
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
  // Lets the desktop match the windows to the menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("mirvo"));
  InstallErrorBox();
}
