#include "analysis/region_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "analysis/byte_measures.h"

namespace {

uint64_t BlockOf(const FormatGuess& reading) {
  return static_cast<uint64_t>(reading.layout.bytes() * reading.channels);
}

// How much is looked at a time for records, and the steps an end is found
// in: the scanner's window (a few dozen records of 32 bytes) and
// sub-window.
constexpr uint64_t kRecordLook = 1536;
constexpr uint64_t kEndStep = 192;

// The record sizes looked for, from the tuning's least to the widest the
// table test takes; 6 bytes are left out, as 3 are by the window test: a
// slow 24-bit sound's middle byte may climb through a window.
std::vector<std::size_t> RecordStrides(const ScanTuning& tuning) {
  std::vector<std::size_t> strides;
  for (std::size_t s = tuning.leastRecordStride; s <= kMostTableStride; ++s) {
    if (s != 6) strides.push_back(s);
  }
  return strides;
}

// Whether the bytes are 16-bit numbers that count up (or down): the top
// byte of each, at one phase, steps one way only (through wraps too, and
// but a few times back). The
// window test cannot tell them: no byte above it holds still. Over a whole
// look sound's top byte goes both ways; it would have to rise through
// hundreds of samples without one step back.
bool CountingWords(std::span<const uint8_t> bytes, uint64_t leastSteps, uint64_t mostBack) {
  for (std::size_t phase = 0; phase < 2; ++phase) {
    uint64_t up = 0;
    uint64_t down = 0;
    for (std::size_t i = phase; i + 2 < bytes.size(); i += 2) {
      const auto d = static_cast<int8_t>(static_cast<uint8_t>(bytes[i + 2] - bytes[i]));
      up += static_cast<uint64_t>(d > 0);
      down += static_cast<uint64_t>(d < 0);
    }
    // Steps back: where one table of them ends and the next starts.
    if ((up >= leastSteps && down <= mostBack) || (down >= leastSteps && up <= mostBack)) {
      return true;
    }
  }
  return false;
}

// Whether the bytes are pixels of a gradient: at a pixel's size, each of
// its bytes moves one way in small steps, or stays (the window test looks
// only at a byte and the next, where the colours of one pixel jump).
// Sound of as wide samples has a low byte that moves every way.
bool PixelGradient(std::span<const uint8_t> bytes, const ScanTuning& tuning) {
  std::array<uint8_t, kRecordLook> lane{};
  for (const std::size_t size : {2, 3, 4}) {
    bool all = true;
    for (std::size_t p = 0; p < size && all; ++p) {
      std::size_t n = 0;
      for (std::size_t i = p; i < bytes.size(); i += size) lane[n++] = bytes[i];
      all = LooksLikeGradient({lane.data(), n}, tuning.rampShare, tuning.rampMoving);
    }
    if (all) return true;
  }
  return false;
}

// Whether most floats of the bytes are dust: not zero, yet far below any
// sound's quietest sample. Bytes of a few small values (tiles, level data)
// read as floats are such numbers, which the guesser hears as a quiet
// passage.
constexpr double kDust = 1e-20;

}  // namespace

bool FloatDust(std::span<const uint8_t> bytes, const SampleLayout& layout) {
  const auto width = static_cast<std::size_t>(layout.bytes());
  std::size_t dust = 0;
  std::size_t samples = 0;
  for (std::size_t i = 0; i + width <= bytes.size(); i += width, ++samples) {
    uint64_t v = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const std::size_t at = layout.order == ByteOrder::kBig ? k : width - 1 - k;
      v = v << 8 | bytes[i + at];
    }
    double x = 0;
    if (width == 4) {
      const auto u = static_cast<uint32_t>(v);
      float f = 0;
      std::memcpy(&f, &u, sizeof f);
      x = f;
    } else {
      std::memcpy(&x, &v, sizeof x);
    }
    dust += static_cast<std::size_t>(x != 0 && std::abs(x) < kDust);
  }
  return samples > 0 && 2 * dust >= samples;
}

namespace {

// What a region's looks are tested for: records in readings where they are
// told, pixel gradients in every reading but floats, and dust in floats.
struct MadeTest {
  bool records;
  bool pixels;
  std::vector<std::size_t> strides;
  std::optional<SampleLayout> floats;
};

// Whether records are told apart from sound in the layout: samples of 8
// or 16 bits. In wider samples, bytes that hold still (the padding of a
// 16-bit sound stored in 32 bits, a float's low mantissa) stand above a
// slowly moving top byte as a counting field's high byte does; G.711 codes
// a quiet passage as a few codes that step one way often enough.
bool RecordsTold(const SampleLayout& layout) {
  return layout.bits <= 16 && layout.encoding != SampleEncoding::kFloat &&
         layout.encoding != SampleEncoding::kMuLaw && layout.encoding != SampleEncoding::kALaw;
}

bool RecordsAt(const ByteReader& read, uint64_t at, const ScanTuning& tuning,
               const MadeTest& made) {
  std::array<uint8_t, kRecordLook> bytes{};
  if (read(bytes.data(), bytes.size(), at) != bytes.size()) return false;
  if (made.records && (LooksLikeCountingTable(bytes, made.strides, tuning.leastTableSteps) ||
                       CountingWords(bytes, tuning.leastWordSteps, tuning.mostWordStepsBack))) {
    return true;
  }
  if (made.floats && FloatDust(bytes, *made.floats)) return true;
  return made.pixels && PixelGradient(bytes, tuning);
}

// Where the records that end the region at [from, to) start, looking back
// whole looks and then forward in steps; `to` when its last look is no
// records.
uint64_t RecordsBefore(const ByteReader& read, uint64_t from, uint64_t to, const ScanTuning& tuning,
                       const MadeTest& made) {
  if (to - from < 2 * kRecordLook || !RecordsAt(read, to - kRecordLook, tuning, made)) {
    return to;
  }
  uint64_t x = to - kRecordLook;
  while (x >= from + kRecordLook && RecordsAt(read, x - kRecordLook, tuning, made)) {
    x -= kRecordLook;
  }
  for (uint64_t y = x - std::min(x - from, kRecordLook); y < x; y += kEndStep) {
    if (RecordsAt(read, y, tuning, made)) return y;
  }
  return x;
}

// Where the records that start the region at [from, to) end, as above the
// other way.
uint64_t RecordsAfter(const ByteReader& read, uint64_t from, uint64_t to, const ScanTuning& tuning,
                      const MadeTest& made) {
  if (to - from < 2 * kRecordLook || !RecordsAt(read, from, tuning, made)) return from;
  uint64_t x = from;
  while (x + 3 * kRecordLook <= to && RecordsAt(read, x + kRecordLook, tuning, made)) {
    x += kRecordLook;
  }
  const uint64_t last = std::min(x + kRecordLook, to - kRecordLook);
  uint64_t end = x + kRecordLook;
  for (uint64_t y = x + kEndStep; y <= last; y += kEndStep) {
    if (!RecordsAt(read, y, tuning, made)) break;
    end = y + kRecordLook;
  }
  return std::min(end, to);
}

// The share of a region's looks, at most kMostLooks spread evenly over
// it, that are made bytes.
constexpr uint64_t kMostLooks = 8;

double RecordShare(const ByteReader& read, const SoundRegion& region, const ScanTuning& tuning,
                   const MadeTest& made) {
  // Looks overlapping by half, so that one a region's short table fills
  // is among them.
  const uint64_t looks = std::min(kMostLooks, 2 * region.count / kRecordLook);
  if (looks == 0) return 0;
  // On whole blocks of the region, so that a look's samples are its own.
  const uint64_t block = BlockOf(region.reading);
  const uint64_t step =
      (region.count - kRecordLook) / std::max<uint64_t>(looks - 1, 1) / block * block;
  uint64_t found = 0;
  for (uint64_t k = 0; k < looks; ++k) {
    found += static_cast<uint64_t>(RecordsAt(read, region.offset + k * step, tuning, made));
  }
  return static_cast<double>(found) / static_cast<double>(looks);
}

}  // namespace

double OwnScore(const ByteReader& read, const SoundRegion& region, const ScanTuning& tuning) {
  const uint64_t block = BlockOf(region.reading);
  const uint64_t length = std::min(region.count, tuning.longestPartJudged) / block * block;
  const uint64_t from = region.offset + (region.count - length) / 2 / block * block;
  double best = 0;
  for (const FormatGuess& g : GuessFormatsAmong(
           read, from, length, {CandidateReading{region.reading.layout, 0}}, 2, tuning.guess)) {
    if (g.channels == region.reading.channels) best = std::max(best, g.score);
  }
  return best;
}

std::optional<SoundRegion> RegionPart(const SoundRegion& region, uint64_t from, uint64_t to,
                                      const ByteReader& read, const SoundScanRequest& request) {
  const uint64_t block = BlockOf(region.reading);
  from = std::max(from, region.offset);
  to = std::min(to, region.offset + region.count);
  if (to <= from) return std::nullopt;
  const uint64_t start = region.offset + (from - region.offset + block - 1) / block * block;
  if (start >= to) return std::nullopt;
  SoundRegion part = region;
  part.offset = start;
  part.count = (to - start) / block * block;
  if (part.count == 0 || part.count < request.minLength) return std::nullopt;
  if (part.count < region.count && region.source == RegionSource::kSound && !region.stream) {
    part.reading.score = OwnScore(read, part, request.tuning);
    if (part.reading.score < request.tuning.keepScore) return std::nullopt;
  }
  return part;
}

bool LooksLikeRecords(const uint8_t* bytes, std::size_t size, const ScanTuning& tuning) {
  return LooksLikeCountingTable({bytes, size}, RecordStrides(tuning), tuning.leastTableSteps) ||
         CountingWords({bytes, size}, tuning.leastWordSteps, tuning.mostWordStepsBack);
}

std::vector<SoundRegion> WithoutRecordEnds(const std::vector<SoundRegion>& regions,
                                           const ByteReader& read,
                                           const SoundScanRequest& request) {
  if (request.tuning.leastRecordStride > kMostTableStride) return regions;
  const std::vector<std::size_t> strides = RecordStrides(request.tuning);
  std::vector<SoundRegion> kept;
  for (const SoundRegion& r : regions) {
    const bool floats = r.reading.layout.encoding == SampleEncoding::kFloat;
    const MadeTest made{RecordsTold(r.reading.layout), !floats, strides,
                        floats ? std::optional(r.reading.layout) : std::nullopt};
    if (r.source != RegionSource::kSound || r.stream) {
      kept.push_back(r);
      continue;
    }
    const uint64_t end = r.offset + r.count;
    const uint64_t to = RecordsBefore(read, r.offset, end, request.tuning, made);
    const uint64_t from = RecordsAfter(read, r.offset, to, request.tuning, made);
    std::optional<SoundRegion> part = r;
    if (from != r.offset || to != end) part = RegionPart(r, from, to, read, request);
    if (!part) continue;
    // Scored on the whole: a region that is records through most of its
    // looks is that much less likely a sound, whatever its best piece.
    const double share = RecordShare(read, *part, request.tuning, made);
    if (share >= request.tuning.mostRecordShare) part->reading.score *= 1 - share;
    kept.push_back(*part);
  }
  return kept;
}
