/*
 * Runs play and dump with an estimated rate on raw files made for each test, and checks the rate
 * that reaches the sound output or the WAV header against what the estimator gives for the same
 * bytes. The fixture writes a voice that must yield a rate and noise that must yield none. It also
 * replaces play's wait with one that moves the output on, so playback needs no real time.
 */
#include "cli/auto_rate.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/dump_command.h"
#include "cli/exit_status.h"
#include "cli/play_command.h"
#include "common/interrupt.h"
#include "platform/dsound/manual_output.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/process_records.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"

namespace {

// Bytes the output takes between two ticks, and far more ticks than the
// sound takes to play; past them the run is stopped.
constexpr std::size_t kPerTick = 100000;
constexpr int kMostTicks = 10000;

// Clamping comes first: a sample beyond 1.0 would otherwise leave the int16_t range. 1.0 becomes
// 32767, stored low byte first as FF 7F, and 0.5 gives 16383.5, rounded to 16384 and stored as 00
// 40.
std::vector<uint8_t> S16(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes;
  for (float s : samples) {
    const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return bytes;
}

// The top byte is widened before its shift, since 0x80 or more moved 24 places would not fit a
// signed int. There is no bounds check: the caller must know that at + 3 is inside bytes.
uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

class AutoRateTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSharedRecords();
    WriteFileBytes(voice_, voice_bytes_);
    std::mt19937 random(4);
    std::vector<uint8_t> noise(400000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    WriteFileBytes(noise_, noise);
    SetPlayTickWait([this](std::chrono::steady_clock::time_point) {
      // The requested time is ignored. Ticks up to 10000 only move the output; later ones also ask
      // for the stop, so a play that would not finish is told to end.
      if (++ticks_ > kMostTicks) RequestInterrupt(SIGINT);
      dsound_manual::Advance(kPerTick);
    });
  }
  void TearDown() override {
    // The callback holds this, so it must be gone before the fixture is destroyed.
    SetPlayTickWait(nullptr);
    ResetSharedRecords();
  }

  // The voice as 16-bit mono, -r auto, over its whole file.
  CommandLine Line(Command command, const std::string& file) const {
    CommandLine line;
    line.command = command;
    line.file = file;
    line.quiet = true;
    line.autoRate = true;
    line.format.channels = 1;
    line.format.bitsPerSample = 16;
    line.format.encoding = SampleEncoding::kSigned;
    if (command == Command::kDump) line.output = dir_.File("out.wav");
    return line;
  }

  // What the estimator suggests for the voice: the rate -r auto must take.
  int32_t Suggested() const {
    const std::vector<RateSuggestion> rates =
        EstimateRatesOfBytes(voice_bytes_, SampleLayout{SampleEncoding::kSigned, 16});
    return rates.empty() ? 0 : rates[0].rate;
  }

  static std::vector<RateSuggestion> EstimateRatesOfBytes(const std::vector<uint8_t>& bytes,
                                                          const SampleLayout& layout) {
    // Testing the position first keeps the unsigned subtraction from wrapping. A read that crosses
    // the end comes back short: 4096 bytes asked for 10 before the end give 10.
    const ByteReader read = [&bytes](uint8_t* out, std::size_t count, uint64_t position) {
      if (position >= bytes.size()) return std::size_t{0};
      const std::size_t n = std::min<std::size_t>(count, bytes.size() - position);
      std::memcpy(out, bytes.data() + position, n);
      return n;
    };
    return EstimateRates(read, 0, bytes.size(), layout, 1);
  }

  // Must stay ahead of the two paths: members are initialised in this order, and theirs call
  // dir_.File.
  TempDir dir_;
  std::string voice_ = dir_.File("voice.raw");
  std::string noise_ = dir_.File("noise.raw");
  std::vector<uint8_t> voice_bytes_ = S16(VoicedSpeech(16000, 200, 8, 2));
  ErrorRecorder errors_;
  int ticks_ = 0;
};

TEST_F(AutoRateTest, PlayTakesTheSuggestion) {
  const int32_t rate = Suggested();
  ASSERT_NE(rate, 0) << "the fixture's voice must suggest a rate";
  ASSERT_EQ(RunPlay(Line(Command::kPlay, voice_)), kExitDone);
  EXPECT_TRUE(errors_.messages().empty());
  EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, static_cast<uint32_t>(rate));
  EXPECT_EQ(dsound_manual::OutputFormat().nChannels, 1);
  const std::vector<uint8_t>& played = dsound_manual::Played();
  // The three-iterator std::equal does not look at the end of played, so the size must be known
  // first.
  ASSERT_GE(played.size(), voice_bytes_.size());
  EXPECT_TRUE(std::equal(voice_bytes_.begin(), voice_bytes_.end(), played.begin()));
}

TEST_F(AutoRateTest, DumpWritesTheSuggestionInItsHeader) {
  const int32_t rate = Suggested();
  ASSERT_NE(rate, 0);
  ASSERT_EQ(RunDump(Line(Command::kDump, voice_)), kExitDone);
  EXPECT_TRUE(errors_.messages().empty());
  const std::vector<uint8_t> written = ReadFileBytes(dir_.File("out.wav"));
  ASSERT_GE(written.size(), 44u + voice_bytes_.size());
  EXPECT_EQ(Le32(written, 24), static_cast<uint32_t>(rate));      // samples per second
  EXPECT_EQ(Le32(written, 28), static_cast<uint32_t>(rate) * 2);  // bytes per second
}

TEST_F(AutoRateTest, UnsureRefusesBeforeAnythingPlaysOrIsWritten) {
  // Checks the premise with the estimator alone: should the noise ever suggest a rate, the test
  // stops here and not in the commands.
  ASSERT_TRUE(EstimateRatesOfBytes(ReadFileBytes(noise_), {SampleEncoding::kSigned, 16}).empty());
  const std::string message =
      "Cannot tell the rate of " + noise_ + " from its sound in this reading; give it with -r.";
  EXPECT_EQ(RunPlay(Line(Command::kPlay, noise_)), kExitFailed);
  EXPECT_EQ(dsound_manual::OpenCalls(), 0);
  EXPECT_EQ(RunDump(Line(Command::kDump, noise_)), kExitFailed);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.wav")));
  EXPECT_EQ(errors_.messages(), (std::vector<std::string>{message, message}));
  EXPECT_EQ(g_sourceSelection.descriptor, -1) << "the source stays open";
}

TEST_F(AutoRateTest, AGivenRateIsNotEstimated) {
  // The same noise that -r auto refuses plays once a rate is given, which shows the estimate is
  // skipped.
  CommandLine line = Line(Command::kPlay, noise_);
  line.autoRate = false;
  line.format.samplesPerSecond = 8000;
  line.count = 16000;
  ASSERT_EQ(RunPlay(line), kExitDone);
  EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);
}

TEST(LikelyRateTextTest, BestFirstThenTheOthers) {
  EXPECT_EQ(LikelyRateText({}), "");
  EXPECT_EQ(LikelyRateText({{22050, 0.7}}), "likely rate: 22050 Hz");
  EXPECT_EQ(LikelyRateText({{22050, 0.7}, {16000, 0.2}, {11025, 0.1}}),
            "likely rate: 22050 Hz, or 16000, 11025");
}

}  // namespace
