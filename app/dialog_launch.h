#pragma once

// The file name of the dialog program, which lives beside the command line's.
inline constexpr const char* kDialogProgramName = "mirvo-dialog";

// Replaces this process with the dialog program found beside this
// executable (never through PATH), with argv unchanged, argv[0] included, so
// Qt still names the application after it and the process keeps its id.
// Returns only when that fails, with the exit status to end with, having
// said why on standard error.
int ExecDialogProgram(char** argv);
