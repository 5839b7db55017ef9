#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/rate_estimate.h"
#include "child_process.h"
#include "cli/command_line.h"
#include "support/header_fixtures.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"

namespace {

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// A tone that glides and swells, as a stand-in for a recording.
std::vector<double> Voice(std::size_t frames, double pitch) {
  std::vector<double> x(frames);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 16000;
    phase += 2 * std::numbers::pi * (pitch + 40 * std::sin(2 * std::numbers::pi * 0.7 * t)) / 16000;
    x[i] = (0.3 + 0.25 * std::sin(2 * std::numbers::pi * 2.3 * t)) *
           (std::sin(phase) + 0.3 * std::sin(2 * phase));
  }
  return x;
}

std::vector<uint8_t> Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The data chunk of a WAV file.
std::vector<uint8_t> WaveData(const std::vector<uint8_t>& wav) {
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      const std::size_t end = std::min<std::size_t>(wav.size(), at + 8 + size);
      return {wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
              wav.begin() + static_cast<std::ptrdiff_t>(end)};
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// A JSON object's members, split at the commas outside its lists.
std::vector<std::string> Members(const std::string& body) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (char c : body) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Every sound found here is long enough to rank: three of the common rates
// joined by commas, none twice; or the one rate a header states.
void ExpectRatesField(const std::string& field) {
  const std::vector<std::string> rates = Split(field, ',');
  EXPECT_TRUE(rates.size() == 3u || rates.size() == 1u) << field;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    EXPECT_NE(std::find_if(kCommonRates.begin(), kCommonRates.end(),
                           [&](int32_t r) { return std::to_string(r) == rates[i]; }),
              kCommonRates.end())
        << field;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(rates[i], rates[j]) << field;
  }
}

struct TabLine {
  uint64_t offset = 0;
  uint64_t count = 0;
  double score = 0;
  std::vector<std::string> options;
  std::string rates;
};

class ScanProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    const SampleLayout s16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
    const SampleLayout u8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
    Append(Noise(120001, 1));
    first_ = {bytes_.size(), 0};
    Append(EncodeSamples(Voice(24000, 180), s16));
    first_.second = bytes_.size() - first_.first;
    Append(std::vector<uint8_t>(80000, 0));
    second_ = {bytes_.size(), 0};
    Append(EncodeSamples(Voice(30000, 300), u8));
    second_.second = bytes_.size() - second_.first;
    Append(Noise(60000, 2));
    WriteFileBytes(source_, bytes_);
  }

  void Append(const std::vector<uint8_t>& part) {
    bytes_.insert(bytes_.end(), part.begin(), part.end());
  }

  int Run(const std::vector<std::string>& args) {
    ChildProcess child(MIRVO_PROGRAM, args, {}, out_, err_);
    if (!child.started()) ADD_FAILURE() << "the program did not start";
    return child.Wait();
  }
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }

  std::vector<TabLine> TabLines() const {
    std::vector<TabLine> lines;
    for (const std::string& text : Lines(Out())) {
      const std::vector<std::string> fields = Split(text, '\t');
      EXPECT_EQ(fields.size(), 9u) << text;
      if (fields.size() < 9) continue;
      // Samples, not a compressed stream: no codec, length or cut.
      EXPECT_EQ(fields[5], "pcm") << text;
      EXPECT_EQ(fields[6] + fields[7] + fields[8], "---") << text;
      TabLine line;
      line.offset = std::stoull(fields[0]);
      line.count = std::stoull(fields[1]);
      line.score = std::stod(fields[2]);
      line.options = Split(fields[3], ' ');
      line.rates = fields[4];
      ExpectRatesField(line.rates);
      lines.push_back(line);
    }
    return lines;
  }

  // The region is within a kibibyte of the sound at either end.
  static void ExpectNear(const TabLine& line, std::pair<std::size_t, std::size_t> sound) {
    EXPECT_NEAR(static_cast<double>(line.offset), static_cast<double>(sound.first), 1024);
    EXPECT_NEAR(static_cast<double>(line.offset + line.count),
                static_cast<double>(sound.first + sound.second), 1024);
  }

  std::vector<uint8_t> Bytes(uint64_t offset, uint64_t count) const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + count)};
  }

  TempDir dir_;
  TempDir logs_;
  std::string out_ = logs_.File("stdout.txt");
  std::string err_ = logs_.File("stderr.txt");
  std::string source_ = dir_.File("archive.bin");
  std::vector<uint8_t> bytes_;
  std::pair<std::size_t, std::size_t> first_;
  std::pair<std::size_t, std::size_t> second_;
};

// Each line's options, given to dump as they stand, write exactly the
// bytes of the region the line names.
TEST_F(ScanProgramTest, TabLinesNameRegionsTheirOptionsDumpExactly) {
  ASSERT_EQ(Run({"scan", "-q", source_}), 0) << Err();
  EXPECT_EQ(Err(), "");
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 2u) << Out();
  ExpectNear(lines[0], first_);
  ExpectNear(lines[1], second_);
  const std::vector<std::vector<std::string>> readings = {
      {"-e", "signed", "-b", "16", "-L", "-c", "1"}, {"-e", "unsigned", "-b", "8", "-c", "1"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TabLine& line = lines[i];
    EXPECT_GE(line.score, 0.5);
    std::vector<std::string> expected = readings[i];
    for (const char* word : {"-s", "OFFSET", "-n", "COUNT"}) expected.emplace_back(word);
    expected[expected.size() - 3] = std::to_string(line.offset);
    expected[expected.size() - 1] = std::to_string(line.count);
    EXPECT_EQ(line.options, expected);

    const std::string wav = dir_.File("dumped" + std::to_string(i) + ".wav");
    std::vector<std::string> dump = {"dump", "-q"};
    dump.insert(dump.end(), line.options.begin(), line.options.end());
    dump.insert(dump.end(), {source_, "-o", wav});
    ASSERT_EQ(Run(dump), 0) << Err();
    EXPECT_EQ(WaveData(ReadFileBytes(wav)), Bytes(line.offset, line.count));
  }
}

TEST_F(ScanProgramTest, JsonLinesSayWhatTheTabLinesSay) {
  ASSERT_EQ(Run({"scan", "-q", source_}), 0) << Err();
  const std::vector<TabLine> tabs = TabLines();
  ASSERT_EQ(Run({"scan", "--json", "-q", source_}), 0) << Err();
  const std::vector<std::string> lines = Lines(Out());
  ASSERT_EQ(lines.size(), tabs.size());
  const char* const encodings[] = {"signed", "unsigned"};
  const int bits[] = {16, 8};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& json = lines[i];
    ASSERT_TRUE(json.starts_with("{") && json.ends_with("}")) << json;
    // Flat objects of numbers, plain strings and a list of numbers.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string& member : Members(json.substr(1, json.size() - 2))) {
      const std::size_t colon = member.find(':');
      ASSERT_NE(colon, std::string::npos) << json;
      const std::string key = member.substr(0, colon);
      ASSERT_TRUE(key.size() >= 2 && key.front() == '"' && key.back() == '"') << json;
      fields.emplace_back(key.substr(1, key.size() - 2), member.substr(colon + 1));
    }
    const auto value = [&](const std::string& key) {
      for (const auto& [k, v] : fields) {
        if (k == key) return v;
      }
      ADD_FAILURE() << "no " << key << " in " << json;
      return std::string();
    };
    EXPECT_EQ(std::stoull(value("offset")), tabs[i].offset);
    EXPECT_EQ(std::stoull(value("count")), tabs[i].count);
    EXPECT_DOUBLE_EQ(std::stod(value("score")), tabs[i].score);
    EXPECT_EQ(value("encoding"), "\"" + std::string(encodings[i]) + "\"");
    EXPECT_EQ(value("bits"), std::to_string(bits[i]));
    EXPECT_EQ(value("order"), "\"little\"");
    EXPECT_EQ(value("channels"), "1");
    // The tab line's rates as a list of numbers, with the word on the
    // first and where it came from.
    EXPECT_EQ(value("rates"), "[" + tabs[i].rates + "]");
    const std::string word = value("rate_confidence");
    EXPECT_TRUE(word == "\"sure\"" || word == "\"likely\"" || word == "\"guess\"") << json;
    EXPECT_EQ(value("rate_source"), "\"sound\"");
    EXPECT_EQ(value("kind"), "\"pcm\"");
    for (const char* key : {"codec", "seconds", "cut"}) EXPECT_EQ(value(key), "null") << key;
  }
}

// The WAV files hold the regions' bytes, are named after their offsets,
// and a second extraction into the same folder leaves the first alone.
TEST_F(ScanProgramTest, ExtractWritesEachRegionAsAWaveFileNeverOverwriting) {
  const std::string folder = dir_.File("sounds");
  ASSERT_EQ(Run({"scan", "-q", "--extract", folder, "-r", "16000", source_}), 0) << Err();
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const TabLine& line : lines) {
    const std::string wav = folder + "/archive.bin@" + std::to_string(line.offset) + ".wav";
    ASSERT_TRUE(std::filesystem::exists(wav)) << wav;
    const std::vector<uint8_t> file = ReadFileBytes(wav);
    EXPECT_EQ(WaveData(file), Bytes(line.offset, line.count));
    uint32_t rate = 0;
    std::memcpy(&rate, file.data() + 24, 4);
    EXPECT_EQ(rate, 16000u);
  }
  const std::string first = folder + "/archive.bin@" + std::to_string(lines[0].offset) + ".wav";
  const std::vector<uint8_t> before = ReadFileBytes(first);
  ASSERT_EQ(Run({"scan", "--extract", folder, source_}), 0) << Err();
  EXPECT_EQ(ReadFileBytes(first), before);
  const std::string again = folder + "/archive.bin@" + std::to_string(lines[0].offset) + "-2.wav";
  EXPECT_EQ(WaveData(ReadFileBytes(again)), Bytes(lines[0].offset, lines[0].count));
  EXPECT_NE(Err().find("wrote " + again), std::string::npos) << Err();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            4);
}

// A sound that shows its rate carries it first in both forms.
TEST_F(ScanProgramTest, EachLineCarriesTheRankedRatesOfItsSound) {
  const SampleLayout s16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  std::vector<uint8_t> bytes = Noise(50001, 4);
  const std::vector<uint8_t> tune = EncodeSamples(PluckedTune(44100, 8), s16);
  bytes.insert(bytes.end(), tune.begin(), tune.end());
  const std::vector<uint8_t> after = Noise(30000, 5);
  bytes.insert(bytes.end(), after.begin(), after.end());
  const std::string file = dir_.File("tune.bin");
  WriteFileBytes(file, bytes);

  ASSERT_EQ(Run({"scan", "-q", file}), 0) << Err();
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 1u) << Out();
  EXPECT_TRUE(lines[0].rates.starts_with("44100,")) << lines[0].rates;

  ASSERT_EQ(Run({"scan", "--json", "-q", file}), 0) << Err();
  const std::string json = Out();
  EXPECT_NE(json.find(",\"rates\":[" + lines[0].rates + "],\"rate_confidence\":\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(",\"rate_source\":\"sound\",\"kind\":\"pcm\""), std::string::npos) << json;
}

// A header's rate is the answer, whatever the sound's own cues say: a tune
// made at 44,100 Hz behind a WAV header stating 11,025.
TEST_F(ScanProgramTest, AHeadersRateWinsOverTheSoundsCues) {
  const SampleLayout s16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  FixtureSound sound;
  sound.layout = s16;
  sound.rate = 11025;
  sound.samples = EncodeSamples(PluckedTune(44100, 4), s16);
  const BuiltFile wave = BuildHeaderFile(HeaderFixtureKind::kWave, {sound});
  std::vector<uint8_t> bytes = Noise(40000, 6);
  bytes.insert(bytes.end(), wave.bytes.begin(), wave.bytes.end());
  const std::vector<uint8_t> after = Noise(30000, 7);
  bytes.insert(bytes.end(), after.begin(), after.end());
  const std::string file = dir_.File("stated.bin");
  WriteFileBytes(file, bytes);

  ASSERT_EQ(Run({"scan", "-q", file}), 0) << Err();
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 1u) << Out();
  EXPECT_EQ(lines[0].rates, "11025");
  ASSERT_EQ(Run({"scan", "--json", "-q", file}), 0) << Err();
  EXPECT_NE(Out().find("\"rates\":[11025],\"rate_confidence\":\"sure\",\"rate_source\":\"header\""),
            std::string::npos)
      << Out();
}

// Every sound's line carries its sound's rate, not only the first's: the
// same tune twice, made at 44,100 samples a second (a rate the estimator is
// sure of for it), between noise of different seeds; each line names it
// first.
TEST_F(ScanProgramTest, EachOfSeveralSoundsCarriesItsOwnRate) {
  const SampleLayout s16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  std::vector<uint8_t> bytes = Noise(50001, 6);
  const std::vector<uint8_t> tune = EncodeSamples(PluckedTune(44100, 8), s16);
  for (const unsigned seed : {7u, 8u}) {
    bytes.insert(bytes.end(), tune.begin(), tune.end());
    const std::vector<uint8_t> after = Noise(40000, seed);
    bytes.insert(bytes.end(), after.begin(), after.end());
  }
  const std::string file = dir_.File("tunes.bin");
  WriteFileBytes(file, bytes);

  ASSERT_EQ(Run({"scan", "-q", file}), 0) << Err();
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 2u) << Out();
  for (const TabLine& line : lines) EXPECT_EQ(Split(line.rates, ',').front(), "44100") << line.rates;
}

TEST_F(ScanProgramTest, RangeNothingFoundAndFailures) {
  // Only the second sound's range: only it, at its own offsets.
  ASSERT_EQ(
      Run({"scan", "-q", "-s", std::to_string(second_.first - 5000), "-n", "100000", source_}), 0);
  std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectNear(lines[0], second_);

  const std::string noise = dir_.File("noise.bin");
  WriteFileBytes(noise, Noise(500000, 3));
  EXPECT_EQ(Run({"scan", noise}), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "mirvo: nothing in the range looks like sound.\n");

  EXPECT_EQ(Run({"scan", dir_.File("missing.bin")}), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Run({"scan", "--min-length", "0", source_}), 2);
  EXPECT_EQ(Run({"scan", "-e", "signed", source_}), 2);
  EXPECT_EQ(Run({"scan", "--extract", dir_.File("none"), "-r", "auto", source_}), 2);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none")));
  // The folder to extract into is a file.
  EXPECT_EQ(Run({"scan", "--extract", noise, source_}), 1);
  EXPECT_EQ(Out(), "");
}

TEST(ScanCommandLine, ReadsItsOptions) {
  const std::vector<std::string_view> args = {
      "scan",  "--min-length", "4K",    "--json", "--extract", "out", "-r",
      "22050", "-s",           "0x100", "-n",     "1M",        "-q",  "file.bin"};
  const auto parsed = ParseCommandLine(args);
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  const CommandLine& line = std::get<CommandLine>(parsed);
  EXPECT_EQ(line.command, Command::kScan);
  EXPECT_EQ(line.minLength, 4096u);
  EXPECT_TRUE(line.json);
  EXPECT_EQ(line.extractDir, "out");
  EXPECT_EQ(line.format.samplesPerSecond, 22050);
  EXPECT_EQ(line.offset, 256);
  EXPECT_EQ(line.count, 1 << 20);
  EXPECT_TRUE(line.quiet);
  EXPECT_EQ(line.file, "file.bin");
  EXPECT_NE(UsageText().find("mirvo scan [OPTIONS] FILE"), std::string::npos);
  EXPECT_NE(UsageText().find("--min-length N"), std::string::npos);
}

}  // namespace
