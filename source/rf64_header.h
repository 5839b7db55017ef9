#pragma once

#include <array>
#include <cstdint>

#include "source/wave_header.h"

// The RF64 form of a PCM header, for data too large for the 32-bit sizes of
// RIFF: "RF64" in place of "RIFF", 0xFFFFFFFF in the 32-bit size fields, and
// a "ds64" chunk right after "WAVE" holding the 64-bit sizes.
struct Rf64Header {
  static constexpr std::size_t kSize = 80;
  static constexpr std::size_t kDs64Offset = 12;
  static constexpr std::size_t kFmtOffset = 48;

  std::array<uint8_t, kSize> bytes{};
};

// The RF64 header for dataSize bytes, in the format that pcm describes (its
// fmt chunk is taken over byte for byte; its sizes are not used).
Rf64Header BuildRf64Header(const WaveHeader& pcm, uint64_t dataSize);
