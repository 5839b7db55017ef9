#pragma once

#include "cli/command_line.h"

// mirvo dump: the range behind a WAV header, written by the dialog's writer
// (a temporary beside the target, renamed when complete), or to standard
// output for "-". Returns the exit status; failures are reported through
// ShowError with the dialog's texts.
int RunDump(const CommandLine& line);
