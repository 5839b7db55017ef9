#pragma once

#include <cstdint>
#include <string>

#include "analysis/format_guess.h"
#include "source/compressed_stream.h"

// The command-line options that select the reading, e.g. "-e signed -b 16 -B
// -c 2 -s 1": the order only above 8 bits, and "-s" with the absolute start
// byte only when the alignment moves the start.
std::string GuessOptions(const FormatGuess& guess, uint64_t start);

// The same options for exactly `count` bytes from byte `offset`, which
// starts a sample: "-e signed -b 16 -L -c 1 -s 300000 -n 193304". Given to
// play or dump, they select that stretch whatever else the line says.
std::string ReadingOptions(const FormatGuess& guess, uint64_t offset, uint64_t count);

// The options that play or dump a compressed stream whole: "--codec vorbis
// -s 4096 -n 52811".
std::string StreamOptions(const CompressedStream& stream);

// A score as the command line shows it: two decimals, cut rather than
// rounded, so that one shown as 0.50 is likely audio.
std::string ScoreText(double score);
