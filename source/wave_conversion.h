#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/sample_encoding.h"
#include "source/wave_header.h"

// How a dump stores samples read in one layout: WAV files hold unsigned
// 8-bit and signed wider integers, little-endian throughout, so the other
// integer layouts and big-endian floats are turned into that form while
// copying. The samples keep their values; only their bytes change.
struct WaveConversion {
  SampleLayout from;
  SampleLayout to;  // the layout in the file
  bool swapsBytes = false;
  bool flipsSign = false;
  // The range goes out with no header at all: a compressed stream written
  // whole, byte for byte as stored.
  bool headerless = false;

  bool Changes() const { return swapsBytes || flipsSign; }
};

// The conversion for the reading a header records. pcm is stored as it is,
// whatever its width; nothing for an encoding and width that do not exist.
std::optional<WaveConversion> ConversionFor(const WaveHeader& header);

// Converts count bytes in place, sample by sample from the first byte; a
// partial sample at the end is left as it is.
void ConvertInPlace(const WaveConversion& conversion, uint8_t* bytes, std::size_t count);

// "16-bit signed little-endian", "8-bit unsigned", "32-bit float big-endian".
std::string DescribeLayout(const SampleLayout& layout);
