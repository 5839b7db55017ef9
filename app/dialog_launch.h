#pragma once

#include <string>
#include <vector>

// The file name of the dialog program, which lives beside the command line's.
inline constexpr const char* kDialogProgramName = "mirvo-dialog";

// Replaces this process with the dialog program found beside this
// executable (never through PATH), started as `name` followed by `arguments`:
// with this program's own argv[0] as name, Qt still names the application
// after it, and the process keeps its id. Returns only when that fails, with
// the exit status to end with, having said why on standard error.
int ExecDialogProgram(const char* name, const std::vector<std::string>& arguments);
