#include "source/mp3_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "source/le_bytes.h"

namespace {

// Any 0xFF followed by three set bits starts a header that passes its own
// checks about once in 2^13 positions of random bytes; each further frame
// must start exactly where the one before ends and agree with it, which a
// chance run does once in 2^13 or less again. Six frames (a sixth of a
// second at 44.1 kHz) put a chance chain below once in 2^70; a shorter
// sound is taken only as its Xing/Info frame describes it exactly.
constexpr int kFewestFrames = 6;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kId3v1Length = 128;
constexpr std::size_t kApeFooter = 32;
constexpr uint32_t kApeIsHeader = 1u << 29;
constexpr uint64_t kMostPadding = 64 * 1024;

enum Version { kMpeg25 = 0, kMpeg2 = 2, kMpeg1 = 3 };

constexpr std::array<uint32_t, 16> kBitrates1{0,   32,  40,  48,  56,  64,  80,  96,
                                              112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::array<uint32_t, 16> kBitrates2{0,  8,  16, 24,  32,  40,  48,  56,
                                              64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::array<uint32_t, 3> kRates1{44100, 48000, 32000};

struct FrameHeader {
  int version = 0;
  int rateIndex = 0;
  bool mono = false;
  uint32_t rate = 0;
  uint32_t length = 0;
  uint32_t samples = 0;
  std::size_t sideInfo = 0;

  bool Agrees(const FrameHeader& o) const {
    return version == o.version && rateIndex == o.rateIndex && mono == o.mono;
  }
};

std::optional<FrameHeader> ParseHeader(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  FrameHeader h;
  h.version = (p[1] >> 3) & 3;
  const int layer = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  h.rateIndex = (p[2] >> 2) & 3;
  const uint32_t padding = (p[2] >> 1) & 1;
  // Layer III only; free-format bitrates give no length to follow.
  if (h.version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || h.rateIndex == 3 ||
      (p[3] & 3) == 2) {
    return std::nullopt;
  }
  h.mono = (p[3] >> 6) == 3;
  const bool one = h.version == kMpeg1;
  const uint32_t kbps = (one ? kBitrates1 : kBitrates2)[static_cast<std::size_t>(bitrateIndex)];
  h.rate = kRates1[static_cast<std::size_t>(h.rateIndex)] >> (one                   ? 0
                                                              : h.version == kMpeg2 ? 1
                                                                                    : 2);
  h.length = (one ? 144000 : 72000) * kbps / h.rate + padding;
  h.samples = one ? 1152 : 576;
  h.sideInfo = one ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
  return h;
}

// What a Xing/Info or VBRI frame tells: the frames of sound (0 when it
// does not say), and from a LAME tag the encoder's delay and padding, which
// a decoder leaves out of the sound.
struct InfoFrame {
  uint32_t frames = 0;
  std::optional<uint32_t> bytes;  // of the whole stream, this frame included
  uint32_t trimmed = 0;
};

std::optional<InfoFrame> ReadInfoFrame(const uint8_t* frame, const FrameHeader& h) {
  const std::size_t xing = kHeader + h.sideInfo;
  if (xing + 12 <= h.length &&
      (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
    InfoFrame info;
    const uint32_t flags = BigU32(frame + xing + 4);
    std::size_t at = xing + 8;
    if ((flags & 1) != 0) {
      info.frames = BigU32(frame + at);
      at += 4;
    }
    if ((flags & 2) != 0) {
      info.bytes = BigU32(frame + at);
      at += 4;
    }
    // The table of contents and the quality, when there.
    at += ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
    constexpr std::size_t kDelayAt = 21;
    if (at + kDelayAt + 3 <= h.length && std::memcmp(frame + at, "LAME", 4) == 0) {
      const uint8_t* d = frame + at + kDelayAt;
      const uint32_t delay = static_cast<uint32_t>(d[0]) << 4 | d[1] >> 4;
      const uint32_t padding = static_cast<uint32_t>(d[1] & 15) << 8 | d[2];
      info.trimmed = delay + padding;
    }
    return info;
  }
  constexpr std::size_t vbri = kHeader + 32;
  if (vbri + 18 <= h.length && std::memcmp(frame + vbri, "VBRI", 4) == 0) {
    return InfoFrame{BigU32(frame + vbri + 14), BigU32(frame + vbri + 10), 0};
  }
  return std::nullopt;
}

}  // namespace

uint64_t Id3v2Length(const uint8_t* p) {
  if (std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
  uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (p[i] >= 0x80) return 0;
    size = size << 7 | p[i];
  }
  const bool footer = p[3] == 4 && (p[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

std::optional<CompressedStream> ParseMp3Stream(StreamBytes& bytes, uint64_t position) {
  uint64_t at = position;
  if (const uint8_t* tag = bytes.At(at, 10); tag != nullptr && std::memcmp(tag, "ID3", 3) == 0) {
    const uint64_t length = Id3v2Length(tag);
    if (length == 0 || length > bytes.End() - at) return std::nullopt;
    at += length;
    // Some taggers leave padding after the size they state.
    for (uint64_t zeros = 0; zeros < kMostPadding; ++zeros, ++at) {
      const uint8_t* b = bytes.At(at, 1);
      if (b == nullptr || *b != 0) break;
    }
  }
  const uint8_t* p = bytes.At(at, kHeader);
  const std::optional<FrameHeader> first = p ? ParseHeader(p) : std::nullopt;
  if (!first) return std::nullopt;
  const uint64_t framesStart = at;

  std::optional<InfoFrame> counted;
  uint64_t frames = 0;
  bool cutOff = false;
  for (bool firstFrame = true;; firstFrame = false) {
    p = bytes.At(at, kHeader);
    const std::optional<FrameHeader> h = p ? ParseHeader(p) : std::nullopt;
    if (!h || !h->Agrees(*first)) break;
    if (h->length > bytes.End() - at) {
      // The data ends inside this frame.
      at = bytes.End();
      cutOff = true;
      ++frames;
      break;
    }
    const uint8_t* frame = bytes.At(at, h->length);
    if (frame == nullptr) break;
    if (firstFrame && (counted = ReadInfoFrame(frame, *h))) {
      at += h->length;
      continue;
    }
    // Another stream's Xing/Info frame: that stream starts here, straight
    // after this one (files put one after another).
    if (!firstFrame && ReadInfoFrame(frame, *h)) break;
    ++frames;
    at += h->length;
  }
  const int chain = static_cast<int>(std::min<uint64_t>(frames, kFewestFrames)) + (counted ? 1 : 0);
  // A shorter chain is taken when its Xing/Info or VBRI frame counts exactly
  // its frames and its bytes (the frames', or with the ID3v2 tag before
  // them), as no chance run of bytes does.
  const bool told = counted && frames > 0 && !cutOff && counted->frames == frames &&
                    counted->bytes &&
                    (*counted->bytes == at - framesStart || *counted->bytes == at - position);
  if (chain < kFewestFrames && !told) return std::nullopt;

  if (!cutOff) {
    if (const uint8_t* ape = bytes.At(at, kApeFooter);
        ape != nullptr && std::memcmp(ape, "APETAGEX", 8) == 0 &&
        (U32At(ape + 20) & kApeIsHeader) != 0 && U32At(ape + 12) <= bytes.End() - at - kApeFooter) {
      at += kApeFooter + U32At(ape + 12);
    }
    if (const uint8_t* tag = bytes.At(at, kId3v1Length);
        tag != nullptr && std::memcmp(tag, "TAG", 3) == 0) {
      at += kId3v1Length;
    }
    if (counted && counted->frames > 0 && frames < counted->frames) cutOff = true;
  }

  CompressedStream stream;
  stream.offset = position;
  stream.count = at - position;
  stream.codec = Codec::kMp3;
  stream.rate = first->rate;
  stream.channels = first->mono ? 1 : 2;
  stream.frames = frames * first->samples;
  // A whole stream's sound is what its LAME tag says is left after trimming.
  if (counted && !cutOff && counted->trimmed < stream.frames) stream.frames -= counted->trimmed;
  stream.cutOff = cutOff;
  return stream;
}
