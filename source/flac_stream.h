#pragma once

// Native FLAC: the "fLaC" marker, its metadata blocks (STREAMINFO first),
// then frames, each known by its sync code and the CRC-8 of its header and
// ended where the CRC-16 of the whole frame holds.

#include <cstdint>
#include <optional>

#include "source/compressed_stream.h"

// The fields of a STREAMINFO block that the parsers use.
struct FlacStreamInfo {
  uint32_t minBlock = 0;
  uint32_t maxBlock = 0;
  uint32_t minFrame = 0;  // 0: not known
  uint32_t maxFrame = 0;
  uint32_t rate = 0;
  int channels = 0;
  int bits = 0;
  uint64_t totalSamples = 0;  // 0: not known
};

inline constexpr std::size_t kFlacStreamInfoLength = 34;

// The 34 bytes of a STREAMINFO block, when its values can be those of a
// stream.
std::optional<FlacStreamInfo> ParseFlacStreamInfo(const uint8_t* block);

// The stream that starts with "fLaC" at position, or nothing when the bytes
// there are no such stream.
std::optional<CompressedStream> ParseFlacStream(StreamBytes& bytes, uint64_t position);
