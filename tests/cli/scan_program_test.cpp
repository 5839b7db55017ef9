#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/rate_estimate.h"
#include "child_process.h"
#include "cli/command_line.h"
#include "cli/scan_command.h"
#include "common/interrupt.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/header_fixtures.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"

namespace {

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

// Reading with getline drops each line's end, so a final newline adds no empty line and empty
// output gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty pieces are kept, so n separators give n + 1 parts: "a,,b" splits into "a", "" and "b", and
// an empty text into one empty part. TabLines counts on this to notice a missing or surplus field.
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
    // The phase is summed step by step because the frequency moves 40 Hz to either side of the
    // pitch; computing it as frequency times time would distort the glide.
    phase += 2 * std::numbers::pi * (pitch + 40 * std::sin(2 * std::numbers::pi * 0.7 * t)) / 16000;
    // The loudness swings between 0.05 and 0.55, so the tone never fades out entirely, and with
    // the overtone it peaks below 0.55 * 1.3 = 0.715, inside full scale.
    x[i] = (0.3 + 0.25 * std::sin(2 * std::numbers::pi * 2.3 * t)) *
           (std::sin(phase) + 0.3 * std::sin(2 * phase));
  }
  return x;
}

// The standard fixes the sequence mt19937 gives for a seed, so the same seed yields the same bytes
// on every run and a failure can be repeated.
std::vector<uint8_t> Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The data chunk of a WAV file.
std::vector<uint8_t> WaveData(const std::vector<uint8_t>& wav) {
  // Chunks begin after the 12-byte RIFF header, each with a 4-byte name and a 4-byte size. The
  // size is copied as it lies, which reads it correctly on a little-endian machine.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      // A size that runs past the end of the file is cut to the bytes present, so a short file
      // shows up as a mismatch in the caller's comparison.
      const std::size_t end = std::min<std::size_t>(wav.size(), at + 8 + size);
      return {wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
              wav.begin() + static_cast<std::ptrdiff_t>(end)};
    }
    // Chunks are padded to an even length that their size leaves out: a chunk of 5 bytes moves on
    // by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

// A JSON object's members, split at the commas outside its lists.
std::vector<std::string> Members(const std::string& body) {
  // One empty part has to exist before the loop, since characters are added to the last one; an
  // empty body therefore gives a single empty member.
  std::vector<std::string> parts(1);
  int depth = 0;
  for (char c : body) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    // In "a":1,"b":[2,3] the first comma is at depth 0 and splits, the second at depth 1 and stays
    // in the list. Quotes are not tracked, so strings must hold no commas or brackets.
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
  std::string source;  // "header" or "sound"
};

class ScanProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    const SampleLayout s16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
    const SampleLayout u8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
    Append(Noise(120001, 1));
    // The start is noted before the sound is appended and the length worked out after it, so these
    // statements must stay around their Append.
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

  // Waits for the program to end and returns its exit status. The output files are the same for
  // every call, and the tests read them as holding the latest run alone, so take what you need
  // from Out and Err before running again.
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
      EXPECT_EQ(fields.size(), 10u) << text;
      if (fields.size() < 10) continue;
      // Samples, not a compressed stream: no codec, length or cut.
      EXPECT_EQ(fields[6], "pcm") << text;
      EXPECT_EQ(fields[7] + fields[8] + fields[9], "---") << text;
      TabLine line;
      line.offset = std::stoull(fields[0]);
      line.count = std::stoull(fields[1]);
      line.score = std::stod(fields[2]);
      line.options = Split(fields[3], ' ');
      line.rates = fields[4];
      ExpectRatesField(line.rates);
      line.source = fields[5];
      EXPECT_TRUE(line.source == "sound" || line.source == "header") << text;
      lines.push_back(line);
    }
    return lines;
  }

  // The region is within a kibibyte of the sound at either end.
  static void ExpectNear(const TabLine& line, std::pair<std::size_t, std::size_t> sound) {
    // The values become doubles before they are compared, as an unsigned difference would wrap
    // when the region starts before the sound.
    EXPECT_NEAR(static_cast<double>(line.offset), static_cast<double>(sound.first), 1024);
    EXPECT_NEAR(static_cast<double>(line.offset + line.count),
                static_cast<double>(sound.first + sound.second), 1024);
  }

  // The range must lie within the source, because the iterators are formed without a check.
  std::vector<uint8_t> Bytes(uint64_t offset, uint64_t count) const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes_.begin() + static_cast<std::ptrdiff_t>(offset + count)};
  }

  // Members are initialised in the order they are declared, so both folders must come before the
  // paths built from them.
  TempDir dir_;
  TempDir logs_;
  std::string out_ = logs_.File("stdout.txt");
  std::string err_ = logs_.File("stderr.txt");
  std::string source_ = dir_.File("archive.bin");
  std::vector<uint8_t> bytes_;
  // Start and length in bytes of each sound, not start and end.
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
    std::string options;
    for (const std::string& word : tabs[i].options) options += (options.empty() ? "" : " ") + word;
    EXPECT_EQ(value("options"), "\"" + options + "\"");
    EXPECT_EQ(value("source"), "\"sound\"");
    // A name only where a header gives one.
    EXPECT_EQ(json.find("\"name\""), std::string::npos) << json;
    EXPECT_EQ(value("kind"), "\"pcm\"");
    for (const char* key : {"codec", "seconds", "cut"}) EXPECT_EQ(value(key), "null") << key;
  }
}

// "archive.bin@0x0000000213B1.wav": the offset in 12 hex digits, so that
// the names sort in file order.
std::string HexName(uint64_t offset, const std::string& tail = "") {
  char text[64];
  std::snprintf(text, sizeof text, "archive.bin@0x%012llX",
                static_cast<unsigned long long>(offset));
  return text + tail + ".wav";
}

std::size_t FilesIn(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

// The WAV files hold the regions' bytes and are named after their offsets;
// a second extraction into the same folder finds them already there, and
// one that would write other bytes leaves them alone and takes new names.
TEST_F(ScanProgramTest, ExtractWritesEachRegionOnceNeverOverwriting) {
  const std::string folder = dir_.File("sounds");
  ASSERT_EQ(Run({"scan", "-q", "--extract", folder, "-r", "16000", source_}), 0) << Err();
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const TabLine& line : lines) {
    const std::string wav = folder + "/" + HexName(line.offset);
    ASSERT_TRUE(std::filesystem::exists(wav)) << wav;
    const std::vector<uint8_t> file = ReadFileBytes(wav);
    EXPECT_EQ(WaveData(file), Bytes(line.offset, line.count));
    uint32_t rate = 0;
    std::memcpy(&rate, file.data() + 24, 4);
    EXPECT_EQ(rate, 16000u);
  }
  EXPECT_EQ(FilesIn(folder), 2u);
  const std::string first = folder + "/" + HexName(lines[0].offset);
  const std::vector<uint8_t> before = ReadFileBytes(first);
  const auto written = std::filesystem::last_write_time(first);

  ASSERT_EQ(Run({"scan", "--extract", folder, "-r", "16000", source_}), 0) << Err();
  EXPECT_EQ(Err(), "mirvo: already there: " + first + "\nmirvo: already there: " + folder + "/" +
                       HexName(lines[1].offset) + "\n");
  EXPECT_EQ(FilesIn(folder), 2u);
  EXPECT_EQ(std::filesystem::last_write_time(first), written);

  // Another rate is another file: the first stays as it was.
  ASSERT_EQ(Run({"scan", "--extract", folder, "-r", "8000", source_}), 0) << Err();
  EXPECT_EQ(ReadFileBytes(first), before);
  const std::string again = folder + "/" + HexName(lines[0].offset, "-2");
  EXPECT_EQ(WaveData(ReadFileBytes(again)), Bytes(lines[0].offset, lines[0].count));
  EXPECT_NE(Err().find("mirvo: wrote " + again + "\n"), std::string::npos) << Err();
  EXPECT_EQ(FilesIn(folder), 4u);
}

// A sound that cannot be written (every name it may take is a folder
// already) is reported, the others are written all the same, and the run
// fails.
TEST_F(ScanProgramTest, OneFailedExtractLeavesTheRestWrittenAndFailsTheRun) {
  ASSERT_EQ(Run({"scan", "-q", source_}), 0) << Err();
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string folder = dir_.File("taken");
  std::filesystem::create_directory(folder);
  SoundRegion first;
  first.offset = lines[0].offset;
  for (int attempt = 1; attempt <= 999; ++attempt) {
    std::filesystem::create_directory(folder + "/" + ExtractName(source_, first, attempt));
  }
  EXPECT_EQ(Run({"scan", "--extract", folder, "-r", "16000", source_}), 1);
  EXPECT_NE(Err().find("mirvo: Could not make a file for the sound at byte " +
                       std::to_string(lines[0].offset) + " in " + folder +
                       ": its names are all taken.\n"),
            std::string::npos)
      << Err();
  const std::string second = folder + "/" + HexName(lines[1].offset);
  EXPECT_NE(Err().find("mirvo: wrote " + second + "\n"), std::string::npos) << Err();
  EXPECT_EQ(WaveData(ReadFileBytes(second)), Bytes(lines[1].offset, lines[1].count));
  EXPECT_EQ(FilesIn(folder), 1000u);
}

// A folder made for the extraction and left empty is taken away again.
TEST_F(ScanProgramTest, ExtractLeavesNoEmptyFolderOfItsOwn) {
  const std::string noise = dir_.File("noise.bin");
  WriteFileBytes(noise, Noise(200000, 7));
  const std::string folder = dir_.File("new");
  EXPECT_EQ(Run({"scan", "--extract", folder, noise}), 0) << Err();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // One that was there already stays, empty as it was.
  std::filesystem::create_directory(folder);
  EXPECT_EQ(Run({"scan", "--extract", folder, noise}), 0) << Err();
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// A tone under loud noise: the scanner follows it, and scores it low.
std::vector<uint8_t> NoisyTone(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  std::vector<double> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 16000;
    x[i] = 0.4 * std::sin(2 * std::numbers::pi * 200 * t) *
               (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) +
           noise(random);
  }
  return EncodeSamples(x, {SampleEncoding::kUnsigned, 8, ByteOrder::kLittle});
}

// Only regions at the bar or above are listed and extracted: 0.5 unless
// --min-score sets another; --all lists every one.
TEST_F(ScanProgramTest, OnlyRegionsAtTheBarAreCalledSounds) {
  Append(NoisyTone(20000, 6));
  Append(Noise(30000, 8));
  WriteFileBytes(source_, bytes_);
  ASSERT_EQ(Run({"scan", "-q", "--all", source_}), 0) << Err();
  const std::vector<TabLine> all = TabLines();
  ASSERT_EQ(all.size(), 3u) << Out();
  ASSERT_LT(all[2].score, 0.5) << "the noisy tone should score low";
  const double low = all[2].score;

  struct Case {
    std::vector<std::string> options;
    std::size_t listed;
  };
  const std::string between = std::to_string(low / 2);
  for (const Case& c : {Case{{}, 2}, Case{{"--min-score", between}, 3},
                        Case{{"--min-score", "0"}, 3}, Case{{"--min-score", "0.5", "--all"}, 3}}) {
    std::vector<std::string> args = {"scan", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(source_);
    ASSERT_EQ(Run(args), 0) << Err();
    const std::vector<TabLine> lines = TabLines();
    ASSERT_EQ(lines.size(), c.listed) << Out();
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].offset, all[i].offset);
    EXPECT_EQ(Err(), "");
  }
  ASSERT_EQ(Run({"scan", "-q", "--min-score", "1", source_}), 0) << Err();
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(),
            "mirvo: nothing in the range looks like sound: 3 stretches score below 1.00 (--all "
            "lists every one).\n");

  // The files written are those listed.
  const std::string folder = dir_.File("likely");
  ASSERT_EQ(Run({"scan", "-q", "--extract", folder, source_}), 0) << Err();
  EXPECT_EQ(FilesIn(folder), 2u);
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + HexName(all[2].offset)));

  for (const char* bad : {"-0.1", "1.5", "x", "", "0.5x", "nan"}) {
    EXPECT_EQ(Run({"scan", "--min-score", bad, source_}), 2) << bad;
    EXPECT_EQ(Err(), "mirvo: invalid value '" + std::string(bad) +
                         "' for --min-score\nTry 'mirvo scan --help'.\n");
  }
}

// What scan says when its results, its range or its folder go wrong.
TEST_F(ScanProgramTest, SaysWhatWentWrong) {
  // The results would be lost with standard output closed.
  const int closed = std::system(
      ("'" + std::string(MIRVO_PROGRAM) + "' scan -q '" + source_ + "' >&- 2>'" + err_ + "'")
          .c_str());
  ASSERT_TRUE(WIFEXITED(closed));
  EXPECT_EQ(WEXITSTATUS(closed), 1);
  EXPECT_EQ(Err(), "mirvo: Standard output is closed; scan writes the sounds it finds there.\n");

  // A full disk.
  {
    ChildProcess child(MIRVO_PROGRAM, {"scan", "-q", source_}, {}, "/dev/full", err_);
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_EQ(Err(),
              "mirvo: Writing the results to standard output failed: No space left on device.\n");
  }

  // An offset past the end moves the range to the start, as play says.
  ASSERT_EQ(Run({"scan", "-q", "-s", "10M", source_}), 0) << Err();
  EXPECT_EQ(TabLines().size(), 2u);
  EXPECT_EQ(Err(), "mirvo: The offset 10485760 lies past the end of " + source_ +
                       "; the range starts at 0 instead.\n");

  // A folder that cannot be made, with the system's reason.
  const std::string nowhere = dir_.File("missing/sounds");
  EXPECT_EQ(Run({"scan", "-q", "--extract", nowhere, source_}), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "mirvo: Cannot make the folder " + nowhere + ": No such file or directory.\n");
  const std::string link = dir_.File("link");
  std::filesystem::create_directory_symlink(dir_.path(), link);
  EXPECT_EQ(Run({"scan", "-q", "--extract", link, source_}), 1);
  EXPECT_EQ(Err(), "mirvo: Cannot extract into " + link +
                       ": it is a symbolic link; name the folder itself.\n");

  // A newline in the file's name stays inside the note's line.
  const std::string odd = dir_.File("two\nlines.bin");
  WriteFileBytes(odd, bytes_);
  const std::string folder = dir_.File("odd");
  // Named with a slash at its end, the folder's files still have one between.
  ASSERT_EQ(Run({"scan", "--extract", folder + "/", odd}), 0) << Err();
  const std::vector<std::string> notes = Lines(Err());
  ASSERT_EQ(notes.size(), 2u) << Err();
  EXPECT_TRUE(notes[0].starts_with("mirvo: wrote " + folder + "/two\\nlines.bin@0x")) << notes[0];
}

// A source whose name is about as long as names go still gets its files.
TEST_F(ScanProgramTest, ExtractsFromAFileWithALongName) {
  const std::string file = dir_.File(std::string(250, 'n') + ".bin");
  WriteFileBytes(file, bytes_);
  const std::string folder = dir_.File("long");
  ASSERT_EQ(Run({"scan", "-q", "--extract", folder, file}), 0) << Err();
  EXPECT_EQ(FilesIn(folder), 2u);
}

// Each command's --help is its own: its options and its notes only.
TEST_F(ScanProgramTest, EachCommandHasItsOwnHelp) {
  ASSERT_EQ(Run({"scan", "--help"}), 0);
  const std::string scan = Out();
  EXPECT_TRUE(scan.starts_with("Usage: mirvo scan [OPTIONS] FILE\n")) << scan;
  for (const char* word : {"--min-score S", "--all", "--extract DIR", "Exit status"}) {
    EXPECT_NE(scan.find(word), std::string::npos) << word;
  }
  for (const char* word : {"--encoding", "--output", "mirvo dump", "guess scans"}) {
    EXPECT_EQ(scan.find(word), std::string::npos) << word;
  }
  ASSERT_EQ(Run({"dump", "-h"}), 0);
  EXPECT_TRUE(Out().starts_with("Usage: mirvo dump [OPTIONS] FILE -o OUT.wav\n")) << Out();
  EXPECT_NE(Out().find("--in-place"), std::string::npos);
  EXPECT_EQ(Out().find("--min-score"), std::string::npos);
  // The dialog's is the whole help.
  ASSERT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(Out(), UsageText());
  EXPECT_NE(Out().find("mirvo scan [OPTIONS] FILE"), std::string::npos);
}

// A file seam that does something once, at the scan's first read: what
// another process could do to the files while the scan runs.
class FirstReadIo : public FileIo {
 public:
  explicit FirstReadIo(std::function<void()> action) : action_(std::move(action)) {}
  ssize_t PositionedRead(int fd, void* buffer, std::size_t count, off_t position) override {
    std::call_once(once_, action_);
    return FileIo::PositionedRead(fd, buffer, count, position);
  }

 private:
  std::function<void()> action_;
  std::once_flag once_;
};

// The scan run in this process, with its seam in place and its results
// kept out of the test's own output.
class ScanInProcessTest : public ScanProgramTest {
 protected:
  void TearDown() override {
    ResetInterrupt();
    ResetSourceSelection();
  }

  int RunHere(const std::vector<std::string>& args, const std::function<void()>& atFirstRead) {
    std::vector<std::string_view> views(args.begin(), args.end());
    const auto parsed = ParseCommandLine(views);
    EXPECT_TRUE(std::holds_alternative<CommandLine>(parsed));
    if (!std::holds_alternative<CommandLine>(parsed)) return -1;
    FirstReadIo io(atFirstRead);
    FileIo* const previous = InstallFileIo(&io);
    ShowSystemReasons(true);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int results = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(results, STDOUT_FILENO);
    ::close(results);
    const int status = RunScan(std::get<CommandLine>(parsed));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ShowSystemReasons(false);
    InstallFileIo(previous);
    return status;
  }

  ErrorRecorder errors_;
};

// The sounds are extracted from the file that was scanned, though another
// took its name, or none has it any more, while the scan ran.
TEST_F(ScanInProcessTest, ExtractsFromTheFileScannedNotItsName) {
  const std::string other = dir_.File("other.bin");
  for (const bool replaced : {true, false}) {
    const std::string folder = dir_.File(replaced ? "replaced" : "deleted");
    WriteFileBytes(source_, bytes_);
    WriteFileBytes(other, Noise(bytes_.size(), 9));
    const int status = RunHere({"scan", "-q", "--extract", folder, source_}, [&] {
      if (replaced) {
        std::filesystem::rename(other, source_);
      } else {
        std::filesystem::remove(source_);
      }
    });
    ASSERT_EQ(status, 0) << (errors_.messages().empty() ? "" : errors_.messages()[0]);
    const std::vector<TabLine> lines = TabLines();
    ASSERT_EQ(lines.size(), 2u) << Out();
    for (const TabLine& line : lines) {
      EXPECT_EQ(WaveData(ReadFileBytes(folder + "/" + HexName(line.offset))),
                Bytes(line.offset, line.count));
    }
  }
}

// The folder swapped for a link once it exists: no file goes where the
// link leads.
TEST_F(ScanInProcessTest, AFolderSwappedForALinkGetsNoFiles) {
  const std::string folder = dir_.File("race");
  const std::string victim = dir_.File("victim");
  std::filesystem::create_directory(victim);
  const int status = RunHere({"scan", "-q", "--extract", folder, source_}, [&] {
    std::filesystem::remove(folder);
    std::filesystem::create_directory_symlink(victim, folder);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(FilesIn(victim), 0u);
  ASSERT_FALSE(errors_.messages().empty());
  EXPECT_EQ(errors_.messages()[0], "Could not make a file for the sound at byte " +
                                       std::to_string(TabLines()[0].offset) + " in " + folder +
                                       ": No such file or directory.");
}

// A file cut short while it is scanned: what was found is listed, and the
// run fails, saying why.
TEST_F(ScanInProcessTest, AFileThatShrinksFailsTheScan) {
  const std::size_t kept = second_.first - 10000;
  const int status =
      RunHere({"scan", "-q", source_}, [&] { std::filesystem::resize_file(source_, kept); });
  EXPECT_EQ(status, 1);
  const std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 1u) << Out();
  ExpectNear(lines[0], first_);
  ASSERT_EQ(errors_.messages().size(), 1u);
  EXPECT_EQ(errors_.messages()[0], source_ +
                                       " became shorter while it was scanned; the range was "
                                       "scanned only to its new end.");
}

// A stop during the scan: the folder made for it goes again.
TEST_F(ScanInProcessTest, AStopLeavesNoFolderMadeForTheRun) {
  const std::string folder = dir_.File("stopped");
  EXPECT_EQ(RunHere({"scan", "-q", "--extract", folder, source_}, [] { RequestInterrupt(SIGINT); }),
            128 + SIGINT);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(Out(), "");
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
  EXPECT_EQ(lines[0].source, "sound");

  ASSERT_EQ(Run({"scan", "--json", "-q", file}), 0) << Err();
  const std::string json = Out();
  EXPECT_NE(json.find(",\"rates\":[" + lines[0].rates + "],\"rate_confidence\":\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(",\"rate_source\":\"sound\",\"kind\":\"pcm\""), std::string::npos) << json;
  EXPECT_NE(json.find(",\"source\":\"sound\","), std::string::npos) << json;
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
  EXPECT_EQ(lines[0].source, "header");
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
  for (const TabLine& line : lines)
    EXPECT_EQ(Split(line.rates, ',').front(), "44100") << line.rates;
}

TEST_F(ScanProgramTest, RangeNothingFoundAndFailures) {
  // Only the second sound's range: only it, at its own offsets.
  ASSERT_EQ(
      Run({"scan", "-q", "-s", std::to_string(second_.first - 5000), "-n", "100000", source_}), 0);
  // The range runs from 243001 to 343001, beginning in the zeros and reaching 5000 bytes past the
  // end of the file, which the scan accepts.
  std::vector<TabLine> lines = TabLines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectNear(lines[0], second_);

  const std::string noise = dir_.File("noise.bin");
  WriteFileBytes(noise, Noise(500000, 3));
  // Finding nothing counts as success: the status is 0, and the message goes to standard error so
  // that the output stays empty.
  EXPECT_EQ(Run({"scan", noise}), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "mirvo: nothing in the range looks like sound.\n");

  // Status 1 stands for work that failed, such as a file that cannot be read, and 2 for a command
  // line that was refused. A refusal comes before any folder is made.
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

// Many short sounds between noise: their lines fill a small pipe.
std::vector<uint8_t> ManySounds(int sounds) {
  const SampleLayout u8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
  std::vector<uint8_t> bytes;
  for (int i = 0; i < sounds; ++i) {
    const std::vector<uint8_t> noise = Noise(12001, 100 + static_cast<unsigned>(i));
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    const std::vector<uint8_t> voice = EncodeSamples(Voice(6000, 150 + 4 * i), u8);
    bytes.insert(bytes.end(), voice.begin(), voice.end());
  }
  return bytes;
}

struct SignalCase {
  const char* name;
  int signal;
};

class ScanSignalTest : public ScanProgramTest, public testing::WithParamInterface<SignalCase> {};

// The results go into a pipe that nobody reads: once it is full the
// program waits on it, and a signal still ends the program with its status,
// at once and not once a reader drains the pipe.
TEST_P(ScanSignalTest, EndsAFullPipesWait) {
  const std::string file = dir_.File("many.bin");
  WriteFileBytes(file, ManySounds(50));
  const std::string fifo = logs_.File("results");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int room = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  ChildProcess child(MIRVO_PROGRAM, {"scan", "--json", "-q", file}, {}, fifo, err_);
  ASSERT_TRUE(child.started());
  int held = 0;
  for (int look = 0; look < 30000 && held < room; ++look) {
    ASSERT_EQ(::ioctl(reader, FIONREAD, &held), 0);
    if (held < room) {
      ASSERT_FALSE(child.WaitFor(std::chrono::milliseconds(1))) << Err();
    }
  }
  ASSERT_EQ(held, room) << "the results should fill the pipe";
  child.Signal(GetParam().signal);
  std::optional<int> status = child.WaitFor(std::chrono::seconds(10));
  if (!status) {
    // Drained, a blocked program would go on to exit as if nothing had come.
    char bytes[4096];
    for (int look = 0; look < 10000 && !status; ++look) {
      while (::read(reader, bytes, sizeof bytes) > 0) {
      }
      status = child.WaitFor(std::chrono::milliseconds(1));
    }
  }
  ::close(reader);
  EXPECT_EQ(status, 128 + GetParam().signal) << Err();
}

INSTANTIATE_TEST_SUITE_P(Signals, ScanSignalTest,
                         testing::Values(SignalCase{"Interrupt", SIGINT},
                                         SignalCase{"Terminate", SIGTERM},
                                         SignalCase{"HangUp", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

struct NameRow {
  const char* name;
  std::string given;
  std::string safe;
};

class SafeNameTest : public testing::TestWithParam<NameRow> {};

// A header's name cannot reach outside the folder, hide the file, or bring
// control characters into the name.
TEST_P(SafeNameTest, KeepsWhatCanStandInAFileName) {
  EXPECT_EQ(SafeName(GetParam().given), GetParam().safe);
  SoundRegion region;
  region.offset = 0x213b1;
  region.name = GetParam().given;
  const std::string tail = GetParam().safe.empty() ? "" : "-" + GetParam().safe;
  EXPECT_EQ(ExtractName("dir/game.dat", region, 1), "game.dat@0x0000000213B1" + tail + ".wav");
  EXPECT_EQ(ExtractName("dir/game.dat", region, 3), "game.dat@0x0000000213B1" + tail + "-3.wav");
}

// A long file name is cut, on a character's first byte, so that the whole
// name stays within what a file system takes.
TEST(ExtractNameTest, CutsALongFileName) {
  SoundRegion region;
  region.offset = 0x10;
  region.name = "kick";
  const std::string tail = "@0x000000000010-kick-12.wav";
  const std::string shortName = std::string(100, 'a');
  EXPECT_EQ(ExtractName("dir/" + shortName, region, 12), shortName + tail);
  const std::string longName = std::string(300, 'b');
  const std::string cut = ExtractName(longName, region, 12);
  EXPECT_EQ(cut, std::string(255 - tail.size(), 'b') + tail);
  // Two-byte characters: never half of one.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
  const std::string cutWide = ExtractName(wide, region, 12);
  EXPECT_LE(cutWide.size(), 255u);
  EXPECT_GE(cutWide.size(), 254u);
  EXPECT_TRUE(cutWide.ends_with(tail));
  const std::string kept = cutWide.substr(0, cutWide.size() - tail.size());
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_TRUE(wide.starts_with(kept));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeNameTest,
    testing::Values(NameRow{"Plain", "Kick-01_b+", "Kick-01_b+"},
                    NameRow{"Spaces", "voice  one", "voice_one"},
                    NameRow{"Climbing", "../../etc/passwd", "etc_passwd"},
                    NameRow{"Hidden", ".profile", "profile"},
                    NameRow{"Controls", "\n\x1b[31mred\t", "31mred"},
                    NameRow{"Points", "a.b.", "a.b"}, NameRow{"Nothing", "...///", ""},
                    NameRow{"Empty", "", ""},
                    NameRow{"Utf8",
                            "Gr\xc3\xbc\xc3\x9f"
                            "e",
                            "Gr_e"},
                    NameRow{"Long", std::string(100, 'x'), std::string(64, 'x')}),
    [](const testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

// A header's name goes into the JSON line as a valid JSON string whatever
// its bytes.
TEST(ScanRegionLine, CarriesAHeadersNameAsValidJson) {
  SoundRegion region;
  region.offset = 44;
  region.count = 1000;
  region.reading.layout = {SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  region.reading.channels = 1;
  region.reading.score = 1;
  region.source = RegionSource::kHeader;
  // Quotes, a control character, a stray byte, valid UTF-8, a surrogate and
  // an overlong form.
  region.name = "a\"b\\c\n\x01\xff \xc3\xa9 \xed\xa0\x80 \xe0\x80\x80";
  EXPECT_EQ(RegionLine(region, {{{22050, 1.0}}, RateConfidence::kSure, RateSource::kHeader}, true),
            "{\"offset\":44,\"count\":1000,\"score\":1.00,\"encoding\":\"signed\",\"bits\":16,"
            "\"order\":\"little\",\"channels\":1,\"options\":\"-e signed -b 16 -L -c 1 -s 44 -n "
            "1000\",\"source\":\"header\",\"name\":\"a\\\"b\\\\c\\u000a\\u0001\\u00ff "
            "\xc3\xa9 \\u00ed\\u00a0\\u0080 "
            "\\u00e0\\u0080\\u0080\",\"rates\":[22050],\"rate_confidence\":\"sure\",\"rate_"
            "source\":\"header\",\"kind\":\"pcm\","
            "\"codec\":null,\"seconds\":null,\"cut\":null}");
}

TEST(ScanCommandLine, ReadsItsOptions) {
  const std::vector<std::string_view> args = {
      "scan",  "--min-length", "4K",    "--json", "--extract", "out", "-r",
      "22050", "-s",           "0x100", "-n",     "1M",        "-q",  "file.bin"};
  const auto parsed = ParseCommandLine(args);
  // Has to stop the test on failure, since std::get throws when the variant holds something else.
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  const CommandLine& line = std::get<CommandLine>(parsed);
  EXPECT_EQ(line.command, Command::kScan);
  // Sizes may be written with binary suffixes or in hexadecimal: 4K is 4096, 0x100 is 256 and 1M
  // is 1048576.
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
