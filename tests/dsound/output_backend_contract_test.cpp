// What every output backend promises the layer, checked on each one that
// runs here: the manual output, and SDL with its dummy and disk drivers.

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
#include "platform/dsound/backend_registry.h"
#include "platform/dsound/manual_output.h"
#include "platform/dsound/output_backend.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using layer_test::Frame;

// Real-time drivers are slow on a loaded machine; this only bounds a hang.
constexpr auto kPatience = std::chrono::seconds(60);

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

struct BackendCase {
  std::string name;
  std::string backend;
  std::string sdlDriver;  // empty: not SDL
  bool manual;            // played by hand, and what it plays is returned
  bool records;           // what it plays can be read back afterwards
};

void PrintTo(const BackendCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputBackendContract : public ::testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    dsound_manual::ResetManualOutput();
    if (!GetParam().sdlDriver.empty()) {
      driver_.emplace("SDL_AUDIODRIVER", GetParam().sdlDriver);
      file_.emplace("SDL_DISKAUDIOFILE", capture_);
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
    if (GetParam().manual) {
      if (source_.pulled() < bytes) dsound_manual::Advance(bytes - source_.pulled());
      return source_.pulled() >= bytes;
    }
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (source_.pulled() < bytes && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return source_.pulled() >= bytes;
  }

  // Gives the output the chance to pull: a manual one plays, a real one runs.
  void LetItRun() {
    if (GetParam().manual) {
      dsound_manual::Advance(4096);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  TempDir dir_;
  std::string capture_ = dir_.File("capture.raw");
  std::optional<ScopedEnv> driver_;
  std::optional<ScopedEnv> file_;
  std::unique_ptr<dsound::OutputBackend> backend_;
  CountingSource source_;
};

TEST_P(OutputBackendContract, OpensPausedAndPullsOnlyOnceResumed) {
  ASSERT_EQ(backend_->Open(Frame(2, 16, 44100), 0, &source_), DS_OK);
  EXPECT_FALSE(backend_->Lost());
  LetItRun();
  EXPECT_EQ(source_.pulled(), 0u);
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
  LetItRun();
  EXPECT_EQ(source_.pulled(), pulled);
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
  if (GetParam().manual) {
    EXPECT_EQ(dsound_manual::OutputFormat().nSamplesPerSec, 8000u);
  }
}

TEST_P(OutputBackendContract, PlaysThePulledBytesInOrder) {
  if (!GetParam().manual && !GetParam().records) GTEST_SKIP() << "plays to no one";
  ASSERT_EQ(backend_->Open(Frame(2, 16, 44100), 0, &source_), DS_OK);
  backend_->SetPaused(false);
  std::vector<uint8_t> heard;
  if (GetParam().manual) {
    heard = dsound_manual::Advance(50000);
  } else {
    ASSERT_TRUE(PlayUntilPulled(50000));
  }
  backend_->Close();
  if (!GetParam().manual) heard = ReadFileBytes(capture_);
  // A real device may play silence before its first pull.
  auto first = std::find_if(heard.begin(), heard.end(), [](uint8_t b) { return b != 0; });
  ASSERT_GE(heard.end() - first, 50000);
  for (std::size_t i = 0; i < 50000; ++i) {
    ASSERT_EQ(first[static_cast<std::ptrdiff_t>(i)], CountingSource::PatternAt(i)) << "byte " << i;
  }
}

// What a backend says it takes, it opens in; what it does not, it refuses.
TEST_P(OutputBackendContract, OpensInWhatItTakesAndRefusesTheRest) {
  if (GetParam().manual) dsound_manual::SetTakesLikeSdl(true);
  const SampleLayout packed{SampleEncoding::kSigned, 24, ByteOrder::kLittle};
  const SampleLayout mulaw{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
  const SampleLayout bigFloat{SampleEncoding::kFloat, 32, ByteOrder::kBig};
  EXPECT_FALSE(backend_->Takes(packed));
  EXPECT_FALSE(backend_->Takes(mulaw));
  ASSERT_TRUE(backend_->Takes(bigFloat));
  EXPECT_EQ(backend_->Open({2, 44100, packed}, 0, &source_), DSERR_BADFORMAT);
  EXPECT_EQ(backend_->Open({1, 8000, mulaw}, 0, &source_), DSERR_BADFORMAT);
  ASSERT_EQ(backend_->Open({2, 44100, bigFloat}, 0, &source_), DS_OK);
  backend_->SetPaused(false);
  EXPECT_TRUE(PlayUntilPulled(4096));
  backend_->Close();
}

INSTANTIATE_TEST_SUITE_P(Backends, OutputBackendContract,
                         ::testing::Values(BackendCase{"Manual", "manual", "", true, false},
                                           BackendCase{"SdlDummy", "sdl", "dummy", false, false},
                                           BackendCase{"SdlDisk", "sdl", "disk", false, true}),
                         [](const auto& info) { return info.param.name; });

TEST(OutputBackendTable, UnknownNameGivesNoDriver) {
  HRESULT hr = DS_OK;
  EXPECT_EQ(dsound::MakeOutputBackend("no-such-backend", &hr), nullptr);
  EXPECT_EQ(hr, DSERR_NODRIVER);
  EXPECT_EQ(dsound::MakeOutputBackend("", &hr), nullptr);
  EXPECT_EQ(hr, DSERR_NODRIVER);
}

}  // namespace
