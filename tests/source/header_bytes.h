#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// Reading back built headers: fields at an offset, and the bytes as hex pairs
// to compare with a known layout. Written out here rather than taken from the
// writer's helpers, so a fault there cannot hide behind itself.

inline uint16_t U16At(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t U32At(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// "52 49 46 46 ...": upper-case pairs, one space between.
inline std::string Hex(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", b);
    text += pair;
  }
  if (!text.empty()) text.pop_back();
  return text;
}
