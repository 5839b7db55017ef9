#pragma once

// Keeps Qt's own settings, such as the file dialog's history, out of the
// user's folders and off the disk altogether: they are pointed at a place
// that no process, not even root's, can create, so every write fails quietly
// and a run that is killed leaves nothing behind. Create it before anything
// can open a settings file.
class SettingsSandbox {
 public:
  SettingsSandbox();
  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;
};

// The application's version and the error box; call once QApplication exists.
void SetUpApplication();
