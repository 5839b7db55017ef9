/*
 * Opens raw sources of several kinds and checks the range chosen, the WAVE header built for it,
 * the errors reported and the bytes read back. A test typically writes pattern bytes to a
 * temporary file, opens it with OpenRawSource (32-bit offset and count) or OpenRawSourceRange
 * (64-bit), inspects the global g_sourceSelection, and then compares ReadRawChunk's result with a
 * slice of the same pattern. Because the selection and the playback format are globals, the shared
 * fixture resets them around the test body and compares the number of open descriptors before and
 * after. Conditions that real files cannot easily produce, such as odd status values, short reads
 * or failed allocations, come from a ScriptedIo object while it is in scope.
 */
#include "source/raw_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <future>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "common/playback_format.h"
#include "scripted_io.h"
#include "support/error_recorder.h"
#include "support/temp_dir.h"

namespace {

// 2,147,483,647, the largest value OpenRawSource's 32-bit offset and count can carry, and so the
// length at which it cuts larger files.
constexpr int32_t kMaxLength = std::numeric_limits<int32_t>::max();

// Brackets a test with resets of the two globals and a descriptor count, and supplies the files
// and expected bytes. Derived fixtures add only a parameter type.
class RawSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetPlaybackFormat();
    ResetSourceSelection();
    // Counted after the reset, so a source that was still selected from before is not part of the
    // baseline.
    openBefore_ = CountOpenDescriptors();
  }
  void TearDown() override {
    // The reset also closes the selected source, so a test may end with its file open. It has to
    // come before the count below, or that open file would be reported as a leak.
    ResetSourceSelection();
    ResetPlaybackFormat();
    EXPECT_EQ(CountOpenDescriptors(), openBefore_) << "a descriptor was left open";
  }

  // A source file of size pattern bytes.
  std::string MakeSource(std::size_t size, const std::string& name = "data.bin") {
    const std::string path = dir_.File(name);
    // Slice cuts its expected bytes from this copy, so it describes the latest MakeSource call; a
    // second call replaces the pattern.
    bytes_ = PatternBytes(size);
    WriteFileBytes(path, bytes_);
    return path;
  }

  // The pattern bytes expected at a file position. from + count must not pass the size given to
  // MakeSource: with 1000 bytes, Slice(990, 10) is the last one that fits at 990.
  std::vector<uint8_t> Slice(std::size_t from, std::size_t count) const {
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(from),
            bytes_.begin() + static_cast<std::ptrdiff_t>(from + count)};
  }

  // A file of length bytes that takes no disk: holes except a marker at 100.
  std::string MakeSparseSource(off_t length) {
    const std::string path = dir_.File("sparse.bin");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // Extending by ftruncate allocates no data blocks, and the bytes in between read as zeros, so
    // files of several GiB cost next to nothing.
    EXPECT_EQ(::ftruncate(fd, length), 0);
    EXPECT_EQ(::pwrite(fd, "MARK", 4, 100), 4);
    ::close(fd);
    return path;
  }

  // Declared first and therefore destroyed last, after the recorder and the buffers.
  TempDir dir_;
  ErrorRecorder errors_;
  std::vector<uint8_t> bytes_;
  int openBefore_ = 0;
};

// ---- clamping

struct ClampCase {
  // Becomes the suffix of the generated test name, so it must be unique in its table and made of
  // letters and digits only.
  const char* name;
  int32_t startOffset;
  // Zero or a negative number asks for everything from the start offset to the end.
  int32_t byteCount;
  int32_t clampedStart;
  int32_t clampedCount;
};
// googletest finds this overload by the argument's type and uses it in its messages; without it a
// failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const ClampCase& c, std::ostream* os) {
  *os << c.name;
}

class RawSourceClamping : public RawSourceTest, public testing::WithParamInterface<ClampCase> {};

// Opens a 1000-byte file with the requested range and expects the clamped one. An adjusted range
// counts as success: the result is 1 and no error is recorded.
TEST_P(RawSourceClamping, RangeOf1000ByteFile) {
  const ClampCase& c = GetParam();
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(1000).c_str(), header, c.startOffset, c.byteCount), 1);
  EXPECT_GE(g_sourceSelection.descriptor, 0);
  EXPECT_EQ(g_sourceSelection.startOffset, c.clampedStart);
  EXPECT_EQ(g_sourceSelection.byteCount, c.clampedCount);
  ASSERT_NE(header, nullptr);
  // The header has to announce the clamped count, not the requested one, or it would promise data
  // the range does not hold.
  EXPECT_EQ(header->DataSize(), static_cast<uint32_t>(c.clampedCount));
  EXPECT_TRUE(errors_.messages().empty());
}

// The offset is settled first: outside 0 to 999 it becomes 0. The count is then cut to what
// remains, so 300 with 2000 gives 1000 - 300 = 700, while 1000 with 10 gives 0 and 10, because the
// count is measured from the moved offset.
INSTANTIATE_TEST_SUITE_P(
    Table, RawSourceClamping,
    testing::Values(ClampCase{"ZeroCountTakesTheWholeFile", 0, 0, 0, 1000},
                    ClampCase{"ZeroCountTakesTheRest", 300, 0, 300, 700},
                    ClampCase{"RangeInside", 300, 500, 300, 500},
                    ClampCase{"CountBeyondFileCutToTheRest", 300, 2000, 300, 700},
                    ClampCase{"CountBeyondEndCut", 900, 500, 900, 100},
                    ClampCase{"NegativeCountTakesTheRest", 999, -7, 999, 1},
                    ClampCase{"NegativeOffsetMovesToStart", -5, 10, 0, 10},
                    ClampCase{"OffsetAtEndMovesToStart", 1000, 10, 0, 10},
                    ClampCase{"OffsetPastEndWithZeroCount", 5000, 0, 0, 1000},
                    ClampCase{"ExtremeValues", std::numeric_limits<int32_t>::min(), kMaxLength, 0,
                              1000}),
    [](const testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.name); });

// With a length of 0 even offset 0 is at the end, so 300 moves to 0 and the count of 500 is cut to
// 0. The open still succeeds and holds a descriptor.
TEST_F(RawSourceTest, EmptyFileIsAnEmptyRange) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(0).c_str(), header, 300, 500), 1);
  EXPECT_GE(g_sourceSelection.descriptor, 0);
  EXPECT_EQ(g_sourceSelection.startOffset, 0);
  EXPECT_EQ(g_sourceSelection.byteCount, 0);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->DataSize(), 0u);
  // Low byte of the RIFF size, which is 36 plus the data bytes for a PCM header, hence 36 when
  // there is no data.
  EXPECT_EQ(header->bytes[4], 36);
  EXPECT_TRUE(errors_.messages().empty());
}

struct LargeCase {
  const char* name;
  // An off_t, since the lengths tried here do not fit the int32_t used for the ranges.
  off_t length;
  int32_t startOffset;
  int32_t byteCount;
  int32_t clampedStart;
  int32_t clampedCount;
};
void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << c.name;
}

class RawSourceLarge : public RawSourceTest, public testing::WithParamInterface<LargeCase> {};

// Lengths past 2^31 - 1 are cut to it; a wrapped length would select a few
// bytes or a negative range instead.
TEST_P(RawSourceLarge, LengthIsCutTo2GiB) {
  const LargeCase& c = GetParam();
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSparseSource(c.length).c_str(), header, c.startOffset, c.byteCount),
            1);
  EXPECT_EQ(g_sourceSelection.startOffset, c.clampedStart);
  EXPECT_EQ(g_sourceSelection.byteCount, c.clampedCount);
  EXPECT_EQ(header->DataSize(), static_cast<uint32_t>(c.clampedCount));

  // Chunk positions are absolute in the file. The marker at 100 is therefore readable even in the
  // case whose range starts at 2147483000.
  const auto marker = ReadRawChunk(100, 4);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(std::string(marker->begin(), marker->end()), "MARK");
  // The 16 bytes end at 2147483016, still below the cut, and lie in a part of the file that was
  // not written.
  const auto hole = ReadRawChunk(2147483000u, 16);
  ASSERT_TRUE(hole.has_value());
  EXPECT_EQ(*hole, std::vector<uint8_t>(16, 0));
}

// The cut length replaces the real one before the offset is judged. The tail case keeps 2147483647
// - 2147483000 = 647 bytes, and an offset of 2147483647 in a 3 GiB file counts as being at the
// end, so it moves to 0.
INSTANTIATE_TEST_SUITE_P(
    Sparse, RawSourceLarge,
    testing::Values(LargeCase{"JustPast2GiB", off_t{1} << 31, 0, 0, 0, kMaxLength},
                    // 2^32 + 1000 would wrap to 1,000.
                    LargeCase{"WrapsTo1000", (off_t{1} << 32) + 1000, 0, 0, 0, kMaxLength},
                    LargeCase{"TailOfTheFirst2GiB", (off_t{1} << 32) + 1000, 2147483000, 0,
                              2147483000, 647},
                    LargeCase{"OffsetAtTheCutMovesToStart", off_t{3} << 30, kMaxLength, 10, 0, 10}),
    [](const testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

// ---- devices and other files without a size of their own

// A loop device over a file, detached again afterwards; empty path when none
// could be made (not root, no losetup, no loop driver).
class LoopDevice {
 public:
  // Lets losetup pick a free device and takes the path it prints. The file name goes into a shell
  // command within single quotes, so it must not contain one itself.
  explicit LoopDevice(const std::string& file) {
    if (::geteuid() != 0) return;
    const std::string command = "losetup -f --show '" + file + "' 2>/dev/null";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, out)) path_ = line;
      // A failing exit status overrides whatever was printed, so a path that is not empty means a
      // device was attached.
      if (::pclose(out) != 0) path_.clear();
    }
    while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
  }
  // Attached devices belong to the system, not to the process, so without this one would remain
  // after the test run.
  ~LoopDevice() {
    if (!path_.empty()) std::system(("losetup -d '" + path_ + "'").c_str());
  }
  // A copy would detach the same device a second time.
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// st_size is 0 for a block device; its length is what the device reports.
TEST_F(RawSourceTest, BlockDeviceOpensWithItsLength) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
  // 3,145,728 bytes, a whole number of 512-byte sectors, so the device is exactly as long as the
  // file behind it.
  constexpr std::size_t kSize = 3 << 20;
  const LoopDevice loop(MakeSource(kSize, "disk.img"));
  if (loop.path().empty()) GTEST_SKIP() << "losetup could not make a loop device here";

  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(loop.path().c_str(), header, 1000, 0), 1);
  EXPECT_EQ(g_sourceSelection.startOffset, 1000);
  EXPECT_EQ(g_sourceSelection.byteCount, static_cast<int64_t>(kSize - 1000));
  EXPECT_EQ(header->DataSize(), kSize - 1000);
  // The last 4096 bytes of the device, which shows that the reported length really ends where the
  // data does.
  const auto chunk = ReadRawChunk(kSize - 4096, 4096);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, Slice(kSize - 4096, 4096));

  ASSERT_EQ(OpenRawSourceRange(loop.path().c_str(), header, 0, 0), 1);
  EXPECT_EQ(g_sourceSelection.byteCount, static_cast<int64_t>(kSize));
  // Closed here rather than in TearDown, because the loop device is detached when this function
  // returns and should no longer be in use then.
  CloseRawSource();
  EXPECT_TRUE(errors_.messages().empty());
}

// One faked file: what its status and the length query say, and the length that the two opens must
// make of it.
struct DeviceCase {
  const char* name;
  mode_t type;           // what the file's status claims
  off_t statusSize;      // its st_size
  int64_t queried;       // what the length query answers, or -1 for a failure
  bool asks;             // whether the length query is to be made
  int64_t rangeLength;   // the length OpenRawSourceRange selects; -1: it wants a count
  int32_t dialogLength;  // the length OpenRawSource selects
};
void PrintTo(const DeviceCase& c, std::ostream* os) {
  *os << c.name;
}

class RawSourceDeviceLength : public RawSourceTest,
                              public testing::WithParamInterface<DeviceCase> {};

// Runs both opens over the same 100-byte file while its type, size and queried length are faked,
// and counts how often the length was asked for.
TEST_P(RawSourceDeviceLength, ComesFromTheLengthQueryWhereTheStatusHasNone) {
  const DeviceCase& c = GetParam();
  const std::string path = MakeSource(100);
  for (const bool range : {true, false}) {
    // A new script for each of the two opens, so lengthQueries starts from zero each time.
    ScriptedIo io;
    io.onFileStatus = [&c](int fd, struct stat* info) {
      // The real status is fetched first, then only the type bits and the size are replaced;
      // masking with ~S_IFMT keeps the permission bits.
      const int result = ::fstat(fd, info);
      info->st_mode = (info->st_mode & ~S_IFMT) | c.type;
      info->st_size = c.statusSize;
      return result;
    };
    io.onLength = [&c](int, int64_t* length) {
      if (c.queried < 0) return FailWith(EIO);
      *length = c.queried;
      return 0;
    };
    std::unique_ptr<WaveHeader> header;
    // Without a length and without a count there is nothing to select, so the range open refuses,
    // leaves no descriptor and reports one error.
    if (range && c.rangeLength < 0) {
      // No length to clamp to: the range is what the count asks for.
      ASSERT_EQ(OpenRawSourceRange(path.c_str(), header, 0, 0), 0);
      EXPECT_EQ(g_sourceSelection.descriptor, -1);
      ASSERT_EQ(errors_.messages().size(), 1u);
      EXPECT_NE(errors_.messages()[0].find("has no length"), std::string::npos);
      // Cleared so that the check after the loop sees only unexpected messages.
      errors_.clear();
      // 5000 bytes from offset 10 are accepted although the underlying file has 100, because
      // nothing known limits the range.
      ASSERT_EQ(OpenRawSourceRange(path.c_str(), header, 10, 5000), 1);
      EXPECT_EQ(g_sourceSelection.startOffset, 10);
      EXPECT_EQ(g_sourceSelection.byteCount, 5000) << "range";
    } else if (range) {
      ASSERT_EQ(OpenRawSourceRange(path.c_str(), header, 0, 0), 1);
      EXPECT_EQ(g_sourceSelection.byteCount, c.rangeLength) << "range";
    } else {
      ASSERT_EQ(OpenRawSource(path.c_str(), header, 0, 0), 1);
      EXPECT_EQ(g_sourceSelection.byteCount, c.dialogLength) << "dialog";
    }
    // The header's size field has 32 bits and keeps the low part of a larger count: for 5 GiB,
    // 5368709120 - 4294967296 = 1073741824.
    EXPECT_EQ(header->DataSize(), static_cast<uint32_t>(g_sourceSelection.byteCount));
    // The range open of a file with no length was made twice, without and with a count.
    const int opens = range && c.rangeLength < 0 ? 2 : 1;
    EXPECT_EQ(io.lengthQueries, c.asks ? opens : 0);
    CloseRawSource();
  }
  EXPECT_TRUE(errors_.messages().empty());
}

// Beyond both 2^31 and 2^32, so a length squeezed through 32 bits anywhere on the way would show.
constexpr int64_t k5GiB = int64_t{5} << 30;

// A failed query on a block device gives an empty range, whereas a character device answering 0
// counts as having no length at all and needs a count in the range open. The 9999 in the rows that
// do not ask is there to show up if the query were made or used after all. OpenRawSource selects 0
// bytes wherever no length is known.
INSTANTIATE_TEST_SUITE_P(
    Status, RawSourceDeviceLength,
    testing::Values(DeviceCase{"BlockDeviceOf5GiB", S_IFBLK, 0, k5GiB, true, k5GiB, kMaxLength},
                    DeviceCase{"BlockDeviceOf1000Bytes", S_IFBLK, 0, 1000, true, 1000, 1000},
                    DeviceCase{"FailedQueryIsAnEmptyRange", S_IFBLK, 0, -1, true, 0, 0},
                    DeviceCase{"RegularFileOfSizeZeroAsksToo", S_IFREG, 0, 4096, true, 4096, 4096},
                    DeviceCase{"SizeInTheStatusIsTaken", S_IFREG, 100, 9999, false, 100, 100},
                    DeviceCase{"FifoHasNothingToAsk", S_IFIFO, 0, 9999, false, -1, 0},
                    DeviceCase{"SocketHasNothingToAsk", S_IFSOCK, 0, 9999, false, -1, 0},
                    // A flash device's node tells its end; /dev/zero's is 0.
                    DeviceCase{"CharacterDeviceWithAnEnd", S_IFCHR, 0, 9999, true, 9999, 9999},
                    DeviceCase{"CharacterDeviceWithoutAnEnd", S_IFCHR, 0, 0, true, -1, 0}),
    [](const testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

// 64-bit offsets reach past the 2,147,483,647 bytes the dialog can select.
TEST_F(RawSourceTest, RangeAnywhereInALargeFile) {
  constexpr int64_t k4GiB = int64_t{1} << 32;
  const std::string path = MakeSparseSource(k4GiB + 5000);
  // Opened without O_TRUNC, so the length and the holes stay as they were and only three bytes
  // change.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, "FAR", 3, k4GiB + 10), 3);
  ::close(fd);
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSourceRange(path.c_str(), header, k4GiB + 10, 0), 1);
  EXPECT_EQ(g_sourceSelection.startOffset, k4GiB + 10);
  // The rest of the file from the offset: (2^32 + 5000) - (2^32 + 10) = 4990.
  EXPECT_EQ(g_sourceSelection.byteCount, 4990);
  const auto chunk = ReadRawChunk(static_cast<uint64_t>(k4GiB + 10), 3);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(std::string(chunk->begin(), chunk->end()), "FAR");

  ASSERT_EQ(OpenRawSourceRange(path.c_str(), header, 100, 0), 1);
  EXPECT_EQ(g_sourceSelection.byteCount, k4GiB + 4900);
  // The selection keeps all 64 bits while the header field wraps: 2^32 + 4900 is stored as 4900.
  EXPECT_EQ(header->DataSize(), static_cast<uint32_t>(k4GiB + 4900));
  ASSERT_EQ(OpenRawSourceRange(path.c_str(), header, k4GiB + 6000, 5), 1);
  EXPECT_EQ(g_sourceSelection.startOffset, 0) << "an offset past the end moves to the start";
  EXPECT_EQ(g_sourceSelection.byteCount, 5);
}

// ---- the header and the format

TEST_F(RawSourceTest, HeaderDescribesTheFormatAtTheMomentOfOpening) {
  const std::string path = MakeSource(1000);
  // The opens take no format argument; the header is built from this global as it stands when the
  // open is called.
  g_playbackFormat = PlaybackFormat{1, 8, 8000};
  std::unique_ptr<WaveHeader> first;
  ASSERT_EQ(OpenRawSource(path.c_str(), first, 0, 100), 1);
  const auto expectedFirst = BuildWaveHeader(100, PlaybackFormat{1, 8, 8000});
  EXPECT_EQ(first->bytes, expectedFirst->bytes);

  // What the boxes show later does not reach a header already built.
  g_playbackFormat = PlaybackFormat{2, 24, 96000};
  EXPECT_EQ(first->bytes, expectedFirst->bytes);

  std::unique_ptr<WaveHeader> second;
  ASSERT_EQ(OpenRawSource(path.c_str(), second, 0, 100), 1);
  EXPECT_EQ(second->bytes, BuildWaveHeader(100, PlaybackFormat{2, 24, 96000})->bytes);
  EXPECT_EQ(first->bytes, expectedFirst->bytes);
}

// ---- opening

TEST_F(RawSourceTest, SourceIsReadOnlyAndNotInherited) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(10).c_str(), header, 0, 0), 1);
  const int fd = g_sourceSelection.descriptor;
  // F_GETFL returns the access mode together with other flags, so it has to be masked before
  // comparing.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  // With close-on-exec set, a program started while a source is open does not receive the
  // descriptor.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(RawSourceTest, FifoOpensAtOnceAsAnEmptyRange) {
  const std::string path = dir_.File("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  std::unique_ptr<WaveHeader> header;
  // Opening a FIFO for reading normally blocks until a writer appears, so the call runs on another
  // thread and is given 30 seconds.
  auto opened =
      std::async(std::launch::async, [&] { return OpenRawSource(path.c_str(), header, 0, 0); });
  if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // A writer releases the blocked open, so the test fails instead of hanging.
    const int writer = ::open(path.c_str(), O_WRONLY);
    // The thread uses path and header by reference and must be done with them before FAIL returns
    // from this function.
    opened.wait();
    ::close(writer);
    FAIL() << "opening a FIFO waited for a writer";
  }
  ASSERT_EQ(opened.get(), 1);
  EXPECT_EQ(g_sourceSelection.byteCount, 0);
  // Later reads are expected to wait for data. Were the flag still set, a read from a pipe that is
  // empty but has a writer would fail with EAGAIN instead.
  EXPECT_EQ(::fcntl(g_sourceSelection.descriptor, F_GETFL) & O_NONBLOCK, 0);
}

// A pipe gives each byte once: reads go onward, a position ahead drops what
// lies before it, and one behind gives nothing but the fill.
TEST_F(RawSourceTest, PipeInTheRangeOpenIsReadOnward) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  bytes_ = PatternBytes(3000);
  // Written before anything reads, which works because 3000 bytes fit into a pipe's default
  // buffer. Closing the write end afterwards is what lets the last reads see the end.
  ASSERT_EQ(::write(ends[1], bytes_.data(), bytes_.size()), 3000);
  ::close(ends[1]);
  // Opening this link gives a new descriptor for the same pipe, so an unnamed pipe can be passed
  // as a path.
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSourceRange(path.c_str(), header, 100, 2800), 1);
  ::close(ends[0]);  // the source holds a descriptor of its own
  EXPECT_TRUE(g_sourceSelection.onward);
  EXPECT_EQ(g_sourceSelection.byteCount, 2800);
  EXPECT_EQ(header->DataSize(), 2800u);

  struct Read {
    uint64_t position;
    uint32_t count;
    uint32_t read;             // bytes it gets
    std::size_t sliceFrom;     // where in the pipe they come from
  };
  // The order matters, since each row starts where the earlier ones left the pipe. After 100
  // dropped and 400 read it stands at 500, then at 1000; the third row drops 500 and ends at 1600.
  // Position 1000 is then behind and consumes nothing, and 2900 drops another 1300 before taking
  // the last 100.
  const Read reads[] = {
      {100, 400, 400, 100},    // the range's start: 100 bytes are dropped first
      {500, 500, 500, 500},    // straight on
      {1500, 100, 100, 1500},  // 500 bytes ahead
      {1000, 100, 0, 0},       // behind: gone
      {2900, 200, 100, 2900},  // the pipe ends within it
      {3100, 10, 0, 0},        // and after it
  };
  for (const Read& r : reads) {
    // A value that no row expects, so a count that is not written, even one of 0, is noticed.
    uint32_t got = 1234;
    const std::optional<RawChunk> chunk = ReadRawChunk(r.position, r.count, 0x80, &got);
    ASSERT_TRUE(chunk) << r.position;
    EXPECT_EQ(got, r.read) << r.position;
    // Starts as all fill, then the bytes that really arrive are laid over the front.
    std::vector<uint8_t> expected(r.count, 0x80);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(r.sliceFrom), r.read,
                expected.begin());
    EXPECT_EQ(*chunk, expected) << r.position;
  }
}

// Character devices such as /dev/zero take positions: they are read as files.
TEST_F(RawSourceTest, CharacterDeviceInTheRangeOpenIsAsLongAsTheCount) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSourceRange("/dev/zero", header, 1 << 20, 4096), 1);
  EXPECT_FALSE(g_sourceSelection.onward);
  // With no length to compare against, the offset is kept instead of being moved to the start.
  EXPECT_EQ(g_sourceSelection.startOffset, 1 << 20);
  uint32_t got = 0;
  const std::optional<RawChunk> chunk = ReadRawChunk(1 << 20, 4096, 0x80, &got);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(got, 4096u);
  EXPECT_EQ(*chunk, std::vector<uint8_t>(4096, 0));
  // As far as a 64-bit position reaches, not wrapping past it.
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  // Start plus count would overflow int64_t here, so the count is cut to kMost - (kMost - 10) =
  // 10.
  ASSERT_EQ(OpenRawSourceRange("/dev/zero", header, kMost - 10, kMost), 1);
  EXPECT_EQ(g_sourceSelection.startOffset, kMost - 10);
  EXPECT_EQ(g_sourceSelection.byteCount, 10);
  // The dialog's open keeps such a file an empty range.
  ASSERT_EQ(OpenRawSource("/dev/zero", header, 0, 4096), 1);
  EXPECT_EQ(g_sourceSelection.byteCount, 0);
}

// A /proc file says it is empty and holds bytes: the range open takes them
// as far as the count asks, or all of them; the dialog's keeps it empty.
TEST_F(RawSourceTest, FileMadeAsItIsReadHasTheLengthOfItsBytes) {
  const std::string proc = "/proc/version";
  const std::vector<uint8_t> bytes = ReadFileBytes(proc);
  // Makes sure that the slice from 5 to 15 taken below exists.
  ASSERT_GT(bytes.size(), 20u);
  std::unique_ptr<WaveHeader> header;
  // The status gives no size and no count is passed, so the length has to come from the content
  // itself.
  ASSERT_EQ(OpenRawSourceRange(proc.c_str(), header, 0, 0), 1);
  EXPECT_EQ(g_sourceSelection.byteCount, static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(OpenRawSourceRange(proc.c_str(), header, 5, 10), 1);
  EXPECT_EQ(g_sourceSelection.startOffset, 5);
  EXPECT_EQ(g_sourceSelection.byteCount, 10);
  const std::optional<RawChunk> chunk = ReadRawChunk(5, 10);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, std::vector<uint8_t>(bytes.begin() + 5, bytes.begin() + 15));
  ASSERT_EQ(OpenRawSource(proc.c_str(), header, 0, 0), 1);
  EXPECT_EQ(g_sourceSelection.byteCount, 0);
  // An empty file is still empty.
  const std::string empty = dir_.File("empty.bin");
  WriteFileBytes(empty, {});
  ASSERT_EQ(OpenRawSourceRange(empty.c_str(), header, 0, 0), 1);
  EXPECT_EQ(g_sourceSelection.byteCount, 0);
}

TEST_F(RawSourceTest, NextOpenClosesThePreviousSource) {
  const std::string path = MakeSource(10);
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(path.c_str(), header, 0, 0), 1);
  const int first = g_sourceSelection.descriptor;
  ASSERT_EQ(OpenRawSource(path.c_str(), header, 0, 0), 1);
  // The new descriptor may reuse the old number, but only one is ever open.
  EXPECT_EQ(CountOpenDescriptors(), openBefore_ + 1);
  // The kernel hands out the lowest free number, so an equal number is fine; a different one means
  // the first must be closed.
  EXPECT_TRUE(first == g_sourceSelection.descriptor || !IsOpenDescriptor(first));
}

TEST_F(RawSourceTest, FailedOpenAfterAGoodOneClosesTheEarlierFile) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(1000).c_str(), header, 300, 500), 1);
  const int earlier = g_sourceSelection.descriptor;
  // Remembers the object's address, so replacing the header with an equal one would be caught as
  // well as clearing it.
  const WaveHeader* kept = header.get();

  const std::string missing = dir_.File("missing.bin");
  EXPECT_EQ(OpenRawSource(missing.c_str(), header, 0, 0), 0);
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_FALSE(IsOpenDescriptor(earlier));
  EXPECT_EQ(header.get(), kept) << "the caller's header must not be written";
  // Only the descriptor is given up by the failed open; offset and count still show the earlier
  // range, so they say nothing about whether a source is open.
  EXPECT_EQ(g_sourceSelection.startOffset, 300);
  EXPECT_EQ(g_sourceSelection.byteCount, 500);
  EXPECT_FALSE(ReadRawChunk(300, 10).has_value());
  ASSERT_EQ(errors_.messages().size(), 1u);
  EXPECT_EQ(errors_.messages()[0], "Open for " + missing + " failed");
}

struct BadSourceCase {
  const char* name;
  // A function rather than a string, because the table is built before the test's temporary
  // directory exists.
  std::string (*path)(const TempDir& dir);
};
void PrintTo(const BadSourceCase& c, std::ostream* os) {
  *os << c.name;
}

class RawSourceBadPath : public RawSourceTest, public testing::WithParamInterface<BadSourceCase> {};

TEST_P(RawSourceBadPath, IsReportedWithThePathAsGiven) {
  const std::string path = GetParam().path(dir_);
  std::unique_ptr<WaveHeader> header;
  EXPECT_EQ(OpenRawSource(path.c_str(), header, 3, 4), 0);
  // The caller's pointer stays null, and the 3 and 4 asked for do not reach the selection, which
  // still has its reset values.
  EXPECT_EQ(header, nullptr);
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_EQ(g_sourceSelection.startOffset, 0);
  EXPECT_EQ(g_sourceSelection.byteCount, 0);
  ASSERT_EQ(errors_.messages().size(), 1u);
  // The message must contain the path character for character. For the name with %s, %n and %d
  // this holds only if the path is not itself used as a format string.
  EXPECT_EQ(errors_.messages()[0], "Open for " + path + " failed");
}

// A read-only open(2) accepts a directory, so that row needs a rejection beyond the system call's
// own result. The lambdas capture nothing and so convert to the plain function pointer in the
// struct.
INSTANTIATE_TEST_SUITE_P(
    Paths, RawSourceBadPath,
    testing::Values(
        BadSourceCase{"Missing", [](const TempDir& d) { return d.File("missing.bin"); }},
        BadSourceCase{"Directory", [](const TempDir& d) { return d.path().string(); }},
        BadSourceCase{"EmptyName", [](const TempDir&) { return std::string(); }},
        BadSourceCase{"ConversionsInName", [](const TempDir& d) { return d.File("a%s%n%d.bin"); }}),
    [](const testing::TestParamInfo<BadSourceCase>& info) { return std::string(info.param.name); });

// ---- chunks

TEST_F(RawSourceTest, NoSourceGivesNoChunkAndAllocatesNothing) {
  // Set up without hooks, it merely records the allocations and reads that are made.
  ScriptedIo io;
  EXPECT_FALSE(ReadRawChunk(0, 100).has_value());
  // With no source even a count of 0 gives no chunk, unlike the same call on an open source, which
  // gives an empty one.
  EXPECT_FALSE(ReadRawChunk(0, 0).has_value());
  EXPECT_TRUE(io.allocations.empty());
  EXPECT_TRUE(io.reads.empty());
  EXPECT_TRUE(errors_.messages().empty());
}

TEST_F(RawSourceTest, ZeroCountIsAnEmptyBlockNotNone) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(100).c_str(), header, 0, 0), 1);
  const auto chunk = ReadRawChunk(50, 0);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_TRUE(chunk->empty());
}

TEST_F(RawSourceTest, ChunksAtArbitraryPositions) {
  std::unique_ptr<WaveHeader> header;
  // Selects 40000 to 40999, yet several reads below lie outside: the range does not limit what
  // ReadRawChunk returns.
  ASSERT_EQ(OpenRawSource(MakeSource(100000).c_str(), header, 40000, 1000), 1);
  struct Read {
    uint32_t position;
    uint32_t count;
  };
  // Absolute positions, out of order, overlapping, outside the selected range.
  for (const Read r : {Read{40000, 1000}, Read{99000, 1000}, Read{0, 17}, Read{40500, 4096},
                       Read{40001, 3}, Read{12345, 54321}, Read{0, 100000}}) {
    // Created anew for each read, so ReadSizes lists that chunk's system reads alone.
    ScriptedIo io;
    const auto chunk = ReadRawChunk(r.position, r.count);
    ASSERT_TRUE(chunk.has_value()) << r.position;
    EXPECT_EQ(*chunk, Slice(r.position, r.count)) << r.position << "+" << r.count;
    EXPECT_EQ(io.ReadSizes(), std::vector<std::size_t>{r.count}) << "one read per chunk";
  }
  // Reading leaves the selection untouched.
  EXPECT_EQ(g_sourceSelection.startOffset, 40000);
  EXPECT_EQ(g_sourceSelection.byteCount, 1000);
}

// Builds the expected chunk after a short read. total must be at least the number of bytes passed
// in, since resize would otherwise cut them off.
std::vector<uint8_t> WithZerosBehind(std::vector<uint8_t> read, std::size_t total) {
  read.resize(total, 0);
  return read;
}

TEST_F(RawSourceTest, ReadPastTheEndLeavesZerosBehindTheBytesRead) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(1000).c_str(), header, 0, 0), 1);
  const auto tail = ReadRawChunk(990, 50);
  ASSERT_TRUE(tail.has_value());
  // Only 1000 - 990 = 10 bytes exist, so 40 zeros follow; the chunk keeps the size that was asked
  // for.
  EXPECT_EQ(*tail, WithZerosBehind(Slice(990, 10), 50));
  const auto beyond = ReadRawChunk(5000, 20);
  ASSERT_TRUE(beyond.has_value());
  EXPECT_EQ(*beyond, std::vector<uint8_t>(20, 0));
}

TEST_F(RawSourceTest, SourceShortenedByAnotherProcessGivesZeros) {
  const std::string path = MakeSource(1000);
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(path.c_str(), header, 0, 0), 1);
  // The open descriptor refers to the same file, so the new end takes effect at once: of 500 to
  // 699 only the first 100 bytes remain.
  ASSERT_EQ(::truncate(path.c_str(), 600), 0);
  const auto chunk = ReadRawChunk(500, 200);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, WithZerosBehind(Slice(500, 100), 200));
  EXPECT_TRUE(errors_.messages().empty());
}

struct ShortReadCase {
  const char* name;
  // Stands in for pread; call is the number of the read within the chunk.
  ssize_t (*read)(int call, int fd, void* buffer, std::size_t count, off_t position);
  std::size_t bytesRead;  // of the 1,000 asked for; the rest must be zero
};
void PrintTo(const ShortReadCase& c, std::ostream* os) {
  *os << c.name;
}

class RawSourceShortRead : public RawSourceTest,
                           public testing::WithParamInterface<ShortReadCase> {};

TEST_P(RawSourceShortRead, ChunkHoldsTheBytesReadThenZeros) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(5000).c_str(), header, 0, 0), 1);
  ScriptedIo io;
  int call = 0;
  // call is captured by reference and outlives a single read, which lets a case treat the first
  // read differently from the following ones.
  io.onRead = [&](int fd, void* buffer, std::size_t count, off_t position) {
    return GetParam().read(call++, fd, buffer, count, position);
  };
  const auto chunk = ReadRawChunk(2000, 1000);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, WithZerosBehind(Slice(2000, GetParam().bytesRead), 1000));
  EXPECT_TRUE(errors_.messages().empty());
}

// Short pieces and EINTR lead to further reads, while another error or a return of 0 ends the
// chunk and keeps what has arrived. At 7 bytes a piece, 1000 bytes take 142 full reads and one of
// 6.
INSTANTIATE_TEST_SUITE_P(
    Reads, RawSourceShortRead,
    testing::Values(
        ShortReadCase{"PiecesAreJoined",
                      [](int, int fd, void* b, std::size_t n, off_t at) {
                        return ::pread(fd, b, std::min<std::size_t>(n, 7), at);
                      },
                      1000},
        ShortReadCase{"InterruptedReadIsRepeated",
                      [](int call, int fd, void* b, std::size_t n, off_t at) -> ssize_t {
                        if (call == 0) return FailWith(EINTR);
                        return ::pread(fd, b, n, at);
                      },
                      1000},
        ShortReadCase{"ErrorAfterAPiece",
                      [](int call, int fd, void* b, std::size_t, off_t at) -> ssize_t {
                        // Reads a fixed 300 bytes, which fits because the first read is offered
                        // the whole 1000-byte buffer.
                        if (call == 0) return ::pread(fd, b, 300, at);
                        return FailWith(EIO);
                      },
                      300},
        ShortReadCase{"EndAfterAPiece",
                      [](int call, int fd, void* b, std::size_t, off_t at) -> ssize_t {
                        if (call == 0) return ::pread(fd, b, 301, at);
                        return 0;
                      },
                      301},
        ShortReadCase{"ErrorAtOnce",
                      [](int, int, void*, std::size_t, off_t) -> ssize_t { return FailWith(EIO); },
                      0}),
    [](const testing::TestParamInfo<ShortReadCase>& info) { return std::string(info.param.name); });

TEST_F(RawSourceTest, NoMemoryForAChunkGivesNoneAndKeepsTheSource) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(1000).c_str(), header, 0, 0), 1);
  {
    // The inner block limits the failing allocator to one call; the read after it runs with normal
    // memory again.
    ScriptedIo io;
    io.onAllocating = [](std::size_t) { throw std::bad_alloc(); };
    EXPECT_FALSE(ReadRawChunk(0, 100).has_value());
    EXPECT_EQ(io.allocations, std::vector<std::size_t>{100});
    // The buffer is obtained before the file is touched, so a failed allocation costs no read.
    EXPECT_TRUE(io.reads.empty());
  }
  EXPECT_GE(g_sourceSelection.descriptor, 0);
  const auto chunk = ReadRawChunk(0, 100);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, Slice(0, 100));
}

TEST_F(RawSourceTest, CloseAndResetLeaveNoSource) {
  std::unique_ptr<WaveHeader> header;
  ASSERT_EQ(OpenRawSource(MakeSource(1000).c_str(), header, 5, 6), 1);
  // Saved because the selection forgets the number on closing, and the check on the real
  // descriptor needs it.
  const int fd = g_sourceSelection.descriptor;
  CloseRawSource();
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_FALSE(IsOpenDescriptor(fd));
  CloseRawSource();  // closing twice is harmless
  // Closing drops only the descriptor and keeps the range, whereas the reset further down clears
  // both.
  EXPECT_EQ(g_sourceSelection.startOffset, 5);

  // data.bin is MakeSource's default name, so this opens the file made at the top of the test once
  // more.
  ASSERT_EQ(OpenRawSource(dir_.File("data.bin").c_str(), header, 5, 6), 1);
  ResetSourceSelection();
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_EQ(g_sourceSelection.startOffset, 0);
  EXPECT_EQ(g_sourceSelection.byteCount, 0);
}

}  // namespace
