#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sound_fixture.h"
#include "support/scoped_env.h"

namespace {

using sound_test::SoundFixture;

// The real chain: engine, a 10 ms timer on this thread, the SDL output and
// its disk driver, which writes every byte the device plays into a file.
class PlaybackEndToEndTest : public SoundFixture {
 protected:
  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", "sdl"};
  std::string capture_ = dir_.File("played.raw");
  ScopedEnv driver_{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv file_{"SDL_DISKAUDIOFILE", capture_};
};

struct RealTimeCase {
  const char* name;
  PlaybackFormat format;
  int32_t offset;
  int32_t count;
  // At 12.3 MB/s one chunk plays for 34 ms: a ThreadSanitizer build runs the
  // feed several times slower than that, so real time there proves nothing.
  bool needsFullSpeed = false;
};

void PrintTo(const RealTimeCase& c, std::ostream* os) {
  *os << c.name;
}

class RealTimePlaybackTest : public PlaybackEndToEndTest,
                             public testing::WithParamInterface<RealTimeCase> {};

// Ticks as the dialog gives them: at the engine's interval for the format,
// while it streams.
TEST_P(RealTimePlaybackTest, DevicePlaysSilenceThenTheSelectionThenSilence) {
  const RealTimeCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  if (c.needsFullSpeed)
    GTEST_SKIP() << "real time at this rate needs a build without ThreadSanitizer";
#endif
  g_playbackFormat = c.format;
  const std::string path =
      MakeSource("data.bin", static_cast<std::size_t>(c.offset + c.count) + 4000);
  const std::vector<uint8_t> selection =
      SourceBytes(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.count));
  ASSERT_EQ(S_InitSoundSystem(TestWindow()), 1);

  S_StartStreamingSound(path.c_str(), 0, c.offset, c.count);
  ASSERT_EQ(g_streamState.playState, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (S_IsStreaming(0) && std::chrono::steady_clock::now() < deadline) {
    StreamTimerProc(TestWindow(), 0, 99999, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(S_StreamTickIntervalMs()));
  }
  ASSERT_EQ(g_streamState.playState, 0) << "the stream did not end by itself";
  // Closing the device completes the capture.
  ResetSoundSystem();

  EXPECT_TRUE(SilenceThenSelectionThenSilence(ReadFileBytes(capture_), selection));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RealTimePlaybackTest,
    // About a second at CD rate; a third of a second at the highest rate,
    // where the ring lasts 171 ms and one chunk 34 ms.
    testing::Values(RealTimeCase{"CdFormat", {2, 16, 44100}, 4000, 176400},
                    RealTimeCase{"Highest", {8, 32, 384000}, 4000, 4096000, true}),
    [](const testing::TestParamInfo<RealTimeCase>& info) { return std::string(info.param.name); });

}  // namespace
