#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "analysis/sound_scan.h"
#include "source/wav_dump.h"

// "game.dat@0x0000000493E0.wav": the file a sound found in sourcePath is
// extracted to, named after the file and where the sound starts, as the
// command line's extraction names it; "-2" and up before the extension
// (".wav", or a compressed stream's own) when attempt is above 1.
QString ExtractFileName(const QString& sourcePath, uint64_t offset, int attempt = 1,
                        const QString& extension = QStringLiteral(".wav"));

// Writes each sound of the file at sourcePath (in the file system's
// encoding) into a WAV file of its own in folder, through the dump writer
// and its checks, each in its own reading, at the rate of rates in its
// place (the format's where that is missing or not above 0). A
// compressed stream is written as stored, under its own extension. A
// name already taken is left alone and the next tried, so no file is
// replaced; a file not written whole, by a failure (reported) or a stop, is
// removed. Runs on a worker: progress counts the bytes of all the sounds;
// written counts the files written. True when every sound was written.
bool ExtractSounds(const QByteArray& sourcePath, const QByteArray& folder,
                   const std::vector<SoundRegion>& sounds, const DumpProgress& progress,
                   std::stop_token stop, std::atomic<int>& written,
                   const std::vector<int32_t>& rates = {});
