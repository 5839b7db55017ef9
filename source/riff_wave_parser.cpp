#include "source/riff_wave_parser.h"

#include <algorithm>
#include <array>

#include "source/header_bytes.h"

namespace {

constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
// The LIST chunk's INFO names are short; a longer one is cut.
constexpr std::size_t kLongestName = 255;

struct Form {
  bool big = false;
  bool rf64 = false;
};

uint16_t U16(const uint8_t* at, const Form& form) {
  return form.big ? Be16(at) : Le16(at);
}
uint32_t U32(const uint8_t* at, const Form& form) {
  return form.big ? Be32(at) : Le32(at);
}

// The sample layout of a fmt chunk's tag and widths, if the table has it.
std::optional<SampleLayout> LayoutOf(uint16_t tag, int containerBits, const Form& form) {
  const ByteOrder order = form.big ? ByteOrder::kBig : ByteOrder::kLittle;
  SampleEncoding encoding = SampleEncoding::kSigned;
  switch (tag) {
    case kWaveTagPcm:
      encoding = containerBits == 8 ? SampleEncoding::kUnsigned : SampleEncoding::kSigned;
      break;
    case kWaveTagFloat:
      encoding = SampleEncoding::kFloat;
      break;
    case kWaveTagMuLaw:
      encoding = SampleEncoding::kMuLaw;
      break;
    case kWaveTagALaw:
      encoding = SampleEncoding::kALaw;
      break;
    default:
      return std::nullopt;
  }
  if (!IsValidEncoding(encoding, containerBits)) return std::nullopt;
  return ResolveLayout(encoding, containerBits, containerBits == 8 ? ByteOrder::kLittle : order);
}

// The name an INFO list gives the file (its INAM), if any.
std::string InfoName(const HeaderBytes& bytes, uint64_t from, uint64_t to, const Form& form) {
  for (uint64_t at = from; at + 8 <= to;) {
    std::array<uint8_t, 8> head{};
    if (!bytes.Read(at, head.data(), head.size())) break;
    const uint32_t size = U32(head.data() + 4, form);
    if (size > to - at - 8) break;
    if (IsTag(head.data(), "INAM")) {
      std::array<uint8_t, kLongestName> text{};
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(size, text.size()));
      if (!bytes.Read(at + 8, text.data(), n)) break;
      return HeaderName(text.data(), n);
    }
    at += 8 + static_cast<uint64_t>(size) + (size & 1);
  }
  return {};
}

}  // namespace

std::optional<StatedFile> ParseRiffWave(const ByteReader& read, uint64_t at, uint64_t end) {
  const HeaderBytes bytes(read, end);
  std::array<uint8_t, 12> head{};
  if (!bytes.Read(at, head.data(), head.size()) || !IsTag(head.data() + 8, "WAVE")) {
    return std::nullopt;
  }
  Form form;
  if (IsTag(head.data(), "RIFX")) {
    form.big = true;
  } else if (IsTag(head.data(), "RF64")) {
    form.rf64 = true;
  } else if (!IsTag(head.data(), "RIFF")) {
    return std::nullopt;
  }
  uint64_t riffSize = U32(head.data() + 4, form);
  uint64_t bigDataSize = 0;
  bool haveDs64 = false;
  // Chunks are walked within the stated file; an RF64 file states its
  // sizes in the ds64 chunk that comes first.
  uint64_t fileEnd = 0;
  const auto setFileEnd = [&](uint64_t size) {
    if (!bytes.Holds(at + 8, size)) return false;
    fileEnd = at + 8 + size;
    return true;
  };
  if (!form.rf64 && !setFileEnd(riffSize)) return std::nullopt;
  if (form.rf64) fileEnd = end;

  std::optional<SampleLayout> layout;
  int channels = 0;
  uint32_t rate = 0;
  uint64_t block = 0;
  std::string name;
  StatedFile file;
  file.at = at;
  for (uint64_t chunk = at + 12; chunk + 8 <= fileEnd;) {
    std::array<uint8_t, 8> id{};
    if (!bytes.Read(chunk, id.data(), id.size())) return std::nullopt;
    uint64_t size = U32(id.data() + 4, form);
    const uint64_t body = chunk + 8;
    if (IsTag(id.data(), "ds64") && form.rf64) {
      std::array<uint8_t, 24> ds{};
      if (size < ds.size() || !bytes.Read(body, ds.data(), ds.size())) return std::nullopt;
      riffSize = Le64(ds.data());
      bigDataSize = Le64(ds.data() + 8);
      haveDs64 = true;
      if (riffSize != kSizeInDs64 && !setFileEnd(riffSize)) return std::nullopt;
    }
    if (IsTag(id.data(), "data") && form.rf64 && size == kSizeInDs64) {
      if (!haveDs64) return std::nullopt;
      size = bigDataSize;
    }
    if (size > fileEnd - body) return std::nullopt;
    if (IsTag(id.data(), "fmt ")) {
      std::array<uint8_t, 40> fmt{};
      if (size < 16) return std::nullopt;
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(size, fmt.size()));
      if (!bytes.Read(body, fmt.data(), n)) return std::nullopt;
      uint16_t tag = U16(fmt.data(), form);
      channels = U16(fmt.data() + 2, form);
      rate = U32(fmt.data() + 4, form);
      block = U16(fmt.data() + 12, form);
      const int bits = U16(fmt.data() + 14, form);
      if (tag == kTagExtensible) {
        // The sub-format's first two bytes are the plain tag.
        if (n < 40 || U16(fmt.data() + 16, form) < 22) return std::nullopt;
        tag = U16(fmt.data() + 24, form);
      }
      if (channels <= 0 || block == 0 || block % static_cast<uint64_t>(channels) != 0) {
        return std::nullopt;
      }
      // Samples narrower than their container (12 of 16 bits) are read by
      // the container, which block align states.
      const auto container = static_cast<int>(block / static_cast<uint64_t>(channels) * 8);
      if (bits > container || bits == 0) return std::nullopt;
      layout = LayoutOf(tag, container, form);
      if (!layout) return std::nullopt;
    } else if (IsTag(id.data(), "LIST")) {
      std::array<uint8_t, 4> type{};
      if (size >= 4 && bytes.Read(body, type.data(), type.size()) && IsTag(type.data(), "INFO")) {
        name = InfoName(bytes, body + 4, body + size, form);
      }
    } else if (IsTag(id.data(), "data")) {
      if (!layout) return std::nullopt;
      StatedSound sound;
      sound.offset = body;
      sound.count = size / block * block;
      sound.layout = *layout;
      sound.channels = channels;
      sound.rate = rate;
      file.data = body;
      file.sounds.push_back(sound);
      if (form.rf64 && riffSize == kSizeInDs64) fileEnd = body + size;
    }
    const uint64_t next = body + size + (size & 1);
    if (next > fileEnd) {
      // The pad byte of the last chunk may be missing.
      break;
    }
    chunk = next;
  }
  if (file.sounds.empty()) return std::nullopt;
  // A name may come after the samples.
  for (StatedSound& sound : file.sounds) sound.name = name;
  file.end = fileEnd;
  return file;
}

std::size_t WaveSamplesStart(const uint8_t* at, std::size_t left) {
  constexpr std::size_t kPlainHeader = 44;
  const bool little = at[3] == 'F';
  for (std::size_t chunk = 12; chunk + 8 <= left;) {
    const uint32_t length = little ? Le32(at + chunk + 4) : Be32(at + chunk + 4);
    if (IsTag(at + chunk, "data")) return chunk + 8;
    chunk += 8 + static_cast<std::size_t>(length) + (length & 1);
  }
  return kPlainHeader;
}
