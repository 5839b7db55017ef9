#include "source/ogg_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "source/flac_stream.h"
#include "source/le_bytes.h"

namespace {

constexpr std::size_t kPageHeader = 27;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kBeginning = 0x02;
constexpr uint8_t kEnding = 0x04;
constexpr uint64_t kNoGranule = ~uint64_t{0};
constexpr uint32_t kOpusRate = 48000;
// A stream is taken from two pages on: its beginning page and one more, each
// with a CRC-32 that holds, which bytes not written as Ogg match by chance
// once in 2^64. Every codec writes its headers over two pages or more.
constexpr int kFewestPages = 2;

constexpr std::array<uint32_t, 256> MakeCrc() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc = MakeCrc();

uint64_t U64At(const uint8_t* at) {
  return static_cast<uint64_t>(U32At(at)) | static_cast<uint64_t>(U32At(at + 4)) << 32;
}

struct Page {
  uint8_t flags = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  uint64_t size = 0;
  std::size_t headerSize = 0;
  std::size_t firstPacket = 0;  // bytes of the body's first packet on this page
};

std::optional<Page> ReadPage(StreamBytes& bytes, uint64_t at) {
  const uint8_t* h = bytes.At(at, kPageHeader);
  if (h == nullptr || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return std::nullopt;
  Page page;
  page.flags = h[5];
  if ((page.flags & ~(kContinued | kBeginning | kEnding)) != 0) return std::nullopt;
  page.granule = U64At(h + 6);
  page.serial = U32At(h + 14);
  page.sequence = U32At(h + 18);
  const uint32_t stored = U32At(h + 22);
  const std::size_t segments = h[26];
  page.headerSize = kPageHeader + segments;
  const uint8_t* table = bytes.At(at, page.headerSize);
  if (table == nullptr) return std::nullopt;
  uint64_t body = 0;
  bool packetDone = false;
  for (std::size_t i = 0; i < segments; ++i) {
    const uint8_t lace = table[kPageHeader + i];
    body += lace;
    if (!packetDone) page.firstPacket += lace;
    if (lace < 255) packetDone = true;
  }
  page.size = page.headerSize + body;
  const uint8_t* whole = bytes.At(at, static_cast<std::size_t>(page.size));
  if (whole == nullptr) return std::nullopt;
  if (OggPageCrc(whole, static_cast<std::size_t>(page.size)) != stored) return std::nullopt;
  return page;
}

struct Identified {
  Codec codec;
  uint32_t rate;
  int channels;
  uint64_t preSkip;
};

// The codec that the first packet of a beginning page names, if it is sound.
std::optional<Identified> Identify(const uint8_t* p, std::size_t length) {
  if (length >= 30 && p[0] == 1 && std::memcmp(p + 1, "vorbis", 6) == 0 && U32At(p + 7) == 0 &&
      p[11] > 0 && U32At(p + 12) > 0 && (p[29] & 1) != 0) {
    return Identified{Codec::kVorbis, U32At(p + 12), p[11], 0};
  }
  if (length >= 19 && std::memcmp(p, "OpusHead", 8) == 0 && p[8] < 16 && p[9] > 0) {
    return Identified{Codec::kOpus, kOpusRate, p[9], U16At(p + 10)};
  }
  if (length >= 13 + 4 + kFlacStreamInfoLength && p[0] == 0x7F &&
      std::memcmp(p + 1, "FLAC", 4) == 0 && p[5] == 1 && std::memcmp(p + 9, "fLaC", 4) == 0 &&
      (p[13] & 0x7F) == 0) {
    if (const std::optional<FlacStreamInfo> info = ParseFlacStreamInfo(p + 17)) {
      return Identified{Codec::kOggFlac, info->rate, info->channels, 0};
    }
    return std::nullopt;
  }
  if (length >= 80 && std::memcmp(p, "Speex   ", 8) == 0 && U32At(p + 36) > 0 &&
      U32At(p + 48) >= 1 && U32At(p + 48) <= 2) {
    return Identified{Codec::kSpeex, U32At(p + 36), static_cast<int>(U32At(p + 48)), 0};
  }
  return std::nullopt;
}

}  // namespace

uint32_t OggPageCrc(const uint8_t* page, std::size_t length) {
  uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t b = (i >= 22 && i < 26) ? 0 : page[i];
    crc = (crc << 8) ^ kCrc[((crc >> 24) ^ b) & 0xFF];
  }
  return crc;
}

std::optional<CompressedStream> ParseOggStream(StreamBytes& bytes, uint64_t position) {
  std::optional<Page> page = ReadPage(bytes, position);
  if (!page || (page->flags & kBeginning) == 0 || (page->flags & kContinued) != 0 ||
      page->sequence != 0) {
    return std::nullopt;
  }
  // Each logical stream's next page number; a stream leaves when it ends.
  std::map<uint32_t, uint32_t> open;
  std::optional<Identified> sound;
  uint32_t soundSerial = 0;
  uint64_t granule = 0;
  bool beginnings = true;  // the beginning pages of a group come first
  int pages = 0;
  uint64_t at = position;
  bool ended = false;
  for (;;) {
    if ((page->flags & kBeginning) != 0) {
      if (!beginnings || open.count(page->serial) != 0 || page->sequence != 0) break;
      open[page->serial] = 0;
      if (!sound) {
        const uint8_t* body = bytes.At(at + page->headerSize, page->firstPacket);
        if (body != nullptr) sound = Identify(body, page->firstPacket);
        if (sound) soundSerial = page->serial;
      }
    } else {
      beginnings = false;
    }
    auto it = open.find(page->serial);
    if (it == open.end() || it->second != page->sequence) break;
    ++it->second;
    if (page->serial == soundSerial && sound && page->granule != kNoGranule) {
      granule = page->granule;
    }
    ++pages;
    at += page->size;
    if ((page->flags & kEnding) != 0) open.erase(it);
    if (open.empty()) {
      ended = true;
      break;
    }
    page = ReadPage(bytes, at);
    if (!page) break;
  }
  if (!sound || pages < kFewestPages) return std::nullopt;
  CompressedStream stream;
  stream.offset = position;
  stream.count = at - position;
  stream.codec = sound->codec;
  stream.rate = sound->rate;
  stream.channels = sound->channels;
  stream.frames = granule > sound->preSkip ? granule - sound->preSkip : 0;
  stream.cutOff = !ended;
  return stream;
}
