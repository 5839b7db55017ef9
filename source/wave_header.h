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

  // How the bytes of the range read, as in the format the header was built
  // for; not part of the 44 bytes. The dump turns them into the layout a WAV
  // file holds; with pcm they go out as they are.
  SampleEncoding encoding = SampleEncoding::kPcm;
  ByteOrder byteOrder = ByteOrder::kLittle;

  // The data size field (offset 40): the byte count of the range it describes.
  uint32_t DataSize() const;
  // The block align (offset 32) and bits per sample (offset 34) fields.
  uint16_t BlockAlign() const;
  uint16_t BitsPerSample() const;
};

// A new header for byteCount bytes in the given format, whose encoding and
// byte order it records.
std::unique_ptr<WaveHeader> BuildWaveHeader(int32_t byteCount, const PlaybackFormat& format);
