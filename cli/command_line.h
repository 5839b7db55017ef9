#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/playback_format.h"
#include "source/compressed_stream.h"

enum class Command { kDialog, kPlay, kDump, kGuess, kScan, kHelp, kVersion };

// What the command line asks for, every value read and checked.
struct CommandLine {
  Command command = Command::kDialog;
  std::string file;       // the source; the dialog's is also in dialogArguments
  PlaybackFormat format;  // the defaults unless an option says otherwise
  int64_t offset = 0;     // the dialog's clamping applies to both, later
  int64_t count = 0;      // 0: to the end of the file
  std::string output;     // dump's target; "-" is standard output
  bool inPlace = false;   // dump: may write over a target it cannot replace
  bool quiet = false;
  bool play = false;      // guess: play the best candidate
  bool autoRate = false;  // -r auto: the rate the sound suggests
  // play, dump: the range is a compressed stream of this codec, played
  // decoded and dumped as it is, or with decode as WAV PCM.
  std::optional<Codec> codec;
  bool decode = false;
  // scan: the shortest region reported, JSON Lines instead of tab lines,
  // and the folder each region is written to as a WAV file (none: empty).
  uint64_t minLength = 2048;
  // scan: the lowest score listed (the guesser's bar for likely audio),
  // and whether every stretch found is listed whatever its score.
  double minScore = 0.5;
  bool all = false;
  bool json = false;
  std::string extractDir;
  // The dialog's: what its program gets after its name, Qt's options and
  // then the file, spelled so that Qt leaves the file alone.
  std::vector<std::string> dialogArguments;
  // With --help: the command whose help is asked for; empty for the dialog's.
  std::string helpCommand;
  // What runs the command: its row's; none for the dialog, help and version.
  int (*run)(const CommandLine& line) = nullptr;
};

// Why the command line cannot be used, in one line.
struct UsageError {
  std::string reason;
  // The command whose own help answers it; empty for the program's.
  std::string command = {};
};

// The line after a usage error: where to read how the command is used.
std::string TryHelpLine(std::string_view command);

// Reads the arguments after the program's name. Nothing is opened or checked
// beyond the spelling and the ranges of channels and rate: the device and the
// file decide the rest. Without a command the arguments are the dialog's:
// Qt's options, --help, --version and at most one file; anything else is a
// usage error, as it is for a command.
std::variant<CommandLine, UsageError> ParseCommandLine(std::span<const std::string_view> args);

// The command whose name is nearest to word in spelling.
std::string_view NearestCommand(std::string_view word);

// "mirvo plya": a bare word that names no file is a command mistyped, not a
// file for the dialog to fail to open. The reason to give, naming the
// command nearest to it; none when word could be a file.
std::optional<std::string> MistypedCommand(std::string_view word);

// The text of --help: of the command named, or of them all when it names
// none (the dialog's --help).
std::string UsageText(std::string_view command = {});
