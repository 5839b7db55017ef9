/*
 * Dumps byte ranges of temporary files through RunDump, inside the test process, and checks the
 * exit status, the recorded error messages and the bytes written. The fixture writes a patterned
 * source file and resets the process-wide records around each test; a test then adjusts the
 * CommandLine from DumpLine and runs it. The expected file is a header from BuildWaveHeader
 * followed by the selected source bytes. The range tests also compare it with the file that
 * OpenRawSource and WriteWaveFile make for the same values.
 */
#include "cli/dump_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/run_command_line.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "source/wav_dump.h"
#include "source/wave_header.h"
#include "support/error_recorder.h"
#include "support/process_records.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kSourceSize = 50000;

class DumpCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSharedRecords();
    WriteFileBytes(source_, source_bytes_);
  }
  void TearDown() override { ResetSharedRecords(); }

  // Leaves offset, count and format at CommandLine's defaults, so a test sets just what it varies.
  CommandLine DumpLine(const std::string& output) const {
    CommandLine line;
    line.command = Command::kDump;
    line.file = source_;
    line.output = output;
    line.quiet = true;
    return line;
  }

  // Must stay declared before source_, whose initializer asks it for a path; members are
  // initialized in declaration order.
  TempDir dir_;
  std::string source_ = dir_.File("source.bin");
  std::vector<uint8_t> source_bytes_ = PatternBytes(kSourceSize);
  ErrorRecorder errors_;
};

std::vector<uint8_t> HeaderBytes(int32_t count, const PlaybackFormat& format) {
  const std::unique_ptr<WaveHeader> header = BuildWaveHeader(count, format);
  return {header->bytes.begin(), header->bytes.end()};
}

struct RangeRow {
  std::string name;
  int32_t offset;
  int32_t count;
  PlaybackFormat format;
  // What the dialog's clamping makes of it.
  std::size_t first;
  // Data bytes alone, without the header: offset 49000 with count 5000 in a file of 50000 leaves
  // 1000.
  std::size_t bytes;
};

void PrintTo(const RangeRow& row, std::ostream* out) {
  *out << row.offset << "+" << row.count;
}

class DumpLikeTheDialogTest : public DumpCommandTest,
                              public testing::WithParamInterface<RangeRow> {};

// The dialog's Dump for the same boxes, after a Listen with the same format.
std::vector<uint8_t> DialogDump(const std::string& source, const std::string& output,
                                const RangeRow& row) {
  // OpenRawSource is given no format, so the row's format has to be in this global before the
  // call.
  g_playbackFormat = row.format;
  std::unique_ptr<WaveHeader> header;
  // A failed open gives an empty vector, which cannot equal a dump that holds at least a header.
  if (!OpenRawSource(source.c_str(), header, row.offset, row.count)) return {};
  WriteWaveFile(output.c_str(), *header);
  return ReadFileBytes(output);
}

TEST_P(DumpLikeTheDialogTest, WritesTheDialogsFileByteForByte) {
  const RangeRow& row = GetParam();
  CommandLine line = DumpLine(dir_.File("cli.wav"));
  line.offset = row.offset;
  line.count = row.count;
  line.format = row.format;
  ASSERT_EQ(RunDump(line), 0);
  EXPECT_TRUE(errors_.messages().empty());
  EXPECT_EQ(g_sourceSelection.descriptor, -1) << "the source stays open";
  const std::vector<uint8_t> written = ReadFileBytes(dir_.File("cli.wav"));

  std::vector<uint8_t> expected = HeaderBytes(static_cast<int32_t>(row.bytes), row.format);
  expected.insert(expected.end(), source_bytes_.begin() + static_cast<std::ptrdiff_t>(row.first),
                  source_bytes_.begin() + static_cast<std::ptrdiff_t>(row.first + row.bytes));
  EXPECT_EQ(written, expected);

  // The second dump runs in the same process, so what RunDump left in the shared records is
  // cleared before the dialog's path starts.
  ResetSharedRecords();
  EXPECT_EQ(written, DialogDump(source_, dir_.File("dialog.wav"), row));
}

// A count of 0 or below runs to the end of the file: offset 100 with count -1 gives 50000 - 100 =
// 49900 bytes. An offset outside the file, 60000 or -5, becomes 0 and keeps its count. The
// surround row takes 100 frames of 6 channels at 3 bytes each, 1800 bytes.
INSTANTIATE_TEST_SUITE_P(
    Ranges, DumpLikeTheDialogTest,
    testing::Values(RangeRow{"WholeFile", 0, 0, {}, 0, kSourceSize},
                    RangeRow{"Middle", 1000, 4000, {}, 1000, 4000},
                    RangeRow{"Mono8Bit48k", 3, 777, {1, 8, 48000}, 3, 777},
                    RangeRow{"Surround24Bit", 10, 6 * 3 * 100, {6, 24, 96000}, 10, 1800},
                    RangeRow{"CountPastTheEnd", 49000, 5000, {}, 49000, 1000},
                    RangeRow{"OffsetPastTheEnd", 60000, 100, {}, 0, 100},
                    RangeRow{"NegativeOffset", -5, 100, {}, 0, 100},
                    RangeRow{"NegativeCount", 100, -1, {}, 100, kSourceSize - 100}),
    [](const testing::TestParamInfo<RangeRow>& info) { return info.param.name; });

TEST_F(DumpCommandTest, ReachesARangeBeyondFourGibibytes) {
  // Sparse: only the bytes at the far end take room on the disk.
  constexpr int64_t kFar = int64_t{4} << 30;
  const std::string big = dir_.File("big.bin");
  const std::vector<uint8_t> far = PatternBytes(65536, 7);
  {
    // The inner block closes the stream, so the bytes are flushed to the file before RunDump opens
    // it.
    std::ofstream out(big, std::ios::binary);
    out.seekp(kFar);
    out.write(reinterpret_cast<const char*>(far.data()), static_cast<std::streamsize>(far.size()));
    ASSERT_TRUE(out.good());
  }
  CommandLine line = DumpLine(dir_.File("far.wav"));
  line.file = big;
  // This is 4294967396. Cut to 32 bits it would be 100, which lies in the hole and reads as zeros,
  // so the data comparison below would catch a truncated offset.
  line.offset = kFar + 100;
  line.count = 60000;
  ASSERT_EQ(RunDump(line), 0);
  const std::vector<uint8_t> written = ReadFileBytes(dir_.File("far.wav"));
  ASSERT_EQ(written.size(), WaveHeader::kSize + 60000);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + WaveHeader::kSize),
            HeaderBytes(60000, {}));
  EXPECT_EQ(std::vector<uint8_t>(written.begin() + WaveHeader::kSize, written.end()),
            std::vector<uint8_t>(far.begin() + 100, far.begin() + 60100));
}

TEST_F(DumpCommandTest, RangeTooLargeForRiffIsWrittenAsRf64) {
  // Stands in for 4 GiB, which a test cannot write.
  SetRiffSizeLimit(1000);
  CommandLine line = DumpLine(dir_.File("big.wav"));
  line.count = 2000;
  const int status = RunDump(line);
  // The limit is shared by the process and is restored before the first ASSERT, because a failing
  // ASSERT returns from the test at once.
  SetRiffSizeLimit(kRiffSizeLimit);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> written = ReadFileBytes(dir_.File("big.wav"));
  ASSERT_GT(written.size(), 2000u);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "RF64");
  // The first chunk starts at byte 12, after the four-byte id, the four-byte size and the "WAVE"
  // tag.
  EXPECT_EQ(std::string(written.begin() + 12, written.begin() + 16), "ds64");
  // Counting back from the end finds the data without relying on the length of the RF64 header.
  EXPECT_EQ(std::vector<uint8_t>(written.end() - 2000, written.end()),
            std::vector<uint8_t>(source_bytes_.begin(), source_bytes_.begin() + 2000));
}

TEST_F(DumpCommandTest, UnreadableSourceFailsWithTheDialogsTextAndWritesNothing) {
  CommandLine line = DumpLine(dir_.File("out.wav"));
  line.file = dir_.File("missing.bin");
  EXPECT_EQ(RunDump(line), 1);
  EXPECT_EQ(errors_.messages(),
            std::vector<std::string>{"Open for " + dir_.File("missing.bin") + " failed"});
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.wav")));
}

TEST_F(DumpCommandTest, FailedWriteLeavesTheTargetAsItWas) {
  const std::string target = dir_.File("kept.wav");
  WriteFileBytes(target, {1, 2, 3});
  CommandLine line = DumpLine(target);
  line.file = target;  // the target as its own source
  EXPECT_EQ(RunDump(line), 1);
  EXPECT_EQ(errors_.messages(),
            std::vector<std::string>{"Cannot dump into " + target + ": it is the source file."});
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3}));

  // The recorder accumulates messages; without this the second comparison would also see the first
  // failure's text.
  errors_.clear();
  line = DumpLine(dir_.File("no-such-folder/out.wav"));
  EXPECT_EQ(RunDump(line), 1);
  EXPECT_EQ(errors_.messages(),
            std::vector<std::string>{"Could not open " + dir_.File("no-such-folder/out.wav") +
                                     " for writing."});
}

// A file system without unnamed files, where the dump's temporary has a
// name; the terminal closes (SIGHUP) while the copy's first block goes out.
class HangUpDuringTheCopy : public FileIo {
 public:
  // Installed for the object's lifetime; the destructor puts the previous FileIo back, so the
  // object's scope bounds the simulated file system.
  HangUpDuringTheCopy() : previous_(InstallFileIo(this)) {}
  ~HangUpDuringTheCopy() override { InstallFileIo(previous_); }
  HangUpDuringTheCopy(const HangUpDuringTheCopy&) = delete;
  HangUpDuringTheCopy& operator=(const HangUpDuringTheCopy&) = delete;

  int Open(const char* path, int flags, mode_t mode) override {
    // On Linux O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a plain
    // non-zero test would also refuse ordinary directory opens.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return FileIo::Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* buffer, std::size_t count) override {
    // Counts writes on every descriptor. The signal is raised before the second write, which is
    // still passed on, so the dump itself has to notice the interrupt and stop.
    if (++writes_ == 2) ::raise(SIGHUP);
    return FileIo::Write(fd, buffer, count);
  }

 private:
  FileIo* previous_;
  int writes_ = 0;
};

TEST_F(DumpCommandTest, HangUpEndsTheDumpLeavingNothing) {
  // Has to come before the dump: the default action of SIGHUP would end the whole test process.
  CatchStopSignals();
  int status = 0;
  {
    HangUpDuringTheCopy io;
    status = RunDump(DumpLine(dir_.File("out.wav")));
  }
  // Read before ResetInterrupt clears the record. The reset and the default handlers come before
  // the checks, so later tests in this process start without a pending interrupt.
  const int signal = InterruptSignal();
  ResetInterrupt();
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  EXPECT_EQ(signal, SIGHUP);
  // 128 plus the signal's number, and SIGHUP is 1.
  EXPECT_EQ(status, 129);
  EXPECT_TRUE(errors_.messages().empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The source alone remains: neither the target nor a named temporary may survive the interrupted
  // copy.
  EXPECT_EQ(names, std::vector<std::string>{"source.bin"}) << "a temporary was left";
}

}  // namespace
