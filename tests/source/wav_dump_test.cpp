#include "source/wav_dump.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/sample_encoding.h"
#include "common/show_error.h"
#include "scripted_io.h"
#include "source/raw_source.h"
#include "support/error_recorder.h"
#include "support/temp_dir.h"

namespace {

using Sizes = std::vector<std::size_t>;

// Everything in a folder tree, to show that a failed dump changed nothing.
struct Entry {
  // The type bits count as well: a link or a pipe that was replaced by a regular file shows up as
  // a difference even if its permission bits are the same.
  mode_t mode = 0;  // type and permission bits
  std::vector<uint8_t> content;
  std::string linkText;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// Walks the tree depth first and keys an entry by its path relative to the top, such as
// sub/real.wav. Tests rely on that form of the key when they take one file out of the comparison.
void TakeSnapshot(const std::string& folder, const std::string& prefix, Snapshot& into) {
  for (const std::string& name : ListFolder(folder)) {
    const std::string path = folder + "/" + name;
    Entry entry;
    // Filled by lstat, which describes a link itself and not its target, so links that lead
    // nowhere or in a circle are recorded like the others.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    entry.mode = info.st_mode;
    // Content is read from regular files alone. Opening a named pipe for reading would wait for a
    // writer that never comes; of such an entry the mode is kept.
    if (S_ISREG(info.st_mode)) {
      entry.content = ReadFileBytes(path);
    } else if (S_ISLNK(info.st_mode)) {
      char text[4096];
      // readlink does not end the text with a null byte, so the length has to come from its
      // result. A failure gives -1, which becomes an empty text.
      const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
      entry.linkText.assign(text, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    } else if (S_ISDIR(info.st_mode)) {
      TakeSnapshot(path, prefix + name + "/", into);
    }
    into[prefix + name] = entry;
  }
}

// Starts the walk at the test folder with an empty prefix. Take it after the source and the links
// are made and before the dump, and compare it with a second one taken afterwards.
Snapshot TakeSnapshot(const TempDir& dir) {
  Snapshot snapshot;
  TakeSnapshot(dir.path().string(), "", snapshot);
  return snapshot;
}

// Whether an open() with these flags makes a new file, named or unnamed.
bool MakesAFile(int flags) {
  // O_TMPFILE is made of several bits and shares one with O_DIRECTORY, so all of them are
  // compared. A test for any common bit would also take a plain opening of a folder for a new
  // file.
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// An open() as on a file system that has no unnamed files.
int WithoutUnnamedFiles(const char* path, int flags, mode_t mode) {
  // Named files still go through to the real open, so a dump can fall back to a temporary with a
  // name.
  if ((flags & O_TMPFILE) == O_TMPFILE) return FailWith(EOPNOTSUPP);
  return ::open(path, flags, mode);
}

std::string NameOfPath(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps round to 0, so the whole text is
  // returned.
  return path.substr(path.rfind('/') + 1);
}

// Owns the folder, the source and the header of one test. The usual order is MakeSource, then
// Open, then the dump; Expected gives the bytes to compare with.
class WavDumpTest : public testing::Test {
 protected:
  // Starts from known global state, whatever ran before. The fixed umask of 022 makes the mode of
  // new files predictable: 0666 less 022 is 0644. The descriptors are counted last, so whatever
  // the members already hold is part of the count.
  void SetUp() override {
    ResetPlaybackFormat();
    ResetSourceSelection();
    previousUmask_ = ::umask(022);
    openBefore_ = CountOpenDescriptors();
  }
  // Derived fixtures undo their own global setting first and then call this. The descriptor count
  // at the end fails a test whose dump left its output, its temporary or the source open, also on
  // the failure paths.
  void TearDown() override {
    ResetSourceSelection();
    ResetPlaybackFormat();
    ::umask(previousUmask_);
    EXPECT_EQ(CountOpenDescriptors(), openBefore_) << "a descriptor was left open";
  }

  // Keeps the written bytes in bytes_, the reference that Expected cuts its range from. A test
  // that fills the source in another way has to set bytes_ and source_ itself.
  std::string MakeSource(std::size_t size) {
    source_ = dir_.File("data.bin");
    bytes_ = PatternBytes(size);
    WriteFileBytes(source_, bytes_);
    return source_;
  }

  // Opens the range as "Dump" does; the header stays with the test.
  void Open(int32_t startOffset, int32_t byteCount) {
    // ASSERT_EQ leaves this helper alone and not the test that called it. The test goes on after a
    // failed opening, but is still marked as failed.
    ASSERT_EQ(OpenRawSource(source_.c_str(), header_, startOffset, byteCount), 1);
  }

  // What a dump of the open range must hold.
  std::vector<uint8_t> Expected() const {
    // Call it after Open, since the range comes from g_sourceSelection. It also works after the
    // dump, which sets the descriptor to -1 but leaves offset and count. It holds for samples
    // stored unchanged under a plain header; converted and RF64 dumps build their expected bytes
    // differently.
    std::vector<uint8_t> wav(header_->bytes.begin(), header_->bytes.end());
    const auto from = bytes_.begin() + g_sourceSelection.startOffset;
    wav.insert(wav.end(), from, from + g_sourceSelection.byteCount);
    return wav;
  }

  std::vector<std::string> Messages() const { return errors_.messages(); }

  TempDir dir_;
  ErrorRecorder errors_;
  std::string source_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<WaveHeader> header_;
  mode_t previousUmask_ = 0;
  int openBefore_ = 0;
};

// ---- complete dumps

struct SizeCase {
  const char* name;
  std::size_t fileSize;
  int32_t startOffset;
  int32_t byteCount;
  // Sizes of the expected reads in order; the data writes must have the same ones. Together they
  // make up the range.
  Sizes blocks;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpSizes : public WavDumpTest, public testing::WithParamInterface<SizeCase> {};

// Runs without hooks: ScriptedIo just records here, and the calls are real. The test ties three
// views of one copy together: the block sizes asked for, the progress told to the caller, and the
// bytes in the file.
TEST_P(WavDumpSizes, CopiesTheRangeByteForByteInBlocks) {
  const SizeCase& c = GetParam();
  MakeSource(c.fileSize);
  Open(c.startOffset, c.byteCount);
  const std::vector<uint8_t> expected = Expected();
  const std::string output = dir_.File("out.wav");

  ScriptedIo io;
  std::vector<std::pair<uint64_t, uint64_t>> told;
  EXPECT_TRUE(WriteWaveFile(output.c_str(), *header_, [&](uint64_t written, uint64_t total) {
    // The header is the first write and is not told as progress. At the first report there must
    // thus be two writes on record, at the second three, and so on.
    told.emplace_back(written, total);
    // Told once the block is written, not before.
    EXPECT_EQ(io.writes.size(), told.size() + 1);
  }));

  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  const uint64_t total = static_cast<uint64_t>(g_sourceSelection.byteCount);
  std::vector<std::pair<uint64_t, uint64_t>> expectedProgress;
  uint64_t done = 0;
  // The sum runs along inside the call. For 20,000,000 bytes the reports are 8,000,000, then
  // 16,000,000, then 20,000,000, with the same total beside them.
  for (const std::size_t block : c.blocks) expectedProgress.emplace_back(done += block, total);
  EXPECT_EQ(told, expectedProgress) << "after every block: written so far, of the whole range";
  const std::vector<uint8_t> written = ReadFileBytes(output);
  EXPECT_EQ(written.size(), expected.size());
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print the content of both vectors
  // on a failure, here up to 20 MB.
  EXPECT_TRUE(written == expected) << "the dump differs from header + range";
  EXPECT_EQ(io.ReadSizes(), c.blocks);
  // The header goes out in a write of its own. A source of 8,000,001 bytes gives writes of 44,
  // 8,000,000 and 1.
  Sizes writes{44};
  writes.insert(writes.end(), c.blocks.begin(), c.blocks.end());
  EXPECT_EQ(io.WriteSizes(), writes);
  // One block, never larger than the copy block, reused for every stretch.
  EXPECT_EQ(io.allocations, c.blocks.empty() ? Sizes{} : Sizes{c.blocks.front()});
  // The full listing also proves that no temporary file is left, since ListFolder shows hidden
  // names.
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "out.wav"}));
  EXPECT_EQ(PermissionBits(output), 0644u);
}

// A byte count of 0 selects everything from the offset to the end: 20,000,100 bytes from offset
// 100 leave 20,000,000, or blocks of 8, 8 and 4 million. One byte more than a full block must give
// a second block of a single byte, and an empty source no block and no allocation at all.
INSTANTIATE_TEST_SUITE_P(
    Ranges, WavDumpSizes,
    testing::Values(SizeCase{"EmptySourceGivesTheHeaderAlone", 0, 0, 0, {}},
                    SizeCase{"OddCountFromAnOffset", 5000, 7, 1001, {1001}},
                    SizeCase{"OneFullBlock", 8000000, 0, 0, {8000000}},
                    SizeCase{"OneBlockAndOneByte", 8000001, 0, 0, {8000000, 1}},
                    SizeCase{"ThreeBlocks", 20000000, 0, 0, {8000000, 8000000, 4000000}},
                    SizeCase{
                        "ThreeBlocksFromAnOffset", 20000100, 100, 0, {8000000, 8000000, 4000000}}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Looks at the lowest byte of both size fields. The file is 44 bytes long and the RIFF size leaves
// out the first 8, which gives 36.
TEST_F(WavDumpTest, EmptyRangeIsTheHeaderAlone) {
  MakeSource(0);
  Open(0, 0);
  const std::string output = dir_.File("out.wav");
  WriteWaveFile(output.c_str(), *header_);
  const std::vector<uint8_t> written = ReadFileBytes(output);
  ASSERT_EQ(written.size(), 44u);
  EXPECT_EQ(written[4], 36);  // RIFF chunk size
  EXPECT_EQ(written[40], 0);  // data size
}

// The old file has 1,000,000 bytes and the dump 44 + 100 = 144. Writing over the start without
// cutting the rest would leave a file of the old length.
TEST_F(WavDumpTest, LongerExistingFileLeavesNoStaleTail) {
  MakeSource(1000);
  const std::string output = dir_.File("out.wav");
  WriteFileBytes(output, PatternBytes(1000000, 2));
  Open(10, 100);
  WriteWaveFile(output.c_str(), *header_);
  EXPECT_TRUE(Messages().empty());
  const std::vector<uint8_t> written = ReadFileBytes(output);
  EXPECT_EQ(written.size(), 144u);
  EXPECT_TRUE(written == Expected());
}

// Open builds the header from the format of that moment. The dump has to take the header it is
// given, or a format changed afterwards would describe the samples wrongly.
TEST_F(WavDumpTest, WritesTheHeaderAsHandedIn) {
  MakeSource(1000);
  g_playbackFormat = PlaybackFormat{1, 8, 8000};
  Open(0, 100);
  g_playbackFormat = PlaybackFormat{2, 24, 96000};  // the boxes changed without "Listen"
  const std::string output = dir_.File("out.wav");
  WriteWaveFile(output.c_str(), *header_);
  const std::vector<uint8_t> written = ReadFileBytes(output);
  ASSERT_EQ(written.size(), 144u);
  const auto expected = BuildWaveHeader(100, PlaybackFormat{1, 8, 8000});
  EXPECT_TRUE(std::equal(expected->bytes.begin(), expected->bytes.end(), written.begin()));

  // Whatever header the caller passes is the one written.
  const auto other = BuildWaveHeader(100, PlaybackFormat{6, 32, 192000});
  // The first dump closed the source, so it is opened again. This also builds a new header_, which
  // is not the one passed to the dump here.
  Open(0, 100);
  WriteWaveFile(output.c_str(), *other);
  const std::vector<uint8_t> again = ReadFileBytes(output);
  EXPECT_TRUE(std::equal(other->bytes.begin(), other->bytes.end(), again.begin()));
}

TEST_F(WavDumpTest, OutputNameWithConversionsIsUsedAsItIs) {
  MakeSource(300);
  Open(0, 0);
  // A path that were used as a printf format would be expanded, and %n would even write through an
  // argument that is not there. The name has to reach the file system letter by letter.
  const std::string output = dir_.File("a%s%n%d.wav");
  WriteWaveFile(output.c_str(), *header_);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(ReadFileBytes(output) == Expected());
}

// MakeSource writes the file but opens nothing, so the first call has no source to copy. It has to
// return without a message and without making the output.
TEST_F(WavDumpTest, WithoutAnOpenSourceNothingHappens) {
  MakeSource(300);
  const auto header = BuildWaveHeader(300, PlaybackFormat{});
  WriteWaveFile(dir_.File("out.wav").c_str(), *header);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::string>{"data.bin"});

  // A dump closes the source, so a second one without opening is silent too.
  Open(0, 0);
  WriteWaveFile(dir_.File("first.wav").c_str(), *header_);
  WriteWaveFile(dir_.File("second.wav").c_str(), *header_);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "first.wav"}));
}

// The system may take or give less than asked for, or stop a call with EINTR before it did
// anything. The copy has to repeat an interrupted call and go on after a short one from where it
// stopped, in the buffer as well as in the source.
TEST_F(WavDumpTest, ShortAndInterruptedCallsStillGiveTheWholeFile) {
  MakeSource(20000000);
  Open(3, 0);
  const std::vector<uint8_t> expected = Expected();
  ScriptedIo io;
  int writeCall = 0;
  // Call 0, the header, is interrupted once. Later writes take at most 1,000,003 bytes, so a full
  // block of 8,000,000 needs seven such pieces and one of 999,979, and the pieces end at uneven
  // places.
  io.onWrite = [&](int fd, const void* buffer, std::size_t count) -> ssize_t {
    if (writeCall++ == 0) return FailWith(EINTR);
    return ::write(fd, buffer, std::min<std::size_t>(count, 1000003));
  };
  int readCall = 0;
  // The second read is interrupted, when part of the first block is already there. Starting the
  // block again or skipping a piece would shift the data against the expected bytes.
  io.onRead = [&](int fd, void* buffer, std::size_t count, off_t position) -> ssize_t {
    if (readCall++ == 1) return FailWith(EINTR);
    return ::pread(fd, buffer, std::min<std::size_t>(count, 999999), position);
  };
  const std::string output = dir_.File("out.wav");
  WriteWaveFile(output.c_str(), *header_);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(ReadFileBytes(output) == expected);
}

// ---- a dump that never finishes

bool FolderTakesUnnamedFiles(const std::string& folder) {
  // Tries it out, because support depends on the file system and not just on the system. The file
  // never has a name and is gone when its descriptor is closed, so the probe leaves nothing
  // behind.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The parameter says whether the target exists before the dump.
class WavDumpKilled : public WavDumpTest, public testing::WithParamInterface<bool> {};

// Where the file system has unnamed files, the data written so far vanishes
// with the process: nothing is left beside the target, whatever was there
// before is untouched.
TEST_P(WavDumpKilled, MidwayLeavesTheFolderAsItWas) {
  if (!FolderTakesUnnamedFiles(dir_.path())) {
    GTEST_SKIP() << "the test folder's file system has no unnamed files";
  }
  MakeSource(20000000);
  const std::string output = dir_.File("out.wav");
  if (GetParam()) WriteFileBytes(output, PatternBytes(1000, 7));
  Open(0, 0);
  const Snapshot before = TakeSnapshot(dir_);

  // The kill has to hit a process of its own, or it would end the test program. The child inherits
  // the open source, the selection and the header, so it can dump straight away.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScriptedIo io;
    // The counter lives in the mutable lambda: call 0 is the header, 1 the first block, and at
    // call 2 the process dies before the second block is written.
    io.onWrite = [call = 0](int fd, const void* buffer, std::size_t count) mutable -> ssize_t {
      if (call++ == 2) ::raise(SIGKILL);  // after the header and one block
      return ::write(fd, buffer, count);
    };
    // Should the dump come back after all, _exit ends the child with status 0. It skips
    // destructors and the rest of the test run, which belong to the parent.
    WriteWaveFile(output.c_str(), *header_);
    ::_exit(0);
  }
  // The child worked on its own copy of the descriptor. The parent's copy is still open and would
  // be counted as left open in TearDown.
  CloseRawSource();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Makes sure that the child died in the middle of the dump. After a normal exit the comparison
  // below would say nothing about a killed one.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Target, WavDumpKilled, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OverAnExistingFile" : "NoFileBefore");
                         });

struct InterruptCase {
  const char* name;
  int atWrite;  // the write (0 is the header) during which the request comes; -1: before
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpInterrupted : public WavDumpTest,
                           public testing::WithParamInterface<std::tuple<InterruptCase, bool>> {
 protected:
  void TearDown() override {
    ResetInterrupt();
    WavDumpTest::TearDown();
  }
};

// A program asked to end abandons the dump between blocks: no message (the
// program is ending), the source closed, the folder as it was.
TEST_P(WavDumpInterrupted, AbandonsTheDumpSilently) {
  const auto& [c, targetExists] = GetParam();
  MakeSource(20000000);  // three blocks
  const std::string output = dir_.File("out.wav");
  if (targetExists) WriteFileBytes(output, PatternBytes(1000, 7));
  Open(0, 0);
  const Snapshot before = TakeSnapshot(dir_);
  {
    ScriptedIo io;
    // The request arrives while a write is under way, and that write is still carried out. The
    // dump can notice it only afterwards, before it starts on the next block.
    io.onWrite = [&c, call = 0](int fd, const void* buffer, std::size_t count) mutable {
      if (call++ == c.atWrite) RequestInterrupt(SIGTERM);
      return ::write(fd, buffer, count);
    };
    if (c.atWrite < 0) RequestInterrupt(SIGINT);
    EXPECT_FALSE(WriteWaveFile(output.c_str(), *header_));
    // For a request during write 1 at most two writes may be on record, the header and the first
    // block. For one before the dump the limit is 1, which allows the header but no block.
    EXPECT_LE(io.writes.size(), static_cast<std::size_t>(std::max(c.atWrite, 0) + 1))
        << "no block is written after the request";
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

// Write 3 is the last of the three blocks. All data is written by then, yet the dump must still
// return false and leave the folder alone, so the request has to be looked at once more before the
// file is put in place.
INSTANTIATE_TEST_SUITE_P(Requests, WavDumpInterrupted,
                         testing::Combine(testing::Values(InterruptCase{"BeforeTheDump", -1},
                                                          InterruptCase{"DuringTheHeader", 0},
                                                          InterruptCase{"DuringTheFirstBlock", 1},
                                                          InterruptCase{"DuringTheLastBlock", 3}),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<InterruptCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_OverAnExistingFile"
                                                           : "_NoFileBefore");
                         });

struct FallbackCase {
  const char* name;
  int error;  // what opening an unnamed file gives
};
void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

// Combines the error codes with a target that exists and one that does not. Both have to end in a
// rename, which makes a new name as well as replacing an old file.
class WavDumpNamedTemporary : public WavDumpTest,
                              public testing::WithParamInterface<std::tuple<FallbackCase, bool>> {};

// Where the file system refuses unnamed files the dump goes through a hidden
// file beside the target, which is renamed into place.
TEST_P(WavDumpNamedTemporary, ServesWhereUnnamedFilesAreRefused) {
  const auto& [c, targetExists] = GetParam();
  MakeSource(5000);
  const std::string output = dir_.File("out.wav");
  if (targetExists) WriteFileBytes(output, PatternBytes(100, 8));
  Open(10, 0);
  std::vector<std::string> created;
  std::vector<std::string> renamed;
  {
    ScriptedIo io;
    // Refuses unnamed files with the error of the case and notes the path of any file created by
    // name. Other openings, such as a look at the target, go through unrecorded.
    io.onOpen = [&c, &created](const char* path, int flags, mode_t mode) {
      if ((flags & O_TMPFILE) == O_TMPFILE) return FailWith(c.error);
      if (flags & O_CREAT) created.push_back(path);
      return ::open(path, flags, mode);
    };
    io.onRename = [&renamed](const char* from, const char* to) {
      renamed.push_back(from);
      return ::rename(from, to);
    };
    // Linking an open file belongs to the way with unnamed files. A call here means that the dump
    // took that way although the opening was refused, so the test fails at once.
    io.onLink = [](int, const char*) -> int {
      ADD_FAILURE() << "no unnamed file to link";
      return FailWith(EINVAL);
    };
    WriteWaveFile(output.c_str(), *header_);
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(ReadFileBytes(output) == Expected());
  // One temporary was made, and the very same path was renamed. A second one, or a rename from
  // somewhere else, would break one of the two checks.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(renamed, created);
  // rfind with a start of 0 can match at the front only, so this checks that the name begins with
  // .out.wav. and a dot after it. The leading dot hides the file; what follows the prefix is left
  // open.
  EXPECT_EQ(NameOfPath(created[0]).rfind(".out.wav.", 0), 0u) << created[0];
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "out.wav"}));
}

// EOPNOTSUPP comes from a file system without support. A kernel that does not know the flag sees a
// folder opened for writing and gives EISDIR. These errors must lead to the named temporary and
// not to a failed dump.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WavDumpNamedTemporary,
    testing::Combine(testing::Values(FallbackCase{"NotSupported", EOPNOTSUPP},
                                     FallbackCase{"UnknownFlagOpensTheFolder", EISDIR},
                                     FallbackCase{"InvalidFlags", EINVAL}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FallbackCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_OverAnExistingFile" : "_NoFileBefore");
    });

// Where unnamed files exist the data is never under a name of its own before
// it is complete; a new target gets its name straight away.
TEST_F(WavDumpTest, UnnamedFileIsLinkedIntoPlace) {
  if (!FolderTakesUnnamedFiles(dir_.path())) {
    GTEST_SKIP() << "the test folder's file system has no unnamed files";
  }
  MakeSource(5000);
  const std::string output = dir_.File("out.wav");
  // The first pass makes the target that the second one then finds, so the order of the two values
  // matters.
  for (const bool targetExists : {false, true}) {
    Open(0, 0);
    std::vector<std::string> created, linked, renamed;
    {
      ScriptedIo io;
      io.onOpen = [&](const char* path, int flags, mode_t mode) {
        if (flags & O_CREAT) created.push_back(path);
        return ::open(path, flags, mode);
      };
      io.onLink = [&](int fd, const char* path) {
        linked.push_back(path);
        // The qualified name calls the base class directly. Through the virtual call the hook
        // would call itself without end.
        return io.FileIo::LinkOpenFile(fd, path);
      };
      io.onRename = [&](const char* from, const char* to) {
        renamed.push_back(from);
        return ::rename(from, to);
      };
      WriteWaveFile(output.c_str(), *header_);
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(ReadFileBytes(output) == Expected());
    // No opening with O_CREAT in either pass: the data was in an unnamed file until it was
    // complete.
    EXPECT_TRUE(created.empty());
    if (targetExists) {
      // Linked under a hidden name, then renamed over the old file.
      ASSERT_EQ(linked.size(), 1u);
      EXPECT_EQ(NameOfPath(linked[0]).rfind(".out.wav.", 0), 0u) << linked[0];
      EXPECT_EQ(renamed, linked);
    } else {
      // link refuses to replace a file but can make a new name in one step, so without an old
      // target no rename is needed.
      EXPECT_EQ(linked, std::vector<std::string>{output});
      EXPECT_TRUE(renamed.empty());
    }
    EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "out.wav"}));
  }
}

// A target made by somebody else while the dump ran: linking the unnamed
// file there meets EEXIST, and the file goes in through a hidden name and a
// rename instead, as over any existing file.
TEST_F(WavDumpTest, TargetMadeMeanwhileIsReplacedThroughAHiddenName) {
  if (!FolderTakesUnnamedFiles(dir_.path())) {
    GTEST_SKIP() << "the test folder's file system has no unnamed files";
  }
  MakeSource(5000);
  const std::string output = dir_.File("out.wav");
  Open(0, 0);
  std::vector<std::string> linked;
  std::vector<std::string> renamed;
  {
    ScriptedIo io;
    io.onLink = [&](int fd, const char* path) {
      linked.push_back(path);
      // Plays the other program: the target appears right at the first attempt to link there, and
      // the hook then answers with EEXIST as the real call would. The comparison is by text, since
      // output is a std::string.
      if (path == output) {
        WriteFileBytes(output, PatternBytes(100, 9));
        return FailWith(EEXIST);
      }
      return io.FileIo::LinkOpenFile(fd, path);
    };
    io.onRename = [&](const char* from, const char* to) {
      renamed.push_back(from);
      return ::rename(from, to);
    };
    EXPECT_TRUE(WriteWaveFile(output.c_str(), *header_));
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(ReadFileBytes(output) == Expected());
  // Two attempts in this order: straight to the target, then under the hidden name. The rename has
  // to start from that second name and replaces the 100 bytes written meanwhile.
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[0], output);
  EXPECT_EQ(NameOfPath(linked[1]).rfind(".out.wav.", 0), 0u) << linked[1];
  EXPECT_EQ(renamed, std::vector<std::string>{linked[1]});
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "out.wav"}));
}

// ---- permissions and links of the target

TEST_F(WavDumpTest, ReplacedFileKeepsItsPermissionBits) {
  // The replacement is a new file, whose mode would normally follow the umask. With 022 neither
  // 0664 nor 0666 could come about that way, so the bits of the old file have to be set
  // explicitly. Mode 0200 shows that a target need not be readable; that is why the mode is
  // changed to 0644 before the content is read back.
  MakeSource(1000);
  for (const mode_t mode : {0600, 0640, 0664, 0666, 0200}) {
    const std::string output = dir_.File("out.wav");
    WriteFileBytes(output, PatternBytes(10, 3));
    ASSERT_EQ(::chmod(output.c_str(), mode), 0);
    Open(0, 0);
    WriteWaveFile(output.c_str(), *header_);
    EXPECT_TRUE(Messages().empty()) << std::oct << mode;
    EXPECT_EQ(PermissionBits(output), mode) << std::oct << mode;
    ::chmod(output.c_str(), 0644);
    EXPECT_TRUE(ReadFileBytes(output) == Expected()) << std::oct << mode;
  }
}

// Root replacing another user's file leaves it that user's, as an editor
// saving over it does.
TEST_F(WavDumpTest, ReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  MakeSource(1000);
  const std::string output = dir_.File("out.wav");
  WriteFileBytes(output, PatternBytes(10, 3));
  // Two different numbers, so that owner and group mixed up would show. The mode is checked as
  // well, because it has to survive the change of owner.
  constexpr uid_t kOwner = 65534;
  constexpr gid_t kGroup = 65533;
  ASSERT_EQ(::chown(output.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  Open(0, 0);
  EXPECT_TRUE(WriteWaveFile(output.c_str(), *header_));
  EXPECT_TRUE(Messages().empty());
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOwner);
  EXPECT_EQ(info.st_gid, kGroup);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(ReadFileBytes(output) == Expected());
}

// Nothing is copied for a file that can never be made: the name is checked
// first, and so are the folder and the room in it.
struct EarlyRefusalCase {
  const char* name;
  // Builds the path from the test folder, which is not known until the test runs.
  std::string (*target)(const TempDir& dir);
  uint64_t free;  // what the file system says is free
  std::string message;  // TARGET stands for the target
};
void PrintTo(const EarlyRefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpEarlyRefusal : public WavDumpTest,
                            public testing::WithParamInterface<EarlyRefusalCase> {};

// A refused dump must cost nothing: no write at all, not even of the header, and no new name in
// the folder.
TEST_P(WavDumpEarlyRefusal, WritesNothing) {
  const EarlyRefusalCase& c = GetParam();
  MakeSource(0);
  // 64 << 20 is 67,108,864 bytes. With the 44 bytes of the header the dump needs the 67,108,908
  // bytes that the messages name. The file takes hardly any room itself, as it is never filled.
  std::filesystem::resize_file(source_, 64 << 20);  // sparse
  const std::string target = c.target(dir_);
  Open(0, 0);
  const std::vector<std::string> before = ListFolder(dir_.path());
  std::vector<ScriptedIo::Call> writes;
  {
    ScriptedIo io;
    // Reports the free space of the case for any path, so the result does not depend on the disk
    // the test runs on.
    io.onFreeSpace = [&c](const char*, uint64_t* bytes) {
      *bytes = c.free;
      return 0;
    };
    EXPECT_FALSE(WriteWaveFile(target.c_str(), *header_));
    writes = io.writes;
  }
  EXPECT_TRUE(writes.empty()) << writes.size() << " writes";
  std::string message = c.message;
  // The target is put in first and the message cut afterwards. The other way round, a long path
  // would give a text longer than the one that is shown.
  message.replace(message.find("TARGET"), 6, target);
  message.resize(std::min(message.size(), kShowErrorMaxChars));  // as ShowError cuts it
  EXPECT_EQ(Messages(), std::vector<std::string>{message});
  EXPECT_EQ(ListFolder(dir_.path()), before);
}

// The cases about names report the largest possible free space, so that room cannot be the reason
// for the refusal. The last case is one byte below the 67,108,908 needed, which pins down the
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Targets, WavDumpEarlyRefusal,
    testing::Values(
        EarlyRefusalCase{"NameTooLong",
                         [](const TempDir& dir) { return dir.File(std::string(256, 'b')); },
                         UINT64_MAX, "Could not open TARGET for writing."},
        EarlyRefusalCase{"PathTooLong",
                         [](const TempDir& dir) {
                           // Built from short parts, so that no single name is too long and just
                           // the length of the whole path is at fault. The 256 letters of the case
                           // before are one more than the usual limit for a name.
                           std::string path = dir.File("");
                           while (path.size() < PATH_MAX) path += "d/";
                           return path + "out.wav";
                         },
                         UINT64_MAX, "Could not open TARGET for writing."},
        EarlyRefusalCase{"NoSuchFolder",
                         [](const TempDir& dir) { return dir.File("missing/out.wav"); },
                         UINT64_MAX, "Could not open TARGET for writing."},
        EarlyRefusalCase{"FolderIsAFile",
                         [](const TempDir& dir) { return dir.File("data.bin/out.wav"); },
                         UINT64_MAX, "Could not open TARGET for writing."},
        EarlyRefusalCase{"TooLittleRoom",
                         [](const TempDir& dir) { return dir.File("out.wav"); }, 8388608,
                         "Not enough space for TARGET: it needs 67,108,908 bytes; 8,388,608 are "
                         "free. Nothing was written."},
        EarlyRefusalCase{"OneByteShort",
                         [](const TempDir& dir) { return dir.File("out.wav"); }, 67108907,
                         "Not enough space for TARGET: it needs 67,108,908 bytes; 67,108,907 are "
                         "free. Nothing was written."}),
    [](const testing::TestParamInfo<EarlyRefusalCase>& info) {
      return std::string(info.param.name);
    });

// At the limits, not beyond them: free space of exactly what the file
// takes, and a name of the 255 bytes a file name may have, are written.
TEST_F(WavDumpTest, ExactlyEnoughRoomAndTheLongestNameAreWritten) {
  MakeSource(1000);
  struct Limit {
    const char* name;
    std::string file;
    uint64_t free;
  };
  const Limit limits[] = {{"exactly enough room", "room.wav", 1044},
                          {"a 255-byte name", std::string(251, 'b') + ".wav", UINT64_MAX}};
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.name);
    const std::string target = dir_.File(limit.file);
    Open(0, 0);
    ScriptedIo io;
    io.onFreeSpace = [&limit](const char*, uint64_t* bytes) {
      *bytes = limit.free;
      return 0;
    };
    EXPECT_TRUE(WriteWaveFile(target.c_str(), *header_));
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::file_size(target), 1044u);
  }
}

// Expected are 0644 for the mask 022, 0640 for 027 and 0666 for 0. TearDown puts the former umask
// back.
TEST_F(WavDumpTest, NewFileGetsReadWriteLessTheUmask) {
  MakeSource(1000);
  for (const mode_t mask : {022, 027, 0}) {
    ::umask(mask);
    // to_string writes the mask in decimal, so 022 gives new18.wav. The names differ from pass to
    // pass; with a single name the later dumps would replace a file and keep its mode.
    const std::string output = dir_.File("new" + std::to_string(mask) + ".wav");
    Open(0, 0);
    WriteWaveFile(output.c_str(), *header_);
    EXPECT_EQ(PermissionBits(output), 0666u & ~mask) << std::oct << mask;
  }
}

struct LinkCase {
  const char* name;
  // Makes the links in dir; returns the output path.
  std::string (*setup)(const TempDir& dir);
  const char* holder;  // the file, relative to dir, that must receive the dump
};
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpLinkedTarget : public WavDumpTest, public testing::WithParamInterface<LinkCase> {};

// Renaming over the path as given would replace the link by a file and leave the old target with
// its old content. The dump therefore has to find the file at the end of the links and work in
// that file's folder.
TEST_P(WavDumpLinkedTarget, ReplacesTheFileTheLinkNamesAndKeepsTheLink) {
  MakeSource(5000);
  // Made before setup runs, because the cases put files and links into it.
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0755), 0);
  const std::string output = GetParam().setup(dir_);
  Open(100, 1000);
  Snapshot before = TakeSnapshot(dir_);

  WriteWaveFile(output.c_str(), *header_);

  EXPECT_TRUE(Messages().empty());
  const std::string holder = dir_.File(GetParam().holder);
  EXPECT_TRUE(ReadFileBytes(holder) == Expected());
  // Apart from the file that received the dump, the tree is as it was: the
  // links are still links with the same text and no temporary is left.
  Snapshot after = TakeSnapshot(dir_);
  // Removing a key that is not there does nothing, which serves the case where the file did not
  // exist before the dump.
  before.erase(GetParam().holder);
  after.erase(GetParam().holder);
  EXPECT_EQ(before, after);
  // Reached in two ways: the existing files were set to 0640, and the new one gets 0666 less the
  // umask of 027.
  EXPECT_EQ(PermissionBits(holder), 0640u);
}

// A relative link text counts from the folder of the link. In the chain, out.wav leads to
// sub/middle.wav, whose text real.wav then means sub/real.wav and not a file beside out.wav. A
// link to a file that does not exist yet must create that file and stay a link.
INSTANTIATE_TEST_SUITE_P(
    Links, WavDumpLinkedTarget,
    testing::Values(LinkCase{"RelativeLinkToExistingFile",
                             [](const TempDir& d) {
                               WriteFileBytes(d.File("sub/real.wav"), PatternBytes(99999, 4));
                               ::chmod(d.File("sub/real.wav").c_str(), 0640);
                               ::symlink("sub/real.wav", d.File("out.wav").c_str());
                               return d.File("out.wav");
                             },
                             "sub/real.wav"},
                    LinkCase{"ChainOfLinks",
                             [](const TempDir& d) {
                               WriteFileBytes(d.File("sub/real.wav"), PatternBytes(10, 4));
                               ::chmod(d.File("sub/real.wav").c_str(), 0640);
                               ::symlink("real.wav", d.File("sub/middle.wav").c_str());
                               ::symlink(d.File("sub/middle.wav").c_str(),
                                         d.File("out.wav").c_str());
                               return d.File("out.wav");
                             },
                             "sub/real.wav"},
                    LinkCase{"LinkToNowhereCreatesItsFile",
                             [](const TempDir& d) {
                               ::umask(027);
                               ::symlink("sub/new.wav", d.File("out.wav").c_str());
                               return d.File("out.wav");
                             },
                             "sub/new.wav"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// ---- targets that cannot be written

struct UnwritableCase {
  const char* name;
  std::string (*setup)(const TempDir& dir);  // returns the output path
  // Sets hooks for refusals that cannot be brought about with plain files, or not for every user.
  void (*script)(ScriptedIo& io);            // or nullptr
};
void PrintTo(const UnwritableCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpUnwritable : public WavDumpTest, public testing::WithParamInterface<UnwritableCase> {};

// These targets share one message, whatever the cause. The source has to be closed although
// nothing was copied, and the snapshot shows that neither the target nor its mode or links
// changed.
TEST_P(WavDumpUnwritable, IsReportedAndChangesNothing) {
  MakeSource(1000);
  const std::string output = GetParam().setup(dir_);
  Open(0, 0);
  const Snapshot before = TakeSnapshot(dir_);
  {
    ScriptedIo io;
    if (GetParam().script) GetParam().script(io);
    WriteWaveFile(output.c_str(), *header_);
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{"Could not open " + output + " for writing."});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

// Writes an old file of 5,000 bytes and sets its mode last, since a read-only file could not be
// filled afterwards by an ordinary user. Returns the path, so a setup can hand it on directly.
std::string ExistingOutput(const TempDir& d, mode_t mode) {
  WriteFileBytes(d.File("out.wav"), PatternBytes(5000, 5));
  ::chmod(d.File("out.wav").c_str(), mode);
  return d.File("out.wav");
}

// The cases with a mode are not skipped for root, who may open a file without any write bit; the
// refusal then has to come from the bits themselves. The pipe has to be recognised before it is
// opened for writing, which would wait for a reader. In the loop a.wav leads to b.wav and back, so
// following the links needs an end.
INSTANTIATE_TEST_SUITE_P(
    Targets, WavDumpUnwritable,
    testing::Values(
        UnwritableCase{"ReadOnlyFile", [](const TempDir& d) { return ExistingOutput(d, 0444); },
                       nullptr},
        UnwritableCase{"FileWithoutAnyWriteBit",
                       [](const TempDir& d) { return ExistingOutput(d, 0500); }, nullptr},
        UnwritableCase{"LinkToReadOnlyFile",
                       [](const TempDir& d) {
                         ExistingOutput(d, 0444);
                         ::symlink("out.wav", d.File("link.wav").c_str());
                         return d.File("link.wav");
                       },
                       nullptr},
        UnwritableCase{"Directory",
                       [](const TempDir& d) {
                         ::mkdir(d.File("out.wav").c_str(), 0755);
                         return d.File("out.wav");
                       },
                       nullptr},
        UnwritableCase{"MissingFolder", [](const TempDir& d) { return d.File("missing/out.wav"); },
                       nullptr},
        UnwritableCase{"ConversionsInPath",
                       [](const TempDir& d) { return d.File("no%s%n/x%d.wav"); }, nullptr},
        UnwritableCase{"FileInPlaceOfFolder",
                       [](const TempDir& d) { return d.File("data.bin/out.wav"); }, nullptr},
        UnwritableCase{"EmptyPath", [](const TempDir&) { return std::string(); }, nullptr},
        UnwritableCase{"NotARegularFile",
                       [](const TempDir& d) {
                         ::mkfifo(d.File("out.wav").c_str(), 0644);
                         return d.File("out.wav");
                       },
                       nullptr},
        UnwritableCase{"LinkLoop",
                       [](const TempDir& d) {
                         ::symlink("b.wav", d.File("a.wav").c_str());
                         ::symlink("a.wav", d.File("b.wav").c_str());
                         return d.File("a.wav");
                       },
                       nullptr},
        UnwritableCase{"LinkIntoMissingFolder",
                       [](const TempDir& d) {
                         ::symlink("missing/x.wav", d.File("out.wav").c_str());
                         return d.File("out.wav");
                       },
                       nullptr},
        UnwritableCase{"FolderRefusesANewFile", [](const TempDir& d) { return d.File("out.wav"); },
                       [](ScriptedIo& io) {
                         // The target does not exist either, so there is no file that could be
                         // written in place; the dump can do nothing but report.
                         io.onOpen = [](const char* path, int flags, mode_t mode) {
                           if (MakesAFile(flags)) return FailWith(EACCES);
                           return ::open(path, flags, mode);
                         };
                       }},
        UnwritableCase{"TargetRefusesWriting",
                       [](const TempDir& d) { return ExistingOutput(d, 0644); },
                       [](ScriptedIo& io) {
                         io.onOpen = [](const char* path, int flags, mode_t mode) {
                           // The access mode is a small number and not a set of single bits, so it
                           // is cut out with O_ACCMODE before comparing. The mode bits of this
                           // file allow writing, so the refusal shows up at the opening.
                           if ((flags & O_ACCMODE) == O_WRONLY) return FailWith(EPERM);
                           return ::open(path, flags, mode);
                         };
                       }}),
    [](const testing::TestParamInfo<UnwritableCase>& info) {
      return std::string(info.param.name);
    });

// ---- targets written in place

// Where no temporary can be made or put in place but the target itself may be
// written, the target is written in place: same file, its own permissions.
struct InPlaceCase {
  const char* name;
  void (*script)(ScriptedIo& io);
  // True where no new file can be made, which can be tried beforehand. A refused link or rename
  // shows up at the end of the copy, so DumpWritesInPlace has to answer false for those.
  bool foreseen;  // DumpWritesInPlace tells it before the copy
};
void PrintTo(const InPlaceCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpInPlace : public WavDumpTest, public testing::WithParamInterface<InPlaceCase> {};

// Tells a file that was written over from one that was replaced: a rename puts another inode under
// the same name, writing in place keeps it. A failed stat gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

// The full message, which names the risk the user has to agree to.
std::string InPlaceRefusal(const std::string& output) {
  return output +
         " can only be written over in place, which loses its old content if the dump fails "
         "midway; the file was not written.";
}

// Unless the user agreed, the old content is never put at risk: nothing is
// written, and the refusal says why.
TEST_P(WavDumpInPlace, IsRefusedUnlessAgreed) {
  MakeSource(200000);
  const std::string output = dir_.File("out.wav");
  const std::vector<uint8_t> old = PatternBytes(300000, 9);
  WriteFileBytes(output, old);
  Open(5, 0);
  const Snapshot before = TakeSnapshot(dir_);
  {
    ScriptedIo io;
    GetParam().script(io);
    EXPECT_EQ(DumpWritesInPlace(output.c_str()), GetParam().foreseen);
    // Leaves out the last argument, so this also checks that without it the dump counts as not
    // agreed.
    EXPECT_FALSE(WriteWaveFile(output.c_str(), *header_));
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{InPlaceRefusal(output)});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_TRUE(TakeSnapshot(dir_) == before);
}

TEST_P(WavDumpInPlace, WritesTheTargetItself) {
  MakeSource(20000000);
  const std::string output = dir_.File("out.wav");
  // The dump is 44 + 19,999,995 bytes long. Some 10 MB of the old file would stay behind it if the
  // target were not cut to the new length.
  WriteFileBytes(output, PatternBytes(30000000, 9));  // longer than the dump
  ::chmod(output.c_str(), 0640);
  const ino_t inode = InodeOf(output);
  Open(5, 0);
  {
    ScriptedIo io;
    GetParam().script(io);
    // The empty braces stand for no progress callback; the agreement comes after it in the
    // argument list.
    EXPECT_TRUE(WriteWaveFile(output.c_str(), *header_, {}, InPlace::kAgreed));
  }
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_TRUE(ReadFileBytes(output) == Expected());
  // The same inode proves that the file itself was written and not replaced by another one with
  // equal content and mode.
  EXPECT_EQ(InodeOf(output), inode);
  EXPECT_EQ(PermissionBits(output), 0640u);
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "out.wav"}));
}

// Openings that make no file still work, so the existing target can be opened for writing. Used
// where the folder and not the target is the obstacle.
int RefuseNewFiles(const char* path, int flags, mode_t mode) {
  if (MakesAFile(flags)) return FailWith(EACCES);
  return ::open(path, flags, mode);
}

// All refusals here are EPERM or EACCES, which mean that this user may not do it this way, and
// writing in place is then the way left. Other errors at the same calls, such as EIO or ENOSPC,
// make the dump fail, as the failure cases further down expect.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WavDumpInPlace,
    testing::Values(InPlaceCase{"FolderRefusesNewFiles",
                                [](ScriptedIo& io) { io.onOpen = RefuseNewFiles; }, true},
                    InPlaceCase{"FolderIsImmutable",
                                [](ScriptedIo& io) {
                                  io.onOpen = [](const char* path, int flags, mode_t mode) {
                                    if (MakesAFile(flags)) return FailWith(EPERM);
                                    return ::open(path, flags, mode);
                                  };
                                },
                                true},
                    // As in a sticky folder, for a file of another owner.
                    InPlaceCase{"RenameOverTheTargetRefused",
                                [](ScriptedIo& io) {
                                  io.onRename = [](const char*, const char*) {
                                    return FailWith(EPERM);
                                  };
                                },
                                false},
                    InPlaceCase{"RenameRefusedWithoutUnnamedFiles",
                                [](ScriptedIo& io) {
                                  io.onOpen = WithoutUnnamedFiles;
                                  io.onRename = [](const char*, const char*) {
                                    return FailWith(EPERM);
                                  };
                                },
                                false},
                    InPlaceCase{"LinkingRefused",
                                [](ScriptedIo& io) {
                                  io.onLink = [](int, const char*) { return FailWith(EACCES); };
                                },
                                false}),
    [](const testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.name); });

// Written in place with the user's agreement, a failure once the first byte
// is written says that the old content is gone; one before it, that the
// file was not written, and the file is as it was.
TEST_F(WavDumpTest, FailureInPlaceSaysWhetherTheOldContentIsLost) {
  MakeSource(20000000);
  const std::string output = dir_.File("out.wav");
  const std::vector<uint8_t> old = PatternBytes(1000, 9);
  WriteFileBytes(output, old);
  Open(0, 0);
  {
    ScriptedIo io;
    io.onOpen = RefuseNewFiles;
    // The second block of the source cannot be read.
    io.onRead = [](int fd, void* buffer, std::size_t count, off_t position) -> ssize_t {
      if (position >= 8000000) return FailWith(EIO);
      return ::pread(fd, buffer, count, position);
    };
    EXPECT_FALSE(WriteWaveFile(output.c_str(), *header_, {}, InPlace::kAgreed));
  }
  EXPECT_EQ(Messages(),
            std::vector<std::string>{output + " was partly overwritten; its old content is lost."});
  EXPECT_NE(ReadFileBytes(output), old);

  // Puts the old content back for the second half, where the very first write fails.
  WriteFileBytes(output, old);
  Open(0, 0);
  {
    ScriptedIo io;
    io.onOpen = RefuseNewFiles;
    // Fails from the header on, so no byte reaches the target.
    io.onWrite = [](int, const void*, std::size_t) -> ssize_t { return FailWith(ENOSPC); };
    EXPECT_FALSE(WriteWaveFile(output.c_str(), *header_, {}, InPlace::kAgreed));
  }
  // The recorder still holds the message of the first half, so the last one is looked at.
  EXPECT_EQ(Messages().back(), "Writing " + output + " failed; the file was not written.");
  // This also means that the target may not be cut to zero length on opening: the old bytes would
  // be gone before the first write had a chance to fail.
  EXPECT_EQ(ReadFileBytes(output), old);
}

// Late write errors show up at close, in place too: the dump is reported,
// as one that lost the old content, since its bytes were written over.
TEST_F(WavDumpTest, InPlaceWriteWhoseCloseFailsIsReported) {
  MakeSource(20000);
  const std::string output = dir_.File("out.wav");
  WriteFileBytes(output, PatternBytes(1000, 9));
  Open(0, 0);
  {
    ScriptedIo io;
    io.onOpen = RefuseNewFiles;
    io.onClose = [&io](int fd) {
      // The output is recognised as the descriptor of the last write; the source and other files
      // close normally.
      const bool written = !io.writes.empty() && io.writes.back().fd == fd;
      // Closes for real before it reports the error. Otherwise the descriptor would stay open and
      // TearDown would complain about that instead.
      const int result = ::close(fd);
      return written ? FailWith(EIO) : result;
    };
    EXPECT_FALSE(WriteWaveFile(output.c_str(), *header_, {}, InPlace::kAgreed));
  }
  EXPECT_EQ(Messages(),
            std::vector<std::string>{output + " was partly overwritten; its old content is lost."});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
}

// Removes the immutable flag again, so that the folder can be cleaned up.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(std::string folder) : folder_(std::move(folder)) {
    // chattr fails for ordinary users and on file systems without the flag. The result is kept, so
    // that the test can be skipped and the destructor leaves an untouched folder alone.
    made_ = std::system(("chattr +i '" + folder_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~ImmutableFolder() {
    if (made_) std::system(("chattr -i '" + folder_ + "'").c_str());
  }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  bool made() const { return made_; }

 private:
  std::string folder_;
  bool made_ = false;
};

// Root may write into any folder; an immutable one takes no new file even from root.
TEST_F(WavDumpTest, WritableTargetInAFolderThatTakesNoNewFile) {
  MakeSource(5000);
  const std::string sub = dir_.File("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string output = sub + "/out.wav";
  // The target is written before the folder becomes immutable; afterwards no name can be added
  // there, but the existing file may still be changed.
  WriteFileBytes(output, PatternBytes(100, 9));
  const std::string missing = sub + "/new.wav";
  const ImmutableFolder immutable(sub);
  if (!immutable.made()) GTEST_SKIP() << "chattr +i is not possible here";
  Open(7, 0);
  EXPECT_TRUE(DumpWritesInPlace(output.c_str()));
  EXPECT_TRUE(WriteWaveFile(output.c_str(), *header_, {}, InPlace::kAgreed));
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(ReadFileBytes(output) == Expected());
  EXPECT_EQ(ListFolder(sub), std::vector<std::string>{"out.wav"});

  // A new file there still cannot be made.
  Open(7, 0);
  // Without a target there is nothing to write in place, so the message is the plain one about
  // opening and not the one that asks for agreement.
  EXPECT_FALSE(WriteWaveFile(missing.c_str(), *header_));
  EXPECT_EQ(Messages().back(), "Could not open " + missing + " for writing.");
}

// In a sticky folder another user may not replace a file it does not own,
// but it may write the file when its permission bits allow.
TEST_F(WavDumpTest, OtherOwnersWritableFileInAStickyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  MakeSource(5000);
  const std::string output = dir_.File("out.wav");
  WriteFileBytes(output, PatternBytes(100, 9));
  ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  Open(7, 0);
  // Taken while the range is open; parent and child need it to mean the same bytes. The child
  // reads the source through the descriptor that root opened.
  const std::vector<uint8_t> expected = Expected();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Groups come first and the user last: once the user is changed, the process no longer has the
    // right to change its groups. Exit status 3 keeps a failed switch apart from a failed dump,
    // which gives 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    ::prctl(PR_SET_DUMPABLE, 1);  // keeps /proc/self usable, as for any user's process
    ::_exit(DumpWritesInPlace(output.c_str()) &&
                    WriteWaveFile(output.c_str(), *header_, {}, InPlace::kAgreed) &&
                    Messages().empty()
                ? 0
                : 1);
  }
  // As after any fork here, the parent closes its own copy of the source descriptor.
  CloseRawSource();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child cannot pass on test results other than by its exit status, so the parent turns it
  // into a skip or a failure.
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch to another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ReadFileBytes(output) == expected);
  struct stat info {};
  ::stat(output.c_str(), &info);
  // A replaced file would belong to the user who made the replacement; owner 0 shows that the file
  // itself was written.
  EXPECT_EQ(info.st_uid, 0u) << "still the owner's file";
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "out.wav"}));
}

// ---- the source itself as the target

struct SelfCase {
  const char* name;
  std::string (*setup)(const TempDir& dir);  // returns a name of data.bin
};
void PrintTo(const SelfCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpIntoSource : public WavDumpTest, public testing::WithParamInterface<SelfCase> {};

// A dump into its own source would destroy what it reads. The message has to name the path as it
// was given, and the source must be closed and unchanged.
TEST_P(WavDumpIntoSource, IsRefusedAndTheSourceStaysIntact) {
  MakeSource(3000);
  // data.bin has to exist by now, since the cases make links to it or change its mode.
  const std::string output = GetParam().setup(dir_);
  Open(0, 0);
  const Snapshot before = TakeSnapshot(dir_);
  WriteWaveFile(output.c_str(), *header_);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Cannot dump into " + output + ": it is the source file."});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

// Comparing the texts of the two paths would not catch these: another spelling, a hard link and
// symbolic links all lead to the same file. The read-only source has to get this message too and
// not the one about opening for writing, so the check for the same file comes before that for
// write permission.
INSTANTIATE_TEST_SUITE_P(
    Names, WavDumpIntoSource,
    testing::Values(SelfCase{"SamePath", [](const TempDir& d) { return d.File("data.bin"); }},
                    SelfCase{"OtherSpelling",
                             [](const TempDir& d) {
                               ::mkdir(d.File("sub").c_str(), 0755);
                               return d.File("sub/.././data.bin");
                             }},
                    SelfCase{"HardLink",
                             [](const TempDir& d) {
                               ::link(d.File("data.bin").c_str(), d.File("hard.wav").c_str());
                               return d.File("hard.wav");
                             }},
                    SelfCase{"SymbolicLink",
                             [](const TempDir& d) {
                               ::symlink(d.File("data.bin").c_str(), d.File("link.wav").c_str());
                               return d.File("link.wav");
                             }},
                    SelfCase{"RelativeLinkFromAnotherFolder",
                             [](const TempDir& d) {
                               ::mkdir(d.File("sub").c_str(), 0755);
                               ::symlink("../data.bin", d.File("sub/link.wav").c_str());
                               return d.File("sub/link.wav");
                             }},
                    SelfCase{"ReadOnlySource",
                             [](const TempDir& d) {
                               ::chmod(d.File("data.bin").c_str(), 0444);
                               return d.File("data.bin");
                             }}),
    [](const testing::TestParamInfo<SelfCase>& info) { return std::string(info.param.name); });

// ---- failures during the copy

struct FailureCase {
  const char* name;
  void (*script)(ScriptedIo& io);
  const char* message;  // with %s for the output path
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpFailure : public WavDumpTest,
                       public testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

// The dump is reported, the source closed, and the folder is exactly as
// before: no partial .wav, no temporary, an existing target untouched.
TEST_P(WavDumpFailure, IsReportedAndLeavesNothingBehind) {
  const auto& [c, targetExists] = GetParam();
  MakeSource(20000000);
  const std::string output = dir_.File("out.wav");
  if (targetExists) {
    WriteFileBytes(output, PatternBytes(1000000, 6));
    ::chmod(output.c_str(), 0640);
  }
  Open(0, 0);
  const Snapshot before = TakeSnapshot(dir_);
  {
    ScriptedIo io;
    c.script(io);
    WriteWaveFile(output.c_str(), *header_);
  }
  char expected[512];
  // The message of the case is itself the format, so it must hold exactly one %s, for the path.
  std::snprintf(expected, sizeof expected, c.message, output.c_str());
  EXPECT_EQ(Messages(), std::vector<std::string>{expected});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_EQ(TakeSnapshot(dir_), before);
}

constexpr const char* kWriteFailed = "Writing %s failed; the file was not written.";
constexpr const char* kReadFailed =
    "Reading the source failed while writing %s; the file was not written.";

// Fails the write with the given number (0 is the header) with error, after
// writing half of it when half is set.
void FailWrite(ScriptedIo& io, int failing, int error, bool half) {
  io.onWrite = [failing, error, half, call = 0](int fd, const void* buffer,
                                                std::size_t count) mutable -> ssize_t {
    const int now = call++;
    // The call before the failing one takes half. With failing set to 3, call 0 is the header,
    // call 1 the first block, call 2 takes 4,000,000 bytes of the second, and call 3, the attempt
    // to write the rest, fails.
    if (half && now == failing - 1) return ::write(fd, buffer, count / 2);
    // An error of 0 makes the call return 0, a write that took nothing without giving a reason.
    // The copy must treat that as a failure, or it would try for ever.
    if (now == failing) return error ? FailWith(error) : 0;
    return ::write(fd, buffer, count);
  };
}

// Numbered like FailWrite, but there is no read for the header, so 0 is the first block. An error
// of 0 returns 0 bytes, which for a read means the end of the file.
void FailRead(ScriptedIo& io, int failing, int error, bool half) {
  io.onRead = [failing, error, half, call = 0](int fd, void* buffer, std::size_t count,
                                               off_t position) mutable -> ssize_t {
    const int now = call++;
    // With failing set to 3, call 2 gives 2,000,000 of the last 4,000,000 bytes, and call 3 then
    // reports the end although half the block is still due.
    if (half && now == failing - 1) return ::pread(fd, buffer, count / 2, position);
    if (now == failing) return error ? FailWith(error) : 0;
    return ::pread(fd, buffer, count, position);
  };
}

// The cases go through a dump from the first write to the last step. Read and write failures have
// messages of their own, and so has missing memory; errors in closing, linking and renaming count
// as failed writing.
INSTANTIATE_TEST_SUITE_P(
    Copy, WavDumpFailure,
    testing::Combine(
        testing::Values(
            FailureCase{"DiskFullAtTheHeader",
                        [](ScriptedIo& io) { FailWrite(io, 0, ENOSPC, false); }, kWriteFailed},
            FailureCase{"DiskFullAtTheSecondBlock",
                        [](ScriptedIo& io) { FailWrite(io, 2, ENOSPC, false); }, kWriteFailed},
            FailureCase{"ShortWriteThenDiskFull",
                        [](ScriptedIo& io) { FailWrite(io, 3, ENOSPC, true); }, kWriteFailed},
            FailureCase{"WriteTakesNothing", [](ScriptedIo& io) { FailWrite(io, 1, 0, false); },
                        kWriteFailed},
            FailureCase{"ReadErrorAtTheSecondBlock",
                        [](ScriptedIo& io) { FailRead(io, 1, EIO, false); }, kReadFailed},
            FailureCase{"SourceEndsInTheLastBlock",
                        [](ScriptedIo& io) { FailRead(io, 3, 0, true); }, kReadFailed},
            FailureCase{"SourceEndsAtOnce", [](ScriptedIo& io) { FailRead(io, 0, 0, false); },
                        kReadFailed},
            FailureCase{"CloseReportsAnError",
                        [](ScriptedIo& io) {
                          // Some file systems report a failed write no sooner than at close, so
                          // its result has to be looked at before the file is put in place. Other
                          // descriptors close without the error.
                          io.onClose = [&io](int fd) {
                            const bool written = !io.writes.empty() && io.writes.back().fd == fd;
                            const int result = ::close(fd);
                            return written ? FailWith(EIO) : result;
                          };
                        },
                        kWriteFailed},
            FailureCase{"RenameAndLinkFail",
                        [](ScriptedIo& io) {
                          // Both calls fail, so the dump cannot be put in place whichever way it
                          // takes, with or without unnamed files.
                          io.onRename = [](const char*, const char*) { return FailWith(EIO); };
                          io.onLink = [](int, const char*) { return FailWith(EIO); };
                        },
                        kWriteFailed},
            FailureCase{"RenameFails",
                        [](ScriptedIo& io) {
                          io.onRename = [](const char*, const char*) { return FailWith(EIO); };
                          // Without unnamed files every dump ends with a rename.
                          io.onOpen = WithoutUnnamedFiles;
                        },
                        kWriteFailed},
            FailureCase{"LinkFails",
                        [](ScriptedIo& io) {
                          io.onLink = [](int, const char*) { return FailWith(ENOSPC); };
                        },
                        kWriteFailed},
            FailureCase{"NoMemoryForTheBlock",
                        [](ScriptedIo& io) {
                          // The hook runs where the copy block is about to be allocated and throws
                          // what a failed new would throw. The dump has to catch it, clean up and
                          // report.
                          io.onAllocating = [](std::size_t) { throw std::bad_alloc(); };
                        },
                        "Not enough memory to write %s; the file was not written."}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FailureCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_OverAnExistingFile" : "_NoFileBefore");
    });

TEST_F(WavDumpTest, SourceShortenedAfterOpeningFailsTheDump) {
  MakeSource(20000000);
  Open(0, 0);
  // The range was fixed at opening as 20,000,000 bytes. The first block can be read, of the second
  // there are 2,000,000 bytes left, then the file ends; the shorter dump may not pass as complete.
  ASSERT_EQ(::truncate(source_.c_str(), 10000000), 0);
  const std::string output = dir_.File("out.wav");
  WriteWaveFile(output.c_str(), *header_);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Reading the source failed while writing " +
                                                 output + "; the file was not written."});
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
}

// ---- ranges beyond 32-bit sizes

// What a reader of RIFF/WAVE and RF64 files finds in a dump.
struct ParsedWave {
  std::string form;  // "RIFF" or "RF64"
  // For an RF64 file this and the data size hold the 64-bit values from ds64, otherwise the 32-bit
  // ones from the usual places.
  uint64_t riffSize = 0;
  uint64_t dataSize = 0;
  uint64_t sampleCount = 0;      // from ds64; 0 for RIFF
  std::vector<uint8_t> fmt;      // the fmt chunk with its id and size
  std::optional<uint64_t> fact;  // the fact chunk's count
  std::size_t dataOffset = 0;
};

// Reads size bytes from the highest down, pushing the value up by 8 bits a step: 24 00 00 00 gives
// 36. at() throws if the file is too short, so a cut header ends the test instead of reading past
// the end.
uint64_t LittleEndian(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}

// Walks the chunks as a reader would; the 32-bit sizes of an RF64 file are
// taken from its ds64 chunk.
ParsedWave ParseWave(const std::vector<uint8_t>& file) {
  ParsedWave wave;
  wave.form.assign(file.begin(), file.begin() + 4);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WAVE");
  wave.riffSize = LittleEndian(file, 4, 4);
  std::size_t at = 12;
  // A chunk starts with 4 bytes of id and 4 of size, so 8 bytes must be left to read one.
  while (at + 8 <= file.size()) {
    const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 4));
    uint64_t size = LittleEndian(file, at + 4, 4);
    if (id == "ds64") {
      EXPECT_EQ(at, 12u) << "ds64 must come first";
      EXPECT_GE(size, 28u);
      // The chunk's own id and size take 8 bytes. Then come the RIFF size, the data size and the
      // number of frames with 8 bytes each, and the length of a table with 4.
      wave.riffSize = LittleEndian(file, at + 8, 8);
      wave.dataSize = LittleEndian(file, at + 16, 8);
      wave.sampleCount = LittleEndian(file, at + 24, 8);
      EXPECT_EQ(LittleEndian(file, at + 32, 4), 0u) << "table length";
    } else if (id == "fact") {
      EXPECT_EQ(size, 4u);
      wave.fact = LittleEndian(file, at + 8, 4);
    } else if (id == "fmt ") {
      wave.fmt.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    } else if (id == "data") {
      if (wave.form == "RF64") {
        // All ones in the 32-bit field tell a reader to take the size from ds64, which was read
        // earlier because it comes first.
        EXPECT_EQ(size, 0xFFFFFFFFu);
      } else {
        wave.dataSize = size;
      }
      wave.dataOffset = at + 8;
      // The walk ends at the data. In an RF64 file the size read here is no real length, so there
      // would be no way to step over the chunk with it.
      break;
    }
    // RIFF fills chunks of odd length up with one byte. The chunks before the data have even
    // sizes, so none has to be skipped.
    at += 8 + size;
  }
  return wave;
}

std::vector<uint8_t> FmtChunkOf(const WaveHeader& header) {
  // Bytes 12 to 35 are the id, the size and the 16 bytes of a plain format chunk, 24 in all. The
  // header may not be one of the longer ones for float or G.711.
  return {header.bytes.begin() + 12, header.bytes.begin() + 36};
}

struct Rf64Case {
  const char* name;
  PlaybackFormat format;
  int32_t byteCount;
  uint64_t limit;  // the largest RIFF size with a plain header
  bool rf64;
};
void PrintTo(const Rf64Case& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpRf64 : public WavDumpTest, public testing::WithParamInterface<Rf64Case> {
 protected:
  // The limit is a global setting; left low, it would give later tests an RF64 header for small
  // files.
  void TearDown() override {
    SetRiffSizeLimit(kRiffSizeLimit);
    WavDumpTest::TearDown();
  }
};

// A lowered limit brings about the large form with 1,000 bytes. Both ways of writing, to a path
// and to a descriptor, have to choose the same header.
TEST_P(WavDumpRf64, RangeTooLargeForRiffGetsAnRf64Header) {
  const Rf64Case& c = GetParam();
  MakeSource(5000);
  g_playbackFormat = c.format;
  Open(3, c.byteCount);
  SetRiffSizeLimit(c.limit);
  const std::string output = dir_.File("out.wav");
  for (const bool toDescriptor : {false, true}) {
    // Opened anew in both passes, since a dump closes the source.
    Open(3, c.byteCount);
    if (toDescriptor) {
      // Has no O_CREAT: the file comes from the first pass and is emptied here.
      const int fd = ::open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_TRUE(WriteWaveTo(fd, "standard output", *header_));
      ::close(fd);
    } else {
      ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
    }
    const std::vector<uint8_t> file = ReadFileBytes(output);
    const std::vector<uint8_t> range(bytes_.begin() + 3, bytes_.begin() + 3 + c.byteCount);
    if (!c.rf64) {
      // Exactly the 44 bytes of today's header, then the range.
      EXPECT_TRUE(file == Expected());
      continue;
    }
    const ParsedWave wave = ParseWave(file);
    EXPECT_EQ(wave.form, "RF64");
    EXPECT_EQ(LittleEndian(file, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(wave.riffSize, file.size() - 8);
    EXPECT_EQ(wave.dataSize, range.size());
    const uint64_t blockAlign =
        static_cast<uint64_t>(c.format.channels * (c.format.bitsPerSample / 8));
    // Whole frames alone are counted. With six channels of 24 bits a frame has 18 bytes, so 1,000
    // bytes are 55 frames and the last 10 bytes are left out of the count, but not out of the
    // data.
    EXPECT_EQ(wave.sampleCount, range.size() / blockAlign);
    EXPECT_EQ(wave.fmt, FmtChunkOf(*header_)) << "the format of the handed-in header";
    // 12 bytes of RF64, size and WAVE, 36 of ds64, 24 of the format and 8 for the data chunk's id
    // and size make 80.
    EXPECT_EQ(wave.dataOffset, 80u);
    EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(wave.dataOffset), file.end(),
                           range.begin(), range.end()));
  }
}

// A plain dump of 1,000 bytes has a RIFF size of 1,000 + 44 - 8 = 1,036. At a limit of 1,036 it
// keeps the plain header, at 1,035 it does not.
INSTANTIATE_TEST_SUITE_P(
    Limits, WavDumpRf64,
    testing::Values(Rf64Case{"FitsExactly", PlaybackFormat{}, 1000, 1036, false},
                    Rf64Case{"OneByteTooMany", PlaybackFormat{}, 1000, 1035, true},
                    Rf64Case{"MonoEightBit", PlaybackFormat{1, 8, 8000}, 999, 100, true},
                    Rf64Case{"SixChannels24BitWithAPartialFrame", PlaybackFormat{6, 24, 96000},
                             1000, 100, true}),
    [](const testing::TestParamInfo<Rf64Case>& info) { return std::string(info.param.name); });

// At the real limit, without writing 4 GiB: the reads and the data writes are
// only counted, so the output holds the header alone.
TEST_F(WavDumpTest, RiffSizeOf4GiBIsTheLastWithAPlainHeader) {
  // The RIFF size is the data plus 36 and has to fit in 32 bits, so 4,294,967,259 bytes are the
  // most. The second pass takes one byte more.
  constexpr int64_t kLargestPlain = int64_t{0xFFFFFFFF} - 36;
  for (const int64_t length : {kLargestPlain, kLargestPlain + 1}) {
    const std::string source = dir_.File("large.bin");
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, length), 0);
    ::close(fd);
    // Opened directly, because the fixture's Open takes 32-bit numbers.
    ASSERT_EQ(OpenRawSourceRange(source.c_str(), header_, 0, 0), 1);
    const std::string output = dir_.File("out.wav");
    {
      ScriptedIo io;
      // Claims that the block was filled without touching it, so the range is passed through at
      // once.
      io.onRead = [](int, void*, std::size_t count, off_t) { return static_cast<ssize_t>(count); };
      io.onWrite = [&io](int fd, const void* buffer, std::size_t count) {
        // A call is recorded before its hook runs, so a size of 1 means that this is the first
        // write, the header. It is really written; the others just claim to be.
        if (io.writes.size() == 1) return ::write(fd, buffer, count);
        return static_cast<ssize_t>(count);
      };
      ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
    }
    const std::vector<uint8_t> file = ReadFileBytes(output);
    if (length == kLargestPlain) {
      EXPECT_TRUE(
          std::equal(file.begin(), file.end(), header_->bytes.begin(), header_->bytes.end()));
      // All ones is the true size here and no marker: the form is still RIFF, and the size just
      // fits.
      EXPECT_EQ(LittleEndian(file, 4, 4), 0xFFFFFFFFu);
      EXPECT_EQ(LittleEndian(file, 40, 4), static_cast<uint64_t>(kLargestPlain));
    } else {
      ASSERT_EQ(file.size(), 80u);
      const ParsedWave wave = ParseWave(file);
      EXPECT_EQ(wave.form, "RF64");
      EXPECT_EQ(wave.dataSize, static_cast<uint64_t>(length));
      // The header has grown to 80 bytes, of which the RIFF size leaves out the first 8, hence 72.
      EXPECT_EQ(wave.riffSize, static_cast<uint64_t>(length) + 72);
      // The default format has frames of 4 bytes: 4,294,967,260 bytes are 1,073,741,815 frames.
      EXPECT_EQ(wave.sampleCount, static_cast<uint64_t>(length) / 4);
    }
  }
}

// 64-bit offsets: a range at 4 GiB, across the 4 GiB mark, byte for byte.
TEST_F(WavDumpTest, RangeAt4GiBOfASparseFile) {
  constexpr off_t k4GiB = off_t{1} << 32;
  const std::string source = dir_.File("sparse.bin");
  bytes_ = PatternBytes(9000000);
  // The known bytes start 1,000 before the mark and reach far beyond it; the rest of the file is a
  // hole that reads as zeros. An offset cut to 32 bits would read from the hole at the start and
  // find zeros.
  const off_t patternAt = k4GiB - 1000;
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, k4GiB + 20000000), 0);
    ASSERT_EQ(::pwrite(fd, bytes_.data(), bytes_.size(), patternAt),
              static_cast<ssize_t>(bytes_.size()));
    ::close(fd);
  }
  struct Range {
    off_t start;
    int64_t count;
  };
  // The first range lies behind the mark and is one byte longer than a copy block, so the position
  // of the second block is checked too. The second one starts 993 bytes before the mark and runs
  // 4,007 past it.
  for (const Range r : {Range{k4GiB + 12345, 8000001}, Range{k4GiB - 993, 5000}}) {
    ASSERT_EQ(OpenRawSourceRange(source.c_str(), header_, r.start, r.count), 1);
    const std::string output = dir_.File("out.wav");
    ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
    std::vector<uint8_t> expected(header_->bytes.begin(), header_->bytes.end());
    // Turns a position in the file into one in the pattern: 4 GiB + 12,345 becomes 13,345, and 4
    // GiB - 993 becomes 7.
    const auto from = bytes_.begin() + (r.start - patternAt);
    expected.insert(expected.end(), from, from + r.count);
    EXPECT_TRUE(ReadFileBytes(output) == expected) << r.start;
  }
}

// ---- into an open descriptor

TEST_F(WavDumpTest, ToAPipeInOrderLeavingItOpen) {
  MakeSource(20000000);
  Open(11, 0);
  const std::vector<uint8_t> expected = Expected();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // A pipe holds far less than 20 MB, so somebody has to read while the dump writes; in a single
  // thread the dump would wait for ever.
  auto received = std::async(std::launch::async, [reader = ends[0]] {
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    ssize_t got;
    // read gives 0 when the last writing end is closed, which ends the loop.
    while ((got = ::read(reader, buffer, sizeof buffer)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
  });
  std::vector<uint64_t> told;
  const bool written =
      WriteWaveTo(ends[1], "standard output", *header_, [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, expected.size() - 44);
        told.push_back(done);
      });
  // Has to be checked before the test closes the end itself. The dump may close its source, but
  // not a descriptor that the caller handed in.
  EXPECT_TRUE(IsOpenDescriptor(ends[1]));
  ::close(ends[1]);
  // Waits for the reader, which ends only because the writing end was closed just before. Asking
  // for the result any earlier would block.
  const std::vector<uint8_t> bytes = received.get();
  ::close(ends[0]);
  EXPECT_TRUE(written);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_TRUE(bytes == expected);
  // The range is 20,000,000 - 11 = 19,999,989 bytes long, so the last report is less than three
  // full blocks.
  EXPECT_EQ(told, (std::vector<uint64_t>{8000000, 16000000, 19999989}));
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::string>{"data.bin"}) << "no temporary";
}

// The file already holds 10 bytes, as when the shell appends to a file. They have to stay, so the
// dump may neither cut the file nor go back to its start.
TEST_F(WavDumpTest, ToADescriptorFromWhereItStands) {
  MakeSource(1000);
  Open(0, 0);
  const std::string output = dir_.File("out.bin");
  WriteFileBytes(output, std::vector<uint8_t>(10, 0x55));
  const int fd = ::open(output.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_TRUE(WriteWaveTo(fd, "standard output", *header_));
  ::close(fd);
  std::vector<uint8_t> expected(10, 0x55);
  const std::vector<uint8_t> wav = Expected();
  expected.insert(expected.end(), wav.begin(), wav.end());
  EXPECT_TRUE(ReadFileBytes(output) == expected);
  EXPECT_EQ(ListFolder(dir_.path()), (std::vector<std::string>{"data.bin", "out.bin"}));
}

struct DescriptorCase {
  const char* name;
  void (*script)(ScriptedIo& io);
  const char* message;  // nullptr: nothing reported
};
void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.name;
}

class WavDumpToDescriptorFailure : public WavDumpTest,
                                   public testing::WithParamInterface<DescriptorCase> {
 protected:
  void TearDown() override {
    ResetInterrupt();
    WavDumpTest::TearDown();
  }
};

TEST_P(WavDumpToDescriptorFailure, IsReportedUnderTheShownName) {
  const DescriptorCase& c = GetParam();
  MakeSource(20000000);
  Open(0, 0);
  const std::string output = dir_.File("out.bin");
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  {
    ScriptedIo io;
    c.script(io);
    EXPECT_FALSE(WriteWaveTo(fd, "standard output", *header_));
  }
  // Also after a failure the descriptor remains the caller's to close.
  EXPECT_TRUE(IsOpenDescriptor(fd));
  ::close(fd);
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  if (c.message) {
    char expected[256];
    // There is no path to report here, so the messages carry the name that the caller passed in.
    std::snprintf(expected, sizeof expected, c.message, "standard output");
    EXPECT_EQ(Messages(), std::vector<std::string>{expected});
  } else {
    EXPECT_TRUE(Messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Copy, WavDumpToDescriptorFailure,
    testing::Values(
        DescriptorCase{"DiskFullAtTheSecondBlock",
                       [](ScriptedIo& io) { FailWrite(io, 2, ENOSPC, false); }, kWriteFailed},
        DescriptorCase{"ReadErrorAtTheSecondBlock",
                       [](ScriptedIo& io) { FailRead(io, 1, EIO, false); }, kReadFailed},
        DescriptorCase{
            "NoMemoryForTheBlock",
            [](ScriptedIo& io) { io.onAllocating = [](std::size_t) { throw std::bad_alloc(); }; },
            "Not enough memory to write %s; the file was not written."},
        DescriptorCase{"InterruptedAfterTheFirstBlock",
                       [](ScriptedIo& io) {
                         io.onWrite = [](int fd, const void* buffer, std::size_t count) {
                           // A full block is recognised by its size; the header has 44 bytes. The
                           // write itself is still done, and the dump stops before the next block.
                           if (count == 8000000) RequestInterrupt(SIGINT);
                           return ::write(fd, buffer, count);
                         };
                       },
                       nullptr}),
    [](const testing::TestParamInfo<DescriptorCase>& info) {
      return std::string(info.param.name);
    });

// `mirvo dump x -o - >> x` would read what it writes, for ever.
TEST_F(WavDumpTest, ToADescriptorOfTheSourceIsRefused) {
  MakeSource(3000);
  Open(0, 0);
  // Opened for appending, as the shell does for >>. A descriptor has no path, so the check has to
  // compare the open files themselves.
  const int fd = ::open(source_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_FALSE(WriteWaveTo(fd, "standard output", *header_));
  ::close(fd);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Cannot dump into standard output: it is the source file."});
  EXPECT_TRUE(ReadFileBytes(source_) == bytes_);
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
}

TEST_F(WavDumpTest, ToADescriptorWithoutASourceDoesNothing) {
  const auto header = BuildWaveHeader(300, PlaybackFormat{});
  int ends[2];
  // O_NONBLOCK makes the read below return -1 at once when the pipe is empty. The writing end has
  // to stay open until then, since a closed one would give 0.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  EXPECT_FALSE(WriteWaveTo(ends[1], "standard output", *header));
  uint8_t byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), -1) << "nothing written";
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_TRUE(Messages().empty());
}

// ---- sample encodings

struct EncodingCase {
  SampleEncoding encoding;
  int bits;
  ByteOrder order;
};

// Makes a name for the test out of letters and digits, because a hyphen is not allowed there. The
// first letter and the one after a hyphen become capitals; this relies on names in lower case.
std::string CaseName(const EncodingCase& c) {
  std::string name;
  bool upper = true;
  for (const char ch : EncodingName(c.encoding)) {
    if (ch == '-') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(ch - 'a' + 'A') : ch;
    upper = false;
  }
  return name + std::to_string(c.bits) + (c.order == ByteOrder::kLittle ? "Little" : "Big");
}
void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << CaseName(c);
}

// Gives 16 readings in either byte order, 32 in all. Orders that make no difference, as for single
// bytes, are listed too, since they must be accepted and ignored.
std::vector<EncodingCase> EveryValidEncoding() {
  std::vector<EncodingCase> cases;
  for (const ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    for (const int bits : {8, 16, 24, 32}) {
      cases.push_back({SampleEncoding::kPcm, bits, order});
      cases.push_back({SampleEncoding::kSigned, bits, order});
      cases.push_back({SampleEncoding::kUnsigned, bits, order});
    }
    cases.push_back({SampleEncoding::kFloat, 32, order});
    cases.push_back({SampleEncoding::kFloat, 64, order});
    cases.push_back({SampleEncoding::kMuLaw, 8, order});
    cases.push_back({SampleEncoding::kALaw, 8, order});
  }
  return cases;
}

bool IsInteger(SampleEncoding encoding) {
  return encoding == SampleEncoding::kPcm || encoding == SampleEncoding::kSigned ||
         encoding == SampleEncoding::kUnsigned;
}

// What a WAV file must hold for one sample read as c: integers by their
// value (pcm is unsigned at 8 bits, signed little-endian otherwise), stored
// as WAV stores them, unsigned at 8 bits and signed two's complement
// otherwise, least significant byte first; floats and G.711 codes as the
// same bits, least significant byte first.
std::vector<uint8_t> StoredSample(const uint8_t* in, const EncodingCase& c) {
  const int size = c.bits / 8;
  const bool pcm = c.encoding == SampleEncoding::kPcm;
  // The order is dropped for pcm, which is little-endian by definition here, and for single bytes,
  // which have none.
  const bool bigEndian = size > 1 && !pcm && c.order == ByteOrder::kBig;
  uint64_t raw = 0;  // the sample's bits, whatever they mean
  // Collects the bits with the most significant byte first. Big-endian bytes are taken from the
  // front, little-endian ones from the back.
  for (int i = 0; i < size; ++i) raw = raw << 8 | in[bigEndian ? i : size - 1 - i];
  if (IsInteger(c.encoding)) {
    const bool isUnsigned = c.encoding == SampleEncoding::kUnsigned || (pcm && c.bits == 8);
    const int64_t half = int64_t{1} << (c.bits - 1);
    int64_t value = static_cast<int64_t>(raw);
    // At 16 bits half is 32,768. Unsigned 0 becomes -32,768, the lowest value; signed 65,535 is at
    // or above half and becomes 65,535 - 65,536 = -1.
    if (isUnsigned) {
      value -= half;
    } else if (value >= half) {
      value -= 2 * half;
    }
    // At 8 bits the value is shifted back up: signed 0x80 is -128 and is stored as 0. Wider values
    // keep their two's complement bits.
    raw = c.bits == 8 ? static_cast<uint64_t>(value + half) : static_cast<uint64_t>(value);
  }
  std::vector<uint8_t> out(static_cast<std::size_t>(size));
  // Puts out as many low bytes as the sample has. The upper bits of a negative value, all ones,
  // are cut off with the rest.
  for (int i = 0; i < size; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<uint8_t>(raw >> (8 * i));
  return out;
}

// Bytes that do not make up a whole sample at the end are copied unchanged, as the dump has to do:
// converting them would need the missing part.
std::vector<uint8_t> StoredBytes(const std::vector<uint8_t>& range, const EncodingCase& c) {
  const std::size_t size = static_cast<std::size_t>(c.bits / 8);
  std::vector<uint8_t> out;
  std::size_t at = 0;
  for (; at + size <= range.size(); at += size) {
    const std::vector<uint8_t> sample = StoredSample(range.data() + at, c);
    out.insert(out.end(), sample.begin(), sample.end());
  }
  out.insert(out.end(), range.begin() + static_cast<std::ptrdiff_t>(at), range.end());
  return out;
}

// How a reader takes the samples from the header's format tag and width.
SampleLayout ReaderLayout(uint16_t tag, int bits) {
  switch (tag) {
    case 3:
      return {SampleEncoding::kFloat, bits, ByteOrder::kLittle};
    case 6:
      return {SampleEncoding::kALaw, bits, ByteOrder::kLittle};
    case 7:
      return {SampleEncoding::kMuLaw, bits, ByteOrder::kLittle};
    default:
      return {bits == 8 ? SampleEncoding::kUnsigned : SampleEncoding::kSigned, bits,
              ByteOrder::kLittle};
  }
}

// Random bytes read as floats may give NaN, which is not equal to itself. Two NaN count as the
// same value here.
bool SameValue(double a, double b) {
  return a == b || (a != a && b != b);
}

class WavDumpEncoding : public WavDumpTest, public testing::WithParamInterface<EncodingCase> {
 protected:
  // Notices of a conversion are recorded apart from errors, so both can be checked: a converted
  // dump tells one notice but no error.
  NoticeRecorder notices_;
};

// Checks a dump in three ways: the fields of the header, the stored bytes against StoredBytes, and
// the values a reader gets back. The last would also catch a header that does not fit its correct
// bytes.
TEST_P(WavDumpEncoding, HoldsTheSameSamplesInTheFormWavHasForThem) {
  const EncodingCase& c = GetParam();
  const int size = c.bits / 8;
  MakeSource(5000);
  g_playbackFormat = PlaybackFormat{2, c.bits, 22050, c.encoding, c.order};
  // 300 frames, one more sample and part of another, which stays as it is.
  const int32_t count = 300 * 2 * size + size + (size > 1 ? size - 1 : 0);
  Open(5, count);
  const std::string output = dir_.File("out.wav");
  ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
  EXPECT_TRUE(Messages().empty());

  const std::vector<uint8_t> file = ReadFileBytes(output);
  const ParsedWave wave = ParseWave(file);
  const std::vector<uint8_t> range(bytes_.begin() + 5, bytes_.begin() + 5 + count);
  EXPECT_EQ(wave.form, "RIFF");
  EXPECT_EQ(wave.riffSize, file.size() - 8);
  EXPECT_EQ(wave.dataSize, range.size());

  // The format: fmt id and size, then tag, channels, rate, bytes a second,
  // block align, bits, and cbSize where the tag needs it.
  uint16_t tag = 1;
  if (c.encoding == SampleEncoding::kFloat) tag = 3;
  if (c.encoding == SampleEncoding::kALaw) tag = 6;
  if (c.encoding == SampleEncoding::kMuLaw) tag = 7;
  const bool pcm = tag == 1;
  // With id and size in front, the plain format chunk has 8 + 16 bytes. The other tags need two
  // more for cbSize, which is 0.
  ASSERT_EQ(wave.fmt.size(), pcm ? 24u : 26u);
  EXPECT_EQ(LittleEndian(wave.fmt, 4, 4), pcm ? 16u : 18u);
  EXPECT_EQ(LittleEndian(wave.fmt, 8, 2), tag);
  EXPECT_EQ(LittleEndian(wave.fmt, 10, 2), 2u);
  EXPECT_EQ(LittleEndian(wave.fmt, 12, 4), 22050u);
  EXPECT_EQ(LittleEndian(wave.fmt, 16, 4), 22050u * 2 * static_cast<unsigned>(size));
  EXPECT_EQ(LittleEndian(wave.fmt, 20, 2), 2u * static_cast<unsigned>(size));
  EXPECT_EQ(LittleEndian(wave.fmt, 22, 2), static_cast<unsigned>(c.bits));
  if (!pcm) {
    EXPECT_EQ(LittleEndian(wave.fmt, 24, 2), 0u) << "cbSize";
  }
  if (pcm) {
    EXPECT_FALSE(wave.fact.has_value());
    EXPECT_EQ(wave.dataOffset, 44u);
  } else {
    // The count is in frames. The single sample after the 300 is half a stereo frame and does not
    // count.
    EXPECT_EQ(wave.fact, std::optional<uint64_t>(300));
    // 12 bytes at the start, 26 of the format, 12 of fact and 8 for the data chunk's id and size
    // make 58.
    EXPECT_EQ(wave.dataOffset, 58u);
  }

  const std::vector<uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(wave.dataOffset),
                                  file.end());
  const std::vector<uint8_t> expected = StoredBytes(range, c);
  EXPECT_TRUE(data == expected) << "the stored bytes differ";
  // And read back as a reader reads them, every whole sample has its value.
  const SampleLayout read = ResolveLayout(c.encoding, c.bits, c.order);
  const SampleLayout reader = ReaderLayout(tag, c.bits);
  for (std::size_t at = 0; at + static_cast<std::size_t>(size) <= data.size();
       at += static_cast<std::size_t>(size)) {
    ASSERT_TRUE(
        SameValue(DecodeSample(range.data() + at, read), DecodeSample(data.data() + at, reader)))
        << "sample at " << at;
  }

  // Decided from the bytes themselves, so the notice is tied to what really happened: unchanged
  // data must come without one.
  const bool converted = data != range;
  if (!converted) {
    EXPECT_TRUE(notices_.messages().empty());
    if (pcm) {
      EXPECT_TRUE(file == Expected()) << "exactly the 44-byte header, then the range";
    }
    return;
  }
  std::string stored = std::to_string(c.bits) + "-bit ";
  // At 8 bits signed samples are the ones that change, since pcm is unsigned already and G.711
  // codes are stored as they are.
  if (c.bits == 8) {
    stored += "unsigned";
  } else {
    stored += c.encoding == SampleEncoding::kFloat ? "float little-endian" : "signed little-endian";
  }
  EXPECT_EQ(notices_.messages(), std::vector<std::string>{output + " was written as " + stored +
                                                          "; the samples are the same."});
}

INSTANTIATE_TEST_SUITE_P(Encodings, WavDumpEncoding, testing::ValuesIn(EveryValidEncoding()),
                         [](const testing::TestParamInfo<EncodingCase>& info) {
                           return CaseName(info.param);
                         });

// Which readings are stored unchanged, and the notice of the others, as a
// plain list rather than derived.
TEST_F(WavDumpTest, OnlyLayoutsWavLacksAreConverted) {
  NoticeRecorder notices;
  struct Case {
    EncodingCase reading;
    const char* notice;  // of the converted ones: the layout written
  };
  // Byte order has no effect on pcm and on 8-bit samples, so these need no notice even when big is
  // chosen. Signed 8-bit needs one, because WAV has no such form.
  const Case cases[] = {
      {{SampleEncoding::kPcm, 8, ByteOrder::kBig}, nullptr},
      {{SampleEncoding::kPcm, 16, ByteOrder::kBig}, nullptr},
      {{SampleEncoding::kUnsigned, 8, ByteOrder::kBig}, nullptr},
      {{SampleEncoding::kSigned, 8, ByteOrder::kLittle}, "8-bit unsigned"},
      {{SampleEncoding::kSigned, 24, ByteOrder::kLittle}, nullptr},
      {{SampleEncoding::kSigned, 24, ByteOrder::kBig}, "24-bit signed little-endian"},
      {{SampleEncoding::kUnsigned, 16, ByteOrder::kLittle}, "16-bit signed little-endian"},
      {{SampleEncoding::kFloat, 32, ByteOrder::kLittle}, nullptr},
      {{SampleEncoding::kFloat, 64, ByteOrder::kBig}, "64-bit float little-endian"},
      {{SampleEncoding::kMuLaw, 8, ByteOrder::kBig}, nullptr},
      {{SampleEncoding::kALaw, 8, ByteOrder::kLittle}, nullptr},
  };
  MakeSource(100);
  const std::string output = dir_.File("out.wav");
  // The recorder keeps its notices from pass to pass, so the list grows along with it. For a
  // reading stored unchanged the comparison shows that nothing was added.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    g_playbackFormat = PlaybackFormat{1, c.reading.bits, 8000, c.reading.encoding, c.reading.order};
    Open(0, 0);
    ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
    if (c.notice) {
      expected.push_back(output + " was written as " + c.notice + "; the samples are the same.");
    }
    EXPECT_EQ(notices.messages(), expected) << CaseName(c.reading);
  }
}

TEST_F(WavDumpTest, ConvertedBlocksHoldWholeSamples) {
  // 24-bit big-endian mono: the copy block is cut to 7,999,998 bytes, a
  // whole number of samples, and the last 13 bytes are 4 samples and a byte.
  const EncodingCase reading{SampleEncoding::kSigned, 24, ByteOrder::kBig};
  // A full block of 8,000,000 bytes would end with two bytes of a sample, whose third is in the
  // next block. The order of its bytes could not be turned round then.
  MakeSource(8000011);
  g_playbackFormat = PlaybackFormat{1, 24, 48000, reading.encoding, reading.order};
  Open(0, 0);
  const std::string output = dir_.File("out.wav");
  {
    ScriptedIo io;
    ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
    EXPECT_EQ(io.ReadSizes(), (Sizes{7999998, 13}));
    EXPECT_EQ(io.allocations, Sizes{7999998}) << "one block, converted where it is";
  }
  const std::vector<uint8_t> file = ReadFileBytes(output);
  ASSERT_EQ(file.size(), 44u + bytes_.size());
  // Covers the seam between the two blocks and the single byte left at the end.
  EXPECT_TRUE(std::vector<uint8_t>(file.begin() + 44, file.end()) == StoredBytes(bytes_, reading));
}

TEST_F(WavDumpTest, LargeFloatAndGlawDumpsGetTheExtendedRf64Header) {
  MakeSource(5000);
  struct Case {
    EncodingCase reading;
    uint16_t tag;
  };
  for (const Case c : {Case{{SampleEncoding::kFloat, 32, ByteOrder::kBig}, 3},
                       Case{{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle}, 7}}) {
    g_playbackFormat = PlaybackFormat{2, c.reading.bits, 8000, c.reading.encoding, c.reading.order};
    Open(3, 1001);
    SetRiffSizeLimit(1050);  // 58 - 8 + 1001 is one byte too many
    const std::string output = dir_.File("out.wav");
    const bool written = WriteWaveFile(output.c_str(), *header_);
    // Put back before the result is checked. A failed ASSERT leaves the test at once and would
    // keep the low limit for the tests after it.
    SetRiffSizeLimit(kRiffSizeLimit);
    ASSERT_TRUE(written);
    const std::vector<uint8_t> file = ReadFileBytes(output);
    const ParsedWave wave = ParseWave(file);
    EXPECT_EQ(wave.form, "RF64");
    EXPECT_EQ(wave.riffSize, file.size() - 8);
    EXPECT_EQ(wave.dataSize, 1001u);
    // Float stereo has 8 bytes a frame, so 1,001 bytes are 125 frames; mu-law has 2, which gives
    // 500. The odd byte is not counted.
    const uint64_t frames = 1001 / (2 * static_cast<uint64_t>(c.reading.bits / 8));
    EXPECT_EQ(wave.sampleCount, frames);
    EXPECT_EQ(wave.fact, std::optional<uint64_t>(0xFFFFFFFFu)) << "the count is in ds64";
    ASSERT_EQ(wave.fmt.size(), 26u);
    EXPECT_EQ(LittleEndian(wave.fmt, 8, 2), c.tag);
    // The longer header of 58 bytes and the 36 of ds64 make 94.
    EXPECT_EQ(wave.dataOffset, 94u);
    const std::vector<uint8_t> range(bytes_.begin() + 3, bytes_.begin() + 3 + 1001);
    const std::vector<uint8_t> stored = StoredBytes(range, c.reading);
    EXPECT_TRUE(std::equal(file.begin() + 94, file.end(), stored.begin(), stored.end()));
  }
}

// A descriptor has no path, so the notice has to carry the shown name just as the error messages
// do.
TEST_F(WavDumpTest, ConvertedDumpToADescriptorIsToldUnderTheShownName) {
  NoticeRecorder notices;
  MakeSource(1000);
  g_playbackFormat = PlaybackFormat{2, 16, 8000, SampleEncoding::kUnsigned};
  Open(0, 0);
  const std::string output = dir_.File("out.wav");
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(WriteWaveTo(fd, "standard output", *header_));
  ::close(fd);
  EXPECT_EQ(notices.messages(),
            std::vector<std::string>{"standard output was written as 16-bit signed little-endian; "
                                     "the samples are the same."});
  const std::vector<uint8_t> file = ReadFileBytes(output);
  EXPECT_TRUE(std::vector<uint8_t>(file.begin() + 44, file.end()) ==
              StoredBytes(bytes_, {SampleEncoding::kUnsigned, 16, ByteOrder::kLittle}));
}

// A reading that does not exist (the boxes hold float at 16 bits after a
// refused Listen) has no WAV form: nothing is written, and the message says
// what exists.
TEST_F(WavDumpTest, ReadingThatDoesNotExistIsRefused) {
  NoticeRecorder notices;
  MakeSource(1000);
  // Open still accepts this format, so the refusal has to come from the dump. It must come before
  // a file is made, and the source is closed all the same.
  g_playbackFormat = PlaybackFormat{2, 16, 8000, SampleEncoding::kFloat};
  const std::string output = dir_.File("out.wav");
  const std::string expected = "Cannot write " + output +
                               ": that sample encoding and width do not exist (there are " +
                               kEncodingCombinations + ").";
  Open(0, 0);
  EXPECT_FALSE(WriteWaveFile(output.c_str(), *header_));
  EXPECT_EQ(Messages(), std::vector<std::string>{expected});
  EXPECT_EQ(ListFolder(dir_.path()), std::vector<std::string>{"data.bin"});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);

  // Cleared so that the second message can be compared as the only one.
  errors_.clear();
  Open(0, 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  // The path is passed as the shown name, so both ways of dumping have to give the very same text.
  EXPECT_FALSE(WriteWaveTo(ends[1], output.c_str(), *header_));
  uint8_t byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), -1) << "nothing written";
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(Messages(), std::vector<std::string>{expected});
  EXPECT_EQ(g_sourceSelection.descriptor, -1);
  EXPECT_TRUE(notices.messages().empty());
}

// Another program reads the dumps back: SoX, where it is installed.
bool HaveSox() {
  // The shell's own lookup gives status 0 if the program is found; both outputs are thrown away to
  // keep the test log quiet.
  return std::system("command -v sox >/dev/null 2>&1") == 0;
}

// SoX's own reading of a WAV file, written raw in the given type.
std::vector<uint8_t> ReadWithSox(const std::string& wav, const std::string& raw, const char* type) {
  // The type after -t applies to the output: raw samples without a header. SoX takes format and
  // width of the input from the WAV header, so a wrong header would give wrong samples.
  const std::string command = "sox -V1 '" + wav + "' -t " + type + " '" + raw + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFileBytes(raw);
}

TEST_F(WavDumpTest, SoxReadsFloatAndMuLawDumpsBack) {
  if (!HaveSox()) GTEST_SKIP() << "SoX is not installed";
  const std::string output = dir_.File("out.wav");

  // A big-endian float stereo tone, whose samples SoX gives back as floats.
  std::vector<float> tone(2000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.05));
  }
  bytes_.clear();
  for (const float value : tone) {
    uint32_t raw;
    // Copies the bits of the float. A cast would convert the number instead.
    std::memcpy(&raw, &value, sizeof raw);
    // From the top byte down, which is big-endian order on any machine. The dump has to turn it
    // round for WAV.
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<uint8_t>(raw >> shift));
  }
  source_ = dir_.File("tone.bin");
  WriteFileBytes(source_, bytes_);
  g_playbackFormat = PlaybackFormat{2, 32, 48000, SampleEncoding::kFloat, ByteOrder::kBig};
  Open(0, 0);
  ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
  const std::vector<uint8_t> floats = ReadWithSox(output, dir_.File("tone.f32"), "f32");
  ASSERT_EQ(floats.size(), tone.size() * sizeof(float));
  std::vector<float> read(tone.size());
  std::memcpy(read.data(), floats.data(), floats.size());
  // SoX carries samples as 32-bit integers: equal to within their step.
  for (std::size_t i = 0; i < tone.size(); ++i) {
    // Equal values are not asked for, because of the rounding on the way through integers; a wrong
    // byte order would be off by far more.
    ASSERT_NEAR(read[i], tone[i], 1e-6) << "sample " << i;
  }

  // Every mu-law code, which SoX expands to 16 bits.
  bytes_.resize(512);
  // The cast starts again at 0 after 255, so 512 bytes hold all 256 codes twice.
  for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i);
  source_ = dir_.File("codes.bin");
  WriteFileBytes(source_, bytes_);
  g_playbackFormat = PlaybackFormat{1, 8, 8000, SampleEncoding::kMuLaw};
  Open(0, 0);
  ASSERT_TRUE(WriteWaveFile(output.c_str(), *header_));
  const std::vector<uint8_t> linear = ReadWithSox(output, dir_.File("codes.s16"), "s16");
  ASSERT_EQ(linear.size(), bytes_.size() * 2);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Joins the two bytes, the low one first, and the cast brings back the sign. The result is
    // compared with this program's own table of the codes.
    const auto value = static_cast<int16_t>(linear[2 * i] | linear[2 * i + 1] << 8);
    EXPECT_EQ(value, MuLawToLinear(bytes_[i])) << "code " << i;
  }
}

}  // namespace
