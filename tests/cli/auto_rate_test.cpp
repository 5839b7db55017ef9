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
    WriteFileBytes(silence_, std::vector<uint8_t>(400000, 0));
    SetPlayTickWait([this](std::chrono::steady_clock::time_point) {
      if (++ticks_ > kMostTicks) RequestInterrupt(SIGINT);
      dsound_manual::Advance(kPerTick);
    });
  }
  void TearDown() override {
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

  TempDir dir_;
  std::string voice_ = dir_.File("voice.raw");
  std::string silence_ = dir_.File("silence.raw");
  // A voice whose first rate is the one it was made at.
  static constexpr int32_t kVoiceRate = 16000;
  std::vector<uint8_t> voice_bytes_ = S16(VoicedSpeech(kVoiceRate, 210, 8, 1));
  ErrorRecorder errors_;
  int ticks_ = 0;
};

TEST_F(AutoRateTest, PlayTakesTheFirstRate) {
  const int32_t rate = kVoiceRate;
  ASSERT_EQ(RunPlay(Line(Command::kPlay, voice_)), kExitDone);
  EXPECT_TRUE(errors_.messages().empty());
  EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, static_cast<uint32_t>(rate));
  EXPECT_EQ(dsound_manual::OutputFormat().nChannels, 1);
  const std::vector<uint8_t>& played = dsound_manual::Played();
  ASSERT_GE(played.size(), voice_bytes_.size());
  EXPECT_TRUE(std::equal(voice_bytes_.begin(), voice_bytes_.end(), played.begin()));
}

TEST_F(AutoRateTest, DumpWritesTheFirstRateInItsHeader) {
  const int32_t rate = kVoiceRate;
  ASSERT_EQ(RunDump(Line(Command::kDump, voice_)), kExitDone);
  EXPECT_TRUE(errors_.messages().empty());
  const std::vector<uint8_t> written = ReadFileBytes(dir_.File("out.wav"));
  ASSERT_GE(written.size(), 44u + voice_bytes_.size());
  EXPECT_EQ(Le32(written, 24), static_cast<uint32_t>(rate));      // samples per second
  EXPECT_EQ(Le32(written, 28), static_cast<uint32_t>(rate) * 2);  // bytes per second
}

TEST_F(AutoRateTest, NothingRankedRefusesBeforeAnythingPlaysOrIsWritten) {
  const std::string message =
      "Cannot tell the rate of " + silence_ + " from its sound in this reading; give it with -r.";
  EXPECT_EQ(RunPlay(Line(Command::kPlay, silence_)), kExitFailed);
  EXPECT_EQ(dsound_manual::OpenCalls(), 0);
  EXPECT_EQ(RunDump(Line(Command::kDump, silence_)), kExitFailed);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.wav")));
  EXPECT_EQ(errors_.messages(), (std::vector<std::string>{message, message}));
  EXPECT_EQ(g_sourceSelection.descriptor, -1) << "the source stays open";
}

TEST_F(AutoRateTest, AGivenRateIsNotEstimated) {
  CommandLine line = Line(Command::kPlay, silence_);
  line.autoRate = false;
  line.format.samplesPerSecond = 8000;
  line.count = 16000;
  ASSERT_EQ(RunPlay(line), kExitDone);
  EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);
}

TEST(RateTextTest, FirstWithItsWordThenTheOthers) {
  struct Row {
    RateEstimate estimate;
    const char* text;
  };
  const std::vector<RateSuggestion> three{{22050, 0.5}, {11025, 0.3}, {44100, 0.1}};
  const Row rows[] = {
      {{}, ""},
      {{three, RateConfidence::kGuess, RateSource::kSound},
       "22,050 Hz (a guess; also 11,025 or 44,100)"},
      {{three, RateConfidence::kSure, RateSource::kSound},
       "22,050 Hz (sure; also 11,025 or 44,100)"},
      {{three, RateConfidence::kLikely, RateSource::kNeighbours},
       "22,050 Hz (likely, as the sounds beside it; also 11,025 or 44,100)"},
      {StatedRate(8000), "8,000 Hz (sure, from its header)"},
  };
  for (const Row& row : rows) EXPECT_EQ(RateText(row.estimate), row.text);
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(1000), "1,000");
  EXPECT_EQ(Grouped(96000), "96,000");
  EXPECT_EQ(Grouped(1234567), "1,234,567");
}

}  // namespace
