#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli/command_line.h"
#include "common/sample_encoding.h"
#include "sound/sound_system.h"
#include "source/wave_header.h"
#include "support/played_bytes.h"
#include "support/scoped_env.h"
#include "support/sound_fixtures.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// One second at 2 channels, 16 bits, 44,100 samples per second.
constexpr std::size_t kSecond = 176400;

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> FolderNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MirvoProgramTest : public testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(source_, source_bytes_); }

  // Runs the program to its end; the exit status.
  int Run(const std::vector<std::string>& args, const ChildProcess::Environment& env = {}) {
    ChildProcess child(MIRVO_PROGRAM, args, env, out_, err_);
    if (!child.started()) ADD_FAILURE() << "the program did not start";
    return child.Wait();
  }
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }

  std::vector<uint8_t> Selection(std::size_t offset, std::size_t count) const {
    return {source_bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
            source_bytes_.begin() + static_cast<std::ptrdiff_t>(offset + count)};
  }

  // The program as it runs for its users: on the SDL output, not the
  // manual one the other tests use.
  ScopedEnv backend_{"MIRVO_AUDIO_BACKEND", "sdl"};
  TempDir dir_;
  // Kept apart, so that a check of what the program created sees only its files.
  TempDir logs_;
  std::string out_ = logs_.File("stdout.txt");
  std::string err_ = logs_.File("stderr.txt");
  std::string capture_ = logs_.File("played.raw");
  std::string source_ = dir_.File("data.bin");
  std::vector<uint8_t> source_bytes_ = PatternBytes(30 * kSecond);
  ChildProcess::Environment disk_{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture_}};
};

struct UsageRow {
  std::string name;
  std::vector<std::string> args;
  std::string reason;
};

void PrintTo(const UsageRow& row, std::ostream* out) {
  for (const std::string& arg : row.args) *out << " " << arg;
}

class UsageExitTest : public MirvoProgramTest, public testing::WithParamInterface<UsageRow> {};

TEST_P(UsageExitTest, ExitsTwoPlayingAndCreatingNothing) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "FILE") arg = source_;
    if (arg == "OUT") arg = dir_.File("out.wav");
  }
  EXPECT_EQ(Run(args, disk_), 2);
  // A command's fault points to that command's help, any other to the program's.
  const std::vector<std::string> commands = {"play", "dump", "guess", "scan"};
  const bool named = !args.empty() && std::ranges::find(commands, args[0]) != commands.end();
  const std::string help = named ? "mirvo " + args[0] + " --help" : "mirvo --help";
  EXPECT_EQ(Err(), "mirvo: " + GetParam().reason + "\nTry '" + help + "'.\n");
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(FolderNames(dir_), std::vector<std::string>{"data.bin"});
  EXPECT_FALSE(std::filesystem::exists(capture_)) << "the sound device was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UsageExitTest,
    testing::Values(
        UsageRow{
            "UnknownOption", {"dump", "--loud", "FILE", "-o", "OUT"}, "unknown option '--loud'"},
        UsageRow{
            "JunkNumber", {"dump", "-n", "12x", "FILE", "-o", "OUT"}, "invalid value '12x' for -n"},
        UsageRow{"EmptyNumber",
                 {"dump", "--offset=", "FILE", "-o", "OUT"},
                 "invalid value '' for --offset"},
        UsageRow{"MissingValue", {"dump", "FILE", "-o", "OUT", "-c"}, "option '-c' needs a value"},
        UsageRow{"PlayJunkRate", {"play", "-r", "44.1", "FILE"}, "invalid value '44.1' for -r"},
        UsageRow{"PlayUnknownOption", {"play", "-x", "FILE"}, "unknown option '-x'"},
        UsageRow{"UnknownEncoding",
                 {"dump", "-e", "ieee", "FILE", "-o", "OUT"},
                 "invalid value 'ieee' for -e (pcm, signed, unsigned, float, mu-law, a-law)"},
        UsageRow{"UnknownFormatName",
                 {"play", "--format=s20le", "FILE"},
                 "invalid value 's20le' for --format (s8 u8 s16le s16be u16le u16be s24le s24be "
                 "u24le u24be s32le s32be u32le u32be f32le f32be f64le f64be mulaw ulaw alaw, or "
                 "aplay's S16_LE etc.)"},
        UsageRow{"GuessTakesNoBits", {"guess", "-b", "8", "FILE"}, "option '-b' is not for guess"},
        // Not the dialog's either: it would open with a file nobody meant.
        UsageRow{"MistypedVersion", {"--versio"}, "unknown option '--versio'"},
        UsageRow{"DialogUnknownLong", {"--frob"}, "unknown option '--frob'"},
        UsageRow{"DialogUnknownShort", {"-x"}, "unknown option '-x'"},
        UsageRow{"HelpWithValue", {"--help=1"}, "option '--help' takes no value"},
        // A bare word before a file is the command mistyped, not a second file.
        UsageRow{"MistypedCommand",
                 {"Play", "file.bin"},
                 "unknown command 'Play' (did you mean 'play'?)"},
        UsageRow{"MistypedCommandBeforeFile",
                 {"plya", "FILE"},
                 "unknown command 'plya' (did you mean 'play'?)"},
        UsageRow{"UnknownCommand",
                 {"frob", "file.bin"},
                 "unknown command 'frob' (did you mean 'play'?)"},
        UsageRow{"DialogTwoFiles", {"FILE", "extra"}, "unexpected argument 'extra'"},
        // A bare word that names no file is a command mistyped.
        UsageRow{"MisspeltPlay", {"plya"}, "unknown command 'plya' (did you mean 'play'?)"},
        UsageRow{"MisspeltDump", {"dunp"}, "unknown command 'dunp' (did you mean 'dump'?)"},
        UsageRow{"MisspeltGuess", {"Gues"}, "unknown command 'Gues' (did you mean 'guess'?)"},
        // A dump has no device to refuse these: they would go into its header.
        UsageRow{"DumpNoChannels",
                 {"dump", "-q", "-c", "0", "FILE", "-o", "OUT"},
                 "invalid value '0' for -c (1 to 8)"},
        UsageRow{"DumpNegativeChannels",
                 {"dump", "-c", "-1", "FILE", "-o", "OUT"},
                 "invalid value '-1' for -c (1 to 8)"},
        UsageRow{"DumpManyChannels",
                 {"dump", "-c", "100000", "FILE", "-o", "OUT"},
                 "invalid value '100000' for -c (1 to 8)"},
        UsageRow{"DumpRateZero",
                 {"dump", "-r", "0", "FILE", "-o", "OUT"},
                 "invalid value '0' for -r (100 to 384000)"},
        UsageRow{"DumpRateNegative",
                 {"dump", "-r", "-1", "FILE", "-o", "OUT"},
                 "invalid value '-1' for -r (100 to 384000)"},
        UsageRow{"DumpRateBelow",
                 {"dump", "-r", "99", "FILE", "-o", "OUT"},
                 "invalid value '99' for -r (100 to 384000)"},
        UsageRow{"DumpRateAbove",
                 {"dump", "-r", "384001", "FILE", "-o", "OUT"},
                 "invalid value '384001' for -r (100 to 384000)"},
        UsageRow{
            "PlayNoChannels", {"play", "-c", "0", "FILE"}, "invalid value '0' for -c (1 to 8)"},
        UsageRow{"GuessPlayRateBelow",
                 {"guess", "--play", "-r", "99", "FILE"},
                 "invalid value '99' for -r (100 to 384000)"}),
    [](const testing::TestParamInfo<UsageRow>& info) { return info.param.name; });

// Without a display the dialog says so, rather than being aborted by the
// toolkit; the command line needs none.
TEST_F(MirvoProgramTest, DialogWithoutADisplayExitsOneSayingSo) {
  EXPECT_EQ(Run({source_}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}),
            1);
  EXPECT_NE(Err().find("mirvo: no display could be opened for the dialog"), std::string::npos)
      << Err();
}

// A word that names a file, in the working folder, is the dialog's file, even
// when it is spelt like a command mistyped.
TEST_F(MirvoProgramTest, BareWordThatNamesAFileIsTheDialogs) {
  WriteFileBytes(dir_.File("plya"), {1, 2, 3});
  ChildProcess::Environment env{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}};
  ChildProcess child(MIRVO_PROGRAM, {"plya"}, env, out_, err_, dir_.path().string());
  ASSERT_TRUE(child.started());
  // The dialog program was started: it is the one that finds no display.
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_NE(Err().find("no display could be opened"), std::string::npos) << Err();
}

TEST_F(MirvoProgramTest, HelpGoesToStandardOutput) {
  for (const char* spelling : {"--help", "-h"}) {
    EXPECT_EQ(Run({spelling}), 0) << spelling;
    EXPECT_EQ(Out(), UsageText()) << spelling;
    EXPECT_EQ(Err(), "") << spelling;
  }
}

TEST_F(MirvoProgramTest, VersionGoesToStandardOutput) {
  for (const char* spelling : {"--version", "-V"}) {
    EXPECT_EQ(Run({spelling}), 0) << spelling;
    EXPECT_EQ(Out(), "mirvo 1.0.0.1\n") << spelling;
    EXPECT_EQ(Err(), "") << spelling;
  }
}

TEST_F(MirvoProgramTest, PlaysTheRangeByteForByteAndExitsAtItsEnd) {
  ASSERT_EQ(Run({"play", "-s", "4000", "--count=" + std::to_string(kSecond), source_}, disk_), 0)
      << Err();
  EXPECT_TRUE(SilenceThenSelectionThenSilence(ReadFileBytes(capture_), Selection(4000, kSecond)));
  EXPECT_EQ(Err().find('\r'), std::string::npos) << "a status line on a file";
}

TEST_F(MirvoProgramTest, DumpsTheRangeBehindTheHeader) {
  ASSERT_EQ(Run({"dump", "-c", "1", "-b", "8", "-r", "8k", "-s", "0x100", "-n", "1K", source_, "-o",
                 dir_.File("out.wav")}),
            0)
      << Err();
  std::vector<uint8_t> expected;
  const std::unique_ptr<WaveHeader> header = BuildWaveHeader(1024, {1, 8, 8000});
  expected.assign(header->bytes.begin(), header->bytes.end());
  const std::vector<uint8_t> data = Selection(0x100, 1024);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(ReadFileBytes(dir_.File("out.wav")), expected);
  EXPECT_EQ(Out(), "");
}

// A terminal for the program's standard output or error: the test keeps both
// ends open, so what the program wrote stays readable after it ends.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ready() const { return slave_ >= 0; }
  const std::string& path() const { return path_; }
  // As a terminal window says its size; a new one says 0, unknown.
  bool SetColumns(int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    return ::ioctl(master_, TIOCSWINSZ, &size) == 0;
  }

  // Everything written so far.
  std::string Written() const {
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string text;
    char block[4096];
    ssize_t got = 0;
    while ((got = ::read(master_, block, sizeof block)) > 0)
      text.append(block, static_cast<std::size_t>(got));
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(MirvoProgramTest, PlayKeepsAStatusLineOnATerminalOnly) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ready());
  for (const bool quiet : {false, true}) {
    std::vector<std::string> args{"play", "-n", std::to_string(kSecond / 2), source_};
    if (quiet) args.insert(args.begin() + 1, "-q");
    ChildProcess child(MIRVO_PROGRAM, args, {{"SDL_AUDIODRIVER", "dummy"}}, out_, terminal.path());
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Wait(), 0);
    const std::string shown = terminal.Written();
    if (quiet) {
      EXPECT_EQ(shown, "") << "with -q";
    } else {
      // The last state of the line: the whole range heard.
      EXPECT_NE(shown.find("byte " + std::to_string(kSecond / 2) + "  0:00.5 / 0:00.5  [####"),
                std::string::npos)
          << shown;
    }
  }
}

// Each redraw of a line wider than the terminal would wrap and leave a line
// behind; cut to the width less one, every redraw stays on one line.
TEST_F(MirvoProgramTest, PlayStatusLineFitsANarrowTerminal) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ready());
  constexpr std::size_t kColumns = 30;
  ASSERT_TRUE(terminal.SetColumns(kColumns));
  ChildProcess child(MIRVO_PROGRAM, {"play", "-n", std::to_string(kSecond / 2), source_},
                     {{"SDL_AUDIODRIVER", "dummy"}}, out_, terminal.path());
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 0);
  const std::string shown = terminal.Written();
  std::vector<std::string> redraws;
  std::string redraw;
  for (const char c : shown) {
    if (c != '\r' && c != '\n') {
      redraw += c;
    } else if (!redraw.empty()) {
      redraws.push_back(redraw);
      redraw.clear();
    }
  }
  if (!redraw.empty()) redraws.push_back(redraw);
  ASSERT_FALSE(redraws.empty()) << "no status line";
  for (const std::string& text : redraws) EXPECT_LE(text.size(), kColumns - 1) << text;
  // The last state, as far as it fits.
  const std::string last = "byte " + std::to_string(kSecond / 2) + "  0:00.5 / 0:00.5  [####";
  EXPECT_EQ(redraws.back(), last.substr(0, kColumns - 1)) << shown;
}

// Outside text, a file name or an argument, reaches the terminal with its
// control characters and broken UTF-8 shown, never sent; plain UTF-8 stays.
TEST_F(MirvoProgramTest, OutsideTextReachesStandardErrorEscaped) {
  const std::string missing = dir_.File("\x1b]0;title\x07_\x1b[2J\xC2\x9BK\xFF_caf\xC3\xA9.bin");
  EXPECT_EQ(Run({"guess", missing}), 1);
  EXPECT_EQ(Err(), "mirvo: Open for " +
                       dir_.File("\\x1b]0;title\\x07_\\x1b[2J\\xc2\\x9bK\\xff_caf\xC3\xA9.bin") +
                       " failed: No such file or directory\n");

  EXPECT_EQ(Run({"play", "--\x1b[2J", source_}, disk_), 2);
  EXPECT_EQ(Err(), "mirvo: unknown option '--\\x1b[2J'\nTry 'mirvo play --help'.\n");
}

TEST_F(MirvoProgramTest, DumpsToStandardOutputWithNoFile) {
  ASSERT_EQ(Run({"dump", "-s", "100", "-n", "2000", source_, "-o", "-"}), 0) << Err();
  const std::unique_ptr<WaveHeader> header = BuildWaveHeader(2000, {});
  std::vector<uint8_t> expected(header->bytes.begin(), header->bytes.end());
  const std::vector<uint8_t> data = Selection(100, 2000);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(ReadFileBytes(out_), expected);
  EXPECT_EQ(FolderNames(dir_), std::vector<std::string>{"data.bin"});
}

TEST_F(MirvoProgramTest, InterruptedDumpToAPipeExits130) {
  // A pipe that this test drains slowly: the dump is still copying when the
  // signal comes. The source is sparse and far larger than the time it takes.
  const std::string big = dir_.File("big.bin");
  WriteFileBytes(big, {});
  std::filesystem::resize_file(std::filesystem::path(big), std::uintmax_t{64} << 30);
  const std::string pipe = logs_.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Open before the program starts: its own open for writing then finds a
  // reader and does not wait.
  const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ChildProcess child(MIRVO_PROGRAM, {"dump", big, "-o", "-"}, {}, pipe, err_);
  ASSERT_TRUE(child.started());
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  uint8_t block[65536];
  std::size_t got = 0;
  while (got < WaveHeader::kSize) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ASSERT_GE(got, WaveHeader::kSize);
  child.Signal(SIGINT);
  uint64_t total = got;
  ssize_t n = 0;
  while ((n = ::read(fd, block, sizeof block)) > 0) total += static_cast<uint64_t>(n);
  ::close(fd);
  EXPECT_EQ(child.Wait(), 130);
  EXPECT_LT(total, std::uint64_t{64} << 30);
}

// Feeds bytes into a FIFO once the program opens it for reading, and reads
// what the program writes into one; ignores SIGPIPE meanwhile, so that a
// program that closes its end early fails the test instead of ending it.
class FifoPeer {
 public:
  FifoPeer(const std::string& path, std::vector<uint8_t> feed)
      : path_(path), previous_(::signal(SIGPIPE, SIG_IGN)) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const bool writing = !feed.empty();
    reading_ = !writing;
    worker_ = std::thread([this, writing, feed = std::move(feed)] {
      const int fd = OpenPeer(writing);
      if (fd < 0) return;
      if (writing) {
        for (std::size_t done = 0; done < feed.size();) {
          const ssize_t put = ::write(fd, feed.data() + done, feed.size() - done);
          if (put <= 0) break;
          done += static_cast<std::size_t>(put);
        }
      } else {
        uint8_t block[65536];
        for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) {
          received_.insert(received_.end(), block, block + got);
        }
      }
      ::close(fd);
    });
  }
  ~FifoPeer() {
    Finish();
    ::signal(SIGPIPE, previous_);
  }
  // What was read, once the program has ended.
  const std::vector<uint8_t>& Finish() {
    stop_ = true;
    if (reading_ && !opened_) {
      // Releases a reader still waiting for a program that never wrote.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    if (worker_.joinable()) worker_.join();
    return received_;
  }

 private:
  // A reader waits in open() for the program to write; a writer polls for
  // the program to read, until the test is over.
  int OpenPeer(bool writing) {
    if (!writing) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      opened_ = true;
      return fd;
    }
    while (!stop_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  std::string path_;
  sighandler_t previous_;
  bool reading_ = false;
  std::atomic<bool> opened_{false};
  std::atomic<bool> stop_{false};
  std::thread worker_;
  std::vector<uint8_t> received_;
};

std::vector<uint8_t> WaveFileBytes(const std::vector<uint8_t>& data) {
  const std::unique_ptr<WaveHeader> header = BuildWaveHeader(static_cast<int32_t>(data.size()), {});
  std::vector<uint8_t> file(header->bytes.begin(), header->bytes.end());
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A newline or a tab in a name would start a line of its own, one that could
// pass for another message: every message stays one line.
TEST_F(MirvoProgramTest, NewlinesAndTabsInNamesAreShownEscaped) {
  const std::string forged = dir_.File("x\nmirvo: all is well\tok");
  EXPECT_EQ(Run({"guess", forged}), 1);
  EXPECT_EQ(Err(), "mirvo: Open for " + dir_.File("x\\nmirvo: all is well\\tok") +
                       " failed: No such file or directory\n");
  EXPECT_EQ(Run({"play", "--fo\nrmat=x", source_}, disk_), 2);
  EXPECT_EQ(Err(), "mirvo: unknown option '--fo\\nrmat'\nTry 'mirvo play --help'.\n");
}

// With standard output closed (>&-) the source would be opened as
// descriptor 1 and taken for the output.
TEST_F(MirvoProgramTest, DumpRefusesAClosedStandardOutput) {
  const int status = std::system(
      ("'" + std::string(MIRVO_PROGRAM) + "' dump '" + source_ + "' -o - >&- 2>'" + err_ + "'")
          .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Err(), "mirvo: Standard output is closed; send the WAV data to a file or a pipe.\n");
  // guess's candidates would be lost as well.
  const int guessed = std::system(
      ("'" + std::string(MIRVO_PROGRAM) + "' guess '" + source_ + "' >&- 2>'" + err_ + "'")
          .c_str());
  ASSERT_TRUE(WIFEXITED(guessed));
  EXPECT_EQ(WEXITSTATUS(guessed), 1);
  EXPECT_EQ(Err(), "mirvo: Standard output is closed; guess writes its candidates there.\n");
}

// The range moves to the start of the file, as the dialog moves it, and the
// command line says so.
TEST_F(MirvoProgramTest, OffsetPastTheEndIsSaidOnStandardError) {
  const std::string out = dir_.File("out.wav");
  const std::string size = std::to_string(source_bytes_.size());
  ASSERT_EQ(Run({"dump", "-q", "-s", size, "-n", "1000", source_, "-o", out}), 0) << Err();
  EXPECT_EQ(ReadFileBytes(out), WaveFileBytes(Selection(0, 1000)));
  EXPECT_EQ(Err(), "mirvo: The offset " + size + " lies past the end of " + source_ +
                       "; the range starts at 0 instead.\n");
  // Inside the file, nothing is said.
  ASSERT_EQ(Run({"dump", "-q", "-s", "1", "-n", "1000", source_, "-o", out}), 0) << Err();
  EXPECT_EQ(Err(), "");
}

// Pipes and devices have no length: the count says how much of them to take.
TEST_F(MirvoProgramTest, PlaysAPipeFromItsOffsetByteForByte) {
  const std::string fifo = dir_.File("fifo");
  FifoPeer peer(fifo, Selection(0, 100000));
  ASSERT_EQ(Run({"play", "-s", "1000", "-n", "50000", fifo}, disk_), 0) << Err();
  EXPECT_TRUE(SilenceThenSelectionThenSilence(ReadFileBytes(capture_), Selection(1000, 50000)));
}

TEST_F(MirvoProgramTest, PipeThatEndsEarlyIsAFailedRead) {
  const std::string fifo = dir_.File("fifo");
  FifoPeer peer(fifo, Selection(0, 1000));
  EXPECT_EQ(Run({"play", "-n", "50000", fifo}, disk_), 1);
  EXPECT_NE(Err().find("Reading the source failed while playing"), std::string::npos) << Err();
}

TEST_F(MirvoProgramTest, DumpsAPipeAndADevice) {
  const std::string fifo = dir_.File("fifo");
  {
    FifoPeer peer(fifo, Selection(0, 5000));
    ASSERT_EQ(Run({"dump", "-s", "200", "-n", "3000", fifo, "-o", dir_.File("pipe.wav")}), 0)
        << Err();
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("pipe.wav")), WaveFileBytes(Selection(200, 3000)));
  ASSERT_EQ(Run({"dump", "-n", "3000", "/dev/zero", "-o", dir_.File("zero.wav")}), 0) << Err();
  EXPECT_EQ(ReadFileBytes(dir_.File("zero.wav")), WaveFileBytes(std::vector<uint8_t>(3000, 0)));
}

// A folder that takes no new file, even from root; made writable again for
// the clean-up.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(std::string folder) : folder_(std::move(folder)) {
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

// Where only writing over the target itself would serve, a source that
// fails midway would lose the target's old content: that takes --in-place,
// and a loss is then said as such.
TEST_F(MirvoProgramTest, DumpWritesOverATargetOnlyWithInPlace) {
  const std::string folder = dir_.File("kept");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string target = folder + "/x.wav";
  const std::vector<uint8_t> old = PatternBytes(5000, 7);
  WriteFileBytes(target, old);
  const ImmutableFolder immutable(folder);
  if (!immutable.made()) GTEST_SKIP() << "chattr +i is not possible here";
  const std::string fifo = dir_.File("fifo");
  {
    FifoPeer peer(fifo, Selection(0, 1000));
    EXPECT_EQ(Run({"dump", "-q", "-n", "100000", fifo, "-o", target}), 1);
    EXPECT_EQ(Err(),
              "mirvo: " + target +
                  " can only be written over in place, which loses its old content if the "
                  "dump fails midway: give --in-place to allow that. Nothing was written.\n");
    EXPECT_EQ(ReadFileBytes(target), old);
  }
  ::unlink(fifo.c_str());
  {
    FifoPeer peer(fifo, Selection(0, 1000));
    EXPECT_EQ(Run({"dump", "-q", "--in-place", "-n", "100000", fifo, "-o", target}), 1);
    EXPECT_EQ(Err(), "mirvo: " + target + " was partly overwritten; its old content is lost.\n");
  }
  ::unlink(fifo.c_str());
  {
    FifoPeer peer(fifo, Selection(0, 3000));
    EXPECT_EQ(Run({"dump", "-q", "--in-place", "-n", "3000", fifo, "-o", target}), 0) << Err();
    EXPECT_EQ(ReadFileBytes(target), WaveFileBytes(Selection(0, 3000)));
  }
}

// A small file system of its own, unmounted again at the end.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string folder, const char* size) : folder_(std::move(folder)) {
    ::mkdir(folder_.c_str(), 0755);
    made_ = std::system(("mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + folder_ +
                         "' 2>/dev/null")
                            .c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (made_) std::system(("umount '" + folder_ + "'").c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool made() const { return made_; }

 private:
  std::string folder_;
  bool made_ = false;
};

// A dump whose size is known and larger than the room left is refused
// before it fills the disk.
TEST_F(MirvoProgramTest, DumpLargerThanTheFreeSpaceWritesNothing) {
  const std::string small = dir_.File("small");
  const SmallFileSystem fileSystem(small, "8m");
  if (!fileSystem.made()) GTEST_SKIP() << "cannot mount a file system here";
  const std::string target = small + "/x.wav";
  EXPECT_EQ(Run({"dump", "-q", "-n", "64M", "/dev/zero", "-o", target}), 1);
  EXPECT_EQ(Err(), "mirvo: Not enough space for " + target +
                       ": it needs 67,108,908 bytes; 8,388,608 are free. Nothing was written.\n");
  EXPECT_TRUE(std::filesystem::is_empty(small));
  // What fits is written.
  ASSERT_EQ(Run({"dump", "-q", "-n", "1M", "/dev/zero", "-o", target}), 0) << Err();
  EXPECT_EQ(std::filesystem::file_size(target), 44u + (1u << 20));
}

// /proc and /sys files say they are empty and hold bytes all the same: they
// are read as far as the count asks, and to their end without one.
TEST_F(MirvoProgramTest, ReadsAFileMadeAsItIsRead) {
  const std::string proc = "/proc/version";  // the same at every read
  const std::vector<uint8_t> bytes = ReadFileBytes(proc);
  ASSERT_GT(bytes.size(), 50u);
  ASSERT_EQ(std::filesystem::file_size(proc), 0u) << "no longer reported as empty";
  const std::string whole = dir_.File("whole.wav");
  ASSERT_EQ(Run({"dump", "-q", proc, "-o", whole}), 0) << Err();
  EXPECT_EQ(ReadFileBytes(whole), WaveFileBytes(bytes));
  const std::string part = dir_.File("part.wav");
  ASSERT_EQ(Run({"dump", "-q", "-s", "10", "-n", "40", proc, "-o", part}), 0) << Err();
  EXPECT_EQ(ReadFileBytes(part), WaveFileBytes({bytes.begin() + 10, bytes.begin() + 50}));

  // Whole samples of 1 channel, 8 bits, played through SDL's disk driver.
  ASSERT_EQ(Run({"play", "-q", "-c", "1", "-e", "signed", "-b", "8", "-r", "8000", proc}, disk_), 0)
      << Err();
  EXPECT_TRUE(SilenceThenSelectionThenSilence(ReadFileBytes(capture_), bytes));

  ASSERT_EQ(Run({"guess", proc}), 0) << Err();
  EXPECT_NE(Out().find("1 0."), std::string::npos) << "no candidate: " << Err();
}

// Without a count nothing says how much to take.
TEST_F(MirvoProgramTest, SourceWithoutALengthNeedsACount) {
  // A FIFO with no writer: refused at once, not waited for.
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"play", "/dev/zero"},  {"dump", "/dev/zero", "-o", dir_.File("out.wav")},
      {"guess", "/dev/zero"}, {"play", fifo},
      {"scan", "/dev/zero"},  {"scan", fifo},
  };
  for (const std::vector<std::string>& args : commands) {
    EXPECT_EQ(Run(args, disk_), 1) << args[0];
    EXPECT_NE(Err().find(args[1] + " has no length (it is a pipe or a device): give the byte "
                                   "count with -n."),
              std::string::npos)
        << Err();
    EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"data.bin", "fifo"})) << args[0];
  }
}

TEST_F(MirvoProgramTest, GuessRefusesAPipe) {
  const std::string fifo = dir_.File("fifo");
  FifoPeer peer(fifo, Selection(0, 5000));
  EXPECT_EQ(Run({"guess", "-n", "5000", fifo}), 1);
  EXPECT_NE(Err().find("it is a pipe, read only once"), std::string::npos) << Err();
  EXPECT_EQ(Out(), "");
}

// Ctrl+C while a FIFO waits for its other end, or a pipe for its writer's
// next bytes, ends the program as at any other moment, not as a file that
// failed to open or to read.
TEST_F(MirvoProgramTest, InterruptWhileAFifoWaitsExits130) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::vector<std::string> args;
    bool writerHeld;    // the test holds a silent writer open
    const char* waits;  // how the kernel names the wait, at the end of its name
  };
  const Row rows[] = {
      {{"play", "-n", "10", fifo}, false, "wait_for_partner"},
      {{"dump", "-n", "10", source_, "-o", fifo}, false, "wait_for_partner"},
      {{"play", "-n", "10", fifo}, true, "pipe_read"},
      {{"dump", "-n", "10", fifo, "-o", dir_.File("out.wav")}, true, "pipe_read"},
  };
  for (const Row& row : rows) {
    // Opened for both ends, it never waits itself, and writes nothing.
    const int writer = row.writerHeld ? ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    ChildProcess child(MIRVO_PROGRAM, row.args, {{"SDL_AUDIODRIVER", "dummy"}}, out_, err_);
    ASSERT_TRUE(child.started());
    const std::string wchan = "/proc/" + std::to_string(child.pid()) + "/wchan";
    const auto waiting = [&] {
      const std::string name = ReadText(wchan);
      const std::string suffix = row.waits;
      return name.size() >= suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!waiting() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting()) << row.args[0] << " never waited on the FIFO";
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 130) << row.args[0];
    EXPECT_EQ(Err(), "") << row.args[0];
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"data.bin", "fifo"})) << row.args[0];
  }
}

// A FIFO or a device takes the data straight in: no temporary is made
// beside it, which could not be renamed over it anyway.
TEST_F(MirvoProgramTest, DumpsIntoAPipeOrADevice) {
  const std::string fifo = dir_.File("fifo");
  FifoPeer reader(fifo, {});
  ASSERT_EQ(Run({"dump", "-s", "100", "-n", "2000", source_, "-o", fifo}), 0) << Err();
  EXPECT_EQ(reader.Finish(), WaveFileBytes(Selection(100, 2000)));
  EXPECT_EQ(Run({"dump", "-n", "2000", source_, "-o", "/dev/null"}), 0) << Err();
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"data.bin", "fifo"}));
}

TEST_F(MirvoProgramTest, DumpRefusesATerminalAsStandardOutput) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ready());
  ChildProcess child(MIRVO_PROGRAM, {"dump", source_, "-o", "-"}, {}, terminal.path(), err_);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_EQ(Err(),
            "mirvo: Standard output is a terminal; send the WAV data to a file or a pipe.\n");
  EXPECT_EQ(terminal.Written(), "");
}

struct FailureRow {
  std::string name;
  std::vector<std::string> args;
  ChildProcess::Environment env;
  std::string message;  // the dialog's text; FILE stands for the source's path
};

void PrintTo(const FailureRow& row, std::ostream* out) {
  for (const std::string& arg : row.args) *out << " " << arg;
}

class FailureExitTest : public MirvoProgramTest, public testing::WithParamInterface<FailureRow> {};

TEST_P(FailureExitTest, ExitsOneWithTheDialogsText) {
  std::vector<std::string> args = GetParam().args;
  std::string message = GetParam().message;
  for (std::string& arg : args) {
    if (arg == "FILE") arg = source_;
    if (arg == "MISSING") arg = dir_.File("missing.bin");
  }
  if (const auto at = message.find("MISSING"); at != std::string::npos) {
    message.replace(at, 7, dir_.File("missing.bin"));
  }
  EXPECT_EQ(Run(args, GetParam().env), 1);
  EXPECT_EQ(Err(), "mirvo: " + message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureExitTest,
    testing::Values(
        FailureRow{"NoSoundDevice",
                   {"play", "FILE"},
                   {{"SDL_AUDIODRIVER", "no-such-driver"}},
                   std::string("DirectSound failed to initialize. (creating, err result ") +
                       S_ErrorText(DSERR_NODRIVER) + ")"},
        FailureRow{"RefusedFormat",
                   {"play", "-b", "12", "FILE"},
                   {{"SDL_AUDIODRIVER", "dummy"}},
                   std::string("DirectSound failed to set wave format on primary buffer. (err "
                               "result ") +
                       S_ErrorText(DSERR_BADFORMAT) + ")"},
        // The tests' output never plays in the program users run.
        FailureRow{
            "TestOutput",
            {"play", "FILE"},
            {{"MIRVO_AUDIO_BACKEND", "manual"}},
            std::string("MIRVO_AUDIO_BACKEND=manual is the tests' output, which never plays; "
                        "unset MIRVO_AUDIO_BACKEND to play on the sound server's.\nmirvo: "
                        "DirectSound failed to initialize. (creating, err result ") +
                S_ErrorText(DSERR_NODRIVER) + ")"},
        // The command line adds the system's reason to the dialog's text.
        FailureRow{"UnreadableFile",
                   {"play", "MISSING"},
                   {{"SDL_AUDIODRIVER", "dummy"}},
                   "Open for MISSING failed: No such file or directory"},
        FailureRow{"DumpUnreadableFile",
                   {"dump", "MISSING", "-o", "-"},
                   {},
                   "Open for MISSING failed: No such file or directory"},
        FailureRow{"GuessUnreadableFile",
                   {"guess", "MISSING"},
                   {},
                   "Open for MISSING failed: No such file or directory"},
        FailureRow{"SourceIsAFolder", {"guess", "/"}, {}, "Open for / failed: Is a directory"},
        FailureRow{"DiskFull",
                   {"dump", "-q", "FILE", "-o", "/dev/full"},
                   {},
                   "Writing /dev/full failed; the file was not written: No space left on device."},
        FailureRow{"TargetFolderMissing",
                   {"dump", "FILE", "-o", "/no-such-folder/x.wav"},
                   {},
                   "Could not open /no-such-folder/x.wav for writing: No such file or directory."}),
    [](const testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

// A combination that does not exist is a failure of the reading, as raw
// players report it: exit 1, and nothing is played or created.
struct ReadingRow {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const ReadingRow& row, std::ostream* out) {
  for (const std::string& arg : row.args) *out << " " << arg;
}

class RefusedReadingTest : public MirvoProgramTest,
                           public testing::WithParamInterface<ReadingRow> {};

TEST_P(RefusedReadingTest, ExitsOneNamingWhatExists) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "FILE") arg = source_;
    if (arg == "OUT") arg = dir_.File("out.wav");
  }
  EXPECT_EQ(Run(args, disk_), 1);
  EXPECT_EQ(Err(), "mirvo: " + GetParam().message + "; there are " + kEncodingCombinations + ".\n");
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(FolderNames(dir_), std::vector<std::string>{"data.bin"});
  EXPECT_FALSE(std::filesystem::exists(capture_)) << "the sound device was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Combinations, RefusedReadingTest,
    testing::Values(ReadingRow{"DumpFloat16",
                               {"dump", "-e", "float", "-b", "16", "FILE", "-o", "OUT"},
                               "There is no float encoding at 16 bits"},
                    ReadingRow{"PlayFloat16",
                               {"play", "-e", "float", "-b", "16", "FILE"},
                               "There is no float encoding at 16 bits"},
                    ReadingRow{"PlayMuLaw16",
                               {"play", "-e", "mu-law", "-b", "16", "-B", "FILE"},
                               "There is no mu-law encoding at 16 bits"},
                    ReadingRow{"DumpALaw24",
                               {"dump", "--format=alaw", "--bits=24", "FILE", "-o", "-"},
                               "There is no a-law encoding at 24 bits"},
                    ReadingRow{"PlaySigned64",
                               {"play", "--format", "s32le", "-b", "64", "FILE"},
                               "There is no signed encoding at 64 bits"},
                    ReadingRow{"DumpUnsigned12",
                               {"dump", "-e", "unsigned", "-b", "12", "FILE", "-o", "OUT"},
                               "There is no unsigned encoding at 12 bits"},
                    // pcm, the default: no device judges a dump's width.
                    ReadingRow{"DumpPcm0",
                               {"dump", "-q", "-b", "0", "FILE", "-o", "OUT"},
                               "There is no pcm encoding at 0 bits"},
                    ReadingRow{"DumpPcm1",
                               {"dump", "-b", "1", "FILE", "-o", "OUT"},
                               "There is no pcm encoding at 1 bits"},
                    ReadingRow{"DumpPcm7",
                               {"dump", "-b", "7", "FILE", "-o", "OUT"},
                               "There is no pcm encoding at 7 bits"},
                    ReadingRow{"DumpPcm12",
                               {"dump", "-b", "12", "FILE", "-o", "OUT"},
                               "There is no pcm encoding at 12 bits"},
                    ReadingRow{"DumpPcmNegative",
                               {"dump", "-b", "-16", "FILE", "-o", "OUT"},
                               "There is no pcm encoding at -16 bits"},
                    ReadingRow{"DumpPcm48",
                               {"dump", "-b", "48", "FILE", "-o", "-"},
                               "There is no pcm encoding at 48 bits"},
                    ReadingRow{"DumpPcm64",
                               {"dump", "--bits=64", "FILE", "-o", "OUT"},
                               "There is no pcm encoding at 64 bits"},
                    // The WAV field holds 16 bits: a wider width would reach
                    // the device as its low 16 bits.
                    ReadingRow{"PlayPcm65536",
                               {"play", "-b", "65536", "FILE"},
                               "There is no pcm encoding at 65536 bits"},
                    ReadingRow{"PlayPcm65544",
                               {"play", "-b", "65544", "FILE"},
                               "There is no pcm encoding at 65544 bits"},
                    ReadingRow{"PlayPcm65552",
                               {"play", "-b", "65552", "FILE"},
                               "There is no pcm encoding at 65552 bits"},
                    ReadingRow{"PlayPcmLargest",
                               {"play", "-b", "2147483647", "FILE"},
                               "There is no pcm encoding at 2147483647 bits"},
                    ReadingRow{"PlayPcmNegative",
                               {"play", "-b", "-8", "FILE"},
                               "There is no pcm encoding at -8 bits"},
                    ReadingRow{"PlayPcmSmallest",
                               {"play", "-b", "-2147483648", "FILE"},
                               "There is no pcm encoding at -2147483648 bits"},
                    ReadingRow{"DumpPcmSmallest",
                               {"dump", "-b", "-2147483648", "FILE", "-o", "OUT"},
                               "There is no pcm encoding at -2147483648 bits"}),
    [](const testing::TestParamInfo<ReadingRow>& info) { return info.param.name; });

uint16_t Le16(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The data chunk's bytes of a WAV file.
std::vector<uint8_t> WaveData(const std::vector<uint8_t>& file) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = Le16(file, at + 4) | static_cast<uint32_t>(Le16(file, at + 6)) << 16;
    if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                   file.begin() + static_cast<std::ptrdiff_t>(at + 4), "data")) {
      const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
      return {begin, begin + std::min<std::ptrdiff_t>(size, file.end() - begin)};
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

struct ConvertedRow {
  std::string name;
  std::vector<std::string> args;
  uint16_t tag;
  uint16_t bits;
  std::string written;  // how the note names the WAV form
  // The WAV sample bytes from the source's, one sample.
  std::vector<uint8_t> (*convert)(std::vector<uint8_t> sample);
};

void PrintTo(const ConvertedRow& row, std::ostream* out) {
  for (const std::string& arg : row.args) *out << " " << arg;
}

class ConvertedDumpTest : public MirvoProgramTest,
                          public testing::WithParamInterface<ConvertedRow> {};

TEST_P(ConvertedDumpTest, WritesTheWaveFormAndSaysSo) {
  const ConvertedRow& row = GetParam();
  // Whole samples of every width.
  std::vector<std::string> args{"dump", "-c", "1", "-s", "0x100", "-n", "1020"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  const std::string out = dir_.File("out.wav");
  args.insert(args.end(), {source_, "-o", out});
  ASSERT_EQ(Run(args), 0) << Err();
  const std::vector<uint8_t> file = ReadFileBytes(out);
  ASSERT_GE(file.size(), 36u);
  EXPECT_EQ(Le16(file, 20), row.tag);
  EXPECT_EQ(Le16(file, 34), row.bits);
  std::vector<uint8_t> expected;
  const std::vector<uint8_t> source = Selection(0x100, 1020);
  const std::size_t size = row.bits / 8;
  for (std::size_t at = 0; at + size <= source.size(); at += size) {
    const std::vector<uint8_t> sample =
        row.convert({source.begin() + static_cast<std::ptrdiff_t>(at),
                     source.begin() + static_cast<std::ptrdiff_t>(at + size)});
    expected.insert(expected.end(), sample.begin(), sample.end());
  }
  EXPECT_EQ(WaveData(file), expected);
  EXPECT_EQ(Err(),
            "mirvo: " + out + " was written as " + row.written + "; the samples are the same.\n");
}

std::vector<uint8_t> FlipSign(std::vector<uint8_t> sample) {
  sample.back() ^= 0x80;
  return sample;
}

std::vector<uint8_t> Reverse(std::vector<uint8_t> sample) {
  std::reverse(sample.begin(), sample.end());
  return sample;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ConvertedDumpTest,
    testing::Values(
        ConvertedRow{"Signed8", {"-e", "signed", "-b", "8"}, 1, 8, "8-bit unsigned", FlipSign},
        ConvertedRow{
            "Unsigned16", {"--format", "u16le"}, 1, 16, "16-bit signed little-endian", FlipSign},
        ConvertedRow{"Signed24Big",
                     {"-e", "signed", "-b", "24", "-B"},
                     1,
                     24,
                     "24-bit signed little-endian",
                     Reverse},
        ConvertedRow{
            "Float32Big", {"--format=f32be"}, 3, 32, "32-bit float little-endian", Reverse},
        ConvertedRow{"BigWithoutEncoding",
                     {"-b", "16", "--big-endian"},
                     1,
                     16,
                     "16-bit signed little-endian",
                     Reverse}),
    [](const testing::TestParamInfo<ConvertedRow>& info) { return info.param.name; });

// Bytes that are not sound at all, before the tone.
constexpr std::size_t kNoisePrefix = 4096;

// Half a second of a stereo tone, 16-bit big-endian, `lead` bytes into the file.
std::vector<uint8_t> BigEndianTone(std::size_t lead) {
  return BigEndianStereoTone(lead, kSecond / 8, 44100.0);
}

struct Candidate {
  int rank = 0;
  double score = 0;
  std::string options;
};

// Every line of the output, each checked for the form a script reads.
std::vector<Candidate> Candidates(const std::string& out) {
  std::vector<Candidate> candidates;
  std::istringstream lines(out);
  std::string text;
  const std::regex form(
      R"(([1-9][0-9]*) ([01]\.[0-9][0-9]) (-e [a-z-]+ -b [0-9]+( -[LB])? -c [12] -s [0-9]+ -n [0-9]+))");
  std::smatch match;
  while (std::getline(lines, text)) {
    if (!std::regex_match(text, match, form)) {
      ADD_FAILURE() << "not a candidate line: " << text;
      continue;
    }
    candidates.push_back({std::stoi(match[1]), std::stod(match[2]), match[3]});
  }
  return candidates;
}

constexpr const char* kRateNote =
    "mirvo: the sample rate cannot be told from this sound; give it with -r.\n";

TEST_F(MirvoProgramTest, GuessRanksTheToneFirstWithItsOptions) {
  const std::string tone = dir_.File("tone.bin");
  WriteFileBytes(tone, BigEndianTone(1));
  ASSERT_EQ(Run({"guess", tone}), 0) << Err();
  const std::vector<Candidate> candidates = Candidates(Out());
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].rank, 1);
  EXPECT_GE(candidates[0].score, 0.5);
  // The stretch too: pasted as it stands, the line plays from the tone's first sample.
  EXPECT_EQ(candidates[0].options, "-e signed -b 16 -B -c 2 -s 1 -n 88200");
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    EXPECT_EQ(candidates[i].rank, static_cast<int>(i + 1));
    EXPECT_LE(candidates[i].score, candidates[i - 1].score);
  }
  // A tone is long enough to rank: its three rates, however unsure.
  const std::string err = Err();
  EXPECT_TRUE(err.starts_with("mirvo: rate: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(MirvoProgramTest, GuessLooksOnlyAtTheRangeAndGivesAbsoluteStarts) {
  std::vector<uint8_t> bytes = PatternBytes(kNoisePrefix, 12345);
  const std::vector<uint8_t> tone = BigEndianTone(1);
  bytes.insert(bytes.end(), tone.begin(), tone.end());
  const std::string file = dir_.File("mixed.bin");
  WriteFileBytes(file, bytes);
  ASSERT_EQ(Run({"guess", "-s", "4K", file}), 0) << Err();
  const std::vector<Candidate> candidates = Candidates(Out());
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].options, "-e signed -b 16 -B -c 2 -s 4097 -n 88200");

  // The noise alone, through -n: nothing likely, and stdout still one candidate a line.
  ASSERT_EQ(Run({"guess", "--count=4K", file}), 0) << Err();
  for (const Candidate& candidate : Candidates(Out())) EXPECT_LT(candidate.score, 0.5);
  EXPECT_EQ(Err(),
            std::string(kRateNote) +
                "mirvo: nothing in the range looks like sound: every score is below 0.50.\n");
}

// A range that holds the sound among other bytes: the readings are the
// sound's, said where it is, and each line selects just that stretch.
TEST_F(MirvoProgramTest, GuessFindsTheSoundInsideItsRange) {
  std::vector<uint8_t> bytes = PatternBytes(300000, 777);
  const std::size_t at = bytes.size() + 1;
  const std::vector<uint8_t> tone = BigEndianTone(1);
  bytes.insert(bytes.end(), tone.begin(), tone.end());
  bytes.resize(bytes.size() + 200000, 0);
  const std::vector<uint8_t> tail = PatternBytes(100000, 778);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const std::string file = dir_.File("archive.bin");
  WriteFileBytes(file, bytes);
  ASSERT_EQ(Run({"guess", file}), 0) << Err();
  const std::vector<Candidate> candidates = Candidates(Out());
  ASSERT_FALSE(candidates.empty());
  EXPECT_GE(candidates[0].score, 0.5);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(candidates[0].options, match,
                               std::regex(R"(-e signed -b 16 -B -c 2 -s ([0-9]+) -n ([0-9]+))")))
      << candidates[0].options;
  const auto start = static_cast<std::size_t>(std::stoull(match[1]));
  const auto count = static_cast<std::size_t>(std::stoull(match[2]));
  EXPECT_EQ((start - at) % 2, 0u) << "a sample's first byte";
  EXPECT_NEAR(static_cast<double>(start), static_cast<double>(at), 1024);
  EXPECT_NEAR(static_cast<double>(start + count), static_cast<double>(at + tone.size() - 1), 1024);
  EXPECT_NE(Err().find("mirvo: the sound here: bytes "), std::string::npos) << Err();
}

TEST_F(MirvoProgramTest, GuessOnRandomBytesFindsNothingLikely) {
  const std::string noise = dir_.File("noise.bin");
  WriteFileBytes(noise, PatternBytes(kSecond, 12345));
  ASSERT_EQ(Run({"guess", noise}), 0) << Err();
  const std::vector<Candidate> candidates = Candidates(Out());
  EXPECT_FALSE(candidates.empty()) << "the candidates are listed anyway";
  for (const Candidate& candidate : candidates) EXPECT_LT(candidate.score, 0.5);
  // Bytes called not sound are not played as sound either.
  EXPECT_EQ(Run({"guess", "--play", "-r", "22050", noise}, disk_), 1);
  EXPECT_EQ(Err(), std::string(kRateNote) +
                       "mirvo: nothing in the range looks like sound: every score is below "
                       "0.50.\nmirvo: nothing is played; mirvo play plays a reading of your "
                       "choice.\n");
  EXPECT_FALSE(std::filesystem::exists(capture_));
}

// A tone under loud noise, which the scan inside guess follows and the
// guesser scores low: a stretch found that scores low is not called a sound.
TEST_F(MirvoProgramTest, GuessCallsALowStretchNoSound) {
  std::vector<uint8_t> bytes = PatternBytes(50000, 31);
  std::mt19937 random(6);
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  for (std::size_t i = 0; i < 40000; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double x = 0.4 * std::sin(2 * std::numbers::pi * 200 * t) *
                         (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) +
                     noise(random);
    bytes.push_back(static_cast<uint8_t>(std::clamp(std::lround(128 + 127 * x), 0L, 255L)));
  }
  const std::vector<uint8_t> tail = PatternBytes(50000, 32);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const std::string file = dir_.File("noisy.bin");
  WriteFileBytes(file, bytes);
  ASSERT_EQ(Run({"guess", file}), 0) << Err();
  const std::vector<Candidate> candidates = Candidates(Out());
  ASSERT_FALSE(candidates.empty());
  ASSERT_LT(candidates[0].score, 0.5) << Out();
  EXPECT_EQ(Err().find("the sound here"), std::string::npos) << Err();
  EXPECT_NE(Err().find("mirvo: the stretch guessed: bytes "), std::string::npos) << Err();
  EXPECT_NE(Err().find("nothing in the range looks like sound"), std::string::npos) << Err();
}

TEST_F(MirvoProgramTest, GuessOnAnEmptyFileSaysSo) {
  const std::string empty = dir_.File("empty.bin");
  WriteFileBytes(empty, {});
  EXPECT_EQ(Run({"guess", empty}), 0);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), std::string(kRateNote) +
                       "mirvo: the range is empty: there is nothing to guess from.\n");
  EXPECT_EQ(Run({"guess", "--play", empty}, disk_), 1);
  EXPECT_FALSE(std::filesystem::exists(capture_));
}

// Bytes that give no candidate are no empty range: what the dialog says as
// "Nothing here looks like sound".
TEST_F(MirvoProgramTest, GuessOnBytesWithoutACandidateSaysNothingLooksLikeSound) {
  const std::string zeros = dir_.File("zeros.bin");
  WriteFileBytes(zeros, std::vector<uint8_t>(1 << 20, 0));
  const std::string repeated = dir_.File("repeated.bin");
  WriteFileBytes(repeated, std::vector<uint8_t>(100000, 0x5A));
  const std::string one = dir_.File("one.bin");
  WriteFileBytes(one, {0x80});
  const std::vector<std::vector<std::string>> commands = {
      {"guess", zeros}, {"guess", repeated}, {"guess", one}, {"guess", "-n", "1M", "/dev/zero"}};
  for (const std::vector<std::string>& args : commands) {
    EXPECT_EQ(Run(args), 0) << args.back();
    EXPECT_EQ(Out(), "") << args.back();
    EXPECT_EQ(Err(), std::string(kRateNote) +
                         "mirvo: nothing here looks like sound: no reading of the range gives a "
                         "candidate.\n")
        << args.back();
  }
  EXPECT_EQ(Run({"guess", "--play", zeros}, disk_), 1);
  EXPECT_FALSE(std::filesystem::exists(capture_));
}

TEST_F(MirvoProgramTest, GuessPlayPlaysTheBestReadingsBytes) {
  const std::string tone = dir_.File("tone.bin");
  const std::vector<uint8_t> bytes = BigEndianTone(1);
  WriteFileBytes(tone, bytes);
  ASSERT_EQ(Run({"guess", "--play", "-q", "-r", "22050", tone}, disk_), 0) << Err();
  ASSERT_FALSE(Candidates(Out()).empty());
  // The device takes big-endian 16-bit as it is: the bytes from the aligned start.
  EXPECT_TRUE(
      SilenceThenSelectionThenSilence(ReadFileBytes(capture_), {bytes.begin() + 1, bytes.end()}));
}

// A voice as 16-bit mono, which the estimator places at 16,000 Hz.
std::vector<uint8_t> VoiceBytes() {
  std::vector<uint8_t> bytes;
  for (float s : VoicedSpeech(16000, 210, 8, 1)) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767)));
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

TEST_F(MirvoProgramTest, GuessSaysTheFirstRateAndItsWordOnStandardErrorOnly) {
  const std::string voice = dir_.File("voice.raw");
  const std::vector<uint8_t> bytes = VoiceBytes();
  WriteFileBytes(voice, bytes);
  ASSERT_EQ(Run({"guess", voice}), 0) << Err();
  const std::vector<Candidate> candidates = Candidates(Out());
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates[0].options,
            "-e signed -b 16 -L -c 1 -s 0 -n " + std::to_string(bytes.size() / 2 * 2));
  // The first rate with its word; the other two follow on the line.
  const std::string err = Err();
  EXPECT_TRUE(err.starts_with("mirvo: rate: 16,000 Hz (")) << err;
  EXPECT_NE(err.find("; also "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
}

TEST_F(MirvoProgramTest, PlayAutoRatePlaysTheBytesAndSaysTheRate) {
  const std::string voice = dir_.File("voice.raw");
  const std::vector<uint8_t> bytes = VoiceBytes();
  WriteFileBytes(voice, bytes);
  ASSERT_EQ(Run({"play", "-q", "-e", "signed", "-c", "1", "-r", "auto", voice}, disk_), 0) << Err();
  // (SDL's disk driver says what it writes to after it.)
  EXPECT_TRUE(Err().starts_with("mirvo: -r auto takes 16,000 Hz (")) << Err();
  EXPECT_TRUE(SilenceThenSelectionThenSilence(ReadFileBytes(capture_), bytes));
}

TEST_F(MirvoProgramTest, AutoRateRefusesWhatCannotTellIt) {
  // Silence ranks no rate; a pipe cannot be read for the estimate and again.
  const std::string silence = dir_.File("silence.raw");
  WriteFileBytes(silence, std::vector<uint8_t>(100000, 0));
  EXPECT_EQ(Run({"dump", "-r", "auto", silence, "-o", dir_.File("out.wav")}), 1);
  EXPECT_EQ(Err(), "mirvo: Cannot tell the rate of " + silence +
                       " from its sound in this reading; give it with -r.\n");
  const std::string fifo = dir_.File("fifo");
  FifoPeer peer(fifo, Selection(0, 5000));
  EXPECT_EQ(Run({"play", "-r", "auto", "-n", "5000", fifo}, disk_), 1);
  EXPECT_NE(Err().find("it is a pipe, read only once; give the rate with -r."), std::string::npos)
      << Err();
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"data.bin", "fifo", "silence.raw"}));
}

struct SignalRow {
  std::string name;
  int signal;
  int status;
};

void PrintTo(const SignalRow& row, std::ostream* out) {
  *out << row.name;
}

class StopSignalTest : public MirvoProgramTest, public testing::WithParamInterface<SignalRow> {};

TEST_P(StopSignalTest, SilencesTheDeviceAndExits) {
  const std::vector<uint8_t> selection = Selection(0, source_bytes_.size());
  ChildProcess child(MIRVO_PROGRAM, {"play", source_}, disk_, out_, err_);
  ASSERT_TRUE(child.started());
  // Until the first sound reaches the device; the selection lasts 30 seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  bool sounding = false;
  while (!sounding && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!std::filesystem::exists(capture_)) continue;
    const std::vector<uint8_t> played = ReadFileBytes(capture_);
    sounding = std::any_of(played.begin(), played.end(), [](uint8_t b) { return b != 0; });
  }
  ASSERT_TRUE(sounding) << "nothing was played";
  child.Signal(GetParam().signal);
  EXPECT_EQ(child.Wait(), GetParam().status);

  // Silence, the start of the selection, then only silence to the device's close.
  const std::vector<uint8_t> played = ReadFileBytes(capture_);
  const auto heard = static_cast<std::size_t>(
      std::find_if(played.begin(), played.end(), [](uint8_t b) { return b != 0; }) -
      played.begin());
  std::size_t matched = 0;
  while (heard + matched < played.size() && matched < selection.size() &&
         played[heard + matched] == selection[matched]) {
    ++matched;
  }
  EXPECT_LT(matched, selection.size()) << "the whole selection played";
  EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(heard + matched),
                          played.end(), [](uint8_t b) { return b == 0; }))
      << "sound other than the selection's start, at byte " << heard + matched;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         testing::Values(SignalRow{"Interrupt", SIGINT, 130},
                                         SignalRow{"Terminate", SIGTERM, 143},
                                         SignalRow{"HangUp", SIGHUP, 129}),
                         [](const testing::TestParamInfo<SignalRow>& info) {
                           return info.param.name;
                         });

}  // namespace
