#include "source/au_parser.h"

#include <array>

#include "source/header_bytes.h"

namespace {

constexpr uint64_t kFixedPart = 24;
// The annotation, which may hold a name, is read this far at most.
constexpr std::size_t kLongestName = 255;
// The most channels a header may state and still be taken for one.
constexpr uint32_t kMostChannels = 64;

std::optional<SampleLayout> AuLayout(uint32_t code, ByteOrder order) {
  switch (code) {
    case 1:
      return SampleLayout{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
    case 2:
      return SampleLayout{SampleEncoding::kSigned, 8, ByteOrder::kLittle};
    case 3:
      return SampleLayout{SampleEncoding::kSigned, 16, order};
    case 4:
      return SampleLayout{SampleEncoding::kSigned, 24, order};
    case 5:
      return SampleLayout{SampleEncoding::kSigned, 32, order};
    case 6:
      return SampleLayout{SampleEncoding::kFloat, 32, order};
    case 7:
      return SampleLayout{SampleEncoding::kFloat, 64, order};
    case 27:
      return SampleLayout{SampleEncoding::kALaw, 8, ByteOrder::kLittle};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<StatedFile> ParseAu(const ByteReader& read, uint64_t at, uint64_t end) {
  const HeaderBytes bytes(read, end);
  std::array<uint8_t, kFixedPart> head{};
  if (!bytes.Read(at, head.data(), head.size())) return std::nullopt;
  const bool big = IsTag(head.data(), ".snd");
  if (!big && !IsTag(head.data(), "dns.")) return std::nullopt;
  const auto field = [&](std::size_t i) {
    return big ? Be32(head.data() + 4 * i) : Le32(head.data() + 4 * i);
  };
  const uint64_t dataOffset = field(1);
  const uint64_t dataSize = field(2);
  const std::optional<SampleLayout> layout =
      AuLayout(field(3), big ? ByteOrder::kBig : ByteOrder::kLittle);
  const uint32_t rate = field(4);
  const uint32_t channels = field(5);
  // An unknown size (all ones) would take whatever follows: not trusted.
  if (!layout || channels == 0 || channels > kMostChannels || rate == 0 ||
      dataOffset < kFixedPart || !bytes.Holds(at, dataOffset) ||
      !bytes.Holds(at + dataOffset, dataSize)) {
    return std::nullopt;
  }
  const uint64_t block = static_cast<uint64_t>(layout->bytes()) * channels;
  StatedSound sound;
  sound.offset = at + dataOffset;
  sound.count = dataSize / block * block;
  sound.layout = *layout;
  sound.channels = static_cast<int>(channels);
  sound.rate = rate;
  std::array<uint8_t, kLongestName> text{};
  const auto n = static_cast<std::size_t>(std::min<uint64_t>(dataOffset - kFixedPart, text.size()));
  if (n > 0 && bytes.Read(at + kFixedPart, text.data(), n)) sound.name = HeaderName(text.data(), n);
  if (sound.count == 0) return std::nullopt;
  StatedFile file;
  file.at = at;
  file.end = at + dataOffset + dataSize;
  file.data = sound.offset;
  file.sounds.push_back(sound);
  return file;
}
