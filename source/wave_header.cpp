/*
 * Builds the 44-byte header and reads fields back from it. Values are split and joined by shifts
 * at fixed offsets, so the bytes are little-endian on any host. The accessors decode the same
 * array BuildWaveHeader fills, leaving no second copy of a size to keep in step.
 */
#include "source/wave_header.h"

#include <cstring>

namespace {

// The parameter type takes only four-character literals, hence the trailing space in "fmt "; the
// terminating zero is not copied.
void PutTag(uint8_t* at, const char (&tag)[5]) {
  std::memcpy(at, tag, 4);
}

void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t U16At(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

}  // namespace

uint16_t WaveHeader::BlockAlign() const {
  return U16At(bytes.data() + 32);
}

uint16_t WaveHeader::BitsPerSample() const {
  return U16At(bytes.data() + 34);
}

uint32_t WaveHeader::DataSize() const {
  const uint8_t* at = bytes.data() + kDataSizeOffset;
  // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

std::unique_ptr<WaveHeader> BuildWaveHeader(int32_t byteCount, const PlaybackFormat& format) {
  // Truncating signed division: 12 bits make one byte, -7 bits make none. The
  // product is taken modulo 2^32, whose low 16 bits equal the exact product's.
  const uint32_t bytesPerSample = static_cast<uint32_t>(format.bitsPerSample / 8);
  // One sample for every channel: 16-bit stereo gives 2 * 2 = 4 bytes.
  const uint16_t blockAlign =
      static_cast<uint16_t>(bytesPerSample * static_cast<uint32_t>(format.channels));
  const uint32_t samplesPerSecond = static_cast<uint32_t>(format.samplesPerSecond);
  const uint32_t dataSize = static_cast<uint32_t>(byteCount);

  auto header = std::make_unique<WaveHeader>();
  uint8_t* b = header->bytes.data();
  PutTag(b + 0, "RIFF");
  // The RIFF size leaves out the tag and itself, so 44 - 8 = 36 header bytes are added to the
  // data: 1000 data bytes give 1036.
  PutU32(b + 4, dataSize + 36u);
  PutTag(b + 8, "WAVE");
  PutTag(b + 12, "fmt ");
  PutU32(b + 16, 16);
  PutU16(b + 20, 1);
  PutU16(b + 22, static_cast<uint16_t>(format.channels));
  PutU32(b + 24, samplesPerSecond);
  // Bytes per second: a block of 4 at 44100 samples per second gives 176400.
  PutU32(b + 28, static_cast<uint32_t>(blockAlign) * samplesPerSecond);
  PutU16(b + 32, blockAlign);
  PutU16(b + 34, static_cast<uint16_t>(format.bitsPerSample));
  PutTag(b + 36, "data");
  PutU32(b + WaveHeader::kDataSizeOffset, dataSize);
  // The format tag above is 1 whatever the encoding, so the actual reading has to travel beside
  // the bytes for ConversionFor to use.
  header->encoding = format.encoding;
  header->byteOrder = format.byteOrder;
  return header;
}
