/*
 * Stores and loads integers byte by byte, lowest first, so the host's byte order and the pointer's
 * alignment do not matter; the caller must provide enough room.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Little-endian fields and four-character tags, as the WAV headers lay them out.

inline void PutTag(uint8_t* at, const char (&tag)[5]) {
  // The literal's fifth byte, its terminating NUL, is left out.
  std::memcpy(at, tag, 4);
}

inline void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutU64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t U16At(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

inline uint32_t U32At(const uint8_t* at) {
  // Widened before shifting: a top byte of 0x80 or more would not fit a signed int.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
