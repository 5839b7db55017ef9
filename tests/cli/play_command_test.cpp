#include "cli/play_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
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

}  // namespace
