#include <variant>

#include "app/dialog_launch.h"
#include "cli/run_command_line.h"
#include "sound/sound_system.h"

// The command line links no Qt, so that play, dump, --help and --version
// start without the window system's libraries; the dialog is a program of
// its own that this one becomes.
int main(int argc, char** argv) {
  S_RefuseTestOutputs();
  const std::variant<int, DialogArguments> outcome = RunCommandLine(argc, argv);
  if (const int* status = std::get_if<int>(&outcome)) return *status;
  return ExecDialogProgram(argc > 0 ? argv[0] : "mirvo", std::get<DialogArguments>(outcome));
}
