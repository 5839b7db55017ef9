#include <optional>

#include "app/dialog_program.h"
#include "app/raw_audio_app.h"
#include "cli/run_command_line.h"

int main(int argc, char** argv) {
  // play, dump, --help and --version run before, and without, any window system.
  if (const std::optional<int> status = RunCommandLine(argc, argv)) return *status;
  CRawAudioApp theApp;
  return RunDialogProgram(theApp, argc, argv);
}
