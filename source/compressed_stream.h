#pragma once

// What the framing parsers of compressed sound streams (Ogg, native FLAC,
// MP3) tell of a stream found in the bytes: its exact extent, its codec and
// what its headers say of the sound. The bytes are read through a window of
// their own so that a parser may look at a header at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/file_io.h"

enum class Codec { kVorbis, kOpus, kOggFlac, kSpeex, kFlac, kMp3 };

// One row for each codec: its name on the command line and in scan lines,
// and the extension of a file that holds the stream alone.
struct CodecRow {
  Codec codec;
  std::string_view name;
  std::string_view extension;
};

const CodecRow& CodecInfo(Codec codec);
// The codec of that name, as CodecInfo spells it.
std::optional<Codec> CodecNamed(std::string_view name);
// The names, joined by ", ", for messages.
const std::string& CodecNames();

struct CompressedStream {
  uint64_t offset = 0;
  uint64_t count = 0;
  Codec codec = Codec::kVorbis;
  uint32_t rate = 0;  // samples per second of the decoded sound
  int channels = 0;
  // Sample frames of sound the headers account for; 0 when they tell none.
  uint64_t frames = 0;
  // The stream stops before its own end: the data ran out, or other bytes
  // follow where more of it belongs.
  bool cutOff = false;

  double Seconds() const { return rate > 0 ? static_cast<double>(frames) / rate : 0.0; }
};

// A window over [begin, end) of what read gives, refilled as the parsers
// move on. A read that comes back short ends the data there.
class StreamBytes {
 public:
  StreamBytes(ByteReader read, uint64_t begin, uint64_t end);

  uint64_t Begin() const { return begin_; }
  uint64_t End() const { return end_; }
  // count bytes at position, valid until the next call; nullptr when fewer
  // than count lie before the end.
  const uint8_t* At(uint64_t position, std::size_t count);

 private:
  ByteReader read_;
  uint64_t begin_;
  uint64_t end_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
};

inline uint32_t BigU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}
