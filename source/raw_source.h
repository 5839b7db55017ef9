#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "source/wave_header.h"

// The one source of the process, shared by the stream and the dump.
struct SourceSelection {
  int descriptor = -1;  // -1: no source open
  int32_t startOffset = 0;
  int32_t byteCount = 0;
};

extern SourceSelection g_sourceSelection;

// A block of source bytes that belongs to whoever received it.
using RawChunk = std::vector<uint8_t>;

// Closes any open source, opens path read-only and clamps the range to the
// file. 1: the selection holds the new source and range and header receives
// a new WaveHeader for the current PlaybackFormat. 0: reported, no source
// open, header untouched.
int OpenRawSource(const char* path, std::unique_ptr<WaveHeader>& header, int32_t startOffset,
                  int32_t byteCount);

// count bytes at the absolute file position, or nothing when no source is
// open (or no memory for the block). A count of 0 gives an empty block.
std::optional<RawChunk> ReadRawChunk(uint32_t position, uint32_t count);

// Closes the source if one is open; the descriptor becomes -1.
void CloseRawSource();

// For tests: closes the source and restores the start-up values.
void ResetSourceSelection();
