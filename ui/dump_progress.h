#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "source/wav_dump.h"

class BackgroundJob;
class QWidget;

// How a dump through RunDump ended.
struct DumpResult {
  bool written = false;
  bool cancelled = false;
  uint64_t bytes = 0;  // of the range, behind the header
};

// The dump itself (WriteWaveFile with the dialog's choices), run on the
// worker: it reports through progress and gives up once stop is requested.
using DumpWrite = std::function<bool(const DumpProgress& progress, std::stop_token stop)>;

// Runs write, the dump of the open source's range into target, on job, and
// returns when it is over. The dialog stays as it is meanwhile,
// taking no input; a dump that takes longer than a moment shows a progress
// box whose Cancel abandons it, which leaves no file and an existing target
// as it was. Failures are reported as WriteWaveFile reports them, in boxes
// that come up once the progress box has closed.
DumpResult RunDump(QWidget* owner, BackgroundJob& job, const QString& target,
                   const DumpWrite& write);

// "game.dat-0x493E0.wav": the source's name and where the range starts, and
// where it ends when that is not the end of the file.
QString DumpFileName(const QString& sourcePath, uint64_t start, uint64_t count,
                     uint64_t sourceLength);

// "Wrote song.wav: 176,400 bytes, 1.00 seconds." (no time at a byte rate of 0)
QString DescribeDump(const QString& target, uint64_t bytes, uint64_t bytesPerSecond);
