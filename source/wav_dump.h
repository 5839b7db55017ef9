#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "source/wave_header.h"

// Told after every block of the range is written: bytes of the range written
// so far, of total.
using DumpProgress = std::function<void(uint64_t written, uint64_t total)>;

// Whether the user agreed to a dump written over the target itself, whose
// old content a failure midway then loses.
enum class InPlace { kRefused, kAgreed };

// What the file holds: the range behind a WAV header, or the range alone,
// as stored (a compressed stream, which is a file of its own).
enum class DumpForm { kWave, kAsStored };

// Writes header and then the selected range of the open source into
// outputPath, and closes the source. Silent when no source is open. True
// when the file was written.
// The file is written beside outputPath (beside the file it links to, for a
// symbolic link) and moved into place only when complete, so a failure, which
// is reported, leaves outputPath as it was. Where the file system allows it
// that file has no name until then and vanishes with a killed process;
// elsewhere it has a hidden name. Where the folder takes no new file or the
// rename may not replace the target, but the target itself may be written,
// the target is written in place only when inPlace says the user agreed
// (see DumpWritesInPlace), and is otherwise left alone, reported; a failure
// after the first byte written in place is reported as having lost the old
// content. The name, the folder and the free space are checked before
// anything is written. The source itself is never a valid output. A request to end the
// program (InterruptRequested) abandons the dump between blocks, unreported.
// A stop requested through stop (the dialog's Cancel) abandons it the same way.
// A range too large for RIFF's 32-bit sizes is written with an RF64 header in
// the format of header instead (see RiffSizeLimit).
// The samples are stored as WAV holds them, in the reading header records:
// pcm, and the layouts WAV already has, byte for byte; float, A-law and
// mu-law behind the header with the fmt extension and fact chunk those tags
// need; other integer layouts and big-endian samples converted while
// copying, which a notice (ShowNotice) tells after the dump. A reading that
// does not exist is reported and nothing is written.
bool WriteWaveFile(const char* outputPath, const WaveHeader& header,
                   const DumpProgress& progress = {}, InPlace inPlace = InPlace::kRefused,
                   std::stop_token stop = {}, DumpForm form = DumpForm::kWave);

// Whether a dump into outputPath would have to write over the existing file
// itself, so that the user should be asked first. Creates nothing.
bool DumpWritesInPlace(const char* outputPath);

// The same into fd, already open for writing (standard output, a pipe), from
// where it stands: no temporary, nothing renamed, fd left open. Failures are
// reported with shownName in place of a file name; the source is closed.
bool WriteWaveTo(int fd, const char* shownName, const WaveHeader& header,
                 const DumpProgress& progress = {}, DumpForm form = DumpForm::kWave);

// The largest RIFF size (data bytes + 36) written with the plain 44-byte
// header; larger ranges get the RF64 header. 0xFFFFFFFF unless a test, which
// cannot write 4 GiB, lowers it.
inline constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFFu;
void SetRiffSizeLimit(uint64_t limit);
