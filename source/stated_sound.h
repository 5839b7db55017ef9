#pragma once

// Sounds whose layout a file format's header states: where a sound file's
// header sits in the bytes (an archive, a disk image, a game's data), the
// sounds it describes are known exactly, without listening for them.
//
// Each parser checks every size against what is left of the range and
// refuses a header whose sizes run past it: a header is trusted no further
// than the bytes reach.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sample_encoding.h"
#include "source/file_io.h"

// One sound as its header states it. count is a whole number of blocks.
struct StatedSound {
  uint64_t offset = 0;
  uint64_t count = 0;
  SampleLayout layout;
  int channels = 1;
  uint32_t rate = 0;  // samples a second a channel; 0: not stated
  std::string name;   // printable ASCII only; empty when none is stated
};

// One header found: the file it starts and the sounds it describes.
struct StatedFile {
  uint64_t at = 0;                  // where the header starts
  uint64_t end = 0;                 // where what the header describes ends
  uint64_t data = 0;                // where its first samples start
  std::vector<StatedSound> sounds;  // in file order
};

// Where a sound header's mark starts in `data`, which is the bytes from
// `base` on, in increasing order. A mark is only a hint: ParseSoundHeader
// tells whether a header is there.
std::vector<uint64_t> FindHeaderMarks(const uint8_t* data, std::size_t size, uint64_t base);

// The header at `at`, read through `read`, with `end` where the bytes that
// may belong to it end; none when no header of a known kind starts there,
// when its sizes run past `end`, or when it describes no sound in a layout
// of the encoding table.
std::optional<StatedFile> ParseSoundHeader(const ByteReader& read, uint64_t at, uint64_t end);

// The RIFF and RIFX WAVE marks only, for a caller that splits regions at
// them whether or not their sizes hold: a file's header between two sounds
// parts them even when it is damaged.
bool IsWaveMark(const uint8_t* at, std::size_t left);
