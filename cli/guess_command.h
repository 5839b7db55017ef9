#pragma once

#include "cli/command_line.h"

// Ranks the formats the range most likely holds on standard output, one a
// line, best first; with --play, plays the best one. The exit status.
int RunGuess(const CommandLine& line);
