#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/playback_format.h"

// The 44-byte RIFF/WAVE PCM header, held byte for byte in its file layout.
struct WaveHeader {
  static constexpr std::size_t kSize = 44;
  static constexpr std::size_t kDataSizeOffset = 40;

  std::array<uint8_t, kSize> bytes{};

  // The data size field (offset 40): the byte count of the range it describes.
  uint32_t DataSize() const;
};

// A new header for byteCount bytes in the given format.
std::unique_ptr<WaveHeader> BuildWaveHeader(int32_t byteCount, const PlaybackFormat& format);
