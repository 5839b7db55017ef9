#include "analysis/compressed_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "analysis/worker_fan_out.h"
#include "source/flac_stream.h"
#include "source/mp3_stream.h"
#include "source/ogg_stream.h"

namespace {

constexpr std::size_t kBlock = std::size_t{128} << 10;
// The range is looked at in shares of this size on several threads.
constexpr uint64_t kShare = 16 << 20;
// Bytes a mark needs beyond its first, so that one across two blocks is seen.
constexpr std::size_t kMarkTail = 3;

// The first bytes of the marks: one look-up a byte passes over the rest.
constexpr std::array<bool, 256> kMayStart = [] {
  std::array<bool, 256> table{};
  for (const uint8_t b : {uint8_t{'O'}, uint8_t{'f'}, uint8_t{'I'}, uint8_t{0xFF}}) table[b] = true;
  return table;
}();

// Whether an MPEG layer III header may start at p: the parser decides.
bool MayStartFrame(const uint8_t* p) {
  return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x06) == 0x02 && (p[1] & 0x18) != 0x08;
}

// An ID3v2 tag stands before MP3 frames, and taggers put one before FLAC's
// marker too: the stream then starts with its tag.
std::optional<CompressedStream> TaggedStream(StreamBytes& bytes, uint64_t position) {
  const uint8_t* tag = bytes.At(position, 10);
  const uint64_t length = tag ? Id3v2Length(tag) : 0;
  if (length > 0 && length <= bytes.End() - position) {
    if (const uint8_t* after = bytes.At(position + length, 4);
        after != nullptr && std::memcmp(after, "fLaC", 4) == 0) {
      std::optional<CompressedStream> flac = ParseFlacStream(bytes, position + length);
      if (flac) {
        flac->offset = position;
        flac->count += length;
      }
      return flac;
    }
  }
  return ParseMp3Stream(bytes, position);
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
      if (std::memcmp(p, "ID3", 3) == 0) return TaggedStream(bytes, position);
      break;
    case 0xFF:
      if (MayStartFrame(p)) return ParseMp3Stream(bytes, position);
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The streams that start in [from, to), followed to their ends, which may
// lie beyond to, up to end.
std::vector<CompressedStream> FindInShare(const ByteReader& read, uint64_t from, uint64_t to,
                                          uint64_t end, std::vector<uint8_t>& block,
                                          const std::stop_token& stop) {
  std::vector<CompressedStream> found;
  StreamBytes bytes(read, from, end);
  uint64_t at = from;
  while (at < to && !stop.stop_requested()) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(block.size(), end - at));
    const std::size_t got = read(block.data(), want, at);
    if (got == 0) break;
    // Marks are looked for where all their bytes were read; the rest waits
    // for the next block, unless the data ends there.
    const bool final = got < want || at + got >= end;
    const std::size_t last =
        static_cast<std::size_t>(std::min<uint64_t>(final ? got : std::min(got, kBlock), to - at));
    if (got < block.size()) {
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
    }
    uint64_t next = at + last;
    for (std::size_t i = 0; i < last; ++i) {
      if (!kMayStart[block[i]]) continue;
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

}  // namespace

std::vector<CompressedStream> FindCompressedStreams(const ByteReader& read, uint64_t begin,
                                                    uint64_t length, std::stop_token stop,
                                                    int threads) {
  const uint64_t end = begin + length;
  const uint64_t shares = (length + kShare - 1) / kShare;
  std::vector<std::vector<CompressedStream>> found(shares);
  TaskQueue tasks(shares, stop);
  FanOut(WorkerCount(threads, shares), [&](int) {
    std::vector<uint8_t> block(kBlock + kMarkTail);
    for (uint64_t i = 0; tasks.Take(&i);) {
      const uint64_t from = begin + i * kShare;
      found[i] = FindInShare(read, from, std::min(end, from + kShare), end, block, stop);
    }
  });
  // A share that begins inside a stream found before it may have taken the
  // stream's later frames for one of their own: what starts inside an
  // earlier stream is dropped.
  std::vector<CompressedStream> streams;
  uint64_t covered = begin;
  for (const std::vector<CompressedStream>& share : found) {
    for (const CompressedStream& stream : share) {
      if (stream.offset < covered) continue;
      streams.push_back(stream);
      covered = stream.offset + stream.count;
    }
  }
  return streams;
}

SoundRegion StreamRegion(const CompressedStream& stream) {
  SoundRegion region;
  region.offset = stream.offset;
  region.count = stream.count;
  region.reading.layout = SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  region.reading.channels = stream.channels;
  region.reading.score = 1.0;
  // Found by its framing, and its own headers say its rate.
  region.source = RegionSource::kHeader;
  region.statedRate = stream.rate;
  region.stream = stream;
  return region;
}

std::vector<SoundRegion> ScanBesideStreams(const SoundScanRequest& request, const ByteReader& read,
                                           std::stop_token stop, const ScanProgress& progress) {
  const std::vector<CompressedStream> streams =
      FindCompressedStreams(read, request.begin, request.length, stop, request.threads);
  std::vector<SoundRegion> regions;
  const uint64_t end = request.begin + request.length;
  uint64_t at = request.begin;
  const auto scanGap = [&](uint64_t gapEnd) {
    // A gap shorter than the shortest sound cannot hold one.
    if (gapEnd <= at || gapEnd - at < request.minLength || stop.stop_requested()) return;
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
