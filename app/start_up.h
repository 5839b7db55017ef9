#pragma once

#include <QTemporaryDir>

// Keeps Qt's own settings, such as the file dialog's history, out of the
// user's folders: they go to a temporary folder removed at the end of the
// run. Create it before anything can open a settings file.
class SettingsSandbox {
 public:
  SettingsSandbox();
  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;

 private:
  QTemporaryDir folder_;
};

// The application's version and the error box; call once QApplication exists.
void SetUpApplication();
