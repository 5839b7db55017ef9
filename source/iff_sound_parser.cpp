#include "source/iff_sound_parser.h"

#include <array>
#include <cmath>

#include "source/header_bytes.h"

namespace {

constexpr std::size_t kLongestName = 255;
// Rates past this are no sound's.
constexpr double kHighestRate = 4'000'000;

enum class Kind { kAiff, kAifc, kSvx };

// An AIFF-C compression type as the table's layout, the samples' width
// being the COMM chunk's unless the type fixes it.
std::optional<SampleLayout> AifcLayout(const uint8_t* type, int bits) {
  const auto integer = [&](ByteOrder order) -> std::optional<SampleLayout> {
    if (!IsValidEncoding(SampleEncoding::kSigned, bits)) return std::nullopt;
    return SampleLayout{SampleEncoding::kSigned, bits, bits == 8 ? ByteOrder::kLittle : order};
  };
  if (IsTag(type, "NONE") || IsTag(type, "twos")) return integer(ByteOrder::kBig);
  if (IsTag(type, "sowt")) return integer(ByteOrder::kLittle);
  if (IsTag(type, "fl32") || IsTag(type, "FL32")) {
    return SampleLayout{SampleEncoding::kFloat, 32, ByteOrder::kBig};
  }
  if (IsTag(type, "fl64") || IsTag(type, "FL64")) {
    return SampleLayout{SampleEncoding::kFloat, 64, ByteOrder::kBig};
  }
  if (IsTag(type, "ulaw") || IsTag(type, "ULAW")) {
    return SampleLayout{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
  }
  if (IsTag(type, "alaw") || IsTag(type, "ALAW")) {
    return SampleLayout{SampleEncoding::kALaw, 8, ByteOrder::kLittle};
  }
  return std::nullopt;
}

}  // namespace

uint32_t ExtendedToRate(const uint8_t* at) {
  const int exponent = (at[0] & 0x7F) << 8 | at[1];
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | at[2 + i];
  if ((at[0] & 0x80) != 0 || exponent == 0x7FFF || mantissa == 0) return 0;
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  if (!(value >= 1) || value > kHighestRate) return 0;
  return static_cast<uint32_t>(std::lround(value));
}

std::optional<StatedFile> ParseIffSound(const ByteReader& read, uint64_t at, uint64_t end) {
  const HeaderBytes bytes(read, end);
  std::array<uint8_t, 12> head{};
  if (!bytes.Read(at, head.data(), head.size()) || !IsTag(head.data(), "FORM")) {
    return std::nullopt;
  }
  Kind kind = Kind::kAiff;
  if (IsTag(head.data() + 8, "AIFC")) {
    kind = Kind::kAifc;
  } else if (IsTag(head.data() + 8, "8SVX")) {
    kind = Kind::kSvx;
  } else if (!IsTag(head.data() + 8, "AIFF")) {
    return std::nullopt;
  }
  const uint64_t formSize = Be32(head.data() + 4);
  if (!bytes.Holds(at + 8, formSize) || formSize < 4) return std::nullopt;
  const uint64_t formEnd = at + 8 + formSize;

  std::optional<SampleLayout> layout;
  int channels = 0;
  uint64_t frames = 0;
  uint32_t rate = 0;
  std::string name;
  uint64_t samplesAt = 0;
  uint64_t samplesSize = 0;
  bool haveSamples = false;
  for (uint64_t chunk = at + 12; chunk + 8 <= formEnd;) {
    std::array<uint8_t, 8> id{};
    if (!bytes.Read(chunk, id.data(), id.size())) return std::nullopt;
    const uint64_t size = Be32(id.data() + 4);
    const uint64_t body = chunk + 8;
    if (size > formEnd - body) return std::nullopt;
    if (kind != Kind::kSvx && IsTag(id.data(), "COMM")) {
      std::array<uint8_t, 22> comm{};
      const std::size_t need = kind == Kind::kAifc ? 22 : 18;
      if (size < need || !bytes.Read(body, comm.data(), need)) return std::nullopt;
      channels = Be16(comm.data());
      frames = Be32(comm.data() + 2);
      const int bits = Be16(comm.data() + 6);
      rate = ExtendedToRate(comm.data() + 8);
      // Samples are stored in whole bytes, left-justified.
      const int container = (bits + 7) / 8 * 8;
      layout = kind == Kind::kAifc
                   ? AifcLayout(comm.data() + 18, container)
                   : AifcLayout(reinterpret_cast<const uint8_t*>("NONE"), container);
      if (!layout || channels <= 0) return std::nullopt;
    } else if (kind == Kind::kSvx && IsTag(id.data(), "VHDR")) {
      std::array<uint8_t, 20> vhdr{};
      if (size < vhdr.size() || !bytes.Read(body, vhdr.data(), vhdr.size())) return std::nullopt;
      rate = Be16(vhdr.data() + 12);
      // Only uncompressed bodies are samples as they stand.
      if (vhdr[15] != 0) return std::nullopt;
      layout = SampleLayout{SampleEncoding::kSigned, 8, ByteOrder::kLittle};
      channels = 1;
    } else if (kind != Kind::kSvx && IsTag(id.data(), "SSND")) {
      std::array<uint8_t, 8> ssnd{};
      if (size < ssnd.size() || !bytes.Read(body, ssnd.data(), ssnd.size())) return std::nullopt;
      const uint64_t skip = Be32(ssnd.data());
      if (skip > size - 8) return std::nullopt;
      samplesAt = body + 8 + skip;
      samplesSize = size - 8 - skip;
      haveSamples = true;
    } else if (kind == Kind::kSvx && IsTag(id.data(), "BODY")) {
      samplesAt = body;
      samplesSize = size;
      haveSamples = true;
    } else if (IsTag(id.data(), "NAME")) {
      std::array<uint8_t, kLongestName> text{};
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(size, text.size()));
      if (bytes.Read(body, text.data(), n)) name = HeaderName(text.data(), n);
    }
    chunk = body + size + (size & 1);
  }
  if (!layout || !haveSamples) return std::nullopt;
  const auto block = static_cast<uint64_t>(layout->bytes() * channels);
  StatedSound sound;
  sound.offset = samplesAt;
  sound.layout = *layout;
  sound.channels = channels;
  sound.rate = rate;
  sound.name = name;
  if (kind == Kind::kSvx) {
    sound.count = samplesSize;
  } else {
    // The frames the COMM chunk states must all be there.
    if (frames > samplesSize / block) return std::nullopt;
    sound.count = frames * block;
  }
  if (sound.count == 0) return std::nullopt;
  StatedFile file;
  file.at = at;
  file.end = formEnd;
  file.data = samplesAt;
  file.sounds.push_back(sound);
  return file;
}
