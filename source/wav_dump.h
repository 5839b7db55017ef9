#pragma once

#include "source/wave_header.h"

// Writes header and then the selected range of the open source into
// outputPath, and closes the source. Silent when no source is open.
void WriteWaveFile(const char* outputPath, const WaveHeader& header);
