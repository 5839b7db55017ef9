#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "source/wave_header.h"

// What a dump writes before the data. For PCM, the 44-byte header as handed
// in, or its RF64 form (80 bytes) for a range too large for RIFF. For the
// other format tags (IEEE float, A-law, mu-law), the fmt chunk those need:
// 18 bytes long, ending in a cbSize of 0, followed by a fact chunk with the
// sample frames; 58 bytes in RIFF, 94 in RF64, where the fact chunk says
// 0xFFFFFFFF and ds64 holds the count.
struct DumpHeader {
  static constexpr std::size_t kPlainSize = WaveHeader::kSize;
  static constexpr std::size_t kExtendedSize = 58;
  static constexpr std::size_t kRf64Size = 80;
  static constexpr std::size_t kExtendedRf64Size = 94;

  std::array<uint8_t, kExtendedRf64Size> bytes{};
  std::size_t size = 0;

  const uint8_t* data() const { return bytes.data(); }
};

// The header for dataSize bytes in the channels, rate and width of header,
// under formatTag. RF64 where the RIFF size (everything after its first 8
// bytes) would pass riffSizeLimit.
DumpHeader BuildDumpHeader(const WaveHeader& header, uint16_t formatTag, uint64_t dataSize,
                           uint64_t riffSizeLimit);
