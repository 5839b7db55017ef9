// `mirvo play` on a PulseAudio server of the test's own, on the output it
// chooses there by itself: the range exactly at the sink's monitor, and a
// stream that goes on when its server comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dsound/pulse_server.h"
#include "support/temp_dir.h"

namespace {

// One second at 2 channels, 16 bits, 44,100 samples per second.
constexpr std::size_t kSecond = 176400;
// Bounds only a hang of a slow machine; nothing is timed.
constexpr auto kPatience = std::chrono::seconds(60);

class PulsePlay : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = server_.Start();
    if (!why.empty()) GTEST_SKIP() << "no PulseAudio server to play to: " << why;
  }

  void MakeSource(std::size_t bytes) {
    source_ = PatternBytes(bytes, 7);
    WriteFileBytes(path_, source_);
  }

  // Where the recording holds `part` of the source, or -1.
  static std::ptrdiff_t Find(const std::vector<uint8_t>& heard, const uint8_t* part,
                             std::size_t size) {
    const auto at = std::search(heard.begin(), heard.end(), part, part + size);
    return at == heard.end() ? -1 : at - heard.begin();
  }

  PulseServer server_;
  TempDir dir_;
  std::string path_ = dir_.File("data.bin");
  std::vector<uint8_t> source_;
  // Neither output named: the program asks the server that answers.
  ChildProcess::Environment unnamed_{{"MIRVO_AUDIO_BACKEND", ""}, {"SDL_AUDIODRIVER", ""}};
  std::vector<std::string> args_ = {"play", "-q", "-c", "2", "-b", "16", "-r", "44100"};
};

TEST_F(PulsePlay, PlaysTheRangeExactlyAtTheSink) {
  MakeSource(kSecond);
  ASSERT_TRUE(server_.StartRecording());
  std::vector<std::string> args = args_;
  args.push_back(path_);
  ChildProcess child(MIRVO_PROGRAM, args, unnamed_, dir_.File("out"), dir_.File("err"));
  ASSERT_EQ(child.Wait(), 0);
  // The program ends once the server has played it all.
  const std::vector<uint8_t> heard = server_.StopRecording();
  const std::ptrdiff_t start = Find(heard, source_.data(), 64);
  ASSERT_GE(start, 0) << "the range's first bytes never reached the sink";
  ASSERT_GE(heard.size() - static_cast<std::size_t>(start), source_.size());
  EXPECT_TRUE(std::equal(source_.begin(), source_.end(), heard.begin() + start));
  // Silence after it.
  EXPECT_TRUE(std::all_of(heard.begin() + start + static_cast<std::ptrdiff_t>(source_.size()),
                          heard.end(), [](uint8_t b) { return b == 0; }));
}

// The server dies mid-stream and a new one starts on its socket: the stream
// picks up there and plays on to its end, whole stretches of the range in
// order, then exits as a finished play does.
TEST_F(PulsePlay, StreamGoesOnWhenItsServerComesBack) {
  MakeSource(4 * kSecond);
  ASSERT_TRUE(server_.StartRecording());
  std::vector<std::string> args = args_;
  args.push_back(path_);
  ChildProcess child(MIRVO_PROGRAM, args, unnamed_, dir_.File("out"), dir_.File("err"));
  ASSERT_TRUE(child.started());
  // Half a second of it heard.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::ptrdiff_t start = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint8_t> heard = server_.Recorded();
    start = Find(heard, source_.data(), 64);
    if (start >= 0 && heard.size() - static_cast<std::size_t>(start) >= kSecond / 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(start, 0);
  server_.StopRecording();
  server_.Kill();
  ASSERT_EQ(server_.Start(), "");
  ASSERT_TRUE(server_.StartRecording());
  EXPECT_EQ(child.Wait(), 0);
  const std::vector<uint8_t> heard = server_.StopRecording();
  // The last quarter second of the range, and the quarter before it, in order.
  const std::size_t tail = kSecond / 2;
  const std::ptrdiff_t end = Find(heard, source_.data() + source_.size() - 64, 64);
  ASSERT_GE(end, static_cast<std::ptrdiff_t>(tail)) << "the end of the range was not heard";
  EXPECT_TRUE(std::equal(source_.end() - static_cast<std::ptrdiff_t>(tail), source_.end(),
                         heard.begin() + end + 64 - static_cast<std::ptrdiff_t>(tail)));
}

}  // namespace
