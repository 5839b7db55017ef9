#include "cli/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/dump_command.h"
#include "cli/guess_command.h"
#include "cli/play_command.h"
#include "cli/scan_command.h"
#include "common/number_syntax.h"
#include "common/sample_encoding.h"

namespace {

// One option, as the help lists it. The commands that take it name it in
// their rows. A row with no value name is a flag, and
// its apply gets an empty value. apply returns false for a value it cannot use;
// `choices`, when there is a fixed set, says which values exist, and
// `describe`, when set, gives the help instead of `help`. `outOfRange`,
// when set, returns the range a number read must lie in if it does not, and
// null otherwise. A short name of 0: long only.
struct OptionRow {
  char shortName;
  std::string_view longName;
  std::string_view valueName;
  std::string_view help;
  // Writes straight into the line, which is why outOfRange can look at the line afterwards instead
  // of at the text.
  bool (*apply)(CommandLine& line, std::string_view value);
  std::string (*choices)() = nullptr;
  const char* (*outOfRange)(const CommandLine& line) = nullptr;
  std::string (*describe)() = nullptr;
};

// Views of different lengths compare unequal. The casts matter because std::tolower is undefined
// for a negative char, which a byte above 127 can be.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Whether `name` is `spelled` with its '*' read as `order`, in any case.
bool SpellsFormat(std::string_view name, std::string_view spelled, std::string_view order) {
  const std::size_t star = spelled.find('*');
  if (star == std::string_view::npos) return SameLetters(name, spelled);
  // The length is compared first so that the substr calls below stay within name; one starting
  // past its end would throw. With "s16*" and "be", name must have 4 - 1 + 2 = 5 letters: "s16be"
  // splits into "s16", "be" and an empty rest.
  return name.size() == spelled.size() - 1 + order.size() &&
         SameLetters(name.substr(0, star), spelled.substr(0, star)) &&
         SameLetters(name.substr(star, order.size()), order) &&
         SameLetters(name.substr(star + order.size()), spelled.substr(star + 1));
}

// The encoding, bits and order at once, as ffmpeg and aplay spell them.
bool ApplyFormatName(CommandLine& line, std::string_view name) {
  for (const EncodingRow& row : kEncodings) {
    for (const FormatSpelling& spelling : row.formatNames) {
      // Entries of 0 bits are passed over, here as in FormatChoices, so their text is never
      // matched or listed.
      if (spelling.bits == 0) continue;
      // A spelling without '*' ignores the order and so matches on the first pass, which stores
      // little-endian even after an earlier -B.
      for (const auto& [order, suffix] :
           {std::pair{ByteOrder::kLittle, "le"}, std::pair{ByteOrder::kBig, "be"}}) {
        if (SpellsFormat(name, spelling.ffmpeg, suffix) ||
            SpellsFormat(name, spelling.aplay, suffix)) {
          line.format.encoding = row.encoding;
          line.format.bitsPerSample = spelling.bits;
          line.format.byteOrder = order;
          return true;
        }
      }
    }
  }
  return false;
}

std::string EncodingChoices() {
  return EncodingNames(", ");
}

// The insertion point is the length of pcm's name, so the mark lands in the right place only while
// EncodingNames puts pcm first.
std::string EncodingHelp() {
  std::string names = EncodingNames(", ");
  const std::string_view pcm = EncodingName(SampleEncoding::kPcm);
  return names.insert(pcm.size(), " (default)");
}

// ffmpeg's names: the linear encodings' by width, then the companded ones';
// then a word on aplay's.
std::string FormatChoices() {
  std::string text;
  const auto add = [&text](std::string_view spelled) {
    const std::size_t star = spelled.find('*');
    for (std::string_view order : {"le", "be"}) {
      if (!text.empty()) text += ' ';
      // Without a '*' both orders would give the same word, so it is added once and the loop over
      // the orders ends.
      if (star == std::string_view::npos) {
        text += spelled;
        return;
      }
      text += std::string(spelled.substr(0, star)) + std::string(order) +
              std::string(spelled.substr(star + 1));
    }
  };
  // The width is the outer loop so that encodings of equal width stand together. A linear spelling
  // whose width is not a multiple of 8 up to 64 would not be listed.
  for (int bits = 8; bits <= 64; bits += 8) {
    for (const EncodingRow& row : kEncodings) {
      if (row.expand != nullptr) continue;
      for (const FormatSpelling& spelling : row.formatNames) {
        if (spelling.bits == bits) add(spelling.ffmpeg);
      }
    }
  }
  for (const EncodingRow& row : kEncodings) {
    if (row.expand == nullptr) continue;
    for (const FormatSpelling& spelling : row.formatNames) {
      if (spelling.bits != 0) add(spelling.ffmpeg);
    }
  }
  return text + ", or aplay's S16_LE etc.";
}

// "Signed and unsigned take 8, 16, 24 or 32 bits, float 32 or 64, ...;":
// runs of rows with the same widths named together, pcm apart.
std::string WidthsHelp() {
  std::string text;
  std::vector<std::string_view> run;
  // Writes out the collected names with the widths of the row that closed the run, then empties
  // it. It is called right after a push_back, so the run has at least one name and names[0]
  // exists.
  const auto end = [&](const EncodingRow& row) {
    std::string names;
    for (std::size_t i = 0; i < run.size(); ++i) {
      // Only the last name gets " and ": three names read "a, b and c", two read "a and b".
      if (i > 0) names += i + 1 == run.size() ? " and " : ", ";
      names += run[i];
    }
    // The first run opens the sentence, with a capital, "take" and "bits"; the later ones are
    // shortened to names and widths.
    if (text.empty()) {
      names[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(names[0])));
      text = names + " take " + EncodingWidths(row) + " bits";
    } else {
      text += ", " + names + " " + EncodingWidths(row);
    }
    run.clear();
  };
  for (std::size_t i = 0; i < kEncodings.size(); ++i) {
    if (kEncodings[i].encoding == SampleEncoding::kPcm) continue;
    run.push_back(kEncodings[i].name);
    // A run closes at the last row or where the next row's widths differ, so only neighbouring
    // rows are grouped and the order of kEncodings shapes the sentence.
    if (i + 1 == kEncodings.size() || kEncodings[i + 1].widths != kEncodings[i].widths) {
      end(kEncodings[i]);
    }
  }
  return text + ";";
}

template <typename T>
bool Store(std::optional<T> value, T& field) {
  // A value that could not be read leaves the field alone, and the false goes back through apply
  // to become the "invalid value" error.
  if (!value) return false;
  field = *value;
  return true;
}

constexpr std::array kOptions{
    OptionRow{'e', "encoding", "NAME", "",
              [](CommandLine& l, std::string_view v) {
                return Store(EncodingFromName(v), l.format.encoding);
              },
              EncodingChoices, nullptr, EncodingHelp},
    OptionRow{'L', "little-endian", "", "little-endian samples (default)",
              [](CommandLine& l, std::string_view) {
                l.format.byteOrder = ByteOrder::kLittle;
                return true;
              }},
    OptionRow{'B', "big-endian", "", "big-endian samples",
              [](CommandLine& l, std::string_view) {
                l.format.byteOrder = ByteOrder::kBig;
                return true;
              }},
    OptionRow{0, "format", "NAME", "encoding, bits and order: s16be, u8, f32le, ...",
              ApplyFormatName, FormatChoices},
    OptionRow{
        'c',
        "channels",
        "N",
        "channels, 1 to 8 (default 2)",
        [](CommandLine& l, std::string_view v) { return Store(ReadInteger(v), l.format.channels); },
        {},
        [](const CommandLine& l) {
          const int32_t n = l.format.channels;
          return n < kFewestPlayableChannels || n > kMostPlayableChannels ? "1 to 8" : nullptr;
        }},
    OptionRow{'b', "bits", "N", "bits per sample (default 16)",
              [](CommandLine& l, std::string_view v) {
                return Store(ReadInteger(v), l.format.bitsPerSample);
              }},
    OptionRow{'r',
              "rate",
              "N",
              "samples per second (default 44100; 44.1k, 48k; auto)",
              [](CommandLine& l, std::string_view v) {
                l.autoRate = v == "auto";
                return l.autoRate || Store(ReadRate(v), l.format.samplesPerSecond);
              },
              {},
              [](const CommandLine& l) {
                const int32_t n = l.format.samplesPerSecond;
                const bool out =
                    !l.autoRate && (n < kLowestPlayableRate || n > kHighestPlayableRate);
                return out ? "100 to 384000" : nullptr;
              }},
    OptionRow{'s', "offset", "N", "first byte of the range (default 0)",
              [](CommandLine& l, std::string_view v) { return Store(ReadByteSize(v), l.offset); }},
    OptionRow{'n', "count", "N", "bytes in the range (default 0: to the end)",
              [](CommandLine& l, std::string_view v) { return Store(ReadByteSize(v), l.count); }},
    OptionRow{'o', "output", "OUT", "dump's WAV file; - for standard output",
              [](CommandLine& l, std::string_view v) {
                l.output = v;
                return !v.empty();
              }},
    OptionRow{0, "in-place", "", "write over OUT where it cannot be replaced",
              [](CommandLine& l, std::string_view) {
                l.inPlace = true;
                return true;
              }},
    OptionRow{'q', "quiet", "", "no progress line",
              [](CommandLine& l, std::string_view) {
                l.quiet = true;
                return true;
              }},
    OptionRow{0, "play", "", "guess: play the best candidate",
              [](CommandLine& l, std::string_view) {
                l.play = true;
                return true;
              }},
    OptionRow{0, "min-length", "N", "scan: the shortest sound reported (default 2K)",
              [](CommandLine& l, std::string_view v) {
                const std::optional<int64_t> n = ReadByteSize(v);
                if (!n || *n < 1) return false;
                l.minLength = static_cast<uint64_t>(*n);
                return true;
              }},
    OptionRow{0, "min-score", "S", "scan: the lowest score listed, 0 to 1 (default 0.5)",
              [](CommandLine& l, std::string_view v) {
                double score = -1;
                const char* const end = v.data() + v.size();
                const auto [at, error] = std::from_chars(v.data(), end, score);
                if (error != std::errc() || at != end || !(score >= 0 && score <= 1)) return false;
                l.minScore = score;
                return true;
              }},
    OptionRow{0, "all", "", "scan: list every stretch found, whatever its score",
              [](CommandLine& l, std::string_view) {
                l.all = true;
                return true;
              }},
    OptionRow{0, "json", "", "scan: one JSON object a line instead of tab-separated fields",
              [](CommandLine& l, std::string_view) {
                l.json = true;
                return true;
              }},
    OptionRow{0, "extract", "DIR", "scan: write each sound found into DIR as a WAV file",
              [](CommandLine& l, std::string_view v) {
                l.extractDir = v;
                return !v.empty();
              }},
    OptionRow{0, "codec", "NAME", "play, dump: the range is a compressed stream (as scan names it)",
              [](CommandLine& l, std::string_view v) {
                l.codec = CodecNamed(v);
                return l.codec.has_value();
              },
              [] { return CodecNames(); }},
    OptionRow{0, "decode", "", "dump: write the --codec stream decoded, as WAV PCM",
              [](CommandLine& l, std::string_view) {
                l.decode = true;
                return true;
              }},
    OptionRow{'h', "help", "", "show this help and exit",
              [](CommandLine& l, std::string_view) {
                l.command = Command::kHelp;
                return true;
              }},
    OptionRow{'V', "version", "", "show the version and exit",
              [](CommandLine& l, std::string_view) {
                if (l.command != Command::kHelp) l.command = Command::kVersion;
                return true;
              }},
};

// One command: what the help says of it, the long names of the options it
// takes (the dialog's row has no name), and what runs it. Adding a command is
// adding its row.
struct CommandRow {
  std::string_view name;
  Command command;
  std::string_view operands;
  std::string_view summary;  // lines after the first are indented under it
  std::string_view options;  // long names, one space between
  int (*run)(const CommandLine& line);
  std::string_view notes = {};  // the help's paragraph on it, after the options
};

// Kept out of kCommands so that the empty name is never matched as a command. Parser recognises
// the dialog by this row's address, and its null run stays null in the CommandLine.
constexpr CommandRow kDialogRow{"",
                                Command::kDialog,
                                "[FILE]",
                                "open the dialog, with FILE in the file box; on its map a click\n"
                                "sets the offset, a drag the range, the wheel or + - 0 zoom,\n"
                                "the scroll bar or Shift+wheel pan once zoomed in,\n"
                                "Ctrl+Left/Right jump between sounds, Space plays and stops,\n"
                                "Ctrl+C copies the marker's offset; right-click for its menu",
                                "help version",
                                nullptr};

constexpr std::array kCommands{
    CommandRow{"play", Command::kPlay, "[OPTIONS] FILE",
               "play the range on the default sound device, exit at its end",
               "encoding little-endian big-endian format channels bits rate offset count codec "
               "quiet help version",
               RunPlay},
    CommandRow{"dump", Command::kDump, "[OPTIONS] FILE -o OUT.wav",
               "write the range behind a WAV header",
               "encoding little-endian big-endian format channels bits rate offset count output "
               "codec decode in-place quiet help version",
               RunDump,
               "dump writes over a target it cannot replace only with --in-place, and refuses a\n"
               "dump larger than the free space before writing anything.\n"},
    CommandRow{"guess", Command::kGuess, "[OPTIONS] FILE",
               "rank the formats the range most likely is, best first, one a line:\n"
               "rank, score (0.50 and above: likely audio), the options to select it",
               "rate offset count quiet play help version", RunGuess,
               "guess scans a range of up to 64 MiB for the sound inside it, and looks at a few\n"
               "hundred KB of the sound or the range. It also says on standard error the three\n"
               "likeliest rates of its best reading, the first with how sure it is (sure, likely\n"
               "or a guess); -r auto estimates them for the reading given, says them and takes\n"
               "the first whatever the word, and fails with status 1 only when nothing could be\n"
               "ranked (silence, or a handful of samples).\n"},
    CommandRow{"scan", Command::kScan, "[OPTIONS] FILE",
               "find the sounds in the range, one a line in file order: offset, count,\n"
               "score, the options that play or dump exactly that sound",
               "offset count min-length min-score all json extract rate quiet help version",
               RunScan,
               "scan reads every byte of the range on all cores and lists each sound's offset,\n"
               "count, score, options and likeliest rates (best first, - when none), then\n"
               "header where a header states the sound or sound where it was heard, its kind:\n"
               "pcm, or compressed for an Ogg, FLAC or MP3 stream, with its codec, seconds\n"
               "and whole or cut: the regions scoring 0.50 or more, or --min-score's bar, or\n"
               "every one with --all. --extract writes those, each named after the file and the\n"
               "sound's offset in hex (FILE@0x0000000493E0.wav), leaves a file that holds the\n"
               "same bytes already alone and never replaces another (-r sets the rate of a WAV\n"
               "file; a stream is written as stored).\n"},
};

// Calls `each` with every long name a command row lists, until it says stop.
template <typename Each>
constexpr bool AnyOption(const CommandRow& command, Each each) {
  // For "rate offset" the first turn passes "rate" and keeps "offset"; the second finds no space,
  // so substr(0, npos) passes the whole rest and the loop ends.
  for (std::string_view rest = command.options; !rest.empty();) {
    const std::size_t space = rest.find(' ');
    if (each(rest.substr(0, space))) return true;
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  }
  return false;
}

constexpr bool Takes(const CommandRow& command, std::string_view option) {
  // Whole words are compared, so "endian" is not found inside "little-endian", as a plain text
  // search would have it.
  return AnyOption(command, [option](std::string_view word) { return word == option; });
}

// Every name a command row lists is an option's: a misspelt one would leave
// the option refused for that command.
constexpr bool NamesKnownOptions(const CommandRow& command) {
  return !AnyOption(command, [](std::string_view word) {
    return std::ranges::find(kOptions, word, &OptionRow::longName) == kOptions.end();
  });
}

static_assert(NamesKnownOptions(kDialogRow) && std::ranges::all_of(kCommands, NamesKnownOptions));

// Qt's own options, which the dialog program hands to Qt and Qt takes out
// before the file is read: those of every platform, as Qt spells them, with
// one dash or two. `equals`: also as -name=value; a row with neither value
// form is a flag.
struct QtOptionRow {
  std::string_view name;
  bool separateValue;
  bool equals;
};

constexpr std::array kQtOptions{
    QtOptionRow{"platform", true, false},
    QtOptionRow{"platformpluginpath", true, false},
    QtOptionRow{"platformtheme", true, false},
    QtOptionRow{"plugin", true, false},
    QtOptionRow{"qwindowgeometry", true, false},
    QtOptionRow{"qwindowicon", true, false},
    QtOptionRow{"qwindowtitle", true, false},
    QtOptionRow{"session", true, false},
    QtOptionRow{"style", true, true},
    QtOptionRow{"stylesheet", true, true},
    QtOptionRow{"qmljsdebugger", false, true},
    QtOptionRow{"reverse", false, false},
    QtOptionRow{"widgetcount", false, false},
};

const OptionRow* FindShort(char name) {
  // Rows with only a long name hold 0 here, so a zero character in an argument would otherwise
  // match the first of them.
  if (name == 0) return nullptr;
  auto row = std::ranges::find(kOptions, name, &OptionRow::shortName);
  return row == kOptions.end() ? nullptr : &*row;
}

const OptionRow* FindLong(std::string_view name) {
  auto row = std::ranges::find(kOptions, name, &OptionRow::longName);
  return row == kOptions.end() ? nullptr : &*row;
}

std::string_view CommandName(const CommandRow& command) {
  return command.name.empty() ? "the dialog" : command.name;
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  std::variant<CommandLine, UsageError> Run() {
    std::variant<CommandLine, UsageError> result = Parse();
    if (auto* error = std::get_if<UsageError>(&result);
        error != nullptr && command_ != &kDialogRow) {
      error->command = std::string(command_->name);
    }
    return result;
  }

 private:
  std::variant<CommandLine, UsageError> Parse() {
    if (!args_.empty()) {
      auto row = std::ranges::find(kCommands, args_[0], &CommandRow::name);
      if (row != kCommands.end()) Begin(*row);
    }
    bool optionsEnded = false;
    while (next_ < args_.size() && !error_) {
      const std::string_view arg = args_[next_++];
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
        operands_.push_back(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (command_ == &kDialogRow && ReadQtOption(arg)) {
        // Qt's, for the dialog program.
      } else if (arg.starts_with("--")) {
        ReadLong(arg);
      } else {
        ReadShortCluster(arg);
      }
    }
    if (error_) return *error_;
    if (line_.command == Command::kHelp) line_.helpCommand = std::string(command_->name);
    if (line_.command == Command::kHelp || line_.command == Command::kVersion) return line_;
    return Finish();
  }

  void Begin(const CommandRow& command) {
    // Runs before the loop, because the options are checked against command_ as they are read.
    // Starting at 1 skips the command's own name.
    line_.command = command.command;
    line_.run = command.run;
    command_ = &command;
    next_ = 1;
  }

  // Qt's options go to the dialog program as they are. Returns false when
  // arg is none of them.
  bool ReadQtOption(std::string_view arg) {
    const std::string_view word = arg.substr(arg.starts_with("--") ? 2 : 1);
    const std::size_t equals = word.find('=');
    const auto row = std::ranges::find(kQtOptions, word.substr(0, equals), &QtOptionRow::name);
    if (row == kQtOptions.end()) return false;
    const bool flag = !row->separateValue && !row->equals;
    // The form must suit the row. "-style=fusion" and "-style fusion" both fit; "-platform=xcb"
    // does not, and neither does "-qmljsdebugger" without a value. What does not fit is then read
    // as one of the program's own options and refused as unknown.
    const bool fits = equals != std::string_view::npos ? row->equals : row->separateValue || flag;
    if (!fits) return false;
    line_.dialogArguments.emplace_back(arg);
    // The value is taken whatever it looks like, so that it is not read as an option or as the
    // file. If it is missing, true is still returned: the argument was recognised, and the error
    // ends the loop.
    if (equals == std::string_view::npos && row->separateValue) {
      if (next_ >= args_.size()) {
        Fail("option " + Quoted(arg) + " needs a value");
      } else {
        line_.dialogArguments.emplace_back(args_[next_++]);
      }
    }
    return true;
  }

  void Fail(std::string reason) {
    // Keeps the first reason; a later one would not replace it.
    if (!error_) error_ = UsageError{std::move(reason)};
  }

  void ReadLong(std::string_view arg) {
    // Splits at the first '=', so "--output=a=b" gives the value "a=b". Names must be written in
    // full, as FindLong compares whole names.
    const std::size_t equals = arg.find('=');
    const std::string_view spelled = arg.substr(0, equals);
    const OptionRow* row = FindLong(spelled.substr(2));
    if (row == nullptr) return Fail("unknown option " + Quoted(spelled));
    // An absent value and an empty one differ: "--count=" passes an empty text on, while "--count"
    // makes Apply take the next argument.
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = arg.substr(equals + 1);
    if (row->valueName.empty() && value) {
      return Fail("option " + Quoted(spelled) + " takes no value");
    }
    Apply(*row, spelled, value);
  }

  // -q, -c 2, -c2 and -qc 2, as getopt reads them.
  void ReadShortCluster(std::string_view arg) {
    // In "-qc2" the q is applied as a flag and the loop goes on; c takes a value, so the rest,
    // "2", is its value and the cluster ends. In "-qc 2" nothing is left after c, and Apply
    // fetches the "2".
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
    // Checked before any value is fetched, so an option of another command is reported as such and
    // not as lacking a value.
    if (!Takes(*command_, row.longName)) {
      return Fail("option " + Quoted(spelled) + " is not for " +
                  std::string(CommandName(*command_)));
    }
    if (!row.valueName.empty() && !value) {
      if (next_ >= args_.size()) return Fail("option " + Quoted(spelled) + " needs a value");
      value = args_[next_++];
    }
    const std::string_view text = value.value_or("");
    const std::string invalid = "invalid value " + Quoted(text) + " for " + std::string(spelled);
    // The value is stored first and its range checked after, on the line. "-c 9" reads well and
    // stores 9, then fails with "invalid value '9' for -c (1 to 8)". The line then holds a bad
    // value, but Run returns the error in its place.
    if (!row.apply(line_, text)) {
      std::string reason = invalid;
      if (row.choices != nullptr) reason += " (" + row.choices() + ")";
      return Fail(std::move(reason));
    }
    if (row.outOfRange != nullptr) {
      if (const char* range = row.outOfRange(line_)) Fail(invalid + " (" + range + ")");
    }
  }

  std::variant<CommandLine, UsageError> Finish() {
    if (operands_.size() > 1) {
      // "mirvo plya game.dat": the first word is the fault, not the second.
      if (command_ == &kDialogRow) {
        if (std::optional<std::string> mistyped = MistypedCommand(operands_[0])) {
          return UsageError{std::move(*mistyped)};
        }
      }
      return UsageError{"unexpected argument " + Quoted(operands_[1])};
    }
    if (command_ == &kDialogRow) return FinishDialog();
    if (operands_.empty()) return UsageError{"missing FILE"};
    line_.file = operands_[0];
    // pcm has one order; asking for big-endian means the signed reading pcm
    // has at that width, as SoX reads -B without -e.
    PlaybackFormat& format = line_.format;
    if (format.encoding == SampleEncoding::kPcm && format.byteOrder == ByteOrder::kBig &&
        format.bitsPerSample > 8) {
      format.encoding = SampleEncoding::kSigned;
    }
    if (line_.command == Command::kDump && line_.output.empty()) {
      return UsageError{"missing -o OUT.wav"};
    }
    return line_;
  }

  // The file, if any, follows Qt's options. A name that Qt could take for an
  // option of its own, given after --, goes as ./name: Qt knows no --.
  CommandLine FinishDialog() {
    if (!operands_.empty()) {
      const std::string_view file = operands_[0];
      line_.file = file;
      // "-x.raw" is handed on as "./-x.raw", the same file, while line_.file keeps the name as
      // given.
      line_.dialogArguments.push_back((file.starts_with('-') ? "./" : "") + std::string(file));
    }
    return line_;
  }

  std::span<const std::string_view> args_;
  // Index of the next unread argument. Options that take their value from the following argument
  // move it on too, so each argument is used once.
  std::size_t next_ = 0;
  // Never null: it is the dialog's row until Begin finds a command.
  const CommandRow* command_ = &kDialogRow;
  CommandLine line_;
  std::vector<std::string_view> operands_;
  std::optional<UsageError> error_;
};

}  // namespace

std::string TryHelpLine(std::string_view command) {
  return "Try 'mirvo " + (command.empty() ? std::string() : std::string(command) + " ") +
         "--help'.";
}

std::variant<CommandLine, UsageError> ParseCommandLine(std::span<const std::string_view> args) {
  return Parser(args).Run();
}

std::string_view NearestCommand(std::string_view word) {
  // Edits between the two spellings, a swap of neighbours counting as one.
  auto distance = [word](std::string_view name) {
    std::vector<std::vector<std::size_t>> d(word.size() + 1,
                                            std::vector<std::size_t>(name.size() + 1));
    for (std::size_t i = 0; i <= word.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= name.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= word.size(); ++i) {
      for (std::size_t j = 1; j <= name.size(); ++j) {
        const bool same = std::tolower(static_cast<unsigned char>(word[i - 1])) == name[j - 1];
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
        if (i > 1 && j > 1 && word[i - 1] == name[j - 2] && word[i - 2] == name[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[word.size()][name.size()];
  };
  return std::ranges::min(kCommands, {}, [&](const CommandRow& row) { return distance(row.name); })
      .name;
}

namespace {

// The help's lines for the options, in the table's order; only those that
// command takes, when given.
std::string OptionLines(const CommandRow* command) {
  constexpr std::size_t kHelpColumn = 24;
  std::string text;
  for (const OptionRow& row : kOptions) {
    if (command != nullptr && !Takes(*command, row.longName)) continue;
    std::string left = "  ";
    if (row.shortName != 0) {
      left += '-';
      left += row.shortName;
      left += ", --";
    } else {
      left += "    --";
    }
    left += row.longName;
    if (!row.valueName.empty()) left += " " + std::string(row.valueName);
    left.resize(std::max(left.size() + 1, kHelpColumn), ' ');
    text += left + (row.describe != nullptr ? row.describe() : std::string(row.help)) + "\n";
  }
  return text;
}

constexpr std::string_view kNumberNotes =
    "N is decimal or 0x hex; -r takes 100 to 384000, or auto. Offsets and counts take\n"
    "the suffixes K, M, G, T (powers of 1024) and kB, MB, GB, TB (powers of 1000),\n"
    "with decimal places where they make whole bytes (2.5G); a negative or too large\n"
    "value, even one past 64 bits, is clamped to the file as the dialog does.\n";

std::string WidthNotes() {
  return WidthsHelp() +
         "\nthe byte order means something above 8 bits only, and -B with pcm reads signed.\n"
         "Another combination, such as -e float -b 16, is refused and exits with status 1;\n"
         "pcm takes the widths of signed, and play leaves another to the sound device, up to\n"
         "the 65535 bits the WAV field holds.\n";
}

constexpr std::string_view kEndNotes =
    "Exit status: 0 done, 1 failed (an unreadable file, a refused format), 2 usage error,\n"
    "129, 130 or 143 stopped by SIGHUP, SIGINT or SIGTERM, which end play within 50 ms.\n"
    "The sound output follows the sound server that answers; MIRVO_AUDIO_BACKEND\n"
    "(pulse, sdl) or SDL_AUDIODRIVER (pulseaudio, pipewire, alsa, dummy, disk) chooses it.\n";

// One command's help: its usage, what it does, its options and its notes.
std::string CommandUsageText(const CommandRow& command) {
  std::string text = "Usage: mirvo " + std::string(command.name) + " " +
                     std::string(command.operands) + "\n" + std::string(command.summary) +
                     ".\n\nOptions:\n" + OptionLines(&command) + "\n";
  if (Takes(command, "offset")) text += std::string(kNumberNotes) + "\n";
  if (Takes(command, "encoding")) text += WidthNotes() + "\n";
  if (!command.notes.empty()) text += std::string(command.notes) + "\n";
  return text + std::string(kEndNotes);
}

}  // namespace

std::optional<std::string> MistypedCommand(std::string_view word) {
  if (word.empty() || word.find_first_of("/.") != std::string_view::npos) return std::nullopt;
  struct stat info {};
  if (::lstat(std::string(word).c_str(), &info) == 0 || errno != ENOENT) return std::nullopt;
  return "unknown command " + Quoted(word) + " (did you mean " + Quoted(NearestCommand(word)) +
         "?)";
}

std::string UsageText(std::string_view command) {
  if (const auto row = std::ranges::find(kCommands, command, &CommandRow::name);
      !command.empty() && row != kCommands.end()) {
    return CommandUsageText(*row);
  }
  // The commands' column, as wide as the dialog's "mirvo [FILE]" and a gap.
  constexpr std::size_t kCommandColumn = 17;
  const auto summarise = [&](const CommandRow& row, std::string left) {
    left.resize(std::max(left.size() + 1, kCommandColumn), ' ');
    std::string summary(row.summary);
    for (std::size_t at = summary.find('\n'); at != std::string::npos;
         at = summary.find('\n', at + 1)) {
      summary.insert(at + 1, kCommandColumn, ' ');
    }
    return left + summary + "\n";
  };
  std::string text = "Usage: mirvo " + std::string(kDialogRow.operands) + "\n";
  for (const CommandRow& row : kCommands) {
    text += "       mirvo " + std::string(row.name) + " " + std::string(row.operands) + "\n";
  }
  text += "Listen to the bytes of any file as sound.\n\n";
  text += summarise(kDialogRow, "  mirvo " + std::string(kDialogRow.operands));
  for (const CommandRow& row : kCommands) {
    text += summarise(row, "  " + std::string(row.name));
  }
  text += "\nOptions:\n" + OptionLines(nullptr) + "\n" + std::string(kNumberNotes) + "\n" +
          WidthNotes();
  for (const CommandRow& row : kCommands) {
    if (row.command == Command::kGuess || row.command == Command::kScan) text += row.notes;
  }
  for (const CommandRow& row : kCommands) {
    if (row.command == Command::kDump) text += "\n" + std::string(row.notes);
  }
  return text + "\n" + std::string(kEndNotes);
}
