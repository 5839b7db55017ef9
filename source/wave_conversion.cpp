/*
 * Works out how samples in one layout become the layout a WAV file holds, and applies that to a
 * buffer. ConversionFor reduces the difference between the two layouts to two flags, and
 * ConvertInPlace acts on them, swapping bytes before flipping signs. Nothing is remembered between
 * calls, so a caller converting a stream in blocks must cut them at sample boundaries.
 */
#include "source/wave_conversion.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

template <typename Word>
void SwapWords(uint8_t* bytes, std::size_t count) {
  // Only whole words are touched: with 7 bytes and a 4-byte Word, bytes 4 to 6 stay as they are.
  // Copying through word keeps this valid at addresses not aligned for Word.
  for (std::size_t at = 0; at + sizeof(Word) <= count; at += sizeof(Word)) {
    Word word;
    std::memcpy(&word, bytes + at, sizeof word);
    if constexpr (sizeof(Word) == 2) {
      word = __builtin_bswap16(word);
    } else if constexpr (sizeof(Word) == 4) {
      word = __builtin_bswap32(word);
    } else {
      word = __builtin_bswap64(word);
    }
    std::memcpy(bytes + at, &word, sizeof word);
  }
}

void SwapBytes(uint8_t* bytes, std::size_t count, std::size_t size) {
  switch (size) {
    case 2:
      SwapWords<uint16_t>(bytes, count);
      break;
    case 3:
      // Reversing three bytes leaves the middle one in place: 01 02 03 becomes 03 02 01.
      for (std::size_t at = 0; at + 3 <= count; at += 3) std::swap(bytes[at], bytes[at + 2]);
      break;
    case 4:
      SwapWords<uint32_t>(bytes, count);
      break;
    case 8:
      SwapWords<uint64_t>(bytes, count);
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<WaveConversion> ConversionFor(const WaveHeader& header) {
  const int bits = header.BitsPerSample();
  WaveConversion conversion;
  if (header.encoding == SampleEncoding::kPcm) {
    // The reading of every earlier version, which always went out unchanged.
    conversion.from = ResolveLayout(SampleEncoding::kPcm, bits, ByteOrder::kLittle);
    // Equal layouts and both flags left false make Changes() false. This path returns before the
    // validity check, so a pcm width is never refused here.
    conversion.to = conversion.from;
    return conversion;
  }
  if (!IsValidEncoding(header.encoding, bits)) return std::nullopt;
  conversion.from = ResolveLayout(header.encoding, bits, header.byteOrder);
  conversion.to = WaveStoredLayout(conversion.from);
  // A one-byte sample has no byte order, so a differing order alone must not request a swap.
  conversion.swapsBytes =
      conversion.from.bytes() > 1 && conversion.from.order != conversion.to.order;
  conversion.flipsSign = conversion.from.encoding != conversion.to.encoding;
  return conversion;
}

void ConvertInPlace(const WaveConversion& conversion, uint8_t* bytes, std::size_t count) {
  const auto size = static_cast<std::size_t>(conversion.from.bytes());
  // Without a whole byte per sample there is no stride, and size - 1 below would wrap around.
  if (size == 0) return;
  if (conversion.swapsBytes) SwapBytes(bytes, count, size);
  // Little-endian by now: the sign bit is the top bit of each sample's last byte.
  if (conversion.flipsSign) {
    // Flipping the top bit shifts a value by half the range, which maps signed to unsigned and
    // back: signed 8-bit -128 (0x80) becomes 0x00, and 0 becomes 0x80. The last byte of a partial
    // sample lies beyond count, so it is not reached.
    for (std::size_t at = size - 1; at < count; at += size) bytes[at] ^= 0x80;
  }
}

std::string DescribeLayout(const SampleLayout& layout) {
  std::string text =
      std::to_string(layout.bits) + "-bit " + std::string(EncodingName(layout.encoding));
  const bool hasOrder = layout.bytes() > 1 && EncodingRowOf(layout.encoding).expand == nullptr;
  if (hasOrder) text += layout.order == ByteOrder::kLittle ? " little-endian" : " big-endian";
  return text;
}
