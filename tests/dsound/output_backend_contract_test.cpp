// What every output backend promises the layer, checked on each one that
// runs here: the manual output, SDL with its dummy and disk drivers, and
// libpulse on a PulseAudio server of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/sample_encoding.h"
#include "dsound/layer_test_util.h"
#include "dsound/pulse_server.h"
#include "platform/dsound/backend_registry.h"
#include "platform/dsound/manual_output.h"
#include "platform/dsound/output_backend.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using layer_test::Frame;

// Real-time drivers are slow on a loaded machine; this only bounds a hang.
constexpr auto kPatience = std::chrono::seconds(60);
// Several periods of any output at 44,100 Hz stereo (SDL's are 16 KiB, a
// server's first fill 43 KiB and its refills 9 KiB).
constexpr uint64_t kWitnessBytes = 96 * 1024;

// Hands out a counting pattern that never holds 0 (which is silence), and
// counts what it handed out.
class CountingSource final : public dsound::PullSource {
 public:
  void Pull(uint8_t* out, std::size_t bytes) override {
    uint64_t at = pulled_.load();
    for (std::size_t i = 0; i < bytes; ++i) out[i] = PatternAt(at + i);
    pulled_.store(at + bytes);
  }
  uint64_t pulled() const { return pulled_.load(); }
  static uint8_t PatternAt(uint64_t n) { return static_cast<uint8_t>(1 + n % 251); }

 private:
  std::atomic<uint64_t> pulled_{0};
};

enum class Heard {
  kByHand,     // the manual output: played by hand, and what it plays is returned
  kNowhere,    // plays to no one
  kDiskFile,   // SDL's disk driver writes it to a file
  kAtMonitor,  // a null sink's monitor on the test's own PulseAudio server
};

struct BackendCase {
  std::string name;
  std::string backend;
  std::string sdlDriver;  // empty: not SDL
  Heard heard;
  // What it takes as it is, for the layer to convert the rest.
  bool (*takes)(const SampleLayout& layout);
};

void PrintTo(const BackendCase& c, std::ostream* os) {
  *os << c.name;
}

// Readings each way, where they exist.
std::vector<SampleLayout> EveryReading() {
  std::vector<SampleLayout> layouts;
  for (SampleEncoding encoding :
       {SampleEncoding::kSigned, SampleEncoding::kUnsigned, SampleEncoding::kFloat,
        SampleEncoding::kMuLaw, SampleEncoding::kALaw}) {
    for (int bits : {8, 16, 24, 32, 64}) {
      if (!IsValidEncoding(encoding, bits)) continue;
      for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        if (bits == 8 && order == ByteOrder::kBig) continue;
        layouts.push_back({encoding, bits, order});
      }
    }
  }
  return layouts;
}

std::string Describe(const SampleLayout& layout) {
  return std::string(EncodingName(layout.encoding)) + " " + std::to_string(layout.bits) +
         (layout.order == ByteOrder::kLittle ? " little" : " big");
}

class OutputBackendContract : public ::testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    dsound_manual::ResetManualOutput();
    if (!GetParam().sdlDriver.empty()) {
      driver_.emplace("SDL_AUDIODRIVER", GetParam().sdlDriver);
      file_.emplace("SDL_DISKAUDIOFILE", capture_);
    }
    if (GetParam().heard == Heard::kAtMonitor) {
      server_.emplace();
      const std::string why = server_->Start();
      if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to play to: " << why;
    }
    HRESULT hr = DSERR_GENERIC;
    backend_ = dsound::MakeOutputBackend(GetParam().backend, &hr);
    ASSERT_EQ(hr, DS_OK);
    ASSERT_NE(backend_, nullptr);
  }

  void TearDown() override {
    backend_.reset();
    dsound_manual::ResetManualOutput();
  }

  // Lets the output play until it has pulled at least `bytes` in all.
  bool PlayUntilPulled(uint64_t bytes) {
    if (manual()) {
      if (source_.pulled() < bytes) dsound_manual::Advance(bytes - source_.pulled());
      return source_.pulled() >= bytes;
    }
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (source_.pulled() < bytes && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return source_.pulled() >= bytes;
  }

  // Gives the output the chance to pull: a manual one plays; a real one runs
  // until a second output of its kind, playing meanwhile, has pulled several
  // of its periods, in which this one would have pulled had it played.
  // False when the driver opens no second device beside the first.
  bool LetItRun() {
    if (manual()) {
      dsound_manual::Advance(4096);
      return true;
    }
    HRESULT hr = DSERR_GENERIC;
    std::unique_ptr<dsound::OutputBackend> witness =
        dsound::MakeOutputBackend(GetParam().backend, &hr);
    CountingSource counted;
    if (witness == nullptr || witness->Open(Frame(2, 16, 44100), 0, &counted) != DS_OK) {
      return false;
    }
    witness->SetPaused(false);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (counted.pulled() < kWitnessBytes && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    witness->Close();
    return counted.pulled() >= kWitnessBytes;
  }

  // LetItRun where it can run: SDL's dummy driver opens one device at a
  // time, and the disk driver's row checks the same output.
  bool Witnessed() {
    const bool witnessed = LetItRun();
    if (GetParam().sdlDriver != "dummy") {
      EXPECT_TRUE(witnessed) << "the second output never played";
    }
    return witnessed;
  }

  bool manual() const { return GetParam().heard == Heard::kByHand; }

  TempDir dir_;
  std::string capture_ = dir_.File("capture.raw");
  std::optional<PulseServer> server_;
  std::optional<ScopedEnv> driver_;
  std::optional<ScopedEnv> file_;
  std::unique_ptr<dsound::OutputBackend> backend_;
  CountingSource source_;
};

TEST_P(OutputBackendContract, OpensPausedAndPullsOnlyOnceResumed) {
  ASSERT_EQ(backend_->Open(Frame(2, 16, 44100), 0, &source_), DS_OK);
  EXPECT_FALSE(backend_->Lost());
  if (Witnessed()) {
    EXPECT_EQ(source_.pulled(), 0u);
  }
  backend_->SetPaused(false);
  EXPECT_TRUE(PlayUntilPulled(8192));
  backend_->Close();
}

TEST_P(OutputBackendContract, NothingIsPulledOnceCloseReturns) {
  ASSERT_EQ(backend_->Open(Frame(2, 16, 44100), 0, &source_), DS_OK);
  backend_->SetPaused(false);
  ASSERT_TRUE(PlayUntilPulled(4096));
  backend_->Close();
  const uint64_t pulled = source_.pulled();
  if (Witnessed()) {
    EXPECT_EQ(source_.pulled(), pulled);
  }
  EXPECT_FALSE(backend_->Lost());
  EXPECT_EQ(backend_->LatencyBytes(), 0u);
  backend_->Close();  // harmless when closed
}

TEST_P(OutputBackendContract, OpenWhileOpenReopensInTheNewFormat) {
  ASSERT_EQ(backend_->Open(Frame(2, 16, 44100), 0, &source_), DS_OK);
  ASSERT_EQ(backend_->Open(Frame(1, 8, 8000), 0, &source_), DS_OK);
  backend_->SetPaused(false);
  EXPECT_TRUE(PlayUntilPulled(1024));
  backend_->Close();
  if (manual()) {
    EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);
  }
}

TEST_P(OutputBackendContract, PlaysThePulledBytesInOrder) {
  const Heard heardAt = GetParam().heard;
  if (heardAt == Heard::kNowhere) GTEST_SKIP() << "plays to no one";
  if (heardAt == Heard::kAtMonitor) {
    ASSERT_TRUE(server_->StartRecording());
  }
  ASSERT_EQ(backend_->Open(Frame(2, 16, 44100), 0, &source_), DS_OK);
  backend_->SetPaused(false);
  std::vector<uint8_t> heard;
  if (manual()) {
    heard = dsound_manual::Advance(50000);
  } else {
    ASSERT_TRUE(PlayUntilPulled(50000));
  }
  if (heardAt == Heard::kAtMonitor) {
    // Until the monitor has had it all: what the output pulled is on its way.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      heard = server_->Recorded();
      auto first = std::find_if(heard.begin(), heard.end(), [](uint8_t b) { return b != 0; });
      if (heard.end() - first >= 50000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    heard = server_->StopRecording();
  }
  backend_->Close();
  if (heardAt == Heard::kDiskFile) heard = ReadFileBytes(capture_);
  // A real device may play silence before its first pull.
  auto first = std::find_if(heard.begin(), heard.end(), [](uint8_t b) { return b != 0; });
  ASSERT_GE(heard.end() - first, 50000);
  for (std::size_t i = 0; i < 50000; ++i) {
    ASSERT_EQ(first[static_cast<std::ptrdiff_t>(i)], CountingSource::PatternAt(i)) << "byte " << i;
  }
}

// What a backend says it takes, it opens in; what it does not, it refuses.
TEST_P(OutputBackendContract, OpensInWhatItTakesAndRefusesTheRest) {
  if (manual()) dsound_manual::SetTakesLikeSdl(true);
  for (const SampleLayout& layout : EveryReading()) {
    SCOPED_TRACE(Describe(layout));
    const bool taken = GetParam().takes(layout);
    EXPECT_EQ(backend_->Takes(layout), taken);
    const dsound::FrameFormat format{2, 22050, layout};
    const HRESULT hr = backend_->Open(format, 0, &source_);
    if (!taken) {
      EXPECT_EQ(hr, DSERR_BADFORMAT);
      continue;
    }
    ASSERT_EQ(hr, DS_OK);
    backend_->SetPaused(false);
    const uint64_t before = source_.pulled();
    EXPECT_TRUE(PlayUntilPulled(before + 4 * format.blockAlign()));
    backend_->Close();
  }
}

// Nothing on its way out before the first pull or once closed; on a server,
// some of what was pulled, never more.
TEST_P(OutputBackendContract, LatencyStaysWithinWhatWasPulled) {
  ASSERT_EQ(backend_->Open(Frame(2, 16, 44100), 0, &source_), DS_OK);
  EXPECT_EQ(backend_->LatencyBytes(), 0u);
  backend_->SetPaused(false);
  ASSERT_TRUE(PlayUntilPulled(4096));
  if (GetParam().heard == Heard::kAtMonitor) {
    // The server's buffer holds some of it until it plays out.
    const DWORD latency = backend_->LatencyBytes();
    EXPECT_GT(latency, 0u);
    EXPECT_LE(latency, source_.pulled());
  }
  backend_->Close();
  EXPECT_EQ(backend_->LatencyBytes(), 0u);
}

// SDL2's own sample formats.
bool SdlTakes(const SampleLayout& layout) {
  switch (layout.encoding) {
    case SampleEncoding::kUnsigned:
      return layout.bits == 8 || layout.bits == 16;
    case SampleEncoding::kSigned:
      return layout.bits == 8 || layout.bits == 16 || layout.bits == 32;
    case SampleEncoding::kFloat:
      return layout.bits == 32;
    default:
      return false;
  }
}

// PulseAudio's: no signed 8-bit, no unsigned wider samples, but packed
// 24-bit and G.711.
bool PulseTakes(const SampleLayout& layout) {
  switch (layout.encoding) {
    case SampleEncoding::kUnsigned:
      return layout.bits == 8;
    case SampleEncoding::kSigned:
      return layout.bits == 16 || layout.bits == 24 || layout.bits == 32;
    case SampleEncoding::kFloat:
      return layout.bits == 32;
    case SampleEncoding::kMuLaw:
    case SampleEncoding::kALaw:
      return true;
    default:
      return false;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backends, OutputBackendContract,
    ::testing::Values(BackendCase{"Manual", "manual", "", Heard::kByHand, &SdlTakes},
                      BackendCase{"SdlDummy", "sdl", "dummy", Heard::kNowhere, &SdlTakes},
                      BackendCase{"SdlDisk", "sdl", "disk", Heard::kDiskFile, &SdlTakes},
                      BackendCase{"Pulse", "pulse", "", Heard::kAtMonitor, &PulseTakes}),
    [](const auto& info) { return info.param.name; });

TEST(OutputBackendTable, UnknownNameGivesNoDriver) {
  HRESULT hr = DS_OK;
  EXPECT_EQ(dsound::MakeOutputBackend("no-such-backend", &hr), nullptr);
  EXPECT_EQ(hr, DSERR_NODRIVER);
  EXPECT_EQ(dsound::MakeOutputBackend("", &hr), nullptr);
  EXPECT_EQ(hr, DSERR_NODRIVER);
}

}  // namespace
