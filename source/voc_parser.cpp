#include "source/voc_parser.h"

#include <array>
#include <cmath>

#include "source/header_bytes.h"

namespace {

constexpr char kMark[] = "Creative Voice File\x1A";
constexpr std::size_t kMarkSize = sizeof(kMark) - 1;
constexpr std::size_t kFixedHeader = kMarkSize + 6;

// The rates an old sound block's divisor comes nearest to: it cannot state
// 22,050 or 44,100 exactly (44,100 comes out 43,478), and a writer puts the
// divisor nearest to them.
constexpr uint32_t kDivisorRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
constexpr double kDivisorSlack = 0.02;

uint32_t DivisorRate(uint8_t divisor) {
  const double rate = 1'000'000.0 / (256 - divisor);
  for (const uint32_t standard : kDivisorRates) {
    if (std::abs(rate - standard) <= kDivisorSlack * standard) return standard;
  }
  return static_cast<uint32_t>(std::lround(rate));
}

enum Block : uint8_t {
  kTerminator = 0,
  kSoundData = 1,
  kContinuation = 2,
  kExtended = 8,
  kNewSoundData = 9,
  kLastBlockType = 9,
};

// The codecs of the blocks, as the table's layouts.
std::optional<SampleLayout> VocLayout(uint32_t codec, int bits) {
  switch (codec) {
    case 0:
      if (bits != 8) return std::nullopt;
      return SampleLayout{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
    case 4:
      if (bits != 16) return std::nullopt;
      return SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
    case 6:
      return SampleLayout{SampleEncoding::kALaw, 8, ByteOrder::kLittle};
    case 7:
      return SampleLayout{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
    default:
      return std::nullopt;
  }
}

// Whether a block, or the file's end, can start at `at`: the end of the
// range, a terminator, or a block of a known type whose size fits.
bool BlockFits(const HeaderBytes& bytes, uint64_t at) {
  if (at == bytes.end()) return true;
  std::array<uint8_t, 4> id{};
  if (!bytes.Read(at, id.data(), 1)) return false;
  if (id[0] == kTerminator) return true;
  if (id[0] > kLastBlockType || !bytes.Read(at, id.data(), id.size())) return false;
  const uint64_t size = static_cast<uint64_t>(id[1]) | static_cast<uint64_t>(id[2]) << 8 |
                        static_cast<uint64_t>(id[3]) << 16;
  return bytes.Holds(at + 4, size);
}

// Some writers state a new sound block's size 8 bytes short, counting its
// 12 bytes of fields as the old block's 4: the samples then run on past
// the stated end, and what stands there is no block, while a block (or the
// terminator) stands 8 bytes later.
constexpr uint64_t kShortStatedBy = 8;

uint64_t NewBlockSize(const HeaderBytes& bytes, uint64_t body, uint64_t size) {
  const uint64_t stated = body + size;
  if (!BlockFits(bytes, stated) && bytes.Holds(body, size + kShortStatedBy) &&
      BlockFits(bytes, stated + kShortStatedBy)) {
    return size + kShortStatedBy;
  }
  return size;
}

}  // namespace

std::optional<StatedFile> ParseVoc(const ByteReader& read, uint64_t at, uint64_t end) {
  const HeaderBytes bytes(read, end);
  std::array<uint8_t, kFixedHeader> head{};
  if (!bytes.Read(at, head.data(), head.size()) ||
      std::memcmp(head.data(), kMark, kMarkSize) != 0) {
    return std::nullopt;
  }
  const uint64_t headerSize = Le16(head.data() + kMarkSize);
  const uint16_t version = Le16(head.data() + kMarkSize + 2);
  const uint16_t check = Le16(head.data() + kMarkSize + 4);
  if (headerSize < kFixedHeader || static_cast<uint16_t>(~version + 0x1234) != check) {
    return std::nullopt;
  }
  StatedFile file;
  file.at = at;
  // An extended block states the rate and channels of the next sound data
  // block, overriding that block's own divisor.
  uint32_t extendedRate = 0;  // 0: none pending
  int extendedChannels = 1;
  std::optional<StatedSound> previous;
  uint64_t block = at + headerSize;
  for (;;) {
    std::array<uint8_t, 4> id{};
    // Files that end without their terminator are common.
    if (block == end && !file.sounds.empty()) break;
    if (!bytes.Read(block, id.data(), 1)) return std::nullopt;
    if (id[0] == kTerminator) {
      block += 1;
      break;
    }
    // A type past the last one known is no block: what follows the file
    // (writers may leave the terminator out).
    if (id[0] > kLastBlockType) {
      if (file.sounds.empty()) return std::nullopt;
      break;
    }
    if (!bytes.Read(block, id.data(), id.size())) return std::nullopt;
    uint64_t size = static_cast<uint64_t>(id[1]) | static_cast<uint64_t>(id[2]) << 8 |
                    static_cast<uint64_t>(id[3]) << 16;
    const uint64_t body = block + 4;
    if (!bytes.Holds(body, size)) return std::nullopt;
    if (id[0] == kNewSoundData) size = NewBlockSize(bytes, body, size);
    std::optional<StatedSound> sound;
    if (id[0] == kSoundData && size > 2) {
      std::array<uint8_t, 2> f{};
      if (!bytes.Read(body, f.data(), f.size())) return std::nullopt;
      StatedSound s;
      if (const auto layout = VocLayout(f[1], 8)) {
        s.layout = *layout;
        s.rate = DivisorRate(f[0]);
        if (extendedRate != 0) {
          s.rate = extendedRate;
          s.channels = extendedChannels;
        }
        s.offset = body + 2;
        s.count = size - 2;
        sound = s;
      }
      extendedRate = 0;
    } else if (id[0] == kNewSoundData && size > 12) {
      std::array<uint8_t, 12> f{};
      if (!bytes.Read(body, f.data(), f.size())) return std::nullopt;
      StatedSound s;
      if (const auto layout = VocLayout(Le16(f.data() + 6), f[4]); layout && f[5] > 0) {
        s.layout = *layout;
        s.rate = Le32(f.data());
        s.channels = f[5];
        s.offset = body + 12;
        s.count = size - 12;
        sound = s;
      }
    } else if (id[0] == kContinuation && previous && size > 0) {
      StatedSound s = *previous;
      s.offset = body;
      s.count = size;
      sound = s;
    } else if (id[0] == kExtended && size >= 4) {
      std::array<uint8_t, 4> f{};
      if (!bytes.Read(body, f.data(), f.size())) return std::nullopt;
      const int channels = f[3] == 1 ? 2 : 1;
      const uint32_t constant = Le16(f.data());
      // A pack other than 0 is compressed.
      if (f[2] == 0 && constant < 65536) {
        extendedRate = 256'000'000 / (static_cast<uint32_t>(channels) * (65536 - constant));
        extendedChannels = channels;
      }
    }
    if (sound) {
      const auto unit = static_cast<uint64_t>(sound->layout.bytes() * sound->channels);
      sound->count = sound->count / unit * unit;
      if (sound->count > 0) file.sounds.push_back(*sound);
      previous = sound;
    } else if (id[0] != kContinuation) {
      previous.reset();
    }
    block = body + size;
  }
  if (file.sounds.empty()) return std::nullopt;
  file.end = block;
  file.data = file.sounds.front().offset;
  return file;
}
