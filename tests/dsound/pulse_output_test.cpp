// The layer on its libpulse output, against a PulseAudio server of each
// test's own: no stream at rest, the bytes at the sink's monitor, a server
// that dies or loses its sink seen as a loss and restored, the readings the
// server lacks converted, and which output a device gets by what answers.

#include "platform/dsound/pulse_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/sample_encoding.h"
#include "dsound/layer_test_util.h"
#include "dsound/pulse_server.h"
#include "platform/dsound/backend_registry.h"
#include "platform/dsound/direct_sound.h"
#include "platform/dsound/wave_format.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace {

using layer_test::Pcm;
using layer_test::PrimaryDescription;
using layer_test::Reading;
using layer_test::Ref;
using layer_test::SecondaryDescription;

// Bounds only a hang of a slow machine; nothing is timed.
constexpr auto kPatience = std::chrono::seconds(30);

template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PulseOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = server_.Start();
    if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to play to: " << why;
  }

  // A device on the chosen output, its primary buffer in `format` and one
  // buffer of `bytes` in the same format holding `ring`.
  void Open(const WAVEFORMATEXTENSIBLE& format, const std::vector<uint8_t>& ring) {
    format_ = format;
    ASSERT_EQ(DirectSoundCreate8(nullptr, device_.out(), nullptr), DS_OK);
    ASSERT_EQ(device_->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC description = PrimaryDescription();
    ASSERT_EQ(device_->CreateSoundBuffer(&description, primary_.out(), nullptr), DS_OK);
    ASSERT_EQ(primary_->SetFormat(&format_), DS_OK);
    DSBUFFERDESC secondary = SecondaryDescription(&format_, static_cast<DWORD>(ring.size()));
    ASSERT_EQ(device_->CreateSoundBuffer(&secondary, buffer_.out(), nullptr), DS_OK);
    layer_test::Write(buffer_.get(), 0, ring);
  }

  uint64_t Taken() {
    uint64_t taken = 0;
    buffer_->GetPlayPosition64(&taken, nullptr);
    return taken;
  }

  bool IsLost() {
    DWORD status = 0;
    return buffer_->GetStatus(&status) == DS_OK && (status & DSBSTATUS_BUFFERLOST) != 0;
  }

  void Release() {
    buffer_.reset();
    primary_.reset();
    device_.reset();
  }

  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", "pulse"};
  PulseServer server_;
  WAVEFORMATEXTENSIBLE format_{};
  Ref<IDirectSound8> device_;
  Ref<IDirectSoundBuffer> primary_;
  Ref<IDirectSoundBuffer> buffer_;
};

WAVEFORMATEXTENSIBLE Cd() {
  WAVEFORMATEXTENSIBLE record{};
  static_cast<WAVEFORMATEX&>(record) = Pcm(2, 16, 44100);
  return record;
}

TEST_F(PulseOutput, NoStreamAtRestOneWhilePlayingAndNoneOnceStopped) {
  ASSERT_NO_FATAL_FAILURE(Open(Cd(), PatternBytes(176400, 3)));
  // Creating the device and setting the format opened and closed it again.
  EXPECT_TRUE(Eventually([&] { return server_.PlaybackStreams() == 0; }));
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(server_.PlaybackStreams(), 1);
  ASSERT_TRUE(Eventually([&] { return Taken() >= 8192; }));
  uint64_t taken = 0;
  DWORD latency = 0;
  ASSERT_EQ(buffer_->GetPlayPosition64(&taken, &latency), DS_OK);
  EXPECT_GT(latency, 0u);
  EXPECT_LE(latency, taken);
  ASSERT_EQ(buffer_->Stop(), DS_OK);
  EXPECT_TRUE(Eventually([&] { return server_.PlaybackStreams() == 0; }));
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(Eventually([&] { return Taken() >= taken + 8192; }));
  Release();
  EXPECT_TRUE(Eventually([&] { return server_.PlaybackStreams() == 0; }));
}

// The server gone mid-stream shows in the status at once, with nothing
// written meanwhile; Restore fails while it is away and brings the stream
// back once a server answers again, on a new connection.
TEST_F(PulseOutput, KilledServerIsALossThatARestartedServerRestores) {
  ASSERT_NO_FATAL_FAILURE(Open(Cd(), PatternBytes(176400, 4)));
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(Eventually([&] { return Taken() >= 8192; }));
  server_.Kill();
  ASSERT_TRUE(Eventually([&] { return IsLost(); }));
  LPVOID region1 = nullptr;
  LPVOID region2 = nullptr;
  DWORD bytes1 = 0;
  DWORD bytes2 = 0;
  EXPECT_EQ(buffer_->Lock(0, 4, &region1, &bytes1, &region2, &bytes2, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(buffer_->Restore(), DSERR_NODRIVER);
  EXPECT_TRUE(IsLost());

  ASSERT_EQ(server_.Start(), "");
  ASSERT_EQ(buffer_->Restore(), DS_OK);
  EXPECT_FALSE(IsLost());
  EXPECT_EQ(server_.PlaybackStreams(), 1);
  const uint64_t restored = Taken();
  EXPECT_TRUE(Eventually([&] { return Taken() >= restored + 8192; }));
  EXPECT_FALSE(IsLost());
}

// With its only sink gone the server kills the stream: a loss, until a sink
// is back.
TEST_F(PulseOutput, RemovedSinkIsALossUntilASinkIsBack) {
  ASSERT_NO_FATAL_FAILURE(Open(Cd(), PatternBytes(176400, 5)));
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(Eventually([&] { return Taken() >= 8192; }));
  ASSERT_TRUE(server_.RemoveSink());
  ASSERT_TRUE(Eventually([&] { return IsLost(); }));
  EXPECT_TRUE(FAILED(buffer_->Restore()));
  bool loaded = false;
  server_.Pactl({"load-module", "module-null-sink", std::string("sink_name=") + PulseServer::kSink},
                &loaded);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(buffer_->Restore(), DS_OK);
  const uint64_t restored = Taken();
  EXPECT_TRUE(Eventually([&] { return Taken() >= restored + 8192; }));
  EXPECT_FALSE(IsLost());
}

// Samples PulseAudio has no format for reach its sink converted by the layer:
// what the 16-bit sink hears of them is exact.
struct ConvertedCase {
  std::string name;
  SampleEncoding encoding;
  int bits;
  ByteOrder order;
};

void PrintTo(const ConvertedCase& c, std::ostream* os) {
  *os << c.name;
}

class PulseConversion : public PulseOutput, public ::testing::WithParamInterface<ConvertedCase> {};

// The signed 16-bit little-endian value the sink holds for one sample.
uint16_t SinkValue(const uint8_t* sample, const ConvertedCase& c) {
  if (c.bits == 8) return static_cast<uint16_t>(sample[0] << 8);  // signed 8-bit
  const uint16_t raw = c.order == ByteOrder::kLittle
                           ? static_cast<uint16_t>(sample[0] | sample[1] << 8)
                           : static_cast<uint16_t>(sample[0] << 8 | sample[1]);
  return raw ^ 0x8000;  // unsigned 16-bit
}

TEST_P(PulseConversion, SinkHearsTheValues) {
  const ConvertedCase& c = GetParam();
  const WAVEFORMATEXTENSIBLE format = Reading(2, 44100, c.encoding, c.bits, c.order);
  const std::vector<uint8_t> ring = PatternBytes(format.nAvgBytesPerSec / 2, 9);
  std::vector<uint8_t> expected;
  const auto width = static_cast<std::size_t>(c.bits / 8);
  for (std::size_t at = 0; at + width <= ring.size(); at += width) {
    const uint16_t value = SinkValue(ring.data() + at, c);
    expected.push_back(static_cast<uint8_t>(value));
    expected.push_back(static_cast<uint8_t>(value >> 8));
  }
  ASSERT_TRUE(server_.StartRecording());
  ASSERT_NO_FATAL_FAILURE(Open(format, ring));
  // Once through the ring, then silence.
  ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
  std::vector<uint8_t> heard;
  auto start = heard.end();
  ASSERT_TRUE(Eventually([&] {
    heard = server_.Recorded();
    start = std::search(heard.begin(), heard.end(), expected.begin(), expected.begin() + 64);
    return start != heard.end() &&
           heard.end() - start >= static_cast<std::ptrdiff_t>(expected.size());
  }));
  const auto differs = std::mismatch(expected.begin(), expected.end(), start);
  EXPECT_EQ(differs.first, expected.end())
      << "the sink's bytes differ from byte " << (differs.first - expected.begin());
}

INSTANTIATE_TEST_SUITE_P(
    Readings, PulseConversion,
    ::testing::Values(
        ConvertedCase{"Signed8", SampleEncoding::kSigned, 8, ByteOrder::kLittle},
        ConvertedCase{"Unsigned16Little", SampleEncoding::kUnsigned, 16, ByteOrder::kLittle},
        ConvertedCase{"Unsigned16Big", SampleEncoding::kUnsigned, 16, ByteOrder::kBig}),
    [](const auto& info) { return info.param.name; });

// Readings the server takes as they are go to it as they are, in their own
// byte order: what the 16-bit sink makes of 24-bit samples is their top 16
// bits, to within the server's rounding.
struct NativeCase {
  std::string name;
  ByteOrder order;
};

void PrintTo(const NativeCase& c, std::ostream* os) {
  *os << c.name;
}

class PulseNative : public PulseOutput, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(PulseNative, SinkHearsTheTopOfEach24BitSample) {
  const NativeCase& c = GetParam();
  const WAVEFORMATEXTENSIBLE format = Reading(2, 44100, SampleEncoding::kSigned, 24, c.order);
  // A slow ramp, so that a sample read in the wrong order is far off.
  std::vector<uint8_t> ring;
  std::vector<int> expected;
  for (int i = 0; i < 44100; ++i) {
    const int32_t value = (i * 97 % 65536 - 32768) * 256 + (i * 31 % 256);
    const auto bits = static_cast<uint32_t>(value);
    const uint8_t low = static_cast<uint8_t>(bits), mid = static_cast<uint8_t>(bits >> 8),
                  high = static_cast<uint8_t>(bits >> 16);
    if (c.order == ByteOrder::kLittle) {
      ring.insert(ring.end(), {low, mid, high});
    } else {
      ring.insert(ring.end(), {high, mid, low});
    }
    expected.push_back(std::min(value / 256 + (value % 256 >= 128 ? 1 : 0), 32767));
  }
  ASSERT_TRUE(server_.StartRecording());
  ASSERT_NO_FATAL_FAILURE(Open(format, ring));
  ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
  auto valueAt = [](const std::vector<uint8_t>& heard, std::size_t sample) {
    return static_cast<int>(static_cast<int16_t>(heard[2 * sample] | heard[2 * sample + 1] << 8));
  };
  std::vector<uint8_t> heard;
  std::size_t start = 0;
  ASSERT_TRUE(Eventually([&] {
    heard = server_.Recorded();
    const std::size_t samples = heard.size() / 2;
    for (start = 0; start < samples && valueAt(heard, start) == 0; ++start) {
    }
    return samples >= start + expected.size();
  }));
  std::size_t off = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::abs(valueAt(heard, start + i) - expected[i]) > 1) ++off;
  }
  EXPECT_EQ(off, 0u) << "samples not as sent, of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Orders, PulseNative,
                         ::testing::Values(NativeCase{"Signed24Little", ByteOrder::kLittle},
                                           NativeCase{"Signed24Big", ByteOrder::kBig}),
                         [](const auto& info) { return info.param.name; });

// The latency is whole frames of the buffer, also where a frame is not a
// power of two; and a small ring keeps the server's buffer small, a tenth
// of it, so that Listen never hands the server more than the feed wrote.
TEST_F(PulseOutput, LatencyIsWholeFramesAndASmallRingKeepsTheBufferSmall) {
  WAVEFORMATEXTENSIBLE format{};
  static_cast<WAVEFORMATEX&>(format) = Pcm(3, 16, 44100);
  const DWORD frame = format.nBlockAlign;
  // Half a second of ring: a buffer of 50 ms, not the 250 ms of a large one.
  const DWORD ringBytes = format.nAvgBytesPerSec / 2;
  ASSERT_NO_FATAL_FAILURE(Open(format, PatternBytes(ringBytes, 6)));
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD most = 0;
  int readings = 0;
  ASSERT_TRUE(Eventually([&] {
    uint64_t taken = 0;
    DWORD latency = 0;
    buffer_->GetPlayPosition64(&taken, &latency);
    // Past the first fill, once the server's timing has come in.
    if (taken < 2 * ringBytes || latency == 0 || latency >= taken) return false;
    EXPECT_EQ(latency % frame, 0u) << latency;
    most = std::max(most, latency);
    return ++readings >= 20;
  }));
  // The buffer, the sink's share and the margin: well under 250 ms.
  EXPECT_LT(most, format.nAvgBytesPerSec / 8) << most;
}

// The server that answers is told by the name it gives.
TEST(SoundServerName, PipeWireIsToldApartFromPulseAudio) {
  EXPECT_EQ(dsound::ServerNamed("pulseaudio"), dsound::SoundServer::kPulseAudio);
  EXPECT_EQ(dsound::ServerNamed("PulseAudio (on PipeWire 0.3.65)"), dsound::SoundServer::kPipeWire);
}

// Which output a device gets when none is named.
class DefaultOutput : public ::testing::Test {
 protected:
  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", ""};
  ScopedEnv driver_{"SDL_AUDIODRIVER", ""};
  PulseServer server_;
};

TEST_F(DefaultOutput, PulseAudioServerGetsThePulseOutput) {
  const std::string why = server_.Start();
  if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to ask: " << why;
  EXPECT_EQ(dsound::ChooseOutput(), (dsound::OutputChoice{"pulse", "", true}));
  // And a device made so plays there.
  Ref<IDirectSound8> device;
  ASSERT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
}

// The index the server gave the connection of the pactl that listed the
// clients, which lists itself; -1 when there is none.
int ListingIndex(const PulseServer& server) {
  std::istringstream lines(server.Pactl({"list", "short", "clients"}));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pactl") != std::string::npos) return std::stoi(line);
  }
  return -1;
}

// A device asks the server who it is and plays on that same connection,
// and the device and the formats it is given are checked without a stream:
// the only stream the server ever sees is the one that plays. The server
// numbers connections and streams in the order they come.
TEST_F(DefaultOutput, PulseAudioServerSeesOneConnectionAndOnlyThePlayingStream) {
  const std::string why = server_.Start();
  if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to ask: " << why;
  const int before = ListingIndex(server_);
  ASSERT_GE(before, 0);
  Ref<IDirectSound8> device;
  ASSERT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
  ASSERT_EQ(device->SetCooperativeLevel(TestWindow(), DSSCL_PRIORITY), DS_OK);
  DSBUFFERDESC description = PrimaryDescription();
  Ref<IDirectSoundBuffer> primary;
  ASSERT_EQ(device->CreateSoundBuffer(&description, primary.out(), nullptr), DS_OK);
  // Another format than the device's first, so that it is checked again.
  WAVEFORMATEXTENSIBLE format{};
  static_cast<WAVEFORMATEX&>(format) = Pcm(1, 8, 22050);
  ASSERT_EQ(primary->SetFormat(&format), DS_OK);
  DSBUFFERDESC secondary = SecondaryDescription(&format, 22050);
  Ref<IDirectSoundBuffer> buffer;
  ASSERT_EQ(device->CreateSoundBuffer(&secondary, buffer.out(), nullptr), DS_OK);
  layer_test::Write(buffer.get(), 0, PatternBytes(22050, 3));
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // MIRVO's one connection between the two listings.
  EXPECT_EQ(ListingIndex(server_), before + 2);
  EXPECT_EQ(server_.Pactl({"list", "short", "sink-inputs"}).substr(0, 2), "0\t");
  EXPECT_EQ(server_.PlaybackStreams(), 1);
}

TEST_F(DefaultOutput, NamesStillChoose) {
  const std::string why = server_.Start();
  if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to ask: " << why;
  {
    ScopedEnv named("MIRVO_AUDIO_BACKEND", "manual");
    EXPECT_EQ(dsound::ChooseOutput(), (dsound::OutputChoice{"manual", "", false}));
  }
  ScopedEnv sdl("SDL_AUDIODRIVER", "dummy");
  EXPECT_EQ(dsound::ChooseOutput(), (dsound::OutputChoice{"sdl", "", false}));
}

// No server answers (its socket is not there): SDL, as it picks; where it
// finds no device either, the device is refused as before any server
// output existed.
TEST_F(DefaultOutput, NoServerFallsBackToSdl) {
  EXPECT_EQ(dsound::ChooseOutput(), (dsound::OutputChoice{"sdl", "", false}));
  // No ALSA device of any machine: its configuration is empty.
  ScopedEnv alsa("ALSA_CONFIG_PATH", "/dev/null");
  TempDir runtime;
  ScopedEnv folder("XDG_RUNTIME_DIR", runtime.path().string());
  Ref<IDirectSound8> device;
  EXPECT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DSERR_NODRIVER);
}

// A server that answered the probe and then cannot be connected leaves
// SDL's own choice; an output named outright stands or falls as named.
TEST_F(DefaultOutput, ChosenByAServerThatIsGoneFallsBackToSdl) {
  ScopedEnv dummy("SDL_AUDIODRIVER", "dummy");
  HRESULT hr = DSERR_GENERIC;
  std::unique_ptr<dsound::OutputBackend> chosen =
      dsound::MakeChosenOutput({"pulse", "", true}, &hr);
  EXPECT_EQ(hr, DS_OK);
  ASSERT_NE(chosen, nullptr);
  EXPECT_FALSE(chosen->Takes({SampleEncoding::kMuLaw, 8, ByteOrder::kLittle}))
      << "mu-law is the server's, not SDL's";
  hr = DS_OK;
  EXPECT_EQ(dsound::MakeChosenOutput({"pulse", "", false}, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_NODRIVER);
}

// The SDL output on a PulseAudio server leaves the process's environment as
// it was: a libpulse stream opened after it keeps its own buffer.
TEST_F(DefaultOutput, SdlOnPulseAudioLeavesTheEnvironmentAlone) {
  const std::string why = server_.Start();
  if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to play to: " << why;
  ASSERT_EQ(std::getenv("PULSE_LATENCY_MSEC"), nullptr);
  ScopedEnv sdl("MIRVO_AUDIO_BACKEND", "sdl");
  ScopedEnv pulse("SDL_AUDIODRIVER", "pulseaudio");
  Ref<IDirectSound8> device;
  ASSERT_EQ(DirectSoundCreate8(nullptr, device.out(), nullptr), DS_OK);
  WAVEFORMATEX format = Pcm(2, 16, 44100);
  DSBUFFERDESC description = SecondaryDescription(&format, 176400);
  Ref<IDirectSoundBuffer> buffer;
  ASSERT_EQ(device->CreateSoundBuffer(&description, buffer.out(), nullptr), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(server_.PlaybackStreams(), 1);
  EXPECT_EQ(std::getenv("PULSE_LATENCY_MSEC"), nullptr);
}

}  // namespace
