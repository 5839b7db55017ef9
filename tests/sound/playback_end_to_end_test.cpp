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

TEST_F(PlaybackEndToEndTest, DevicePlaysSilenceThenTheSelectionThenSilence) {
  // About a second at 2 channels, 16 bits, 44,100 samples per second.
  const std::string path = MakeSource("data.bin", 200000);
  const std::vector<uint8_t> selection = SourceBytes(4000, 176400);
  ASSERT_EQ(S_InitSoundSystem(TestWindow()), 1);

  S_StartStreamingSound(path.c_str(), 0, 4000, 176400);
  ASSERT_EQ(g_streamState.playState, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (g_streamState.playState != 0 && std::chrono::steady_clock::now() < deadline) {
    StreamTimerProc(TestWindow(), 0, 99999, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(g_streamState.playState, 0) << "the stream did not end by itself";
  // Closing the device completes the capture.
  ResetSoundSystem();

  EXPECT_TRUE(SilenceThenSelectionThenSilence(ReadFileBytes(capture_), selection));
}

}  // namespace
