#include "analysis/compressed_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "source/flac_stream.h"
#include "source/mp3_stream.h"
#include "source/ogg_stream.h"

namespace {

constexpr std::size_t kBlock = 1 << 20;
// Bytes a mark needs beyond its first, so that one across two blocks is seen.
constexpr std::size_t kMarkTail = 3;

// Whether an MPEG layer III header may start at p: the parser decides.
bool MayStartFrame(const uint8_t* p) {
  return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x06) == 0x02 && (p[1] & 0x18) != 0x08;
}

std::optional<CompressedStream> StreamAt(StreamBytes& bytes, const uint8_t* p, uint64_t position) {
  switch (p[0]) {
    case 'O':
      if (std::memcmp(p, "OggS", 4) == 0) return ParseOggStream(bytes, position);
      break;
    case 'f':
      if (std::memcmp(p, "fLaC", 4) == 0) return ParseFlacStream(bytes, position);
      break;
    case 'I':
      if (std::memcmp(p, "ID3", 3) == 0) return ParseMp3Stream(bytes, position);
      break;
    case 0xFF:
      if (MayStartFrame(p)) return ParseMp3Stream(bytes, position);
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<CompressedStream> FindCompressedStreams(const ByteReader& read, uint64_t begin,
                                                    uint64_t length, std::stop_token stop) {
  std::vector<CompressedStream> found;
  const uint64_t end = begin + length;
  StreamBytes bytes(read, begin, end);
  std::vector<uint8_t> block(kBlock + kMarkTail);
  uint64_t at = begin;
  while (at < end && !stop.stop_requested()) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(block.size(), end - at));
    const std::size_t got = read(block.data(), want, at);
    if (got == 0) break;
    // Marks are looked for where all their bytes were read; the rest waits
    // for the next block, unless the data ends there.
    const bool final = got < want || at + got >= end;
    const std::size_t last = final ? got : std::min(got, kBlock);
    if (got < block.size())
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
    uint64_t next = at + last;
    for (std::size_t i = 0; i < last; ++i) {
      const uint8_t b = block[i];
      if (b != 'O' && b != 'f' && b != 'I' && b != 0xFF) continue;
      if (std::optional<CompressedStream> stream = StreamAt(bytes, block.data() + i, at + i)) {
        found.push_back(*stream);
        next = stream->offset + stream->count;
        break;
      }
    }
    if (final && next >= at + got) break;
    at = next;
  }
  return found;
}

SoundRegion StreamRegion(const CompressedStream& stream) {
  SoundRegion region;
  region.offset = stream.offset;
  region.count = stream.count;
  region.reading.layout = SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  region.reading.channels = stream.channels;
  region.reading.score = 1.0;
  region.stream = stream;
  return region;
}

std::vector<SoundRegion> ScanBesideStreams(const SoundScanRequest& request, const ByteReader& read,
                                           std::stop_token stop, const ScanProgress& progress) {
  const std::vector<CompressedStream> streams =
      FindCompressedStreams(read, request.begin, request.length, stop);
  std::vector<SoundRegion> regions;
  const uint64_t end = request.begin + request.length;
  uint64_t at = request.begin;
  const auto scanGap = [&](uint64_t gapEnd) {
    if (gapEnd <= at || stop.stop_requested()) return;
    SoundScanRequest gap = request;
    gap.begin = at;
    gap.length = gapEnd - at;
    gap.streams = false;
    const uint64_t before = at - request.begin;
    ScanProgress inner;
    if (progress) {
      inner = [&](uint64_t done, uint64_t) {
        if (before + done < request.length) progress(before + done, request.length);
      };
    }
    std::vector<SoundRegion> found = ScanForSounds(gap, read, stop, inner);
    regions.insert(regions.end(), found.begin(), found.end());
  };
  for (const CompressedStream& stream : streams) {
    scanGap(stream.offset);
    regions.push_back(StreamRegion(stream));
    at = stream.offset + stream.count;
  }
  scanGap(end);
  if (progress && !stop.stop_requested()) progress(request.length, request.length);
  return regions;
}
