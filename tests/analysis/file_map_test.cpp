/*
 * Checks how a byte range is cut into columns, how each column gets a class and a sample envelope,
 * and how pictures reach the caller. The in-memory tests build bytes, wrap them with ReaderOf, run
 * ComputeFileMap and look at the sparse and full pictures it reports. The worker tests write a
 * temporary file instead and gather updates from a callback under a mutex, waiting on a condition
 * variable. The readers and callbacks hold references, so the buffers, locks and vectors they use
 * must outlive the reader or the worker.
 */
#include "analysis/file_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../source/scripted_io.h"
#include "support/temp_dir.h"

namespace {

// Four regions of 64 KiB over 16 columns give 16 KiB a column, so every column lies inside one
// region and has one right class. Changing either constant moves the column numbers the tests use,
// such as 12 to 15 for the tone.
constexpr std::size_t kRegion = 64 * 1024;
constexpr int kColumns = 16;  // four per region

// A tone of 441 Hz at 44,100 samples per second, amplitude 0.5, in every
// channel: 100 samples a period, so each column holds whole periods.
void AppendTone(std::vector<uint8_t>& bytes, std::size_t size, const MapFormat& format) {
  // Only whole frames are written, so a size that is not a multiple of the block would come out
  // shorter. Both block sizes used here, 4 bytes and 1 byte, divide kRegion, which keeps the
  // regions aligned with the columns.
  const std::size_t frames = size / static_cast<std::size_t>(format.blockBytes());
  for (std::size_t i = 0; i < frames; ++i) {
    const double value = 0.5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 100.0);
    for (int c = 0; c < format.channels; ++c) {
      if (format.layout.bits == 8) {
        // Unsigned 8-bit is centred on 128: the peak 0.5 at frame 25 becomes 192 and the trough at
        // frame 75 becomes 64. Half amplitude keeps the value well inside a byte.
        bytes.push_back(static_cast<uint8_t>(std::lround(128 + value * 128)));
      } else {
        // The peak is 16384, which decodes to exactly 0.5. The low byte goes first whatever the
        // format's byte order says, so this branch fits 16-bit little-endian formats only.
        const auto sample = static_cast<int16_t>(std::lround(value * 32768));
        bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
      }
    }
  }
}

// Zeros, text, random bytes and a tone, kRegion bytes each, in that order.
std::vector<uint8_t> MixedFile(const MapFormat& format) {
  std::vector<uint8_t> bytes(kRegion, 0);
  const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\n";
  for (std::size_t i = 0; i < kRegion; ++i)
    bytes.push_back(static_cast<uint8_t>(line[i % line.size()]));
  // The fixed seed gives the same bytes on every run, so the entropy class cannot change from one
  // run to the next.
  std::mt19937 random(42);
  for (std::size_t i = 0; i < kRegion; ++i) bytes.push_back(static_cast<uint8_t>(random()));
  AppendTone(bytes, kRegion, format);
  return bytes;
}

// The reader keeps a reference to the vector, not a copy, so the vector must stay alive and
// unchanged while the reader is in use.
ByteReader ReaderOf(const std::vector<uint8_t>& bytes) {
  return [&bytes](uint8_t* buffer, std::size_t count, uint64_t position) -> std::size_t {
    // This test has to come before the subtraction below, which is unsigned and would wrap for a
    // position past the end. With 100 bytes, a read of 64 at position 90 returns 10, and one at
    // 100 returns 0.
    if (position >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes.size() - position);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), n, buffer);
    return n;
  };
}

// Runs the map on the calling thread's time and returns the pictures in the order they were
// reported. The default stop token can never be stopped, so the run goes to its end. The callback
// fills a local vector, so every report has to arrive before ComputeFileMap returns.
std::vector<FileMapPicture> RunMap(const FileMapRequest& request, const ByteReader& read) {
  std::vector<FileMapPicture> reports;
  ComputeFileMap(request, read, std::stop_token{},
                 [&](const FileMapPicture& picture) { reports.push_back(picture); });
  return reports;
}

struct FormatRow {
  const char* name;
  MapFormat format;
  // How far the decoded peak may be from 0.5: one quantisation step, 1/128, for 8 bits, and about
  // three steps of 1/32768 for 16 bits.
  float envelopeTolerance;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages, instead
// of a dump of the struct's bytes.
void PrintTo(const FormatRow& row, std::ostream* out) {
  *out << row.name;
}

class FileMapClasses : public testing::TestWithParam<FormatRow> {};

TEST_P(FileMapClasses, RegionsGetTheirClassInTheSparseAndTheFullPicture) {
  const MapFormat format = GetParam().format;
  const std::vector<uint8_t> bytes = MixedFile(format);
  FileMapRequest request{0, bytes.size(), kColumns, format, 2};
  const std::vector<FileMapPicture> reports = RunMap(request, ReaderOf(bytes));
  // At least two reports are needed for the first and last to be different pictures; the assertion
  // also keeps front() and back() from being called on an empty vector.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_FALSE(reports.front().complete) << "the first picture is the sparse one";
  ASSERT_TRUE(reports.back().complete);
  EXPECT_EQ(reports.back().refined, kColumns);

  const ColumnClass expected[] = {ColumnClass::kConstant, ColumnClass::kText,
                                  ColumnClass::kHighEntropy, ColumnClass::kAudio};
  // Both pictures must give the same classes, so the sparse pass may be less exact but not wrong.
  // Four columns share a region: column 5 has index 5 / 4 = 1, which is text.
  for (const FileMapPicture* picture : {&reports.front(), &reports.back()}) {
    ASSERT_EQ(picture->columns.size(), static_cast<std::size_t>(kColumns));
    for (int i = 0; i < kColumns; ++i) {
      EXPECT_EQ(picture->columns[i].kind, expected[i / 4])
          << "column " << i << (picture->complete ? " (full)" : " (sparse)");
    }
  }
}

TEST_P(FileMapClasses, ToneEnvelopeIsItsAmplitude) {
  const MapFormat format = GetParam().format;
  const std::vector<uint8_t> bytes = MixedFile(format);
  // The last picture is copied out of the temporary vector, which is gone at the end of this
  // statement; a reference in its place would dangle.
  const FileMapPicture full =
      RunMap({0, bytes.size(), kColumns, format, 1}, ReaderOf(bytes)).back();
  const float tolerance = GetParam().envelopeTolerance;
  // Columns 12 to 15 are the tone. For 16-bit stereo each holds 16384 / 4 = 4096 frames, about 41
  // periods, so both the peak and the trough fall inside every one of them.
  for (int i = 12; i < 16; ++i) {
    EXPECT_NEAR(full.columns[i].min, -0.5f, tolerance) << "column " << i;
    EXPECT_NEAR(full.columns[i].max, 0.5f, tolerance) << "column " << i;
    EXPECT_TRUE(full.columns[i].exact);
  }
  // Zero bytes are silence only where the reading says so (not unsigned 8-bit).
  const uint8_t zeros[8] = {};
  // The expected value comes from the decoder itself, since it depends on the layout: in the 8-bit
  // scale used above, 0 = 128 + v * 128 gives v = -1, while signed zeros give 0. The cast makes it
  // a float like the envelope, so the comparisons can be exact.
  const auto zero = static_cast<float>(DecodeSample(zeros, format.layout));
  EXPECT_EQ(full.columns[0].min, zero);
  EXPECT_EQ(full.columns[0].max, zero);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FileMapClasses,
    testing::Values(FormatRow{"Stereo16",
                              {ResolveLayout(SampleEncoding::kPcm, 16, ByteOrder::kLittle), 2},
                              1e-4f},
                    FormatRow{"Mono8",
                              {ResolveLayout(SampleEncoding::kPcm, 8, ByteOrder::kLittle), 1},
                              1.0f / 128}),
    [](const testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

// The phase is left at its default here; tests that need samples off the block grid copy this
// format and set the phase on the copy.
const MapFormat kStereo16{ResolveLayout(SampleEncoding::kPcm, 16, ByteOrder::kLittle), 2};

TEST(FileMap, ColumnsStartOnWholeBlocksAndCoverTheStretch) {
  const FileMapRequest request{1000, 100003, 7, kStereo16, 1};
  // The index after the last column gives the end of the stretch, 1000 + 100003 = 101003. That end
  // is not on a block boundary: 100003 is 25000 blocks of 4 plus 3 bytes, and the last column
  // takes the remainder.
  EXPECT_EQ(ColumnStart(request, 0), 1000u);
  EXPECT_EQ(ColumnStart(request, 7), 101003u);
  for (int i = 1; i < 7; ++i) {
    EXPECT_EQ((ColumnStart(request, i) - 1000) % 4, 0u) << i;
    EXPECT_GT(ColumnStart(request, i), ColumnStart(request, i - 1));
  }
}

TEST(FileMap, ColumnsStartOnBlocksOfTheFormatsPhase) {
  MapFormat format = kStereo16;
  format.phase = 3;
  const FileMapRequest request{1000, 100003, 7, format, 1};
  // The first block of phase 3 at or after 1000 starts at 1003, because 1000 is a multiple of 4.
  // The phase is counted from the start of the file, not from the start of the stretch.
  EXPECT_EQ(ColumnStart(request, 0), 1003u);
  EXPECT_EQ(ColumnStart(request, 7), 101003u);
  for (int i = 1; i < 7; ++i) {
    EXPECT_EQ(ColumnStart(request, i) % 4, 3u) << i;
    EXPECT_GT(ColumnStart(request, i), ColumnStart(request, i - 1));
  }
}

// `lead` bytes that belong to no sample, then a tone of amplitude 0.5 in
// every channel, 100 frames a period.
std::vector<uint8_t> ToneAfter(std::size_t lead, std::size_t frames, const MapFormat& format) {
  std::vector<uint8_t> bytes(lead, 0x5A);
  const int sampleBytes = format.layout.bytes();
  // Full scale of a signed integer sample: 32768 for 16 bits and 8388608 for 24, so the peak is
  // 16384 or 4194304. The values are written as integers, so this helper suits signed integer
  // layouts, not floats.
  const double full = std::ldexp(1.0, format.layout.bits - 1);
  for (std::size_t i = 0; i < frames; ++i) {
    const double value = 0.5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 100.0);
    const auto sample = static_cast<int64_t>(std::lround(value * full));
    for (int c = 0; c < format.channels; ++c) {
      uint8_t out[8] = {};
      // The cast to unsigned keeps the two's complement pattern: -16384 ends in the bytes C0 00,
      // high byte first. Eight bytes of room cover the widest sample.
      WriteSampleBits(static_cast<uint64_t>(sample), out, sampleBytes, format.layout.order);
      bytes.insert(bytes.end(), out, out + sampleBytes);
    }
  }
  return bytes;
}

struct PhaseRow {
  const char* name;
  SampleLayout layout;
  int channels;
  std::size_t lead;  // the offset the samples start at
  std::size_t frames;
  int columns;
};

void PrintTo(const PhaseRow& row, std::ostream* out) {
  *out << row.name;
}

class FileMapPhase : public testing::TestWithParam<PhaseRow> {};

// Every column reads its samples from blocks that start where the stream's
// do, in the sparse picture and in the full one, however large the column.
TEST_P(FileMapPhase, ColumnsReadTheSamplesOfTheOffsetsPhase) {
  const PhaseRow& row = GetParam();
  MapFormat format{row.layout, row.channels};
  const std::vector<uint8_t> bytes = ToneAfter(row.lead, row.frames, format);
  // The phase is the lead within one block: a lead of 5 with stereo 24-bit blocks of 6 bytes gives
  // 5, and a lead of 2 with 3-byte mono blocks gives 2.
  format.phase = row.lead % static_cast<std::size_t>(format.blockBytes());
  const std::vector<FileMapPicture> reports =
      RunMap({0, bytes.size(), row.columns, format, 2}, ReaderOf(bytes));
  ASSERT_TRUE(reports.back().complete);
  // The bounds are tight enough to show a wrong phase: starting one byte off joins bytes of
  // neighbouring samples, and the values then no longer stay within half of full scale.
  for (const FileMapPicture* picture : {&reports.front(), &reports.back()}) {
    ASSERT_EQ(picture->columns.size(), static_cast<std::size_t>(row.columns));
    for (int i = 0; i < row.columns; ++i) {
      const MapColumn& column = picture->columns[static_cast<std::size_t>(i)];
      const char* which = picture->complete ? " (full)" : " (sparse)";
      EXPECT_EQ(column.kind, ColumnClass::kAudio) << "column " << i << which;
      EXPECT_NEAR(column.min, -0.5f, 1e-3f) << "column " << i << which;
      EXPECT_NEAR(column.max, 0.5f, 1e-3f) << "column " << i << which;
    }
  }
}

// The small rows have 100,000 frames over 16 columns, 6250 frames or about 62 periods each. The
// large rows use 3-byte blocks, which do not divide a power of two, so a read length that ignores
// the block would drift out of phase from one read to the next.
INSTANTIATE_TEST_SUITE_P(
    Readings, FileMapPhase,
    testing::Values(PhaseRow{"BigEndianStereo16FromByte1",
                             {SampleEncoding::kSigned, 16, ByteOrder::kBig},
                             2,
                             1,
                             100000,
                             16},
                    PhaseRow{"Stereo24FromByte5",
                             {SampleEncoding::kSigned, 24, ByteOrder::kLittle},
                             2,
                             5,
                             100000,
                             16},
                    // Columns of 600,000 bytes: many reads each, every one on a block of 3.
                    PhaseRow{"Mono24InLargeColumns",
                             {SampleEncoding::kSigned, 24, ByteOrder::kLittle},
                             1,
                             0,
                             400000,
                             2},
                    PhaseRow{"Mono24FromByte2InLargeColumns",
                             {SampleEncoding::kSigned, 24, ByteOrder::kLittle},
                             1,
                             2,
                             400000,
                             2}),
    [](const testing::TestParamInfo<PhaseRow>& info) { return std::string(info.param.name); });

TEST(FileMap, ColumnsSmallerThanASampleWindowAreClassedByTheirSurroundings) {
  const std::vector<uint8_t> bytes = MixedFile(kStereo16);
  // 64 columns over 256 bytes of the tone: four bytes (one sample) a column.
  const FileMapRequest request{3 * kRegion + 4096, 256, 64, kStereo16, 1};
  const FileMapPicture picture = RunMap(request, ReaderOf(bytes)).back();
  ASSERT_TRUE(picture.complete);
  for (const MapColumn& column : picture.columns) {
    EXPECT_EQ(column.kind, ColumnClass::kAudio);
    // One frame still holds two samples, but AppendTone writes the same value to both channels, so
    // the lowest and the highest are equal.
    EXPECT_EQ(column.min, column.max) << "one sample a column";
  }
}

TEST(FileMap, StopDuringTheFullPassEndsAtOnceWithNoFurtherReport) {
  const std::vector<uint8_t> bytes = MixedFile(kStereo16);
  std::stop_source stop;
  // The two counters are plain integers changed inside the reader, so this test needs reads that
  // do not overlap. The starting value -1 makes the last check fail if the stop was never
  // requested.
  int reads = 0;
  int readsAtStop = -1;
  const ByteReader inner = ReaderOf(bytes);
  auto read = [&](uint8_t* buffer, std::size_t count, uint64_t position) {
    // The first full read past the sparse pass: the user names another file.
    if (++reads == kColumns + 3) {
      stop.request_stop();
      readsAtStop = reads;
    }
    // The read during which the stop is requested still returns its bytes, so the test covers a
    // stop that arrives while a read is under way.
    return inner(buffer, count, position);
  };
  std::vector<FileMapPicture> reports;
  ComputeFileMap({0, bytes.size(), kColumns, kStereo16, 1}, read, stop.get_token(),
                 [&](const FileMapPicture& picture) { reports.push_back(picture); });
  ASSERT_EQ(reports.size(), 1u) << "only the sparse picture";
  EXPECT_FALSE(reports.front().complete);
  EXPECT_EQ(reads, readsAtStop) << "no read after the stop";
}

TEST(FileMapWorker, MapsAFileAndReportsItsSize) {
  TempDir dir;
  const std::vector<uint8_t> bytes = MixedFile(kStereo16);
  WriteFileBytes(dir.File("mixed.bin"), bytes);
  // The lock, the condition variable and the updates are declared before the worker so that they
  // are destroyed after it; its callback may use them until the worker is gone.
  std::mutex lock;
  std::condition_variable done;
  std::vector<FileMapUpdate> updates;
  // The two zeros are the start and the length; a length of 0 stands for everything up to the end
  // of the file, which the check of picture.length below confirms.
  FileMapWorker worker(dir.File("mixed.bin"), 0, 0, kColumns, kStereo16, 2,
                       [&](const FileMapUpdate& update) {
                         const std::lock_guard<std::mutex> guard(lock);
                         updates.push_back(update);
                         done.notify_all();
                       });
  std::unique_lock<std::mutex> wait(lock);
  // The empty check must come first, because back() on an empty vector is undefined. The predicate
  // is also tested before sleeping, so an update that arrived earlier is not missed. The lock is
  // held again afterwards, which makes the reads below safe from the callback.
  done.wait(wait, [&] { return !updates.empty() && updates.back().picture.complete; });
  EXPECT_EQ(updates.back().fileSize, bytes.size());
  EXPECT_TRUE(updates.back().reason.empty());
  EXPECT_EQ(updates.back().picture.length, bytes.size());
  EXPECT_EQ(updates.back().picture.columns[13].kind, ColumnClass::kAudio);
}

TEST(FileMapWorker, CancelReturnsWithNoUpdateAfterIt) {
  TempDir dir;
  WriteFileBytes(dir.File("big.bin"), std::vector<uint8_t>(8 << 20, 7));
  std::atomic<bool> cancelled{false};
  std::atomic<bool> lateUpdate{false};
  {
    // The flags are atomic because the callback may run on another thread. An update during Cancel
    // is allowed; only one that starts after Cancel has returned finds `cancelled` set.
    FileMapWorker worker(dir.File("big.bin"), 0, 0, 1000, kStereo16, 1, [&](const FileMapUpdate&) {
      if (cancelled) lateUpdate = true;
    });
    worker.Cancel();
    cancelled = true;
  }
  // Checked after the inner scope has destroyed the worker, so an update sent during its
  // destruction would count as late too.
  EXPECT_FALSE(lateUpdate);
}

// The first update of a worker over path; cancelled after it.
FileMapUpdate FirstUpdate(const std::string& path, uint64_t reach) {
  std::mutex lock;
  std::condition_variable done;
  std::vector<FileMapUpdate> updates;
  FileMapWorker worker(
      path, 0, 0, kColumns, kStereo16, 1,
      [&](const FileMapUpdate& update) {
        const std::lock_guard<std::mutex> guard(lock);
        updates.push_back(update);
        done.notify_all();
      },
      reach);
  {
    // This scope gives the lock back before Cancel. A callback could be waiting for the lock just
    // then, and if Cancel waits for that callback, holding the lock would block both for good.
    std::unique_lock<std::mutex> wait(lock);
    done.wait(wait, [&] { return !updates.empty(); });
  }
  worker.Cancel();
  // Read without the lock, which relies on Cancel allowing no update after it returns. More than
  // one update may have come in by then, so the first is taken.
  return updates.front();
}

// The analysis has no limit of its own: a file past 4 GiB is mapped whole,
// and only a reach the caller gives shortens the stretch.
TEST(FileMapWorker, MapsPastFourGibibytesUnlessTheCallerLimitsTheReach) {
  TempDir dir;
  const std::string path = dir.File("sparse.bin");
  // 5 GiB and 12 bytes is 5,368,709,132. Cut to 32 bits it would be 1,073,741,836, so a narrow
  // length anywhere on the way would show in the checks.
  const uint64_t size = (uint64_t{5} << 30) + 12;
  WriteFileBytes(path, {1, 2, 3, 4});
  // Extending with truncate makes the rest read as zeros without writing it, so the test needs no
  // 5 GiB of writes.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  const FileMapUpdate whole = FirstUpdate(path, UINT64_MAX);
  EXPECT_TRUE(whole.reason.empty()) << whole.reason;
  EXPECT_EQ(whole.fileSize, size);
  EXPECT_EQ(whole.picture.length, size);
  ASSERT_EQ(whole.picture.columns.size(), static_cast<std::size_t>(kColumns));
  // The reach shortens only the mapped stretch; the reported file size stays the true one.
  const FileMapUpdate reached = FirstUpdate(path, kDialogReach);
  EXPECT_EQ(reached.fileSize, size);
  EXPECT_EQ(reached.picture.length, kDialogReach);
}

// The map's file is opened, probed and read through the source layer's
// FileIo: short reads are continued, and a read error ends the read there.
TEST(MapFile, ReadsThroughTheFileIo) {
  TempDir dir;
  std::vector<uint8_t> bytes(300);
  // 7 and 256 share no factor, so 256 neighbouring bytes are all different and a piece copied to
  // the wrong place is noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  WriteFileBytes(dir.File("bytes.bin"), bytes);
  // The file is written before the script exists. Open is not given this object, so the script
  // acts by being alive while the map's file is used.
  ScriptedIo io;
  io.onRead = [](int fd, void* buffer, std::size_t count, off_t position) -> ssize_t {
    if (position >= 200) return FailWith(EIO);
    // Keeps a read from crossing into the failing part: at position 197 only 3 bytes are given,
    // and the next call, at 200, fails.
    const auto before = static_cast<std::size_t>(200 - position);
    return ::pread(fd, buffer, std::min<std::size_t>({count, 7, before}), position);
  };
  const MapFile file = MapFile::Open(dir.File("bytes.bin"));
  ASSERT_TRUE(file.ok()) << file.reason();
  EXPECT_EQ(file.fileSize(), bytes.size());
  std::vector<uint8_t> got(250, 0);
  // 250 bytes are asked for and the file has that many from 50 on, so the count of 150 comes from
  // the error at 200, not from the end. At seven bytes a call that takes 21 full reads and one of
  // 3.
  EXPECT_EQ(file.Reader()(got.data(), got.size(), 50), 150u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 150, bytes.begin() + 50));
  EXPECT_GT(io.reads.size(), 20u) << "seven bytes a call";

  // A file that opens but cannot be read says why at once.
  io.onRead = [](int, void*, std::size_t, off_t) -> ssize_t { return FailWith(EIO); };
  const MapFile unreadable = MapFile::Open(dir.File("bytes.bin"));
  EXPECT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.reason(), std::strerror(EIO));
}

struct UnreadableRow {
  const char* name;
  int prepare;  // 0 missing, 1 folder, 2 no permission
};

void PrintTo(const UnreadableRow& row, std::ostream* out) {
  *out << row.name;
}

class FileMapUnreadable : public testing::TestWithParam<UnreadableRow> {};

TEST_P(FileMapUnreadable, GivesAnEmptyMapWithAReason) {
  TempDir dir;
  std::string path = dir.File("missing.bin");
  if (GetParam().prepare == 1) path = dir.path().string();
  if (GetParam().prepare == 2) {
    path = dir.File("locked.bin");
    WriteFileBytes(path, std::vector<uint8_t>(100, 1));
    ::chmod(path.c_str(), 0);
    // Permission bits do not stop root from reading, so the case would not fail as it should.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  }
  std::mutex lock;
  std::condition_variable done;
  std::vector<FileMapUpdate> updates;
  FileMapWorker worker(path, 0, 0, kColumns, kStereo16, 1, [&](const FileMapUpdate& update) {
    const std::lock_guard<std::mutex> guard(lock);
    updates.push_back(update);
    done.notify_all();
  });
  std::unique_lock<std::mutex> wait(lock);
  done.wait(wait, [&] { return !updates.empty(); });
  // One update and no more: a file that cannot be read gets its reason in the first report, with
  // no picture after it. The lock is still held here.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_FALSE(updates[0].reason.empty());
  EXPECT_TRUE(updates[0].picture.columns.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, FileMapUnreadable,
                         testing::Values(UnreadableRow{"Missing", 0}, UnreadableRow{"Folder", 1},
                                         UnreadableRow{"NoPermission", 2}),
                         [](const testing::TestParamInfo<UnreadableRow>& info) {
                           return std::string(info.param.name);
                         });

// The arguments are offset, count and source size. A count of 0 means up to the end, a count past
// the end is cut (990 with 100 of 1000 leaves 10), and an offset that is negative or at the end
// goes back to 0.
TEST(ClampToSource, FollowsTheSourceRules) {
  EXPECT_EQ(ClampToSource(0, 0, 1000).count, 1000);
  EXPECT_EQ(ClampToSource(100, 0, 1000).count, 900);
  EXPECT_EQ(ClampToSource(1000, 10, 1000).offset, 0);
  EXPECT_EQ(ClampToSource(-5, 10, 1000).offset, 0);
  EXPECT_EQ(ClampToSource(990, 100, 1000).count, 10);
  EXPECT_EQ(ClampToSource(10, 5000, 1000).count, 990);
}

}  // namespace

namespace {

// Sound under another format than its own: its columns are audio-like all
// the same once the stretch is scanned, and the sound is named; the random
// bytes around it are not.
TEST(FileMap, SoundIsAudioLikeWhateverTheFormat) {
  std::mt19937 random(21);
  std::vector<uint8_t> bytes(400000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const MapFormat own{{SampleEncoding::kSigned, 16, ByteOrder::kBig}, 1};
  const std::vector<uint8_t> tone = ToneAfter(0, 100000, own);
  // The tone is 200,000 bytes put into the middle of 400,000 random ones, so it covers bytes
  // 200,000 to 400,000 of 600,000, or columns 10 to 19 of 20,000 bytes each.
  bytes.insert(bytes.begin() + 200000, tone.begin(), tone.end());
  const MapFormat boxes{{SampleEncoding::kFloat, 32, ByteOrder::kLittle}, 1};
  constexpr int kCount = 30;
  const FileMapRequest request{0, bytes.size(), kCount, boxes, 2};
  const std::vector<FileMapPicture> reports = RunMap(request, ReaderOf(bytes));
  const FileMapPicture& last = reports.back();
  ASSERT_TRUE(last.complete);
  ASSERT_TRUE(last.scanned);
  ASSERT_EQ(last.sounds.size(), 1u);
  EXPECT_NEAR(static_cast<double>(last.sounds[0].offset), 200000, 1024);
  // The request asks for 32-bit floats, yet the sound must be reported with the 16-bit big-endian
  // layout it was written in.
  EXPECT_EQ(last.sounds[0].reading.layout, own.layout);
  for (int i = 0; i < kCount; ++i) {
    const uint64_t from = ColumnStart(request, i);
    const uint64_t to = ColumnStart(request, i + 1);
    // The sound's edges are found only roughly, so columns within 2048 bytes of them are not
    // checked. Columns 11 to 18 must be audio, 0 to 9 and 20 to 29 must not, and 10 and 19 may be
    // either.
    if (from >= 200000 + 2048 && to <= 200000 + tone.size() - 2048) {
      EXPECT_EQ(last.columns[i].kind, ColumnClass::kAudio) << "column " << i;
    } else if (to <= 200000 || from >= 200000 + tone.size()) {
      EXPECT_NE(last.columns[i].kind, ColumnClass::kAudio) << "column " << i;
    }
  }
}

}  // namespace
