#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/sample_encoding.h"
#include "dsound/layer_test_util.h"
#include "platform/dsound/direct_sound.h"
#include "platform/dsound/wave_format.h"
#include "support/layer_faults.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace {

using layer_test::Pcm;
using layer_test::PrimaryDescription;
using layer_test::Reading;
using layer_test::Ref;
using layer_test::SecondaryDescription;

// Real-time drivers are slow on a loaded machine; this only bounds a hang.
constexpr auto kPatience = std::chrono::seconds(60);

// A device on the SDL output with its primary buffer in `format` and one
// looping buffer of `bytes` bytes in the same format.
struct SdlRig {
  WAVEFORMATEXTENSIBLE format{};
  Ref<IDirectSound8> device;
  Ref<IDirectSoundBuffer> primary;
  Ref<IDirectSoundBuffer> buffer;

  // The record stays here: an extensible one is read behind its head.
  void Open(const WAVEFORMATEX& given, DWORD bytes) {
    format = Extend(given);
    OpenRecord(bytes);
  }
  void Open(const WAVEFORMATEXTENSIBLE& given, DWORD bytes) {
    format = given;
    OpenRecord(bytes);
  }

  static WAVEFORMATEXTENSIBLE Extend(const WAVEFORMATEX& head) {
    WAVEFORMATEXTENSIBLE record{};
    static_cast<WAVEFORMATEX&>(record) = head;
    return record;
  }

  void OpenRecord(DWORD bytes) {
    ASSERT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
    ASSERT_EQ(device->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC description = PrimaryDescription();
    ASSERT_EQ(device->CreateSoundBuffer(&description, primary.out(), nullptr), DS_OK);
    ASSERT_EQ(primary->SetFormat(&format), DS_OK);
    DSBUFFERDESC secondary = SecondaryDescription(&format, bytes);
    ASSERT_EQ(device->CreateSoundBuffer(&secondary, buffer.out(), nullptr), DS_OK);
  }

  void Write(const std::vector<uint8_t>& bytes) { layer_test::Write(buffer.get(), 0, bytes); }

  // Polls until the output has taken `bytes` bytes from the buffer in all;
  // false if it never does.
  bool WaitForCursor(uint64_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      uint64_t taken = 0;
      if (buffer->GetPlayPosition64(&taken, nullptr) == DS_OK && taken >= bytes) return true;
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
  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", "sdl"};
  ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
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
  // Some of what was taken is still on its way out, never more than was taken.
  uint64_t taken = 0;
  DWORD latency = 0;
  ASSERT_EQ(rig.buffer->GetPlayPosition64(&taken, &latency), DS_OK);
  EXPECT_GT(taken, 0u);
  EXPECT_GT(latency, 0u);
  EXPECT_LE(latency, taken);
  // Released while it plays: the output lets go of it at once.
  rig.Release();
  EXPECT_EQ(dsound_manual::LiveBuffers(), 0);
}

// Whether SDL has any audio device open now.
bool AnySdlDeviceOpen() {
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return false;
  for (SDL_AudioDeviceID id = 1; id <= 16; ++id) {
    if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED) return true;
  }
  return false;
}

TEST_F(SdlOutput, DeviceIsClosedAtRestAndOpenedByPlay) {
  SdlRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Open(Pcm(2, 16, 44100), 176400));
  EXPECT_FALSE(AnySdlDeviceOpen());
  ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(AnySdlDeviceOpen());
  ASSERT_TRUE(rig.WaitForCursor(4096));
  ASSERT_EQ(rig.buffer->Stop(), DS_OK);
  EXPECT_FALSE(AnySdlDeviceOpen());
  uint64_t stopped = 0;
  ASSERT_EQ(rig.buffer->GetPlayPosition64(&stopped, nullptr), DS_OK);
  ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(AnySdlDeviceOpen());
  // It plays on from where it stopped.
  EXPECT_TRUE(rig.WaitForCursor(stopped + 4096));
  rig.Release();
  EXPECT_FALSE(AnySdlDeviceOpen());
}

// SDL's own handlers would swallow the signals that end the program.
TEST_F(SdlOutput, SignalsAreLeftToTheProgram) {
  SdlRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Open(Pcm(2, 16, 44100), 176400));
  ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
  }
}

struct DiskCase {
  std::string name;
  WAVEFORMATEXTENSIBLE format;
  DWORD cursor;    // how far to let it play
  DWORD ring = 0;  // 0: one second
};

void PrintTo(const DiskCase& c, std::ostream* os) {
  *os << c.name;
}

class DiskCapture : public SdlOutput, public ::testing::WithParamInterface<DiskCase> {};

// The device's file holds silence up to the start of play, then the ring in
// order, in what SDL takes: 24-bit samples arrive as the top three bytes of
// 32-bit ones, G.711 codes as their 16-bit expansion, the rest as they are.
TEST_P(DiskCapture, FileHoldsTheWrittenBytesInOrder) {
  TempDir dir;
  std::string path = dir.File("capture.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  ScopedEnv diskFile("SDL_DISKAUDIOFILE", path);
  const WAVEFORMATEXTENSIBLE& format = GetParam().format;
  DWORD size = GetParam().ring != 0 ? GetParam().ring : format.nAvgBytesPerSec;
  SdlRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Open(format, size));
  std::vector<uint8_t> ring = PatternBytes(size, 12);
  ASSERT_NO_FATAL_FAILURE(rig.Write(ring));
  ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(rig.WaitForCursor(GetParam().cursor));
  // What the output took before the release came from the ring; a period it
  // pulls between the release and its close is silence.
  uint64_t taken = 0;
  ASSERT_EQ(rig.buffer->GetPlayPosition64(&taken, nullptr), DS_OK);
  rig.Release();

  const std::vector<uint8_t> expected =
      layer_test::SdlDeviceBytes(ring, dsound::LayoutOfFormat(format));
  std::size_t wanted = GetParam().cursor * expected.size() / ring.size();
  std::vector<uint8_t> file = ReadFileBytes(path);
  auto start = std::search(file.begin(), file.end(), expected.begin(), expected.begin() + 64);
  ASSERT_NE(start, file.end()) << "the ring's first bytes never reached the device";
  std::size_t played = std::min<std::size_t>(file.end() - start, expected.size());
  ASSERT_GE(played, wanted);
  played = std::min<std::size_t>(played, taken * expected.size() / ring.size());
  const auto differs = std::mismatch(start, start + played, expected.begin());
  EXPECT_EQ(differs.first, start + played)
      << "the device's bytes differ from byte " << (differs.first - start) << " of " << played;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DiskCapture,
    ::testing::Values(
        DiskCase{"Stereo16Bit", SdlRig::Extend(Pcm(2, 16, 44100)), 32768},
        DiskCase{"Stereo24Bit", SdlRig::Extend(Pcm(2, 24, 48000)), 36000},
        DiskCase{"Mono8Bit", SdlRig::Extend(Pcm(1, 8, 22050)), 8192},
        // The largest format, on the program's ring, which lasts 171 ms there.
        DiskCase{"Eight32Bit384000", SdlRig::Extend(Pcm(8, 32, 384000)), 1900000, 2097152},
        // Taken as they are, in SDL's big-endian formats.
        DiskCase{"Unsigned16BigStereo",
                 Reading(2, 22050, SampleEncoding::kUnsigned, 16, ByteOrder::kBig), 16384},
        DiskCase{"Float32BigMono", Reading(1, 22050, SampleEncoding::kFloat, 32, ByteOrder::kBig),
                 16384},
        // Converted by the layer on the way.
        DiskCase{"MuLawMono", Reading(1, 8000, SampleEncoding::kMuLaw, 8, ByteOrder::kLittle),
                 4000},
        DiskCase{"Signed24BigStereo",
                 Reading(2, 48000, SampleEncoding::kSigned, 24, ByteOrder::kBig), 36000}),
    [](const auto& info) { return info.param.name; });

}  // namespace
