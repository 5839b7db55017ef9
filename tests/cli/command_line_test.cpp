#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/dump_command.h"
#include "cli/guess_command.h"
#include "cli/play_command.h"
#include "common/sample_encoding.h"

namespace {

using Args = std::vector<std::string_view>;

std::variant<CommandLine, UsageError> Parse(const Args& args) {
  return ParseCommandLine(args);
}

// Fields not set here keep CommandLine's own defaults, so a row that expects a bare Play("f") says
// that its options changed nothing or gave the default. "-r 44.1k" is such a row, which fixes the
// default rate at 44100.
CommandLine Play(std::string file) {
  CommandLine line;
  line.command = Command::kPlay;
  line.file = std::move(file);
  return line;
}

CommandLine Dump(std::string file, std::string output) {
  CommandLine line;
  line.command = Command::kDump;
  line.file = std::move(file);
  line.output = std::move(output);
  return line;
}

// Takes the line by value and returns the changed copy, so calls nest from the inside out:
// With(With(Play("f"), kRate), kAutoRate) sets 48000 first and then autoRate.
template <typename Change>
CommandLine With(CommandLine line, Change change) {
  change(line);
  return line;
}

// args holds views, not strings. The rows are built from literals, which live as long as the
// program; a row made from a temporary string would dangle.
struct ParsedRow {
  std::string name;
  Args args;
  CommandLine expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParsedRow. A failing row is then shown as the arguments it parsed.
void PrintTo(const ParsedRow& row, std::ostream* out) {
  for (std::string_view arg : row.args) *out << " " << arg;
}

class ParsedTest : public testing::TestWithParam<ParsedRow> {};

// Compares field by field, so a field added to CommandLine goes unnoticed by the rows until it has
// a line here. run and dialogArguments are left out and have tests of their own below.
TEST_P(ParsedTest, GivesEveryValue) {
  const auto parsed = Parse(GetParam().args);
  // The reason after << is read only when the assertion fails; std::get<UsageError> on a parsed
  // CommandLine would throw.
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<UsageError>(parsed).reason;
  const CommandLine& line = std::get<CommandLine>(parsed);
  const CommandLine& want = GetParam().expected;
  EXPECT_EQ(line.command, want.command);
  EXPECT_EQ(line.file, want.file);
  EXPECT_EQ(line.format.channels, want.format.channels);
  EXPECT_EQ(line.format.bitsPerSample, want.format.bitsPerSample);
  EXPECT_EQ(line.format.samplesPerSecond, want.format.samplesPerSecond);
  EXPECT_EQ(line.format.encoding, want.format.encoding);
  EXPECT_EQ(line.format.byteOrder, want.format.byteOrder);
  EXPECT_EQ(line.offset, want.offset);
  EXPECT_EQ(line.count, want.count);
  EXPECT_EQ(line.output, want.output);
  EXPECT_EQ(line.quiet, want.quiet);
  EXPECT_EQ(line.play, want.play);
  EXPECT_EQ(line.inPlace, want.inPlace);
  EXPECT_EQ(line.autoRate, want.autoRate);
}

// The command is left at its default, which must be kDialog: DialogArgumentsTest expects that
// command for the same kind of arguments.
CommandLine Dialog(std::string file = {}) {
  CommandLine line;
  line.file = std::move(file);
  return line;
}

// For help and version, where nothing else is kept: "f --help" is expected to leave file empty
// even though f came first.
CommandLine Only(Command command) {
  CommandLine line;
  line.command = command;
  return line;
}

// Changes for With, shared by the rows that spell the same option in different ways: the 4096 of
// kOffset is written 4K, 0x1000 and 4096, the 1000 of kCount is written 1kB and 1000. K thus
// counts 1024 and kB 1000, while the k of a rate is 1000, so 48k gives the 48000 of kRate.
const auto kChannels = [](CommandLine& l) { l.format.channels = 1; };
const auto kBits = [](CommandLine& l) { l.format.bitsPerSample = 8; };
const auto kRate = [](CommandLine& l) { l.format.samplesPerSecond = 48000; };
// Separate from the rate itself. -r auto after -r 48k keeps the 48000 and sets this flag; a number
// after auto must clear the flag again.
const auto kAutoRate = [](CommandLine& l) { l.autoRate = true; };
const auto kOffset = [](CommandLine& l) { l.offset = 4096; };
const auto kCount = [](CommandLine& l) { l.count = 1000; };
const auto kQuiet = [](CommandLine& l) { l.quiet = true; };
const auto kSigned = [](CommandLine& l) { l.format.encoding = SampleEncoding::kSigned; };
const auto kMuLaw = [](CommandLine& l) { l.format.encoding = SampleEncoding::kMuLaw; };
const auto kALaw = [](CommandLine& l) { l.format.encoding = SampleEncoding::kALaw; };
const auto kBig = [](CommandLine& l) { l.format.byteOrder = ByteOrder::kBig; };
const auto kFloat16 = [](CommandLine& l) {
  l.format.encoding = SampleEncoding::kFloat;
  l.format.bitsPerSample = 16;
};
// The --play flag of guess, not Command::kPlay.
const auto kPlayBest = [](CommandLine& l) { l.play = true; };

CommandLine Guess(std::string file) {
  CommandLine line;
  line.command = Command::kGuess;
  line.file = std::move(file);
  return line;
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ParsedTest,
    testing::Values(
        ParsedRow{"NoArguments", {}, Dialog()},
        ParsedRow{"DialogWithFile", {"data.bin"}, Dialog("data.bin")},
        ParsedRow{"DialogWithQtOptions", {"-platform", "offscreen", "-reverse", "f"}, Dialog("f")},
        ParsedRow{"DialogHelpAfterFile", {"f", "--help"}, Only(Command::kHelp)},
        ParsedRow{"DialogFileNamedLikeHelp", {"--", "--help"}, Dialog("--help")},
        ParsedRow{"DumpInPlace",
                  {"dump", "--in-place", "f", "-o", "o.wav"},
                  With(Dump("f", "o.wav"), [](CommandLine& l) { l.inPlace = true; })},
        ParsedRow{"PlayDefaults", {"play", "f"}, Play("f")},
        ParsedRow{"ChannelsShort", {"play", "-c", "1", "f"}, With(Play("f"), kChannels)},
        ParsedRow{"ChannelsAttached", {"play", "-c1", "f"}, With(Play("f"), kChannels)},
        ParsedRow{"ChannelsLong", {"play", "--channels", "1", "f"}, With(Play("f"), kChannels)},
        ParsedRow{"ChannelsEquals", {"play", "--channels=1", "f"}, With(Play("f"), kChannels)},
        ParsedRow{"BitsShort", {"play", "-b", "8", "f"}, With(Play("f"), kBits)},
        ParsedRow{"BitsLong", {"play", "--bits=8", "f"}, With(Play("f"), kBits)},
        ParsedRow{"RateShort", {"play", "-r", "48000", "f"}, With(Play("f"), kRate)},
        ParsedRow{"RateThousands", {"play", "--rate", "48k", "f"}, With(Play("f"), kRate)},
        ParsedRow{"RateCd", {"play", "-r", "44.1k", "f"}, Play("f")},
        ParsedRow{"RateAuto", {"play", "-r", "auto", "f"}, With(Play("f"), kAutoRate)},
        ParsedRow{"RateAutoForDump",
                  {"dump", "--rate=auto", "f", "-o", "o.wav"},
                  With(Dump("f", "o.wav"), kAutoRate)},
        ParsedRow{"RateAutoThenANumber",
                  {"play", "-r", "auto", "-r", "48k", "f"},
                  With(Play("f"), kRate)},
        ParsedRow{"RateANumberThenAuto",
                  {"play", "-r", "48k", "-r", "auto", "f"},
                  With(With(Play("f"), kRate), kAutoRate)},
        ParsedRow{"OffsetShort", {"play", "-s", "4K", "f"}, With(Play("f"), kOffset)},
        ParsedRow{"OffsetLong", {"play", "--offset=0x1000", "f"}, With(Play("f"), kOffset)},
        ParsedRow{"CountShort", {"play", "-n", "1kB", "f"}, With(Play("f"), kCount)},
        ParsedRow{"CountLong", {"play", "--count", "1000", "f"}, With(Play("f"), kCount)},
        ParsedRow{"CountZeroIsTheRest", {"play", "-n", "0", "f"}, Play("f")},
        ParsedRow{"NegativeOffsetIsAValue",
                  {"play", "-s", "-1", "f"},
                  With(Play("f"), [](CommandLine& l) { l.offset = -1; })},
        ParsedRow{"Offset64Bit",
                  {"play", "-s", "4G", "f"},
                  With(Play("f"), [](CommandLine& l) { l.offset = int64_t{4} << 30; })},
        ParsedRow{"QuietShort", {"play", "-q", "f"}, With(Play("f"), kQuiet)},
        ParsedRow{"QuietLong", {"play", "--quiet", "f"}, With(Play("f"), kQuiet)},
        ParsedRow{
            "FlagsClustered", {"play", "-qc1", "f"}, With(With(Play("f"), kQuiet), kChannels)},
        ParsedRow{"ChannelsMost",
                  {"play", "-c", "8", "f"},
                  With(Play("f"), [](CommandLine& l) { l.format.channels = 8; })},
        ParsedRow{"RateLowest",
                  {"play", "-r", "100", "f"},
                  With(Play("f"), [](CommandLine& l) { l.format.samplesPerSecond = 100; })},
        ParsedRow{"RateHighest",
                  {"play", "-r", "384k", "f"},
                  With(Play("f"), [](CommandLine& l) { l.format.samplesPerSecond = 384000; })},
        ParsedRow{"FileBeforeOptions", {"play", "f", "-c", "1"}, With(Play("f"), kChannels)},
        ParsedRow{"LastValueWins", {"play", "-c", "6", "-c", "1", "f"}, With(Play("f"), kChannels)},
        ParsedRow{"DashIsAFile", {"play", "-"}, Play("-")},
        ParsedRow{"DumpOutputShort", {"dump", "f", "-o", "out.wav"}, Dump("f", "out.wav")},
        ParsedRow{"DumpOutputLong", {"dump", "--output=out.wav", "f"}, Dump("f", "out.wav")},
        ParsedRow{"DumpToStandardOutput", {"dump", "f", "-o", "-"}, Dump("f", "-")},
        ParsedRow{
            "DumpEveryOption",
            {"dump", "-c", "1", "-b", "8", "-r", "48k", "-s", "4096", "-n", "1000", "-q", "f", "-o",
             "o.wav"},
            With(With(With(With(With(With(Dump("f", "o.wav"), kChannels), kBits), kRate), kOffset),
                      kCount),
                 kQuiet)},
        ParsedRow{"EncodingShort", {"play", "-e", "signed", "f"}, With(Play("f"), kSigned)},
        ParsedRow{"EncodingLong", {"play", "--encoding", "signed", "f"}, With(Play("f"), kSigned)},
        ParsedRow{"EncodingEquals", {"play", "--encoding=signed", "f"}, With(Play("f"), kSigned)},
        ParsedRow{"EncodingMuLaw", {"play", "-e", "mu-law", "f"}, With(Play("f"), kMuLaw)},
        ParsedRow{"EncodingUlaw", {"play", "-e", "ulaw", "f"}, With(Play("f"), kMuLaw)},
        ParsedRow{
            "EncodingAlaw", {"dump", "-e", "alaw", "f", "-o", "o"}, With(Dump("f", "o"), kALaw)},
        ParsedRow{"EncodingPcm", {"play", "-e", "signed", "-e", "pcm", "f"}, Play("f")},
        ParsedRow{
            "BigShort", {"play", "-e", "signed", "-B", "f"}, With(With(Play("f"), kSigned), kBig)},
        ParsedRow{"BigLong",
                  {"play", "-e", "signed", "--big-endian", "f"},
                  With(With(Play("f"), kSigned), kBig)},
        ParsedRow{
            "LittleShort", {"play", "-e", "signed", "-B", "-L", "f"}, With(Play("f"), kSigned)},
        ParsedRow{"LittleLong", {"play", "-B", "--little-endian", "f"}, Play("f")},
        ParsedRow{"BigClustered",
                  {"play", "-qBc1", "f"},
                  With(With(With(With(Play("f"), kQuiet), kBig), kChannels), kSigned)},
        // pcm has one order: -B above 8 bits is the signed reading pcm has there.
        ParsedRow{"BigWithPcmIsSigned", {"play", "-B", "f"}, With(With(Play("f"), kSigned), kBig)},
        ParsedRow{"BigWithPcmAt8Bits",
                  {"play", "-B", "-b", "8", "f"},
                  With(With(Play("f"), kBig), kBits)},
        // Whether the combination exists is for the reading to say, not the syntax.
        ParsedRow{"InvalidCombinationParses",
                  {"play", "-e", "float", "-b", "16", "f"},
                  With(Play("f"), kFloat16)},
        ParsedRow{"FormatThenBits",
                  {"play", "--format", "s16be", "-b", "8", "f"},
                  With(With(With(Play("f"), kSigned), kBig), kBits)},
        ParsedRow{"GuessDefaults", {"guess", "f"}, Guess("f")},
        ParsedRow{"GuessRange",
                  {"guess", "-s", "4K", "--count=1kB", "f"},
                  With(With(Guess("f"), kOffset), kCount)},
        ParsedRow{"GuessPlay",
                  {"guess", "--play", "-r", "48k", "-q", "f"},
                  With(With(With(Guess("f"), kPlayBest), kRate), kQuiet)},
        ParsedRow{"HelpShort", {"-h"}, Only(Command::kHelp)},
        ParsedRow{"HelpLong", {"--help"}, Only(Command::kHelp)},
        ParsedRow{"HelpOfACommand", {"dump", "--help"}, Only(Command::kHelp)},
        ParsedRow{"HelpBeatsMissingFile", {"play", "-h"}, Only(Command::kHelp)},
        ParsedRow{"VersionShort", {"-V"}, Only(Command::kVersion)},
        ParsedRow{"VersionLong", {"--version"}, Only(Command::kVersion)}),
    [](const testing::TestParamInfo<ParsedRow>& info) { return info.param.name; });

// reason is the whole text expected, compared character by character, so a change of wording in
// the parser has to be made here too.
struct ErrorRow {
  std::string name;
  Args args;
  std::string reason;
};

void PrintTo(const ErrorRow& row, std::ostream* out) {
  for (std::string_view arg : row.args) *out << " " << arg;
}

class UsageErrorTest : public testing::TestWithParam<ErrorRow> {};

TEST_P(UsageErrorTest, SaysWhyInOneLine) {
  const auto parsed = Parse(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
  const std::string& reason = std::get<UsageError>(parsed).reason;
  EXPECT_EQ(reason, GetParam().reason);
  // Follows from the comparison above unless the row's own text has a line break; then this is
  // what fails.
  EXPECT_EQ(reason.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UsageErrorTest,
    testing::Values(
        // The dialog takes one file and Qt's options; anything else would
        // open it with a file nobody meant.
        ErrorRow{"DialogTwoArguments", {"f.bin", "g"}, "unexpected argument 'g'"},
        ErrorRow{"DialogTwoPaths", {"dir/f", "g"}, "unexpected argument 'g'"},
        // A bare word that names no file, before another: a command mistyped.
        ErrorRow{"DialogMistypedCommand",
                 {"Play", "f"},
                 "unknown command 'Play' (did you mean 'play'?)"},
        ErrorRow{
            "DialogUnknownCommand", {"frob", "f"}, "unknown command 'frob' (did you mean 'play'?)"},
        ErrorRow{"DialogMistypedVersion", {"--versio"}, "unknown option '--versio'"},
        ErrorRow{"DialogUnknownLong", {"--frob"}, "unknown option '--frob'"},
        ErrorRow{"DialogUnknownShort", {"-x"}, "unknown option '-x'"},
        ErrorRow{"DialogHelpWithValue", {"--help=1"}, "option '--help' takes no value"},
        ErrorRow{"DialogCommandOption", {"-c", "1", "f"}, "option '-c' is not for the dialog"},
        ErrorRow{"DialogSecondAfterEnd", {"f.bin", "--", "-g"}, "unexpected argument '-g'"},
        ErrorRow{"DialogQtFlagWithValue", {"--reverse=1", "f"}, "unknown option '--reverse'"},
        ErrorRow{
            "DialogQtOptionWithoutValue", {"f", "-platform"}, "option '-platform' needs a value"},
        ErrorRow{"UnknownLong", {"play", "--volume", "3", "f"}, "unknown option '--volume'"},
        ErrorRow{"UnknownLongWithValue", {"play", "--volume=3", "f"}, "unknown option '--volume'"},
        ErrorRow{"UnknownShort", {"play", "-x", "f"}, "unknown option '-x'"},
        ErrorRow{"UnknownInCluster", {"play", "-qx", "f"}, "unknown option '-x'"},
        ErrorRow{"MissingValueShort", {"play", "f", "-c"}, "option '-c' needs a value"},
        ErrorRow{"MissingValueLong", {"play", "f", "--count"}, "option '--count' needs a value"},
        ErrorRow{"JunkNumber", {"play", "-c", "12x", "f"}, "invalid value '12x' for -c"},
        ErrorRow{"EmptyNumber", {"play", "-n", "", "f"}, "invalid value '' for -n"},
        ErrorRow{"EmptyAfterEquals", {"play", "--rate=", "f"}, "invalid value '' for --rate"},
        ErrorRow{"JunkSize",
                 {"dump", "-s", "1.0001K", "f", "-o", "o"},
                 "invalid value '1.0001K' for -s"},
        ErrorRow{"JunkRate", {"play", "--rate", "fast", "f"}, "invalid value 'fast' for --rate"},
        ErrorRow{"EmptyOutput", {"dump", "f", "-o", ""}, "invalid value '' for -o"},
        ErrorRow{"FlagWithValue", {"play", "--quiet=yes", "f"}, "option '--quiet' takes no value"},
        ErrorRow{"PlayWithoutFile", {"play"}, "missing FILE"},
        ErrorRow{"PlayWithOnlyOptions", {"play", "-c", "2"}, "missing FILE"},
        ErrorRow{"DumpWithoutOutput", {"dump", "f"}, "missing -o OUT.wav"},
        ErrorRow{"TwoFiles", {"play", "f", "g"}, "unexpected argument 'g'"},
        ErrorRow{"OutputForPlay", {"play", "f", "-o", "x.wav"}, "option '-o' is not for play"},
        ErrorRow{"UnknownEncoding",
                 {"play", "-e", "ieee", "f"},
                 "invalid value 'ieee' for -e (pcm, signed, unsigned, float, mu-law, a-law)"},
        ErrorRow{"EmptyEncoding",
                 {"play", "--encoding=", "f"},
                 "invalid value '' for --encoding (pcm, signed, unsigned, float, mu-law, a-law)"},
        ErrorRow{"UnknownFormat",
                 {"play", "--format", "s12le", "f"},
                 "invalid value 's12le' for --format (s8 u8 s16le s16be u16le u16be s24le s24be "
                 "u24le u24be s32le s32be u32le u32be f32le f32be f64le f64be mulaw ulaw alaw, or "
                 "aplay's S16_LE etc.)"},
        // aplay's S24_LE is 24 bits in four bytes, which nothing here reads.
        ErrorRow{"AplayPaddedFormat",
                 {"play", "--format=S24_LE", "f"},
                 "invalid value 'S24_LE' for --format (s8 u8 s16le s16be u16le u16be s24le s24be "
                 "u24le u24be s32le s32be u32le u32be f32le f32be f64le f64be mulaw ulaw alaw, or "
                 "aplay's S16_LE etc.)"},
        ErrorRow{"FormatHasNoShortName", {"play", "-f", "s8", "f"}, "unknown option '-f'"},
        ErrorRow{"BigWithValue",
                 {"play", "--big-endian=1", "f"},
                 "option '--big-endian' takes no value"},
        // What no sound device takes, and no dump header may state.
        ErrorRow{
            "NoChannels", {"dump", "-c", "0", "f", "-o", "o"}, "invalid value '0' for -c (1 to 8)"},
        ErrorRow{"NegativeChannels",
                 {"dump", "--channels=-1", "f", "-o", "o"},
                 "invalid value '-1' for --channels (1 to 8)"},
        ErrorRow{"NineChannels", {"play", "-c", "9", "f"}, "invalid value '9' for -c (1 to 8)"},
        ErrorRow{
            "ManyChannels", {"play", "-c100000", "f"}, "invalid value '100000' for -c (1 to 8)"},
        ErrorRow{"RateZero",
                 {"dump", "-r", "0", "f", "-o", "o"},
                 "invalid value '0' for -r (100 to 384000)"},
        ErrorRow{
            "RateNegative", {"play", "-r", "-1", "f"}, "invalid value '-1' for -r (100 to 384000)"},
        ErrorRow{"RateNegativeThousands",
                 {"play", "-r", "-48k", "f"},
                 "invalid value '-48k' for -r (100 to 384000)"},
        ErrorRow{"RateJustBelow",
                 {"play", "--rate", "99", "f"},
                 "invalid value '99' for --rate (100 to 384000)"},
        ErrorRow{"RateJustAbove",
                 {"dump", "-r", "384001", "f", "-o", "o"},
                 "invalid value '384001' for -r (100 to 384000)"},
        ErrorRow{"RateInThousandsAbove",
                 {"play", "-r", "385k", "f"},
                 "invalid value '385k' for -r (100 to 384000)"},
        ErrorRow{"RateAutoInCapitals", {"play", "-r", "AUTO", "f"}, "invalid value 'AUTO' for -r"},
        ErrorRow{"GuessRateBelow",
                 {"guess", "-r", "99", "f"},
                 "invalid value '99' for -r (100 to 384000)"},
        ErrorRow{"GuessWithoutFile", {"guess"}, "missing FILE"},
        ErrorRow{"GuessTakesNoFormat", {"guess", "-c", "1", "f"}, "option '-c' is not for guess"},
        ErrorRow{"GuessTakesNoEncoding",
                 {"guess", "--format=u8", "f"},
                 "option '--format' is not for guess"},
        ErrorRow{"GuessTakesNoOutput", {"guess", "-o", "x", "f"}, "option '-o' is not for guess"},
        ErrorRow{"PlayForGuessOnly", {"play", "--play", "f"}, "option '--play' is not for play"}),
    [](const testing::TestParamInfo<ErrorRow>& info) { return info.param.name; });

// dialogArguments is the full list in order, since Qt reads an option's value from the argument
// after it.
struct DialogRow {
  std::string name;
  Args args;
  std::vector<std::string> dialogArguments;
};

void PrintTo(const DialogRow& row, std::ostream* out) {
  for (std::string_view arg : row.args) *out << " " << arg;
}

class DialogArgumentsTest : public testing::TestWithParam<DialogRow> {};

// What the dialog program gets: Qt's options as they were, then the file,
// which Qt must not take for one of its own.
TEST_P(DialogArgumentsTest, HandsQtItsOptionsAndTheFileLast) {
  const auto parsed = Parse(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<UsageError>(parsed).reason;
  const CommandLine& line = std::get<CommandLine>(parsed);
  EXPECT_EQ(line.command, Command::kDialog);
  EXPECT_EQ(line.dialogArguments, GetParam().dialogArguments);
}

// A file before Qt's options moves behind them, so "f -style fusion" becomes "-style fusion f".
// The -- is consumed and not handed on; a file after it that starts with '-' gets ./ in front,
// --help as ./--help, while f stays as it is. This holds for the dialog's arguments alone: the
// file field keeps the plain --help, as DialogFileNamedLikeHelp expects. An option known to take a
// value takes the next argument whatever it looks like, so -x after -qwindowtitle is a title and
// not an unknown option.
INSTANTIATE_TEST_SUITE_P(
    Dialog, DialogArgumentsTest,
    testing::Values(
        DialogRow{"Nothing", {}, {}}, DialogRow{"File", {"data.bin"}, {"data.bin"}},
        DialogRow{"DotSlashDash", {"./-x.bin"}, {"./-x.bin"}},
        DialogRow{"QtOptions",
                  {"-platform", "offscreen", "-reverse", "f"},
                  {"-platform", "offscreen", "-reverse", "f"}},
        DialogRow{"QtOptionsTwoDashes",
                  {"--platform", "offscreen", "--widgetcount"},
                  {"--platform", "offscreen", "--widgetcount"}},
        DialogRow{"QtEquals",
                  {"-style=fusion", "--stylesheet=a.qss", "-qmljsdebugger=port:1234", "f"},
                  {"-style=fusion", "--stylesheet=a.qss", "-qmljsdebugger=port:1234", "f"}},
        DialogRow{"FileBeforeQtOption", {"f", "-style", "fusion"}, {"-style", "fusion", "f"}},
        DialogRow{
            "QtValueLikeAnOption", {"-qwindowtitle", "-x", "f"}, {"-qwindowtitle", "-x", "f"}},
        DialogRow{"AfterEnd", {"--", "f"}, {"f"}},
        DialogRow{"NamedLikeHelpAfterEnd", {"--", "--help"}, {"./--help"}},
        DialogRow{"NamedLikeQtOptionAfterEnd",
                  {"-reverse", "--", "-reverse"},
                  {"-reverse", "./-reverse"}},
        DialogRow{"Dash", {"--", "-"}, {"./-"}}),
    [](const testing::TestParamInfo<DialogRow>& info) { return info.param.name; });

// Each command runs its own function: none falls through to another's.
TEST(CommandRowsTest, EachCommandRunsItsOwnFunction) {
  // The function is compared by address and not called, so no command has to run.
  struct Case {
    Args args;
    Command command;
    int (*run)(const CommandLine&);
  };
  for (const Case& c : {Case{{"play", "f"}, Command::kPlay, RunPlay},
                        Case{{"dump", "f", "-o", "o.wav"}, Command::kDump, RunDump},
                        Case{{"guess", "f"}, Command::kGuess, RunGuess}}) {
    const auto parsed = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << c.args[0];
    EXPECT_EQ(std::get<CommandLine>(parsed).command, c.command) << c.args[0];
    EXPECT_EQ(std::get<CommandLine>(parsed).run, c.run) << c.args[0];
  }
  // The dialog, help and version have no function: whoever calls run must test it for null first.
  // The first list is empty, so args[0] cannot be used in a message here as it is above.
  for (const Args& args : {Args{}, Args{"f"}, Args{"--help"}, Args{"-V"}}) {
    const auto parsed = Parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    EXPECT_EQ(std::get<CommandLine>(parsed).run, nullptr);
  }
}

TEST(UsageTextTest, NamesEveryOptionInBothSpellings) {
  const std::string text = UsageText();
  // A short and a long name must appear side by side in this very form. The two options without a
  // short name are looked for with the four blanks that fill its place, so they stay aligned with
  // the rest.
  for (std::string_view option :
       {"-c, --channels", "-b, --bits", "-r, --rate", "-s, --offset", "-n, --count", "-o, --output",
        "-q, --quiet", "-h, --help", "-V, --version", "-e, --encoding", "-L, --little-endian",
        "-B, --big-endian", "    --format", "    --play", "mirvo guess [OPTIONS] FILE"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

// The man page is written by hand: it names every encoding and every
// --format spelling of the table, so a new row cannot go unmentioned there.
TEST(UsageTextTest, ManPageNamesEveryEncodingAndFormat) {
  // MIRVO_MAN_PAGE is a path that must exist where the test runs; without the file the test stops
  // here and shows the path, and does not report each name as missing.
  std::ifstream file(MIRVO_MAN_PAGE);
  ASSERT_TRUE(file) << MIRVO_MAN_PAGE;
  // Reads the page with its blanks and line breaks. The extra parentheses around the first
  // iterator keep this from being parsed as a function declaration.
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // As a word of its own: no letter, digit or '_' either side.
  const auto names = [&page](const std::string& word) {
    // The cast matters for bytes above 0x7F: std::isalnum is undefined for a negative char.
    const auto inWord = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    // A hit inside a longer word does not end the search; it goes on one character later. For ulaw
    // in "mulaw ulaw" the hit at 1 is turned down because of the m before it, and the one at 6
    // counts.
    for (std::size_t at = page.find(word); at != std::string::npos; at = page.find(word, at + 1)) {
      const std::size_t after = at + word.size();
      // The tests for the first and last position come before the indexing, which they keep inside
      // the page. A hyphen ends a word here, so law would be found in a-law.
      if ((at == 0 || !inWord(page[at - 1])) && (after == page.size() || !inWord(page[after]))) {
        return true;
      }
    }
    return false;
  };
  // Only the ffmpeg spellings of the formats are looked up; aplay's are not checked against the
  // page.
  for (const EncodingRow& row : kEncodings) {
    EXPECT_TRUE(names(std::string(row.name))) << row.name;
    std::string others(row.otherNames);
    // Splits at blanks. The last name has none after it, so npos is cut to the size and at then
    // passes the end: "ab cd" gives 0 to 2, then 3 to 5, and at becomes 6. An empty list does not
    // enter the loop.
    for (std::size_t at = 0; at < others.size();) {
      const std::size_t space = std::min(others.find(' ', at), others.size());
      EXPECT_TRUE(names(others.substr(at, space - at))) << others.substr(at, space - at);
      at = space + 1;
    }
    for (const FormatSpelling& spelling : row.formatNames) {
      // Entries with 0 bits are skipped, so their names need not be on the page.
      if (spelling.bits == 0) continue;
      std::string ffmpeg(spelling.ffmpeg);
      // A '*' stands where the byte order goes: "s16*" would be looked up as s16le and as s16be. A
      // name without one is the same in both rounds.
      const std::size_t star = ffmpeg.find('*');
      for (const char* order : {"le", "be"}) {
        const std::string name = star == std::string::npos
                                     ? ffmpeg
                                     : ffmpeg.substr(0, star) + order + ffmpeg.substr(star + 1);
        EXPECT_TRUE(names(name)) << name;
      }
    }
  }
}

struct FormatNameRow {
  std::string_view ffmpeg;
  std::string_view aplay;
  SampleEncoding encoding;
  int bits;
  ByteOrder order;
};

void PrintTo(const FormatNameRow& row, std::ostream* out) {
  *out << row.ffmpeg;
}

class FormatNameTest : public testing::TestWithParam<FormatNameRow> {};

// Every name in its spellings (ffmpeg's, upper case, aplay's) sets all three
// at once, whatever came before it.
TEST_P(FormatNameTest, SetsEncodingBitsAndOrder) {
  const FormatNameRow& row = GetParam();
  // Differs from aplay's form where that has an underscore: s16le gives S16LE here, S16_LE there.
  std::string upper(row.ffmpeg);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Kept in a named string because Args holds only views: the text must live through the whole
  // loop.
  const std::string equals = "--format=" + std::string(row.ffmpeg);
  // The first list sets an encoding, a width and an order before --format, none of which may
  // survive: for s8, a-law, 24 bits and big-endian must turn into signed, 8 and little-endian. The
  // others start from the defaults and vary the spelling.
  for (const Args& args :
       {Args{"play", "-e", "a-law", "-b", "24", "-B", "--format", row.ffmpeg, "f"},
        Args{"play", equals, "f"}, Args{"play", "--format", upper, "f"},
        Args{"play", "--format", row.aplay, "f"}}) {
    const auto parsed = Parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<UsageError>(parsed).reason;
    const PlaybackFormat& format = std::get<CommandLine>(parsed).format;
    // The file is last in each list, so the argument before it is the spelling under test.
    EXPECT_EQ(format.encoding, row.encoding) << args[args.size() - 2];
    EXPECT_EQ(format.bitsPerSample, row.bits) << args[args.size() - 2];
    EXPECT_EQ(format.byteOrder, row.order) << args[args.size() - 2];
    // Unlike -e with -b, a format name must not lead to a pair that the encoding rules refuse.
    EXPECT_TRUE(IsValidEncoding(format.encoding, format.bitsPerSample));
  }
}

constexpr SampleEncoding kS = SampleEncoding::kSigned;
constexpr SampleEncoding kU = SampleEncoding::kUnsigned;
constexpr SampleEncoding kF = SampleEncoding::kFloat;
constexpr ByteOrder kLe = ByteOrder::kLittle;
constexpr ByteOrder kBe = ByteOrder::kBig;

// The one-byte formats have no order in their names and are expected to reset it to little-endian.
// For 24 bits the rows use aplay's three-byte names, such as S24_3LE; its S24_LE is refused above.
// mulaw and ulaw share MU_LAW, so that spelling is parsed for both rows.
INSTANTIATE_TEST_SUITE_P(
    Names, FormatNameTest,
    testing::Values(FormatNameRow{"s8", "S8", kS, 8, kLe}, FormatNameRow{"u8", "U8", kU, 8, kLe},
                    FormatNameRow{"s16le", "S16_LE", kS, 16, kLe},
                    FormatNameRow{"s16be", "S16_BE", kS, 16, kBe},
                    FormatNameRow{"u16le", "U16_LE", kU, 16, kLe},
                    FormatNameRow{"u16be", "U16_BE", kU, 16, kBe},
                    FormatNameRow{"s24le", "S24_3LE", kS, 24, kLe},
                    FormatNameRow{"s24be", "S24_3BE", kS, 24, kBe},
                    FormatNameRow{"u24le", "U24_3LE", kU, 24, kLe},
                    FormatNameRow{"u24be", "U24_3BE", kU, 24, kBe},
                    FormatNameRow{"s32le", "S32_LE", kS, 32, kLe},
                    FormatNameRow{"s32be", "S32_BE", kS, 32, kBe},
                    FormatNameRow{"u32le", "U32_LE", kU, 32, kLe},
                    FormatNameRow{"u32be", "U32_BE", kU, 32, kBe},
                    FormatNameRow{"f32le", "FLOAT_LE", kF, 32, kLe},
                    FormatNameRow{"f32be", "FLOAT_BE", kF, 32, kBe},
                    FormatNameRow{"f64le", "FLOAT64_LE", kF, 64, kLe},
                    FormatNameRow{"f64be", "FLOAT64_BE", kF, 64, kBe},
                    FormatNameRow{"mulaw", "MU_LAW", SampleEncoding::kMuLaw, 8, kLe},
                    FormatNameRow{"ulaw", "MU_LAW", SampleEncoding::kMuLaw, 8, kLe},
                    FormatNameRow{"alaw", "A_LAW", SampleEncoding::kALaw, 8, kLe}),
    [](const testing::TestParamInfo<FormatNameRow>& info) {
      // The ffmpeg name and not aplay's, which repeats: two rows with MU_LAW would give two tests
      // the same name, and GoogleTest does not accept that.
      return std::string(info.param.ffmpeg);
    });

}  // namespace
