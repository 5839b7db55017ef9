#include "app/start_up.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>
#include <cstdlib>

#include "ui/error_box.h"

namespace {

// Not a folder: nothing below it can ever be made.
constexpr char kNowhere[] = "/dev/null";

bool g_runtimeGuarded = false;

}  // namespace

SettingsSandbox::SettingsSandbox() {
  // A character device is no folder, so nothing below it can ever be made:
  // Qt's settings writer finds the folder missing, cannot create it, and
  // keeps its values in memory for the rest of the run.
  const QString nowhere = QStringLiteral("/dev/null/settings");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, nowhere);
  }
}

NoRuntimeFolder::NoRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return;
  if (const char* temporary = std::getenv("TMPDIR")) {
    hadTemporary_ = true;
    temporary_ = temporary;
  }
  setenv("TMPDIR", kNowhere, 1);
  active_ = true;
  g_runtimeGuarded = true;
}

NoRuntimeFolder::~NoRuntimeFolder() {
  if (!active_) return;
  if (hadTemporary_) {
    setenv("TMPDIR", temporary_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  g_runtimeGuarded = false;
}

bool NoRuntimeFolder::Explains(const QString& message) {
  return g_runtimeGuarded && message.startsWith(QLatin1String("QStandardPaths: ")) &&
         message.contains(QLatin1String(kNowhere));
}

void SetUpApplication() {
  // The application name stays the executable's name, Qt's default.
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
  // Lets the desktop match the windows to the menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("mirvo"));
  InstallErrorBox();
}
