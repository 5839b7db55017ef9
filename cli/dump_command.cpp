#include "cli/dump_command.h"

#include <unistd.h>

#include <chrono>
#include <memory>

#include "cli/exit_status.h"
#include "cli/progress_line.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/show_error.h"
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

}  // namespace

int RunDump(const CommandLine& line) {
  const bool toStandardOutput = line.output == "-";
  if (toStandardOutput && RefusesStandardOutput()) return kExitFailed;
  g_playbackFormat = line.format;
  std::unique_ptr<WaveHeader> header;
  if (!OpenRawSourceRange(line.file.c_str(), header, line.offset, line.count)) {
    return kExitFailed;
  }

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

  const bool written = toStandardOutput
                           ? WriteWaveTo(STDOUT_FILENO, "standard output", *header, progress)
                           : WriteWaveFile(line.output.c_str(), *header, progress);
  status.Finish();
  if (InterruptRequested()) return InterruptedStatus();
  return written ? kExitDone : kExitFailed;
}
