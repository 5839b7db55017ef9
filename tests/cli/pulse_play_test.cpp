// `mirvo play` on a PulseAudio server of the test's own, on the output it
// chooses there by itself: the range exactly at the sink's monitor, a
// stream that goes on when its server comes back and fails when it does
// not, many players started at once, and a home folder left as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the recording holds `bytes` of the range after its start; the
// start's place, or -1.
std::ptrdiff_t HeardAtLeast(PulseServer& server, const std::vector<uint8_t>& source,
                            std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint8_t> heard = server.Recorded();
    const auto at = std::search(heard.begin(), heard.end(), source.begin(), source.begin() + 64);
    if (at != heard.end() && heard.end() - at >= static_cast<std::ptrdiff_t>(bytes)) {
      return at - heard.begin();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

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

// The server dies mid-stream and none comes back: after the grace the run
// fails and says why, instead of passing a second of ten off as done.
TEST_F(PulsePlay, StreamWhoseServerStaysAwayFailsSayingSo) {
  MakeSource(10 * kSecond);
  ASSERT_TRUE(server_.StartRecording());
  std::vector<std::string> args = args_;
  args.push_back(path_);
  ChildProcess child(MIRVO_PROGRAM, args, unnamed_, dir_.File("out"), dir_.File("err"));
  ASSERT_TRUE(child.started());
  ASSERT_GE(HeardAtLeast(server_, source_, kSecond / 4), 0);
  server_.StopRecording();
  server_.Kill();
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_EQ(ReadText(dir_.File("err")),
            "mirvo: The sound server went away while playing " + path_ +
                " (or the output's device was removed), and did not come back within 5 seconds; "
                "the rest was not played.\n");
}

// How much of the range, from its start, the recording holds as it was.
std::size_t HeardPrefix(const std::vector<uint8_t>& heard, const std::vector<uint8_t>& source) {
  const auto at = std::search(heard.begin(), heard.end(), source.begin(), source.begin() + 64);
  if (at == heard.end()) return 0;
  const auto ends = std::mismatch(at, heard.end(), source.begin(), source.end());
  return static_cast<std::size_t>(ends.second - source.begin());
}

// The server's buffer of the one stream playing, in microseconds; 0 if none.
long BufferLatencyUsec(const PulseServer& server) {
  std::istringstream lines(server.Pactl({"list", "sink-inputs"}));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("Buffer Latency: ");
    if (at != std::string::npos) return std::stol(line.substr(at + 16));
  }
  return 0;
}

struct StopSignalRow {
  std::string name;
  int signal;
  int status;
};

void PrintTo(const StopSignalRow& row, std::ostream* out) {
  *out << row.name;
}

class PulsePlaySignal : public PulsePlay, public testing::WithParamInterface<StopSignalRow> {};

// `play` keeps about 2 s in the server's buffer; a stop signal drops it: the
// sink's monitor hears hardly more of the range than it had at the signal,
// not the seconds the server held.
TEST_P(PulsePlaySignal, SilencesTheDeepBufferAtOnce) {
  const StopSignalRow& row = GetParam();
  MakeSource(10 * kSecond);
  ASSERT_TRUE(server_.StartRecording());
  std::vector<std::string> args = args_;
  args.push_back(path_);
  ChildProcess child(MIRVO_PROGRAM, args, unnamed_, dir_.File("out"), dir_.File("err"));
  ASSERT_TRUE(child.started());
  ASSERT_GE(HeardAtLeast(server_, source_, kSecond / 2), 0);
  EXPECT_GT(BufferLatencyUsec(server_), 1500000L) << "the server holds no deep buffer";
  const std::size_t atSignal = HeardPrefix(server_.Recorded(), source_);
  child.Signal(row.signal);
  EXPECT_EQ(child.Wait(), row.status);
  // A second more of the monitor, for whatever was still on its way.
  const std::size_t recorded = server_.Recorded().size();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (server_.Recorded().size() < recorded + kSecond &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t heard = HeardPrefix(server_.StopRecording(), source_);
  EXPECT_LT(heard, atSignal + kSecond / 4)
      << "heard " << heard << " bytes, " << atSignal << " at the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, PulsePlaySignal,
                         testing::Values(StopSignalRow{"Interrupt", SIGINT, 130},
                                         StopSignalRow{"Terminate", SIGTERM, 143},
                                         StopSignalRow{"HangUp", SIGHUP, 129}),
                         [](const testing::TestParamInfo<StopSignalRow>& info) {
                           return info.param.name;
                         });

// Many players started together against one server, whose socket has room
// for only a few connections waiting at a time: every one plays.
TEST_F(PulsePlay, PlayersStartedTogetherAllPlay) {
  constexpr int kPlayers = 30;
  MakeSource(4);
  std::vector<std::string> args = args_;
  args.push_back(path_);
  std::vector<std::unique_ptr<ChildProcess>> players;
  for (int i = 0; i < kPlayers; ++i) {
    const std::string name = std::to_string(i);
    players.push_back(std::make_unique<ChildProcess>(
        MIRVO_PROGRAM, args, unnamed_, dir_.File("out" + name), dir_.File("err" + name)));
  }
  for (int i = 0; i < kPlayers; ++i) {
    const std::string name = std::to_string(i);
    EXPECT_EQ(players[i]->Wait(), 0) << "player " << i << ": " << ReadText(dir_.File("err" + name));
  }
}

// Neither the probe of the server nor the output leaves the cookie the
// client library writes when it finds none, nor the folders it made for it.
TEST_F(PulsePlay, HomeFolderIsLeftAsItWas) {
  MakeSource(kSecond / 10);
  const std::string home = dir_.File("home");
  std::filesystem::create_directories(home);
  ChildProcess::Environment environment = unnamed_;
  environment.insert(environment.end(),
                     {{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"PULSE_CONFIG_PATH", ""}});
  std::vector<std::string> args = args_;
  args.push_back(path_);
  ChildProcess child(MIRVO_PROGRAM, args, environment, dir_.File("out"), dir_.File("err"));
  ASSERT_EQ(child.Wait(), 0) << ReadText(dir_.File("err"));
  std::string left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    left += entry.path().string() + "\n";
  }
  EXPECT_EQ(left, "");
}

// A run that finds no server to play to names the server it tried and why
// it could not use it.
struct MissingServerRow {
  std::string name;
  std::string server;  // a name under the test's folder, or a text as it is
  bool listening;      // a socket there that takes connections and never answers
  std::string reason;
};

void PrintTo(const MissingServerRow& row, std::ostream* out) {
  *out << row.name;
}

class MissingServer : public testing::TestWithParam<MissingServerRow> {};

TEST_P(MissingServer, FailureNamesTheServerAndTheReason) {
  const MissingServerRow& row = GetParam();
  TempDir dir;
  std::string server = row.server;
  int listener = -1;
  if (server.rfind("unix:", 0) == 0) server = "unix:" + dir.File(server.substr(5));
  if (row.listening) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = server.substr(5);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
  }
  WriteFileBytes(dir.File("data.bin"), PatternBytes(64, 3));
  // No sound card of any machine either: ALSA's configuration is empty.
  const ChildProcess::Environment environment{{"MIRVO_AUDIO_BACKEND", ""},
                                              {"SDL_AUDIODRIVER", ""},
                                              {"PULSE_SERVER", server},
                                              {"ALSA_CONFIG_PATH", "/dev/null"},
                                              {"XDG_RUNTIME_DIR", dir.path().string()}};
  ChildProcess child(MIRVO_PROGRAM, {"play", "-q", dir.File("data.bin")}, environment,
                     dir.File("out"), dir.File("err"));
  EXPECT_EQ(child.Wait(), 1);
  if (listener >= 0) close(listener);
  const std::string said = ReadText(dir.File("err"));
  EXPECT_NE(said.find("DirectSound failed to initialize."), std::string::npos) << said;
  EXPECT_NE(said.find("\nmirvo: Tried the sound server " + server + ": " + row.reason + ".\n"),
            std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MissingServer,
    testing::Values(MissingServerRow{"NoSocket", "unix:none", false, "Connection refused"},
                    MissingServerRow{"Garbage", "%%garbage%%", false, "Connection refused"},
                    MissingServerRow{"Hanging", "unix:hanging", true,
                                     "it took the connection but did not answer within 5 seconds"}),
    [](const testing::TestParamInfo<MissingServerRow>& info) { return info.param.name; });

}  // namespace
