#include "cli/dump_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "cli/auto_rate.h"
#include "cli/exit_status.h"
#include "cli/progress_line.h"
#include "cli/range_note.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "common/terminal_text.h"
#include "source/compressed_decoder.h"
#include "source/raw_source.h"
#include "source/wav_dump.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short dumps finish before a bar would be worth reading.
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// The WAV data is binary: on a terminal it would only garble the screen.
bool RefusesStandardOutput() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
  ShowError("Standard output is a terminal; send the WAV data to a file or a pipe.");
  return true;
}

// A pipe or a device (/dev/null, a FIFO, the /dev/fd name of a process
// substitution) cannot take a temporary file renamed over it: the data goes
// straight in, as to standard output.
bool IsStreamTarget(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
}

bool WriteIntoStream(const std::string& path, const WaveHeader& header,
                     const DumpProgress& progress, DumpForm form) {
  // A FIFO is waited for until it has a reader, as any writer waits.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    CloseRawSource();
    // Ctrl+C while waiting for a reader ends the program, and says nothing.
    if (errno != EINTR || !InterruptRequested()) {
      ShowErrorBecause(errno, "Could not open %s for writing.", path.c_str());
    }
    return false;
  }
  if (::isatty(fd) == 1) {
    ::close(fd);
    CloseRawSource();
    ShowError("%s is a terminal; send the WAV data to a file or a pipe.", path.c_str());
    return false;
  }
  bool written = WriteWaveTo(fd, path.c_str(), header, progress, form);
  if (::close(fd) != 0 && written) {
    ShowErrorBecause(errno, "Writing %s failed; the file was not written.", path.c_str());
    written = false;
  }
  return written;
}

// A target whose folder takes no new file, or that may not be replaced, can
// only be written over, and a failure midway would lose it: only on request.
bool RefusesWritingInPlace(const CommandLine& line) {
  if (line.inPlace || !DumpWritesInPlace(line.output.c_str())) return false;
  ShowError(
      "%s can only be written over in place, which loses its old content if the dump fails "
      "midway: give --in-place to allow that. Nothing was written.",
      line.output.c_str());
  return true;
}

}  // namespace

int RunDump(const CommandLine& line) {
  if (line.decode && !line.codec) {
    WriteErrorLine("mirvo: --decode is for a compressed stream: name its codec with --codec\n" +
                   TryHelpLine("dump"));
    return kExitUsage;
  }
  // A stream's own headers give its rate.
  if (line.autoRate && !line.codec) return RunWithAutoRate(line, RunDump);
  // A stream is written as stored, unless it is to be decoded into WAV PCM.
  const DumpForm form = line.codec && !line.decode ? DumpForm::kAsStored : DumpForm::kWave;
  const bool decoded = line.codec && line.decode;
  const bool toStandardOutput = line.output == "-";
  if (toStandardOutput && RefusesStandardOutput()) return kExitFailed;
  const bool intoStream = !toStandardOutput && IsStreamTarget(line.output);
  if (!toStandardOutput && !intoStream && RefusesWritingInPlace(line)) return kExitFailed;
  g_playbackFormat = line.format;
  std::unique_ptr<WaveHeader> header;
  if (!(decoded ? OpenDecodedSourceRange(line.file.c_str(), header, line.offset, line.count)
                : OpenRawSourceRange(line.file.c_str(), header, line.offset, line.count))) {
    return InterruptRequested() ? InterruptedStatus() : kExitFailed;
  }
  if (!decoded) NoteMovedOffset(line);

  StatusLine status(WantsProgress(line.quiet));
  const Clock::time_point begin = Clock::now();
  Clock::time_point nextDraw = begin + kQuietStart;
  bool drawn = false;
  const DumpProgress progress = [&](uint64_t written, uint64_t total) {
    const Clock::time_point now = Clock::now();
    // The last call completes a bar already drawn, and draws none otherwise.
    if (now < nextDraw && (written < total || !drawn)) return;
    nextDraw = now + kRedrawInterval;
    drawn = true;
    const double seconds = std::chrono::duration<double>(now - begin).count();
    status.Show(DumpProgressText(written, total, seconds));
  };

  bool written = false;
  if (toStandardOutput) {
    written = WriteWaveTo(STDOUT_FILENO, "standard output", *header, progress, form);
  } else if (intoStream) {
    written = WriteIntoStream(line.output, *header, progress, form);
  } else {
    written = WriteWaveFile(line.output.c_str(), *header, progress,
                            line.inPlace ? InPlace::kAgreed : InPlace::kRefused, {}, form);
  }
  status.Finish();
  if (InterruptRequested()) return InterruptedStatus();
  return written ? kExitDone : kExitFailed;
}
