#include "source/soundfont_parser.h"

#include <algorithm>
#include <array>
#include <vector>

#include "source/header_bytes.h"

namespace {

constexpr uint64_t kSampleHeader = 46;
// A bank with more samples than this is no bank.
constexpr uint64_t kMostSamples = 1u << 16;
// Samples held in a synthesiser's memory, not in the file.
constexpr uint16_t kRomSample = 0x8000;

struct Chunk {
  uint64_t body = 0;
  uint64_t size = 0;
};

// The chunk of id `want` in a LIST's body, walked within [from, to).
std::optional<Chunk> FindChunk(const HeaderBytes& bytes, uint64_t from, uint64_t to,
                               const char (&want)[5], const char (&listType)[5] = "    ") {
  for (uint64_t at = from; at + 8 <= to;) {
    std::array<uint8_t, 12> head{};
    if (!bytes.Read(at, head.data(), 8)) return std::nullopt;
    const uint64_t size = Le32(head.data() + 4);
    if (size > to - at - 8) return std::nullopt;
    if (IsTag(head.data(), want)) {
      if (std::memcmp(want, "LIST", 4) != 0) return Chunk{at + 8, size};
      if (size >= 4 && bytes.Read(at + 8, head.data() + 8, 4) && IsTag(head.data() + 8, listType)) {
        return Chunk{at + 12, size - 4};
      }
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<StatedFile> ParseSoundFont(const ByteReader& read, uint64_t at, uint64_t end) {
  const HeaderBytes bytes(read, end);
  std::array<uint8_t, 12> head{};
  if (!bytes.Read(at, head.data(), head.size()) || !IsTag(head.data(), "RIFF") ||
      !IsTag(head.data() + 8, "sfbk")) {
    return std::nullopt;
  }
  const uint64_t riffSize = Le32(head.data() + 4);
  if (riffSize < 4 || !bytes.Holds(at + 8, riffSize)) return std::nullopt;
  const uint64_t riffEnd = at + 8 + riffSize;
  const auto sdta = FindChunk(bytes, at + 12, riffEnd, "LIST", "sdta");
  const auto pdta = FindChunk(bytes, at + 12, riffEnd, "LIST", "pdta");
  if (!sdta || !pdta) return std::nullopt;
  const auto smpl = FindChunk(bytes, sdta->body, sdta->body + sdta->size, "smpl");
  const auto shdr = FindChunk(bytes, pdta->body, pdta->body + pdta->size, "shdr");
  if (!smpl || !shdr || shdr->size % kSampleHeader != 0) return std::nullopt;
  const uint64_t records = shdr->size / kSampleHeader;
  // The last record only ends the table.
  if (records < 2 || records > kMostSamples) return std::nullopt;
  const uint64_t points = smpl->size / 2;
  StatedFile file;
  file.at = at;
  file.end = riffEnd;
  file.data = smpl->body;
  // Record by record: a bank's table may be long, and a scan holds a few
  // megabytes at most.
  for (uint64_t r = 0; r + 1 < records; ++r) {
    std::array<uint8_t, kSampleHeader> bytesOfRecord{};
    if (!bytes.Read(shdr->body + r * kSampleHeader, bytesOfRecord.data(), kSampleHeader)) {
      return std::nullopt;
    }
    const uint8_t* record = bytesOfRecord.data();
    const uint64_t start = Le32(record + 20);
    const uint64_t stop = Le32(record + 24);
    const uint32_t rate = Le32(record + 36);
    const uint16_t type = Le16(record + 44);
    if ((type & kRomSample) != 0 || start >= stop || stop > points) continue;
    StatedSound sound;
    sound.offset = smpl->body + 2 * start;
    sound.count = 2 * (stop - start);
    sound.layout = SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
    sound.rate = rate;
    sound.name = HeaderName(record, 20);
    file.sounds.push_back(sound);
  }
  if (file.sounds.empty()) return std::nullopt;
  std::sort(file.sounds.begin(), file.sounds.end(),
            [](const StatedSound& a, const StatedSound& b) { return a.offset < b.offset; });
  return file;
}
