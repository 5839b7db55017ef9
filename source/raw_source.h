#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "source/wave_header.h"

class DecodedStream;

// The one source of the process, shared by the stream and the dump.
// The range is 64-bit: the dialog only ever selects within the first
// 2,147,483,647 bytes, the command line anywhere in a file of any size.
struct SourceSelection {
  int descriptor = -1;  // -1: no source open
  int64_t startOffset = 0;
  int64_t byteCount = 0;
  // A source that cannot seek (a pipe, a socket) is read onward only, and
  // `consumed` bytes of it are gone.
  bool onward = false;
  uint64_t consumed = 0;
  // A compressed stream in the range, read decoded: the range is then its
  // PCM, from 0, and the stream reads the file's bytes itself.
  std::shared_ptr<DecodedStream> decoded;
};

extern SourceSelection g_sourceSelection;

// A block of source bytes that belongs to whoever received it.
using RawChunk = std::vector<uint8_t>;

// The clamping both opens apply, for a source of `length` bytes: a count of
// 0 or less, or beyond the length, means all of it; an offset outside the
// source is 0; then the count is cut to what lies after the offset.
void ClampRange(int64_t length, int64_t* start, int64_t* count);

// Closes any open source, opens path read-only and clamps the range to the
// file. 1: the selection holds the new source and range and header receives
// a new WaveHeader for the current PlaybackFormat. 0: reported, no source
// open, header untouched.
int OpenRawSource(const char* path, std::unique_ptr<WaveHeader>& header, int32_t startOffset,
                  int32_t byteCount);

// The same with 64-bit values and the file's whole length: the same clamping
// rules, with no 2,147,483,647-byte limit. The header's 32-bit size fields
// then hold the low 32 bits of a count that does not fit them. A file with no
// length (a pipe, a socket, a character device that tells no end) is as long
// as the range asks; with a count of 0 it is reported and not opened. With a
// count, a FIFO is waited for until it has a writer.
int OpenRawSourceRange(const char* path, std::unique_ptr<WaveHeader>& header, int64_t startOffset,
                       int64_t byteCount);

// Closes any open source and makes fd, a file open for reading that can
// seek, the source with the range given, which the caller has already
// clamped to it: a command that went on reading the file it opened reads
// those bytes again, not whatever now bears its name. The selection owns fd
// from here on. header receives a new WaveHeader for the current
// PlaybackFormat; 0 (reported, fd closed) when there is no memory for it.
int AdoptRawSource(int fd, std::unique_ptr<WaveHeader>& header, int64_t startOffset,
                   int64_t byteCount);

// count bytes at the absolute file position, or nothing when no source is
// open (or no memory for the block). A count of 0 gives an empty block.
// Whatever a short read leaves unread holds fill; bytesRead, when given,
// receives how many bytes were read.
std::optional<RawChunk> ReadRawChunk(uint64_t position, uint32_t count, uint8_t fill = 0,
                                     uint32_t* bytesRead = nullptr);

// count bytes of the open source at position into buffer, going on after
// short reads; fewer at its end or a read error. A source read onward gives
// nothing for a position it has passed.
std::size_t ReadSelected(void* buffer, std::size_t count, uint64_t position);

// Closes the source if one is open; the descriptor becomes -1.
void CloseRawSource();

// For tests: closes the source and restores the start-up values.
void ResetSourceSelection();
