#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "cli/number_syntax.h"

namespace {

// Which commands an option belongs to.
enum CommandSet : unsigned {
  kForDialog = 1u << 0,
  kForPlay = 1u << 1,
  kForDump = 1u << 2,
  kForSources = kForPlay | kForDump,
  kForAll = kForDialog | kForSources,
};

// One option, as the help lists it. A row with no value name is a flag, and
// its apply gets an empty value. apply returns false for a value it cannot use.
struct OptionRow {
  char shortName;
  std::string_view longName;
  std::string_view valueName;
  unsigned commands;
  std::string_view help;
  bool (*apply)(CommandLine& line, std::string_view value);
};

template <typename T>
bool Store(std::optional<T> value, T& field) {
  if (!value) return false;
  field = *value;
  return true;
}

constexpr std::array kOptions{
    OptionRow{'c', "channels", "N", kForSources, "channels (default 2)",
              [](CommandLine& l, std::string_view v) {
                return Store(ReadInteger(v), l.format.channels);
              }},
    OptionRow{'b', "bits", "N", kForSources, "bits per sample (default 16)",
              [](CommandLine& l, std::string_view v) {
                return Store(ReadInteger(v), l.format.bitsPerSample);
              }},
    OptionRow{'r', "rate", "N", kForSources, "samples per second (default 44100; 44.1k, 48k)",
              [](CommandLine& l, std::string_view v) {
                return Store(ReadRate(v), l.format.samplesPerSecond);
              }},
    OptionRow{'s', "offset", "N", kForSources, "first byte of the range (default 0)",
              [](CommandLine& l, std::string_view v) { return Store(ReadByteSize(v), l.offset); }},
    OptionRow{'n', "count", "N", kForSources, "bytes in the range (default 0: to the end)",
              [](CommandLine& l, std::string_view v) { return Store(ReadByteSize(v), l.count); }},
    OptionRow{'o', "output", "OUT", kForDump, "dump's WAV file; - for standard output",
              [](CommandLine& l, std::string_view v) {
                l.output = v;
                return !v.empty();
              }},
    OptionRow{'q', "quiet", "", kForSources, "no progress line",
              [](CommandLine& l, std::string_view) {
                l.quiet = true;
                return true;
              }},
    OptionRow{'h', "help", "", kForAll, "show this help and exit",
              [](CommandLine& l, std::string_view) {
                l.command = Command::kHelp;
                return true;
              }},
    OptionRow{'V', "version", "", kForAll, "show the version and exit",
              [](CommandLine& l, std::string_view) {
                if (l.command != Command::kHelp) l.command = Command::kVersion;
                return true;
              }},
};

struct CommandRow {
  std::string_view name;
  Command command;
  unsigned set;
};

constexpr std::array kCommands{
    CommandRow{"play", Command::kPlay, kForPlay},
    CommandRow{"dump", Command::kDump, kForDump},
};

const OptionRow* FindShort(char name) {
  auto row = std::ranges::find(kOptions, name, &OptionRow::shortName);
  return row == kOptions.end() ? nullptr : &*row;
}

const OptionRow* FindLong(std::string_view name) {
  auto row = std::ranges::find(kOptions, name, &OptionRow::longName);
  return row == kOptions.end() ? nullptr : &*row;
}

std::string_view CommandName(unsigned set) {
  auto row = std::ranges::find(kCommands, set, &CommandRow::set);
  return row == kCommands.end() ? "" : row->name;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  std::variant<CommandLine, UsageError> Run() {
    if (!args_.empty()) {
      auto row = std::ranges::find(kCommands, args_[0], &CommandRow::name);
      if (row != kCommands.end()) Begin(row->command, row->set);
    }
    if (set_ == kForDialog) return ReadDialogArguments();
    bool optionsEnded = false;
    while (next_ < args_.size() && !error_) {
      const std::string_view arg = args_[next_++];
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
        operands_.push_back(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (arg.starts_with("--")) {
        ReadLong(arg);
      } else {
        ReadShortCluster(arg);
      }
    }
    if (error_) return *error_;
    if (line_.command == Command::kHelp || line_.command == Command::kVersion) return line_;
    return Finish();
  }

 private:
  void Begin(Command command, unsigned set) {
    line_.command = command;
    set_ = set;
    next_ = 1;
  }

  // The dialog's arguments are Qt's options and the file, which the dialog
  // program reads once Qt has taken its own; only help and version are ours.
  CommandLine ReadDialogArguments() {
    for (std::string_view arg : args_) {
      if (arg == "--") break;
      if (arg == "-h" || arg == "--help") {
        line_.command = Command::kHelp;
        break;
      }
      if (arg == "-V" || arg == "--version") {
        line_.command = Command::kVersion;
        break;
      }
    }
    return line_;
  }

  void Fail(std::string reason) {
    if (!error_) error_ = UsageError{std::move(reason)};
  }

  void ReadLong(std::string_view arg) {
    const std::size_t equals = arg.find('=');
    const std::string_view spelled = arg.substr(0, equals);
    const OptionRow* row = FindLong(spelled.substr(2));
    if (row == nullptr) return Fail("unknown option " + Quoted(spelled));
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = arg.substr(equals + 1);
    if (row->valueName.empty() && value) {
      return Fail("option " + Quoted(spelled) + " takes no value");
    }
    Apply(*row, spelled, value);
  }

  // -q, -c 2, -c2 and -qc 2, as getopt reads them.
  void ReadShortCluster(std::string_view arg) {
    for (std::size_t i = 1; i < arg.size() && !error_; ++i) {
      const std::string spelled = {'-', arg[i]};
      const OptionRow* row = FindShort(arg[i]);
      if (row == nullptr) return Fail("unknown option " + Quoted(spelled));
      if (row->valueName.empty()) {
        Apply(*row, spelled, std::nullopt);
        continue;
      }
      std::optional<std::string_view> value;
      if (i + 1 < arg.size()) value = arg.substr(i + 1);
      return Apply(*row, spelled, value);
    }
  }

  // A missing value for an option that takes one is the next argument,
  // whatever it looks like: "-s -1" is an offset of -1.
  void Apply(const OptionRow& row, std::string_view spelled,
             std::optional<std::string_view> value) {
    if ((row.commands & set_) == 0) {
      return Fail("option " + Quoted(spelled) + " is not for " + std::string(CommandName(set_)));
    }
    if (!row.valueName.empty() && !value) {
      if (next_ >= args_.size()) return Fail("option " + Quoted(spelled) + " needs a value");
      value = args_[next_++];
    }
    const std::string_view text = value.value_or("");
    if (!row.apply(line_, text)) {
      Fail("invalid value " + Quoted(text) + " for " + std::string(spelled));
    }
  }

  std::variant<CommandLine, UsageError> Finish() {
    if (operands_.empty()) return UsageError{"missing FILE"};
    if (operands_.size() > 1) return UsageError{"unexpected argument " + Quoted(operands_[1])};
    line_.file = operands_[0];
    if (line_.command == Command::kDump && line_.output.empty()) {
      return UsageError{"missing -o OUT.wav"};
    }
    return line_;
  }

  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  unsigned set_ = kForDialog;
  CommandLine line_;
  std::vector<std::string_view> operands_;
  std::optional<UsageError> error_;
};

}  // namespace

std::variant<CommandLine, UsageError> ParseCommandLine(std::span<const std::string_view> args) {
  return Parser(args).Run();
}

std::string UsageText() {
  std::string text =
      "Usage: mirvo [FILE]\n"
      "       mirvo play [OPTIONS] FILE\n"
      "       mirvo dump [OPTIONS] FILE -o OUT.wav\n"
      "Listen to the bytes of any file as sound.\n"
      "\n"
      "  mirvo [FILE]   open the dialog, with FILE in the file box\n"
      "  play           play the range on the default sound device, exit at its end\n"
      "  dump           write the range behind a WAV header\n"
      "\n"
      "Options:\n";
  constexpr std::size_t kHelpColumn = 24;
  for (const OptionRow& row : kOptions) {
    std::string left = "  -";
    left += row.shortName;
    left += ", --";
    left += row.longName;
    if (!row.valueName.empty()) left += " " + std::string(row.valueName);
    left.resize(std::max(left.size() + 1, kHelpColumn), ' ');
    text += left + std::string(row.help) + "\n";
  }
  text +=
      "\n"
      "N is decimal or 0x hex. Offsets and counts take the suffixes K, M, G, T (powers of\n"
      "1024) and kB, MB, GB, TB (powers of 1000); a negative or too large value is clamped\n"
      "to the file as the dialog does.\n"
      "\n"
      "Exit status: 0 done, 1 failed, 2 usage error, 130 or 143 stopped by SIGINT or SIGTERM.\n"
      "SDL_AUDIODRIVER chooses the sound driver (pulseaudio, pipewire, alsa, dummy, disk).\n";
  return text;
}
