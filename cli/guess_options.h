#pragma once

#include <cstdint>
#include <string>

#include "analysis/format_guess.h"

// The command-line options that select the reading, e.g. "-e signed -b 16 -B
// -c 2 -s 1": the order only above 8 bits, and "-s" with the absolute start
// byte only when the alignment moves the start.
std::string GuessOptions(const FormatGuess& guess, uint64_t start);
