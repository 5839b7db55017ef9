#include <optional>

#include "app/dialog_launch.h"
#include "cli/run_command_line.h"

// The command line links no Qt, so that play, dump, --help and --version
// start without the window system's libraries; the dialog is a program of
// its own that this one becomes.
int main(int argc, char** argv) {
  if (const std::optional<int> status = RunCommandLine(argc, argv)) return *status;
  return ExecDialogProgram(argv);
}
