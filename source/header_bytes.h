#pragma once

// Bounded reads of a header's fields: every read is checked against the end
// of the bytes the header may use, so a size that runs past them fails the
// read instead of reaching beyond.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "source/file_io.h"

class HeaderBytes {
 public:
  HeaderBytes(const ByteReader& read, uint64_t end) : read_(read), end_(end) {}

  uint64_t end() const { return end_; }

  // Whether n bytes from pos lie before the end.
  bool Holds(uint64_t pos, uint64_t n) const { return pos <= end_ && n <= end_ - pos; }

  // n bytes at pos, all of them, or false.
  bool Read(uint64_t pos, void* out, std::size_t n) const {
    if (!Holds(pos, n)) return false;
    return read_(static_cast<uint8_t*>(out), n, pos) == n;
  }

 private:
  const ByteReader& read_;
  uint64_t end_;
};

inline uint16_t Le16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}
inline uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
inline uint64_t Le64(const uint8_t* at) {
  return static_cast<uint64_t>(Le32(at)) | static_cast<uint64_t>(Le32(at + 4)) << 32;
}
inline uint16_t Be16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}
inline uint32_t Be32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

inline bool IsTag(const uint8_t* at, const char (&tag)[5]) {
  return std::memcmp(at, tag, 4) == 0;
}

// A name field as printable ASCII: up to its first NUL, other bytes
// dropped, spaces at either end trimmed. A header's text is outside input.
inline std::string HeaderName(const uint8_t* at, std::size_t size) {
  std::string name;
  for (std::size_t i = 0; i < size && at[i] != 0; ++i) {
    if (at[i] >= 0x20 && at[i] < 0x7F) name.push_back(static_cast<char>(at[i]));
  }
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}
