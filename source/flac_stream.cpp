#include "source/flac_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int kStreamInfoType = 0;
constexpr int kInvalidBlockType = 127;
// More blocks than this are taken for bytes that only begin like a stream.
constexpr int kMostBlocks = 4096;
// The longest header: sync and codes (4), a 7-byte coded number, 16-bit
// block size and rate, CRC-8.
constexpr std::size_t kLongestHeader = 16;
// A frame is never longer than its samples stored verbatim plus headers;
// where STREAMINFO tells no largest frame, that bound limits the search.
constexpr uint64_t kFrameSlack = 4096;

constexpr std::array<uint8_t, 256> MakeCrc8() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    table[static_cast<std::size_t>(i)] = c;
  }
  return table;
}

constexpr std::array<uint16_t, 256> MakeCrc16() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) {
      c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    }
    table[static_cast<std::size_t>(i)] = c;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kCrc8 = MakeCrc8();
constexpr std::array<uint16_t, 256> kCrc16 = MakeCrc16();

constexpr std::array<uint32_t, 12> kRates{0,     88200, 176400, 192000, 8000,  16000,
                                          22050, 24000, 32000,  44100,  48000, 96000};
constexpr std::array<int, 8> kSampleBits{0, 8, 12, -1, 16, 20, 24, 32};

struct FrameHeader {
  bool variable = false;
  uint64_t number = 0;  // the frame's number, or with variable blocks its first sample's
  uint32_t blockSize = 0;
  std::size_t length = 0;
};

std::optional<FrameHeader> ParseFrameHeader(const uint8_t* p, std::size_t available,
                                            const FlacStreamInfo& info) {
  if (available < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
  FrameHeader h;
  h.variable = (p[1] & 1) != 0;
  const int sizeCode = p[2] >> 4;
  const int rateCode = p[2] & 15;
  const int channelCode = p[3] >> 4;
  const int bitsCode = (p[3] >> 1) & 7;
  if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || kSampleBits[bitsCode] < 0 ||
      (p[3] & 1) != 0) {
    return std::nullopt;
  }
  const int channels = channelCode < 8 ? channelCode + 1 : 2;
  if (channels != info.channels) return std::nullopt;
  if (bitsCode != 0 && kSampleBits[bitsCode] != info.bits) return std::nullopt;

  // The frame or sample number, coded as UTF-8 extended to 36 bits.
  std::size_t at = 4;
  const uint8_t lead = p[at++];
  int more = 0;
  uint64_t number = 0;
  if (lead < 0x80) {
    number = lead;
  } else if (lead >= 0xC0 && lead < 0xFF) {
    while (more < 6 && (lead & (0x40 >> more)) != 0) ++more;
    if (more == 6 && (lead & 1) != 0) return std::nullopt;
    number = lead & (0x3F >> more);
  } else {
    return std::nullopt;
  }
  if (available < at + static_cast<std::size_t>(more) + 5) return std::nullopt;
  for (int i = 0; i < more; ++i) {
    if ((p[at] & 0xC0) != 0x80) return std::nullopt;
    number = number << 6 | (p[at++] & 0x3F);
  }
  h.number = number;

  if (sizeCode == 1) {
    h.blockSize = 192;
  } else if (sizeCode <= 5) {
    h.blockSize = 576u << (sizeCode - 2);
  } else if (sizeCode == 6) {
    h.blockSize = p[at++] + 1u;
  } else if (sizeCode == 7) {
    h.blockSize = (static_cast<uint32_t>(p[at]) << 8 | p[at + 1]) + 1u;
    at += 2;
  } else {
    h.blockSize = 256u << (sizeCode - 8);
  }
  if (info.maxBlock > 0 && h.blockSize > info.maxBlock) return std::nullopt;

  uint32_t rate = kRates[static_cast<std::size_t>(rateCode < 12 ? rateCode : 0)];
  if (rateCode == 12) {
    rate = p[at++] * 1000u;
  } else if (rateCode == 13) {
    rate = static_cast<uint32_t>(p[at]) << 8 | p[at + 1];
    at += 2;
  } else if (rateCode == 14) {
    rate = (static_cast<uint32_t>(p[at]) << 8 | p[at + 1]) * 10u;
    at += 2;
  }
  if (rateCode != 0 && rate != info.rate) return std::nullopt;

  uint8_t crc = 0;
  for (std::size_t i = 0; i < at; ++i) crc = kCrc8[crc ^ p[i]];
  if (crc != p[at]) return std::nullopt;
  h.length = at + 1;
  return h;
}

}  // namespace

std::optional<FlacStreamInfo> ParseFlacStreamInfo(const uint8_t* b) {
  FlacStreamInfo info;
  info.minBlock = static_cast<uint32_t>(b[0]) << 8 | b[1];
  info.maxBlock = static_cast<uint32_t>(b[2]) << 8 | b[3];
  info.minFrame = static_cast<uint32_t>(b[4]) << 16 | static_cast<uint32_t>(b[5]) << 8 | b[6];
  info.maxFrame = static_cast<uint32_t>(b[7]) << 16 | static_cast<uint32_t>(b[8]) << 8 | b[9];
  info.rate = static_cast<uint32_t>(b[10]) << 12 | static_cast<uint32_t>(b[11]) << 4 | b[12] >> 4;
  info.channels = ((b[12] >> 1) & 7) + 1;
  info.bits = ((b[12] & 1) << 4 | b[13] >> 4) + 1;
  info.totalSamples = static_cast<uint64_t>(b[13] & 15) << 32 | BigU32(b + 14);
  if (info.minBlock < 16 || info.maxBlock < info.minBlock || info.rate == 0 || info.bits < 4) {
    return std::nullopt;
  }
  if (info.minFrame > 0 && info.maxFrame > 0 && info.minFrame > info.maxFrame) return std::nullopt;
  return info;
}

std::optional<CompressedStream> ParseFlacStream(StreamBytes& bytes, uint64_t position) {
  const uint8_t* p = bytes.At(position, 8);
  if (p == nullptr || std::memcmp(p, "fLaC", 4) != 0 || (p[4] & 0x7F) != kStreamInfoType) {
    return std::nullopt;
  }
  // The metadata blocks, STREAMINFO first and only there, each within the data.
  FlacStreamInfo info;
  uint64_t at = position + 4;
  for (int block = 0;; ++block) {
    const uint8_t* h = bytes.At(at, 4);
    if (h == nullptr || block >= kMostBlocks) return std::nullopt;
    const bool last = (h[0] & 0x80) != 0;
    const int type = h[0] & 0x7F;
    const uint32_t length =
        static_cast<uint32_t>(h[1]) << 16 | static_cast<uint32_t>(h[2]) << 8 | h[3];
    if (type == kInvalidBlockType || (type == kStreamInfoType) != (block == 0)) return std::nullopt;
    if (block == 0) {
      const uint8_t* s = length == kFlacStreamInfoLength ? bytes.At(at + 4, length) : nullptr;
      const std::optional<FlacStreamInfo> parsed = s ? ParseFlacStreamInfo(s) : std::nullopt;
      if (!parsed) return std::nullopt;
      info = *parsed;
    }
    if (length > bytes.End() - at - 4) return std::nullopt;
    at += 4 + length;
    if (last) break;
  }

  CompressedStream stream;
  stream.offset = position;
  stream.codec = Codec::kFlac;
  stream.rate = info.rate;
  stream.channels = info.channels;
  const uint64_t longest =
      info.maxFrame > 0
          ? info.maxFrame
          : static_cast<uint64_t>(info.maxBlock) * info.channels * 33 / 8 + kFrameSlack;
  // The frames: a frame's end is where the CRC-16 of its bytes holds and,
  // unless it is the last, the next frame's header follows with the next
  // number. A stream needs one whole frame: with the marker, the fixed
  // length and sane values of STREAMINFO and both CRCs checked, a chance
  // run of bytes passes far less often than once in 2^40.
  uint64_t frames = 0;
  uint64_t samples = 0;
  uint64_t expected = 0;
  bool complete = false;
  for (;;) {
    const uint8_t* f = bytes.At(
        at, static_cast<std::size_t>(std::min<uint64_t>(kLongestHeader, bytes.End() - at)));
    const std::optional<FrameHeader> header =
        f ? ParseFrameHeader(
                f, static_cast<std::size_t>(std::min<uint64_t>(kLongestHeader, bytes.End() - at)),
                info)
          : std::nullopt;
    if (!header || header->number != expected) break;
    const uint64_t span = std::min<uint64_t>(longest, bytes.End() - at);
    uint64_t end = 0;
    uint64_t firstEnd = 0;
    bool reachedDataEnd = false;
    uint16_t crc = 0;
    const auto spanBytes = static_cast<std::size_t>(span);
    const uint8_t* frame = bytes.At(at, spanBytes);
    for (std::size_t q = 0; frame != nullptr && q < spanBytes; ++q) {
      crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ frame[q]) & 0xFF]);
      if (crc != 0 || q + 1 < header->length + 3) continue;
      const uint64_t e = at + q + 1;
      if (firstEnd == 0) firstEnd = e;
      if (info.totalSamples > 0 && samples + header->blockSize >= info.totalSamples) {
        end = e;
        complete = true;
        break;
      }
      const uint64_t next = header->variable ? samples + header->blockSize : frames + 1;
      const std::size_t left =
          static_cast<std::size_t>(std::min<uint64_t>(kLongestHeader, bytes.End() - e));
      const uint8_t* n = left > 0 ? bytes.At(e, left) : nullptr;
      const std::optional<FrameHeader> following =
          n ? ParseFrameHeader(n, left, info) : std::nullopt;
      if (following && following->number == next && following->variable == header->variable) {
        end = e;
        break;
      }
      if (e == bytes.End()) {
        end = e;
        reachedDataEnd = true;
        break;
      }
      // The look at the next header may have moved the window.
      frame = bytes.At(at, spanBytes);
    }
    if (end == 0 && info.totalSamples == 0 && firstEnd != 0) {
      // No total to reach and nothing after it: the last frame.
      end = firstEnd;
      complete = true;
    }
    if (end == 0) {
      if (at + span == bytes.End() && span < longest) {
        // The data ends inside this frame: what there is of it is kept.
        at = bytes.End();
      }
      break;
    }
    ++frames;
    samples += header->blockSize;
    expected = header->variable ? samples : frames;
    at = end;
    if (complete || reachedDataEnd) break;
  }
  if (frames == 0) return std::nullopt;
  // With no total in STREAMINFO, a frame that ends with the data may be the last.
  if (info.totalSamples == 0 && at == bytes.End()) complete = true;
  stream.count = at - position;
  stream.frames = info.totalSamples > 0 ? std::min(samples, info.totalSamples) : samples;
  stream.cutOff = !complete && (info.totalSamples == 0 || samples < info.totalSamples);
  if (info.totalSamples > 0 && samples >= info.totalSamples) stream.cutOff = false;
  return stream;
}
