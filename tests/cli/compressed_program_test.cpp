// The program on files holding compressed streams among other bytes: scan
// lists them, extract and dump write them as stored, dump --decode and
// play give libsndfile's decoding of the original.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/encoded_sound.h"
#include "support/played_bytes.h"
#include "support/sample_writer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::vector<uint8_t> Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<uint8_t> Voice(std::size_t frames) {
  std::vector<double> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 16000;
    x[i] = (0.3 + 0.25 * std::sin(2 * std::numbers::pi * 2.3 * t)) *
           std::sin(2 * std::numbers::pi * (200 + 40 * std::sin(4 * t)) * t);
  }
  return EncodeSamples(x, SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle});
}

std::vector<uint8_t> LittleEndian(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (const int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

struct Placed {
  Codec codec;
  std::string original;  // the stream's own file
  uint64_t offset = 0;
  uint64_t count = 0;
};

class CompressedProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    Append(Noise(70001, 1));
    Put(Codec::kVorbis, 2, 44100, 1.0, {});
    Append(Noise(30000, 2));
    pcmAt_ = bytes_.size();
    Append(Voice(32000));
    Append(Noise(20000, 3));
    Put(Codec::kFlac, 1, 22050, 0.7, {});
    Append(std::vector<uint8_t>(5000, 0));
    Put(Codec::kMp3, 2, 44100, 1.0, Id3v2Tag("Title"));
    Append(Noise(9000, 4));
    Put(Codec::kOpus, 1, 48000, 0.6, {});
    Append(Noise(40000, 5));
    WriteFileBytes(source_, bytes_);
  }

  void Append(const std::vector<uint8_t>& part) {
    bytes_.insert(bytes_.end(), part.begin(), part.end());
  }

  void Put(Codec codec, int channels, int rate, double seconds, const std::vector<uint8_t>& tag) {
    Placed placed{codec, dir_.File("original" + std::to_string(placed_.size()) +
                                   std::string(CodecInfo(codec).extension))};
    std::vector<uint8_t> stream = tag;
    const std::vector<uint8_t> encoded =
        EncodeTestSound(codec, channels, rate, seconds, placed.original);
    ASSERT_FALSE(encoded.empty()) << CodecInfo(codec).name;
    stream.insert(stream.end(), encoded.begin(), encoded.end());
    WriteFileBytes(placed.original, stream);
    placed.offset = bytes_.size();
    placed.count = stream.size();
    Append(stream);
    placed_.push_back(placed);
  }

  int Run(const std::vector<std::string>& args, const ChildProcess::Environment& env = {}) {
    ChildProcess child(MIRVO_PROGRAM, args, env, out_, err_);
    if (!child.started()) ADD_FAILURE() << "the program did not start";
    return child.Wait();
  }
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }

  std::vector<std::vector<std::string>> TabLines() const {
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : Split(Out(), '\n')) lines.push_back(Split(line, '\t'));
    return lines;
  }

  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", "sdl"};
  TempDir dir_;
  TempDir logs_;
  std::string out_ = logs_.File("stdout.txt");
  std::string err_ = logs_.File("stderr.txt");
  std::string capture_ = logs_.File("played.raw");
  std::string source_ = dir_.File("game.pak");
  std::vector<uint8_t> bytes_;
  std::vector<Placed> placed_;
  uint64_t pcmAt_ = 0;
};

// Each stream's line: its exact extent, the kind, codec, rate, seconds and
// "whole"; its options, given to dump, write the original file byte for byte.
TEST_F(CompressedProgramTest, ScanListsEachStreamAndItsOptionsDumpItAsStored) {
  ASSERT_EQ(Run({"scan", "-q", source_}), 0) << Err();
  const std::vector<std::vector<std::string>> lines = TabLines();
  ASSERT_EQ(lines.size(), placed_.size() + 1) << Out();
  std::size_t stream = 0;
  for (const std::vector<std::string>& fields : lines) {
    ASSERT_EQ(fields.size(), 10u);
    if (fields[6] == "pcm") {
      EXPECT_NEAR(std::stod(fields[0]), static_cast<double>(pcmAt_), 1024);
      EXPECT_EQ(fields[7] + fields[8] + fields[9], "---");
      continue;
    }
    ASSERT_LT(stream, placed_.size());
    const Placed& p = placed_[stream++];
    SCOPED_TRACE(CodecInfo(p.codec).name);
    EXPECT_EQ(fields[0], std::to_string(p.offset));
    EXPECT_EQ(fields[1], std::to_string(p.count));
    const std::string options = "--codec " + std::string(CodecInfo(p.codec).name) + " -s " +
                                std::to_string(p.offset) + " -n " + std::to_string(p.count);
    EXPECT_EQ(fields[3], options);
    // A stream is as its own framing states it.
    EXPECT_EQ(fields[5], "header");
    EXPECT_EQ(fields[6], "compressed");
    EXPECT_EQ(fields[7], CodecInfo(p.codec).name);
    EXPECT_EQ(fields[9], "whole");
    const DecodedSound decoded = DecodeWithLibsndfile(p.original);
    EXPECT_EQ(fields[4], std::to_string(decoded.rate));
    EXPECT_NEAR(std::stod(fields[8]),
                static_cast<double>(decoded.samples.size()) / decoded.channels / decoded.rate, 0.1);

    const std::string out = dir_.File("dumped" + std::to_string(stream));
    std::vector<std::string> dump = {"dump", "-q"};
    for (const std::string& word : Split(options, ' ')) dump.push_back(word);
    dump.insert(dump.end(), {source_, "-o", out});
    ASSERT_EQ(Run(dump), 0) << Err();
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(p.original));
  }
  EXPECT_EQ(stream, placed_.size());
}

// JSON lines say of a stream what its tab line says, its cut as a boolean.
TEST_F(CompressedProgramTest, JsonLinesNameEachStreamsKindCodecSecondsAndCut) {
  ASSERT_EQ(Run({"scan", "-q", "--json", source_}), 0) << Err();
  std::vector<std::string> streams;
  for (const std::string& line : Split(Out(), '\n')) {
    if (line.find("\"kind\":\"compressed\"") != std::string::npos) streams.push_back(line);
  }
  ASSERT_EQ(streams.size(), placed_.size()) << Out();
  for (std::size_t i = 0; i < placed_.size(); ++i) {
    const Placed& p = placed_[i];
    const DecodedSound decoded = DecodeWithLibsndfile(p.original);
    const std::string& json = streams[i];
    for (const std::string& member :
         {"{\"offset\":" + std::to_string(p.offset) + ",\"count\":" + std::to_string(p.count) +
              ",\"score\":1.00,\"encoding\":\"signed\",\"bits\":16,\"order\":\"little\","
              "\"channels\":" +
              std::to_string(decoded.channels) + ",",
          ",\"rates\":[" + std::to_string(decoded.rate) + "],",
          ",\"codec\":\"" + std::string(CodecInfo(p.codec).name) + "\",\"seconds\":",
          std::string(",\"cut\":false")}) {
      EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
    }
  }
}

TEST_F(CompressedProgramTest, ExtractWritesEachStreamAsStoredUnderItsOwnExtension) {
  const std::string folder = dir_.File("out");
  ASSERT_EQ(Run({"scan", "-q", "--extract", folder, source_}), 0) << Err();
  for (const Placed& p : placed_) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "@0x%012llX", static_cast<unsigned long long>(p.offset));
    const std::string file =
        folder + "/game.pak" + offset + std::string(CodecInfo(p.codec).extension);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(p.original)) << file;
  }
  // The samples found beside them still go into a WAV file.
  std::size_t waves = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".wav") ++waves;
  }
  EXPECT_EQ(waves, 1u);
}

TEST_F(CompressedProgramTest, StreamCutOffByTheDataEndIsSaidToBe) {
  const Placed& last = placed_.back();
  const std::string cut = dir_.File("cut.bin");
  WriteFileBytes(cut, std::vector<uint8_t>(bytes_.begin(),
                                           bytes_.begin() + static_cast<std::ptrdiff_t>(
                                                                last.offset + last.count / 2)));
  ASSERT_EQ(Run({"scan", "-q", cut}), 0) << Err();
  const std::vector<std::vector<std::string>> lines = TabLines();
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back().size(), 10u);
  EXPECT_EQ(lines.back()[0], std::to_string(last.offset));
  EXPECT_EQ(lines.back()[9], "cut");
}

TEST_F(CompressedProgramTest, DumpDecodeWritesLibsndfilesDecodingAsWave) {
  const Placed& flac = placed_[1];
  const std::string wav = dir_.File("decoded.wav");
  ASSERT_EQ(Run({"dump", "-q", "--codec", "flac", "--decode", "-s", std::to_string(flac.offset),
                 "-n", std::to_string(flac.count), source_, "-o", wav}),
            0)
      << Err();
  const DecodedSound expected = DecodeWithLibsndfile(flac.original);
  const DecodedSound written = DecodeWithLibsndfile(wav);
  EXPECT_EQ(written.channels, 1);
  EXPECT_EQ(written.rate, 22050);
  EXPECT_EQ(written.samples, expected.samples);
  const std::vector<uint8_t> file = ReadFileBytes(wav);
  EXPECT_EQ(file.size(), 44 + expected.samples.size() * 2);
}

// Played through SDL's disk driver in real time: the device hears the
// decoded sound, as libsndfile decodes the original file, and then silence.
TEST_F(CompressedProgramTest, PlayingAShortVorbisRegionGivesItsDecodedSamples) {
  const std::string clip = dir_.File("clip.bin");
  std::vector<uint8_t> bytes = Noise(3333, 7);
  const std::string original = dir_.File("clip.ogg");
  const std::vector<uint8_t> stream = EncodeTestSound(Codec::kVorbis, 1, 22050, 0.4, original);
  ASSERT_FALSE(stream.empty());
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  const std::vector<uint8_t> after = Noise(4444, 8);
  bytes.insert(bytes.end(), after.begin(), after.end());
  WriteFileBytes(clip, bytes);
  const ChildProcess::Environment disk{{"SDL_AUDIODRIVER", "disk"},
                                       {"SDL_DISKAUDIOFILE", capture_}};
  ASSERT_EQ(Run({"play", "-q", "--codec", "vorbis", "-s", "3333", "-n",
                 std::to_string(stream.size()), clip},
                disk),
            0)
      << Err();
  EXPECT_TRUE(SilenceThenSelectionThenSilence(
      ReadFileBytes(capture_), LittleEndian(DecodeWithLibsndfile(original).samples)));
}

TEST_F(CompressedProgramTest, CodecOptionsThatCannotServe) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::string out = dir_.File("never");
  const std::vector<Row> rows = {
      {"decode_without_codec", {"dump", "--decode", source_, "-o", out}, 2, "--codec"},
      {"unknown_codec", {"dump", "--codec", "wma", source_, "-o", out}, 2, "vorbis, opus"},
      {"not_a_stream",
       {"dump", "--codec", "vorbis", "--decode", "-s", "10", "-n", "5000", source_, "-o", out},
       1,
       "Cannot decode the stream at byte 10"},
      {"play_not_a_stream",
       {"play", "--codec", "mp3", "-n", "5000", source_},
       1,
       "Cannot decode the stream at byte 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Run(row.args, {{"SDL_AUDIODRIVER", "dummy"}}), row.status);
    EXPECT_NE(Err().find(row.says), std::string::npos) << Err();
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
