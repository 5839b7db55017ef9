#include "cli/play_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/run_command_line.h"
#include "common/interrupt.h"
#include "platform/dsound/manual_output.h"
#include "sound/streaming.h"
#include "support/error_recorder.h"
#include "support/process_records.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kSourceSize = 1000000;
// Bytes the output takes between two ticks: a few ticks per chunk.
constexpr std::size_t kPerTick = 100000;
// Far more ticks than the source takes to play; past them the run is stopped.
constexpr int kMostTicks = 10000;

enum class Cut { kNever, kAfterTheFirstTick, kOnceAllWasRead };

struct ShrinkRow {
  std::string name;
  Cut when;
  std::size_t cutTo;
  int status;
  bool reported;
};

void PrintTo(const ShrinkRow& row, std::ostream* out) {
  *out << row.name;
}

class PlayCommandTest : public testing::TestWithParam<ShrinkRow> {
 protected:
  void SetUp() override {
    ResetSharedRecords();
    WriteFileBytes(source_, PatternBytes(kSourceSize));
  }
  void TearDown() override {
    SetPlayTickWait(nullptr);
    ResetSharedRecords();
  }

  TempDir dir_;
  std::string source_ = dir_.File("source.bin");
  ErrorRecorder errors_;
};

// The engine fills what it cannot read with silence, as the dialog wants;
// the command line must not then pass the run off as done.
TEST_P(PlayCommandTest, ASourceThatReadShortFailsTheRun) {
  const ShrinkRow& row = GetParam();
  int ticks = 0;
  bool cut = false;
  SetPlayTickWait([&](std::chrono::steady_clock::time_point) {
    ++ticks;
    const bool due = row.when == Cut::kAfterTheFirstTick ||
                     (row.when == Cut::kOnceAllWasRead && g_streamState.bytesFed >= kSourceSize);
    if (due && !cut) {
      cut = true;
      ASSERT_EQ(::truncate(source_.c_str(), static_cast<off_t>(row.cutTo)), 0);
    }
    if (ticks > kMostTicks) RequestInterrupt(SIGINT);
    dsound_manual::Advance(kPerTick);
  });
  CommandLine line;
  line.command = Command::kPlay;
  line.file = source_;
  line.quiet = true;

  EXPECT_EQ(RunPlay(line), row.status);
  EXPECT_LE(ticks, kMostTicks);
  EXPECT_EQ(cut, row.when != Cut::kNever);
  // Every byte of the range went out, read or not.
  EXPECT_GE(dsound_manual::Played().size(), kSourceSize);
  const std::vector<std::string> expected =
      row.reported ? std::vector<std::string>{"Reading the source failed while playing " + source_ +
                                              "; silence was played for what could not be read."}
                   : std::vector<std::string>{};
  EXPECT_EQ(errors_.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PlayCommandTest,
    testing::Values(
        ShrinkRow{"Unchanged", Cut::kNever, 0, kExitDone, false},
        ShrinkRow{"ShrunkWhilePlaying", Cut::kAfterTheFirstTick, 100000, kExitFailed, true},
        ShrinkRow{"ShrunkToNothing", Cut::kAfterTheFirstTick, 0, kExitFailed, true},
        ShrinkRow{"ShrunkByAByte", Cut::kAfterTheFirstTick, kSourceSize - 1, kExitFailed, true},
        // Once every byte was read, what becomes of the file is no loss.
        ShrinkRow{"ShrunkOnceAllWasRead", Cut::kOnceAllWasRead, 0, kExitDone, false}),
    [](const testing::TestParamInfo<ShrinkRow>& info) { return info.param.name; });

// After a stall the loop goes on from now: no tick is due before the wait
// that came before it ended, which would make a burst of ticks.
TEST(PlayTicksTest, AfterAStallNoTickIsDueInThePast) {
  ResetSharedRecords();
  TempDir dir;
  const std::string source = dir.File("source.bin");
  WriteFileBytes(source, PatternBytes(kSourceSize));
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> dues;
  std::vector<Clock::time_point> returns;
  SetPlayTickWait([&](Clock::time_point due) {
    dues.push_back(due);
    // The third wait stalls for longer than several ticks.
    if (dues.size() == 3) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (dues.size() == 10) RequestInterrupt(SIGINT);
    dsound_manual::Advance(1000);
    returns.push_back(Clock::now());
  });
  CommandLine line;
  line.command = Command::kPlay;
  line.file = source;
  line.quiet = true;
  EXPECT_EQ(RunPlay(line), 128 + SIGINT);
  SetPlayTickWait(nullptr);
  ResetInterrupt();
  ResetSharedRecords();

  ASSERT_EQ(dues.size(), 10u);
  for (std::size_t i = 3; i < dues.size(); ++i) {
    EXPECT_GE(dues[i], returns[i - 1]) << "wait " << i << " was due before the last one ended";
  }
}

// Ctrl+C while the loop waits for its next tick ends the play then and there:
// the wait here would last an hour, and the signal comes once it has begun.
TEST(PlayTicksTest, SignalDuringTheWaitEndsThePlayWithoutWaitingForTheTick) {
  ResetSharedRecords();
  TempDir dir;
  const std::string source = dir.File("source.bin");
  WriteFileBytes(source, PatternBytes(kSourceSize));
  ErrorRecorder errors_;
  CatchStopSignals();
  std::atomic<int> waits{0};
  std::atomic<bool> ended{false};
  SetPlayTickWait([&](std::chrono::steady_clock::time_point due) {
    ++waits;
    WaitForInterrupt(due + std::chrono::hours(1));
  });
  std::thread signaller([&] {
    while (waits.load() == 0 && !ended.load()) std::this_thread::yield();
    if (!ended.load()) ::kill(::getpid(), SIGINT);
  });
  CommandLine line;
  line.command = Command::kPlay;
  line.file = source;
  line.quiet = true;
  EXPECT_EQ(RunPlay(line), 128 + SIGINT)
      << (errors_.messages().empty() ? "" : errors_.messages()[0]);
  ended = true;
  signaller.join();
  SetPlayTickWait(nullptr);
  ResetInterrupt();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
  ResetSharedRecords();
  EXPECT_EQ(waits.load(), 1) << "the play went on to another tick";
}

// The output goes away a tick into the play and never comes back: the run
// ends after the grace of a clock moved by hand, and fails, saying why.
TEST(PlayLostOutputTest, AnOutputThatStaysAwayFailsTheRun) {
  ResetSharedRecords();
  TempDir dir;
  const std::string source = dir.File("source.bin");
  WriteFileBytes(source, PatternBytes(kSourceSize));
  ErrorRecorder errors;
  std::chrono::steady_clock::time_point now{};
  int ticks = 0;
  SetPlayTickWait([&](std::chrono::steady_clock::time_point) {
    if (++ticks == 1) {
      SetStreamClock([&now] { return now; });
      dsound_manual::Advance(kPerTick);
      dsound_manual::LoseDevice();
      dsound_manual::SetNoDevice(true);
    }
    now += std::chrono::milliseconds(100);
    if (ticks > kMostTicks) RequestInterrupt(SIGINT);
  });
  CommandLine line;
  line.command = Command::kPlay;
  line.file = source;
  line.quiet = true;
  EXPECT_EQ(RunPlay(line), kExitFailed);
  SetPlayTickWait(nullptr);
  ResetInterrupt();
  ResetSharedRecords();
  EXPECT_LE(ticks, kMostTicks);
  EXPECT_EQ(errors.messages(),
            std::vector<std::string>{
                "The sound server went away while playing " + source +
                " (or the output's device was removed), and did not come back within 5 "
                "seconds; the rest was not played."});
}

// The status line's byte is the one at the speaker: the output's latency and
// a stall's silence are not yet heard file bytes.
TEST(PlayStatusTest, ShowsTheByteAtTheSpeaker) {
  ResetSharedRecords();
  TempDir dir;
  const std::string source = dir.File("source.bin");
  WriteFileBytes(source, PatternBytes(kSourceSize));
  // Standard error on a terminal of the test's own while RunPlay runs.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(screen, 0);
  const int savedError = ::dup(STDERR_FILENO);
  ::dup2(screen, STDERR_FILENO);

  constexpr DWORD kLatency = 4000;
  constexpr std::size_t kTaken = 250000;
  int ticks = 0;
  SetPlayTickWait([&](std::chrono::steady_clock::time_point) {
    if (++ticks == 1) {
      dsound_manual::SetLatency(kLatency);
      dsound_manual::Advance(kTaken);
      // Past the status line's interval: the next pass redraws it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      RequestInterrupt(SIGINT);
    }
  });
  CommandLine line;
  line.command = Command::kPlay;
  line.file = source;
  line.offset = 1000;
  const int status = RunPlay(line);
  SetPlayTickWait(nullptr);
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  ::close(screen);
  ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
  std::string shown;
  char block[4096];
  for (ssize_t got; (got = ::read(terminal, block, sizeof block)) > 0;) {
    shown.append(block, static_cast<std::size_t>(got));
  }
  ::close(terminal);
  ResetInterrupt();
  ResetSharedRecords();

  EXPECT_EQ(status, 128 + SIGINT);
  const std::string heard = "byte " + std::to_string(1000 + kTaken - kLatency) + " ";
  EXPECT_NE(shown.find(heard), std::string::npos) << shown;
}

}  // namespace
