#pragma once

#include "source/wave_header.h"

// Writes header and then the selected range of the open source into
// outputPath, and closes the source. Silent when no source is open.
// The file is written under a hidden name beside outputPath (beside the file
// it links to, for a symbolic link) and moved into place only when complete,
// so a failure, which is reported, leaves outputPath as it was. The source
// itself is never a valid output.
void WriteWaveFile(const char* outputPath, const WaveHeader& header);
