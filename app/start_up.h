#pragma once

#include <QString>
#include <string>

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

// While one lives, Qt finds no place for a runtime folder of its own. With
// XDG_RUNTIME_DIR unset, Qt makes one in the temporary folder as it starts
// (runtime-<user>), and nothing removes it. Live only while QApplication is
// made: the temporary folder is pointed at a place where no folder can be
// made, and given back afterwards. Nothing changes when XDG_RUNTIME_DIR is
// set.
class NoRuntimeFolder {
 public:
  NoRuntimeFolder();
  ~NoRuntimeFolder();
  NoRuntimeFolder(const NoRuntimeFolder&) = delete;
  NoRuntimeFolder& operator=(const NoRuntimeFolder&) = delete;

  // Whether Qt's words about its runtime folder are this guard's doing, and
  // can go unsaid.
  static bool Explains(const QString& message);

 private:
  bool active_ = false;
  bool hadTemporary_ = false;
  std::string temporary_;
};

// The application's version and the error box; call once QApplication exists.
void SetUpApplication();
