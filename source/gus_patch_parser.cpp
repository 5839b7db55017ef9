#include "source/gus_patch_parser.h"

#include <array>

#include "source/header_bytes.h"

namespace {

// The patch header, then one instrument header and, per layer, a layer
// header; each wave sample's header stands just before its data.
constexpr uint64_t kPatchHeader = 129;
constexpr uint64_t kInstrumentHeader = 63;
constexpr uint64_t kLayerHeader = 47;
constexpr uint64_t kWaveHeader = 96;
constexpr uint8_t kSixteenBits = 0x01;
constexpr uint8_t kUnsignedSamples = 0x02;

}  // namespace

std::optional<StatedFile> ParseGusPatch(const ByteReader& read, uint64_t at, uint64_t end) {
  const HeaderBytes bytes(read, end);
  std::array<uint8_t, kPatchHeader> head{};
  if (!bytes.Read(at, head.data(), head.size()) ||
      (std::memcmp(head.data(), "GF1PATCH110", 12) != 0 &&
       std::memcmp(head.data(), "GF1PATCH100", 12) != 0) ||
      std::memcmp(head.data() + 12, "ID#000002", 10) != 0) {
    return std::nullopt;
  }
  const int instruments = head[82];
  if (instruments < 1) return std::nullopt;
  std::array<uint8_t, kInstrumentHeader> instrument{};
  uint64_t pos = at + kPatchHeader;
  if (!bytes.Read(pos, instrument.data(), instrument.size())) return std::nullopt;
  pos += kInstrumentHeader;
  const int layers = instrument[22];
  StatedFile file;
  file.at = at;
  for (int l = 0; l < layers; ++l) {
    std::array<uint8_t, kLayerHeader> layer{};
    if (!bytes.Read(pos, layer.data(), layer.size())) return std::nullopt;
    pos += kLayerHeader;
    const int samples = layer[6];
    for (int s = 0; s < samples; ++s) {
      std::array<uint8_t, kWaveHeader> wave{};
      if (!bytes.Read(pos, wave.data(), wave.size())) return std::nullopt;
      const uint64_t size = Le32(wave.data() + 8);
      const uint64_t data = pos + kWaveHeader;
      if (!bytes.Holds(data, size)) return std::nullopt;
      const uint8_t modes = wave[55];
      StatedSound sound;
      sound.offset = data;
      sound.layout = SampleLayout{
          (modes & kUnsignedSamples) != 0 ? SampleEncoding::kUnsigned : SampleEncoding::kSigned,
          (modes & kSixteenBits) != 0 ? 16 : 8, ByteOrder::kLittle};
      sound.count = size / static_cast<uint64_t>(sound.layout.bytes()) *
                    static_cast<uint64_t>(sound.layout.bytes());
      sound.rate = Le16(wave.data() + 20);
      sound.name = HeaderName(wave.data(), 7);
      if (sound.count > 0) file.sounds.push_back(sound);
      pos = data + size;
    }
  }
  if (file.sounds.empty()) return std::nullopt;
  file.end = pos;
  file.data = file.sounds.front().offset;
  return file;
}
