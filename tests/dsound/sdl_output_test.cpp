#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dsound/layer_test_util.h"
#include "platform/dsound/direct_sound.h"
#include "platform/dsound/manual_output.h"
#include "support/test_window.h"
#include "support/temp_dir.h"

namespace {

using layer_test::Pcm;
using layer_test::PrimaryDescription;
using layer_test::Ref;
using layer_test::SecondaryDescription;

// Real-time drivers are slow on a loaded machine; this only bounds a hang.
constexpr auto kPatience = std::chrono::seconds(60);

// A device on the SDL output with its primary buffer in `format` and one
// looping buffer of `bytes` bytes in the same format.
struct SdlRig {
  Ref<IDirectSound8> device;
  Ref<IDirectSoundBuffer> primary;
  Ref<IDirectSoundBuffer> buffer;

  void Open(WAVEFORMATEX format, DWORD bytes) {
    ASSERT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
    ASSERT_EQ(device->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC description = PrimaryDescription();
    ASSERT_EQ(device->CreateSoundBuffer(&description, primary.out(), nullptr), DS_OK);
    ASSERT_EQ(primary->SetFormat(&format), DS_OK);
    DSBUFFERDESC secondary = SecondaryDescription(&format, bytes);
    ASSERT_EQ(device->CreateSoundBuffer(&secondary, buffer.out(), nullptr), DS_OK);
  }

  void Write(const std::vector<uint8_t>& bytes) {
    LPVOID region1 = nullptr;
    LPVOID region2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    ASSERT_EQ(
        buffer->Lock(0, static_cast<DWORD>(bytes.size()), &region1, &bytes1, &region2, &bytes2, 0),
        DS_OK);
    std::copy(bytes.begin(), bytes.begin() + bytes1, static_cast<uint8_t*>(region1));
    ASSERT_EQ(buffer->Unlock(region1, bytes1, region2, bytes2), DS_OK);
  }

  // Polls until the write cursor has reached `offset`; false if it never does.
  bool WaitForCursor(DWORD offset) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      DWORD cursor = 0;
      if (buffer->GetCurrentPosition(nullptr, &cursor) == DS_OK && cursor >= offset) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void Release() {
    buffer.reset();
    primary.reset();
    device.reset();
  }
};

class SdlOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dsound_manual::UseSdlOutput();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(SdlOutput, UnknownDriverMeansNoDriverAndTheNextDeviceReadsTheDriverAfresh) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  Ref<IDirectSound8> device;
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DSERR_NODRIVER);
  EXPECT_FALSE(device);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
}

TEST_F(SdlOutput, WriteCursorMovesOnceTheBufferPlays) {
  SdlRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Open(Pcm(2, 16, 44100), 176400));
  std::vector<uint8_t> ring = PatternBytes(176400, 6);
  ASSERT_NO_FATAL_FAILURE(rig.Write(ring));
  DWORD cursor = 1;
  ASSERT_EQ(rig.buffer->GetCurrentPosition(nullptr, &cursor), DS_OK);
  EXPECT_EQ(cursor, 0u);
  ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Keeps writing where the device reads while it plays.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (cursor == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_NO_FATAL_FAILURE(rig.Write(ring));
    ASSERT_EQ(rig.buffer->GetCurrentPosition(nullptr, &cursor), DS_OK);
  }
  EXPECT_NE(cursor, 0u);
  // Released while it plays: the output lets go of it at once.
  rig.Release();
  EXPECT_EQ(dsound_manual::LiveBuffers(), 0);
}

struct DiskCase {
  std::string name;
  WAVEFORMATEX format;
  DWORD cursor;  // how far to let it play
};

void PrintTo(const DiskCase& c, std::ostream* os) {
  *os << c.name;
}

class DiskCapture : public SdlOutput, public ::testing::WithParamInterface<DiskCase> {};

// The device's file holds silence up to the start of play, then the ring in
// order; 24-bit samples arrive as the top three bytes of 32-bit ones.
TEST_P(DiskCapture, FileHoldsTheWrittenBytesInOrder) {
  TempDir dir;
  std::string path = dir.File("capture.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  const WAVEFORMATEX& format = GetParam().format;
  DWORD size = format.nAvgBytesPerSec;
  SdlRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Open(format, size));
  std::vector<uint8_t> ring = PatternBytes(size, 12);
  ASSERT_NO_FATAL_FAILURE(rig.Write(ring));
  ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(rig.WaitForCursor(GetParam().cursor));
  rig.Release();
  unsetenv("SDL_DISKAUDIOFILE");

  std::vector<uint8_t> expected = ring;
  if (format.wBitsPerSample == 24) {
    expected.clear();
    for (std::size_t i = 0; i + 3 <= ring.size(); i += 3) {
      expected.insert(expected.end(), {0, ring[i], ring[i + 1], ring[i + 2]});
    }
  }
  std::size_t wanted = GetParam().cursor * expected.size() / ring.size();
  std::vector<uint8_t> file = ReadFileBytes(path);
  auto start = std::search(file.begin(), file.end(), expected.begin(), expected.begin() + 64);
  ASSERT_NE(start, file.end()) << "the ring's first bytes never reached the device";
  std::size_t played = std::min<std::size_t>(file.end() - start, expected.size());
  ASSERT_GE(played, wanted);
  EXPECT_TRUE(std::equal(start, start + played, expected.begin()));
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskCapture,
                         ::testing::Values(DiskCase{"Stereo16Bit", Pcm(2, 16, 44100), 32768},
                                           DiskCase{"Stereo24Bit", Pcm(2, 24, 48000), 36000},
                                           DiskCase{"Mono8Bit", Pcm(1, 8, 22050), 8192}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
