#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/playback_format.h"

enum class Command { kDialog, kPlay, kDump, kGuess, kHelp, kVersion };

// What the command line asks for, every value read and checked.
struct CommandLine {
  Command command = Command::kDialog;
  std::string file;       // the source; empty only for the dialog without one
  PlaybackFormat format;  // the defaults unless an option says otherwise
  int64_t offset = 0;     // the dialog's clamping applies to both, later
  int64_t count = 0;      // 0: to the end of the file
  std::string output;     // dump's target; "-" is standard output
  bool quiet = false;
  bool play = false;  // guess: play the best candidate
};

// Why the command line cannot be used, in one line.
struct UsageError {
  std::string reason;
};

// Reads the arguments after the program's name. Nothing is opened or checked
// beyond the spelling and the ranges of channels and rate: the device and the
// file decide the rest. Without a
// command the arguments are the dialog's (Qt's options and the file), and
// only --help and --version are looked for among them.
std::variant<CommandLine, UsageError> ParseCommandLine(std::span<const std::string_view> args);

// The text of --help.
std::string UsageText();
