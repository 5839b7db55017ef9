#pragma once

#include "source/wave_header.h"

// Writes header and then the selected range of the open source into
// outputPath, and closes the source. Silent when no source is open. True
// when the file was written.
// The file is written beside outputPath (beside the file it links to, for a
// symbolic link) and moved into place only when complete, so a failure, which
// is reported, leaves outputPath as it was. Where the file system allows it
// that file has no name until then and vanishes with a killed process;
// elsewhere it has a hidden name. Where the folder takes no new file or the
// rename may not replace the target, but the target itself may be written,
// the target is written in place, and a failure midway then loses its old
// content. The source itself is never a valid output. A request to end the
// program (InterruptRequested) abandons the dump between blocks, unreported.
bool WriteWaveFile(const char* outputPath, const WaveHeader& header);
