#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using Args = std::vector<std::string_view>;

std::variant<CommandLine, UsageError> Parse(const Args& args) {
  return ParseCommandLine(args);
}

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

template <typename Change>
CommandLine With(CommandLine line, Change change) {
  change(line);
  return line;
}

struct ParsedRow {
  std::string name;
  Args args;
  CommandLine expected;
};

void PrintTo(const ParsedRow& row, std::ostream* out) {
  for (std::string_view arg : row.args) *out << " " << arg;
}

class ParsedTest : public testing::TestWithParam<ParsedRow> {};

TEST_P(ParsedTest, GivesEveryValue) {
  const auto parsed = Parse(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<UsageError>(parsed).reason;
  const CommandLine& line = std::get<CommandLine>(parsed);
  const CommandLine& want = GetParam().expected;
  EXPECT_EQ(line.command, want.command);
  EXPECT_EQ(line.file, want.file);
  EXPECT_EQ(line.format.channels, want.format.channels);
  EXPECT_EQ(line.format.bitsPerSample, want.format.bitsPerSample);
  EXPECT_EQ(line.format.samplesPerSecond, want.format.samplesPerSecond);
  EXPECT_EQ(line.offset, want.offset);
  EXPECT_EQ(line.count, want.count);
  EXPECT_EQ(line.output, want.output);
  EXPECT_EQ(line.quiet, want.quiet);
}

CommandLine Dialog() {
  return CommandLine{};
}

CommandLine Only(Command command) {
  CommandLine line;
  line.command = command;
  return line;
}

const auto kChannels = [](CommandLine& l) { l.format.channels = 1; };
const auto kBits = [](CommandLine& l) { l.format.bitsPerSample = 8; };
const auto kRate = [](CommandLine& l) { l.format.samplesPerSecond = 48000; };
const auto kOffset = [](CommandLine& l) { l.offset = 4096; };
const auto kCount = [](CommandLine& l) { l.count = 1000; };
const auto kQuiet = [](CommandLine& l) { l.quiet = true; };

INSTANTIATE_TEST_SUITE_P(
    Spellings, ParsedTest,
    testing::Values(
        ParsedRow{"NoArguments", {}, Dialog()}, ParsedRow{"DialogWithFile", {"data.bin"}, Dialog()},
        ParsedRow{"DialogWithQtOptions", {"-platform", "offscreen", "-reverse", "f"}, Dialog()},
        ParsedRow{"DialogTwoArguments", {"f", "g"}, Dialog()},
        ParsedRow{"DialogHelpAfterFile", {"f", "--help"}, Only(Command::kHelp)},
        ParsedRow{"DialogFileNamedLikeHelp", {"--", "--help"}, Dialog()},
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
        ParsedRow{"HelpShort", {"-h"}, Only(Command::kHelp)},
        ParsedRow{"HelpLong", {"--help"}, Only(Command::kHelp)},
        ParsedRow{"HelpOfACommand", {"dump", "--help"}, Only(Command::kHelp)},
        ParsedRow{"HelpBeatsMissingFile", {"play", "-h"}, Only(Command::kHelp)},
        ParsedRow{"VersionShort", {"-V"}, Only(Command::kVersion)},
        ParsedRow{"VersionLong", {"--version"}, Only(Command::kVersion)}),
    [](const testing::TestParamInfo<ParsedRow>& info) { return info.param.name; });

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
  EXPECT_EQ(reason.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UsageErrorTest,
    testing::Values(
        ErrorRow{"UnknownLong", {"play", "--volume", "3", "f"}, "unknown option '--volume'"},
        ErrorRow{"UnknownLongWithValue", {"play", "--volume=3", "f"}, "unknown option '--volume'"},
        ErrorRow{"UnknownShort", {"play", "-x", "f"}, "unknown option '-x'"},
        ErrorRow{"UnknownInCluster", {"play", "-qx", "f"}, "unknown option '-x'"},
        ErrorRow{"MissingValueShort", {"play", "f", "-c"}, "option '-c' needs a value"},
        ErrorRow{"MissingValueLong", {"play", "f", "--count"}, "option '--count' needs a value"},
        ErrorRow{"JunkNumber", {"play", "-c", "12x", "f"}, "invalid value '12x' for -c"},
        ErrorRow{"EmptyNumber", {"play", "-n", "", "f"}, "invalid value '' for -n"},
        ErrorRow{"EmptyAfterEquals", {"play", "--rate=", "f"}, "invalid value '' for --rate"},
        ErrorRow{"JunkSize", {"dump", "-s", "1.5G", "f", "-o", "o"}, "invalid value '1.5G' for -s"},
        ErrorRow{"JunkRate", {"play", "--rate", "fast", "f"}, "invalid value 'fast' for --rate"},
        ErrorRow{"EmptyOutput", {"dump", "f", "-o", ""}, "invalid value '' for -o"},
        ErrorRow{"FlagWithValue", {"play", "--quiet=yes", "f"}, "option '--quiet' takes no value"},
        ErrorRow{"PlayWithoutFile", {"play"}, "missing FILE"},
        ErrorRow{"PlayWithOnlyOptions", {"play", "-c", "2"}, "missing FILE"},
        ErrorRow{"DumpWithoutOutput", {"dump", "f"}, "missing -o OUT.wav"},
        ErrorRow{"TwoFiles", {"play", "f", "g"}, "unexpected argument 'g'"},
        ErrorRow{"OutputForPlay", {"play", "f", "-o", "x.wav"}, "option '-o' is not for play"}),
    [](const testing::TestParamInfo<ErrorRow>& info) { return info.param.name; });

TEST(UsageTextTest, NamesEveryOptionInBothSpellings) {
  const std::string text = UsageText();
  for (std::string_view option :
       {"-c, --channels", "-b, --bits", "-r, --rate", "-s, --offset", "-n, --count", "-o, --output",
        "-q, --quiet", "-h, --help", "-V, --version"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
