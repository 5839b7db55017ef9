#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sound_fixture.h"

namespace {

using sound_test::SoundFixture;
using sound_test::Window;

// Sets an environment variable for the fixture's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The real chain: engine, a 10 ms timer on this thread, the SDL output and
// its disk driver, which writes every byte the device plays into a file.
class PlaybackEndToEndTest : public SoundFixture {
 protected:
  void SetUp() override {
    SoundFixture::SetUp();
    dsound_manual::UseSdlOutput();
  }
  void TearDown() override {
    SoundFixture::TearDown();
    dsound_manual::UseManualOutput();
  }

  std::string capture_ = dir_.File("played.raw");
  ScopedEnv driver_{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv file_{"SDL_DISKAUDIOFILE", capture_};
};

std::size_t FirstNonZero(const std::vector<uint8_t>& bytes) {
  return static_cast<std::size_t>(
      std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) - bytes.begin());
}

TEST_F(PlaybackEndToEndTest, DevicePlaysSilenceThenTheSelectionThenSilence) {
  // About a second at 2 channels, 16 bits, 44,100 samples per second.
  const std::string path = MakeSource("data.bin", 200000);
  const std::vector<uint8_t> selection = SourceBytes(4000, 176400);
  ASSERT_EQ(S_InitSoundSystem(Window()), 1);

  S_StartStreamingSound(path.c_str(), 0, 4000, 176400);
  ASSERT_EQ(g_streamState.playState, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (g_streamState.playState != 0 && std::chrono::steady_clock::now() < deadline) {
    StreamTimerProc(Window(), 0, 99999, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(g_streamState.playState, 0) << "the stream did not end by itself";
  // Closing the device completes the capture.
  ResetSoundSystem();

  const std::vector<uint8_t> played = ReadFileBytes(capture_);
  const std::size_t lead = FirstNonZero(played);
  const std::size_t firstSound = FirstNonZero(selection);
  ASSERT_LT(lead, played.size()) << "nothing but silence was played";
  ASSERT_GE(lead, firstSound);
  const std::size_t begin = lead - firstSound;
  ASSERT_GE(played.size(), begin + selection.size());
  const std::vector<uint8_t> tail(played.begin() + static_cast<std::ptrdiff_t>(begin),
                                  played.end());
  EXPECT_TRUE(sound_test::SelectionThenSilence(tail, selection));
}

}  // namespace
