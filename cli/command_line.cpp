#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "cli/number_syntax.h"
#include "common/sample_encoding.h"

namespace {

// Which commands an option belongs to.
enum CommandSet : unsigned {
  kForDialog = 1u << 0,
  kForPlay = 1u << 1,
  kForDump = 1u << 2,
  kForGuess = 1u << 3,
  kForSources = kForPlay | kForDump,
  kForRanges = kForSources | kForGuess,
  kForAll = kForDialog | kForRanges,
};

// One option, as the help lists it. A row with no value name is a flag, and
// its apply gets an empty value. apply returns false for a value it cannot use;
// `choices`, when there is a fixed set, says which values exist. `outOfRange`,
// when set, returns the range a number read must lie in if it does not, and
// null otherwise. A short name of 0: long only.
struct OptionRow {
  char shortName;
  std::string_view longName;
  std::string_view valueName;
  unsigned commands;
  std::string_view help;
  bool (*apply)(CommandLine& line, std::string_view value);
  std::string_view choices = {};
  const char* (*outOfRange)(const CommandLine& line) = nullptr;
};

// The formats the sound layer takes, and so the only ones a dump header may
// state: anything outside is refused before a device or a file is opened.
constexpr int32_t kFewestChannels = 1;
constexpr int32_t kMostChannels = 8;
constexpr int32_t kLowestRate = 100;
constexpr int32_t kHighestRate = 384000;

// The shorthands for encoding, bits and order at once, as ffmpeg and aplay
// spell them. aplay's S24_LE is absent on purpose: it means 24 bits in four
// bytes, which is not a layout of ours.
struct FormatName {
  std::string_view ffmpeg;
  std::string_view aplay;
  SampleEncoding encoding;
  int bits;
  ByteOrder order;
};

constexpr SampleEncoding kS = SampleEncoding::kSigned;
constexpr SampleEncoding kU = SampleEncoding::kUnsigned;
constexpr SampleEncoding kF = SampleEncoding::kFloat;
constexpr ByteOrder kLe = ByteOrder::kLittle;
constexpr ByteOrder kBe = ByteOrder::kBig;

constexpr std::array kFormatNames{
    FormatName{"s8", "S8", kS, 8, kLe},
    FormatName{"u8", "U8", kU, 8, kLe},
    FormatName{"s16le", "S16_LE", kS, 16, kLe},
    FormatName{"s16be", "S16_BE", kS, 16, kBe},
    FormatName{"u16le", "U16_LE", kU, 16, kLe},
    FormatName{"u16be", "U16_BE", kU, 16, kBe},
    FormatName{"s24le", "S24_3LE", kS, 24, kLe},
    FormatName{"s24be", "S24_3BE", kS, 24, kBe},
    FormatName{"u24le", "U24_3LE", kU, 24, kLe},
    FormatName{"u24be", "U24_3BE", kU, 24, kBe},
    FormatName{"s32le", "S32_LE", kS, 32, kLe},
    FormatName{"s32be", "S32_BE", kS, 32, kBe},
    FormatName{"u32le", "U32_LE", kU, 32, kLe},
    FormatName{"u32be", "U32_BE", kU, 32, kBe},
    FormatName{"f32le", "FLOAT_LE", kF, 32, kLe},
    FormatName{"f32be", "FLOAT_BE", kF, 32, kBe},
    FormatName{"f64le", "FLOAT64_LE", kF, 64, kLe},
    FormatName{"f64be", "FLOAT64_BE", kF, 64, kBe},
    FormatName{"mulaw", "MU_LAW", SampleEncoding::kMuLaw, 8, kLe},
    FormatName{"ulaw", "MU_LAW", SampleEncoding::kMuLaw, 8, kLe},
    FormatName{"alaw", "A_LAW", SampleEncoding::kALaw, 8, kLe},
};

bool SameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool ApplyFormatName(CommandLine& line, std::string_view name) {
  for (const FormatName& row : kFormatNames) {
    if (SameLetters(name, row.ffmpeg) || SameLetters(name, row.aplay)) {
      line.format.encoding = row.encoding;
      line.format.bitsPerSample = row.bits;
      line.format.byteOrder = row.order;
      return true;
    }
  }
  return false;
}

template <typename T>
bool Store(std::optional<T> value, T& field) {
  if (!value) return false;
  field = *value;
  return true;
}

constexpr std::array kOptions{
    OptionRow{'e', "encoding", "NAME", kForSources,
              "pcm (default), signed, unsigned, float, mu-law, a-law",
              [](CommandLine& l, std::string_view v) {
                return Store(EncodingFromName(v), l.format.encoding);
              },
              "pcm, signed, unsigned, float, mu-law, a-law"},
    OptionRow{'L', "little-endian", "", kForSources, "little-endian samples (default)",
              [](CommandLine& l, std::string_view) {
                l.format.byteOrder = ByteOrder::kLittle;
                return true;
              }},
    OptionRow{'B', "big-endian", "", kForSources, "big-endian samples",
              [](CommandLine& l, std::string_view) {
                l.format.byteOrder = ByteOrder::kBig;
                return true;
              }},
    OptionRow{0, "format", "NAME", kForSources, "encoding, bits and order: s16be, u8, f32le, ...",
              ApplyFormatName,
              "s8 u8 s16le s16be u16le u16be s24le s24be u24le u24be s32le s32be u32le u32be "
              "f32le f32be f64le f64be mulaw ulaw alaw, or aplay's S16_LE etc."},
    OptionRow{
        'c',
        "channels",
        "N",
        kForSources,
        "channels, 1 to 8 (default 2)",
        [](CommandLine& l, std::string_view v) { return Store(ReadInteger(v), l.format.channels); },
        {},
        [](const CommandLine& l) {
          const int32_t n = l.format.channels;
          return n < kFewestChannels || n > kMostChannels ? "1 to 8" : nullptr;
        }},
    OptionRow{'b', "bits", "N", kForSources, "bits per sample (default 16)",
              [](CommandLine& l, std::string_view v) {
                return Store(ReadInteger(v), l.format.bitsPerSample);
              }},
    OptionRow{'r',
              "rate",
              "N",
              kForSources | kForGuess,
              "samples per second (default 44100; 44.1k, 48k)",
              [](CommandLine& l, std::string_view v) {
                return Store(ReadRate(v), l.format.samplesPerSecond);
              },
              {},
              [](const CommandLine& l) {
                const int32_t n = l.format.samplesPerSecond;
                return n < kLowestRate || n > kHighestRate ? "100 to 384000" : nullptr;
              }},
    OptionRow{'s', "offset", "N", kForRanges, "first byte of the range (default 0)",
              [](CommandLine& l, std::string_view v) { return Store(ReadByteSize(v), l.offset); }},
    OptionRow{'n', "count", "N", kForRanges, "bytes in the range (default 0: to the end)",
              [](CommandLine& l, std::string_view v) { return Store(ReadByteSize(v), l.count); }},
    OptionRow{'o', "output", "OUT", kForDump, "dump's WAV file; - for standard output",
              [](CommandLine& l, std::string_view v) {
                l.output = v;
                return !v.empty();
              }},
    OptionRow{0, "in-place", "", kForDump,
              "write over OUT where it cannot be replaced",
              [](CommandLine& l, std::string_view) {
                l.inPlace = true;
                return true;
              }},
    OptionRow{'q', "quiet", "", kForRanges, "no progress line",
              [](CommandLine& l, std::string_view) {
                l.quiet = true;
                return true;
              }},
    OptionRow{0, "play", "", kForGuess, "guess: play the best candidate",
              [](CommandLine& l, std::string_view) {
                l.play = true;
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
    CommandRow{"guess", Command::kGuess, kForGuess},
};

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
  if (name == 0) return nullptr;
  auto row = std::ranges::find(kOptions, name, &OptionRow::shortName);
  return row == kOptions.end() ? nullptr : &*row;
}

const OptionRow* FindLong(std::string_view name) {
  auto row = std::ranges::find(kOptions, name, &OptionRow::longName);
  return row == kOptions.end() ? nullptr : &*row;
}

std::string_view CommandName(unsigned set) {
  if (set == kForDialog) return "the dialog";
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
    bool optionsEnded = false;
    while (next_ < args_.size() && !error_) {
      const std::string_view arg = args_[next_++];
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
        operands_.push_back(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (set_ == kForDialog && ReadQtOption(arg)) {
        // Qt's, for the dialog program.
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

  // Qt's options go to the dialog program as they are. Returns false when
  // arg is none of them.
  bool ReadQtOption(std::string_view arg) {
    const std::string_view word = arg.substr(arg.starts_with("--") ? 2 : 1);
    const std::size_t equals = word.find('=');
    const auto row = std::ranges::find(kQtOptions, word.substr(0, equals), &QtOptionRow::name);
    if (row == kQtOptions.end()) return false;
    const bool flag = !row->separateValue && !row->equals;
    const bool fits = equals != std::string_view::npos ? row->equals : row->separateValue || flag;
    if (!fits) return false;
    line_.dialogArguments.emplace_back(arg);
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
    const std::string invalid = "invalid value " + Quoted(text) + " for " + std::string(spelled);
    if (!row.apply(line_, text)) {
      std::string reason = invalid;
      if (!row.choices.empty()) reason += " (" + std::string(row.choices) + ")";
      return Fail(std::move(reason));
    }
    if (row.outOfRange != nullptr) {
      if (const char* range = row.outOfRange(line_)) Fail(invalid + " (" + range + ")");
    }
  }

  std::variant<CommandLine, UsageError> Finish() {
    if (operands_.size() > 1) return UsageError{"unexpected argument " + Quoted(operands_[1])};
    if (set_ == kForDialog) return FinishDialog();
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
      line_.dialogArguments.push_back((file.starts_with('-') ? "./" : "") + std::string(file));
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
  return std::ranges::min(kCommands, {}, [&](const CommandRow& row) {
           return distance(row.name);
         }).name;
}

std::string UsageText() {
  std::string text =
      "Usage: mirvo [FILE]\n"
      "       mirvo play [OPTIONS] FILE\n"
      "       mirvo dump [OPTIONS] FILE -o OUT.wav\n"
      "       mirvo guess [OPTIONS] FILE\n"
      "Listen to the bytes of any file as sound.\n"
      "\n"
      "  mirvo [FILE]   open the dialog, with FILE in the file box\n"
      "  play           play the range on the default sound device, exit at its end\n"
      "  dump           write the range behind a WAV header\n"
      "  guess          rank the formats the range most likely is, best first, one a line:\n"
      "                 rank, score (0.50 and above: likely audio), the options to select it\n"
      "\n"
      "Options:\n";
  constexpr std::size_t kHelpColumn = 24;
  for (const OptionRow& row : kOptions) {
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
    text += left + std::string(row.help) + "\n";
  }
  text +=
      "\n"
      "N is decimal or 0x hex; -r takes 100 to 384000. Offsets and counts take the\n"
      "suffixes K, M, G, T (powers of 1024) and kB, MB, GB, TB (powers of 1000); a negative\n"
      "or too large value is clamped to the file as the dialog does.\n"
      "\n"
      "Signed and unsigned take 8, 16, 24 or 32 bits, float 32 or 64, mu-law and a-law 8;\n"
      "the byte order means something above 8 bits only, and -B with pcm reads signed.\n"
      "Another combination, such as -e float -b 16, is refused and exits with status 1;\n"
      "pcm takes the widths of signed, and play leaves another to the sound device, up to\n"
      "the 65535 bits the WAV field holds.\n"
      "guess looks at a few hundred KB spread over the range; it never guesses the rate.\n"
      "\n"
      "dump writes over a target it cannot replace only with --in-place, and refuses a\n"
      "dump larger than the free space before writing anything.\n"
      "\n"
      "Exit status: 0 done, 1 failed (an unreadable file, a refused format), 2 usage error,\n"
      "129, 130 or 143 stopped by SIGHUP, SIGINT or SIGTERM, which end play within 50 ms.\n"
      "SDL_AUDIODRIVER chooses the sound driver (pulseaudio, pipewire, alsa, dummy, disk).\n";
  return text;
}
