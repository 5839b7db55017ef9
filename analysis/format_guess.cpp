#include "analysis/format_guess.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "analysis/band_power.h"
#include "analysis/byte_measures.h"
#include "analysis/level_shape.h"
#include "analysis/stream_stats.h"

namespace {

// Every block size (1 to 16 bytes, and 3 and 6 for 24 bits) divides this, so
// each chunk starts on the same phase of every candidate's frames.
constexpr std::size_t kPhasePeriod = 48;
constexpr std::size_t kChunkBytes = kPhasePeriod * 96;  // 4,608
constexpr std::size_t kMostChunks = 32;                 // 144 KiB at most

// Octaves of magnitude told apart, from about GuessTuning's floatTiny to
// kPlausibleLimit.
constexpr int kFloatOctaves = 36;

struct Chunk {
  std::vector<uint8_t> bytes;
  int distinctValues = 0;  // how busy the chunk is, whatever its format
};

Chunk MakeChunk(std::span<const uint8_t> bytes) {
  Chunk chunk;
  chunk.bytes.assign(bytes.begin(), bytes.end());
  bool seen[256] = {};
  for (uint8_t b : chunk.bytes) seen[b] = true;
  chunk.distinctValues = static_cast<int>(std::count(std::begin(seen), std::end(seen), true));
  return chunk;
}

std::vector<Chunk> SampleRange(const ByteReader& read, uint64_t start, uint64_t count) {
  std::vector<Chunk> chunks;
  if (count == 0) return chunks;
  const uint64_t chunkCount =
      std::min<uint64_t>(kMostChunks, (count + kChunkBytes - 1) / kChunkBytes);
  // Spread evenly, each at a whole number of phase periods from the start.
  uint64_t step = kChunkBytes;
  if (chunkCount > 1 && count > kMostChunks * kChunkBytes) {
    step = (count - kChunkBytes) / (chunkCount - 1) / kPhasePeriod * kPhasePeriod;
  }
  for (uint64_t i = 0; i < chunkCount; ++i) {
    const uint64_t offset = i * step;
    if (offset >= count) break;
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(kChunkBytes, count - offset));
    std::vector<uint8_t> bytes(want);
    const std::size_t got = read(bytes.data(), want, start + offset);
    bytes.resize(std::min(got, want));
    // A run of one byte value reads as a constant whatever the format: it
    // tells nothing, and would only take the first look's place.
    Chunk chunk = MakeChunk(bytes);
    if (chunk.distinctValues > 1) chunks.push_back(std::move(chunk));
    if (got < want) break;
  }
  return chunks;
}

// Bytes that no reading makes sound of, whatever else the range holds: a
// piece as random as noise in every byte lane of every block size (the top
// byte of sound crowds in its lane whatever the format), or text. A range
// dragged by hand over a sound holds some of them at its edges.
constexpr std::size_t kPieceBytes = kPhasePeriod * 12;    // 576
constexpr std::size_t kEdgeBytes = kPhasePeriod * 2;      // 96
constexpr std::size_t kLeastRunBytes = kPhasePeriod * 6;  // 288

double FlatBits(std::size_t samples) {
  return 8 - 255 / (2 * static_cast<double>(samples) * std::numbers::ln2);
}

bool Foreign(std::span<const uint8_t> b, const GuessTuning& t) {
  if (LooksLikeText(b)) return true;
  Histogram all{};
  for (uint8_t v : b) all[v] += 1;
  if (EntropyBits<uint32_t>(all) < FlatBits(b.size()) - t.randomSlack) return false;
  for (std::size_t stride : {2, 3, 4, 8}) {
    if (b.size() / stride < t.leastLaneSamples) continue;
    for (std::size_t lane = 0; lane < stride; ++lane) {
      Histogram h{};
      // Steps between neighbours in the lane, round the byte's circle: 64
      // on average for random bytes, a few for the top byte of sound,
      // however widely that spreads.
      double steps = 0;
      for (std::size_t k = lane; k < b.size(); k += stride) {
        h[b[k]] += 1;
        if (k >= stride) steps += RoundStep(b[k], b[k - stride]);
      }
      const auto n = static_cast<double>((b.size() - lane + stride - 1) / stride);
      if (EntropyBits<uint32_t>(h) < FlatBits(b.size() / stride) - t.laneSlack) return false;
      if (steps < t.leastRandomStep * (n - 1)) return false;
    }
  }
  return true;
}

// A short stretch of random bytes or text at a run's edge, where a
// foreign piece meets the sound: every byte lane at every block size
// steps about as far round the byte as random bytes do, or it is text.
bool ForeignEdge(std::span<const uint8_t> b, const GuessTuning& t) {
  if (LooksLikeText(b)) return true;
  for (std::size_t stride : {1, 2, 3, 4, 8}) {
    for (std::size_t lane = 0; lane < stride; ++lane) {
      double steps = 0;
      double n = 0;
      for (std::size_t k = lane + stride; k < b.size(); k += stride) {
        steps += RoundStep(b[k], b[k - stride]);
        n += 1;
      }
      if (steps < t.leastRandomStep * n) return false;
    }
  }
  return true;
}

// The chunks less their foreign pieces, each run of pieces left a chunk of
// its own (pieces are whole phase periods, so every reading keeps its
// phase), its edges next to foreign pieces trimmed of foreign bytes too;
// none when every piece is foreign.
std::vector<Chunk> WithoutForeign(const std::vector<Chunk>& chunks, const GuessTuning& t) {
  std::vector<Chunk> kept;
  for (const Chunk& chunk : chunks) {
    const std::span<const uint8_t> b(chunk.bytes);
    std::vector<bool> foreign;
    for (std::size_t at = 0; at < b.size(); at += kPieceBytes) {
      const std::size_t n = std::min(kPieceBytes, b.size() - at);
      foreign.push_back(n >= kPieceBytes && Foreign(b.subspan(at, n), t));
    }
    for (std::size_t p = 0; p < foreign.size();) {
      if (foreign[p]) {
        ++p;
        continue;
      }
      std::size_t q = p;
      while (q < foreign.size() && !foreign[q]) ++q;
      // Other bytes may also lie just inside the chunk's own edges.
      std::size_t begin = p * kPieceBytes;
      std::size_t end = std::min(q * kPieceBytes, b.size());
      const std::size_t whole = end - begin;
      while (begin + kEdgeBytes <= end && ForeignEdge(b.subspan(begin, kEdgeBytes), t)) {
        begin += kEdgeBytes;
      }
      while (end >= begin + kEdgeBytes && ForeignEdge(b.subspan(end - kEdgeBytes, kEdgeBytes), t)) {
        end -= kEdgeBytes;
      }
      // A crumb left between other bytes is more likely theirs.
      const bool cut = end - begin < whole || whole < b.size();
      if (end > begin && !(cut && end - begin < kLeastRunBytes)) {
        Chunk run = MakeChunk(b.subspan(begin, end - begin));
        if (run.distinctValues > 1) kept.push_back(std::move(run));
      }
      p = q;
    }
  }
  return kept;
}

double Logistic(double x) {
  return 1 / (1 + std::exp(-x));
}

// How far one stream looks like sound: large when its spectrum falls steeply
// and neighbours are close; about 0 for noise; very low for a stream with
// nothing in it.
double StreamEvidence(const StreamStats& stream, double broadband, const GuessTuning& t) {
  if (stream.centred <= 0) return -10;
  const double jumpRatio = stream.jumps / (2 * stream.centred);
  const double smooth = -std::log10(std::max(jumpRatio, 1e-6));
  const double bands = std::log10(BandRatio(stream.band));
  double evidence = smooth + t.bandsWeight * std::min(bands, t.mostBandDecades);
  // Sound that is not low-pass (a whistle, a bird) is still predictable: a
  // two-term linear predictor takes most of its power away.
  const double k1 = std::clamp(stream.lag1 / stream.centred, -1.0, 1.0);
  const double e1 = std::max(1 - k1 * k1, 1e-9);
  const double k2 = std::clamp((stream.lag2 / stream.centred - k1 * k1) / e1, -1.0, 1.0);
  const double predicted = std::max(e1 * (1 - k2 * k2), 1e-9);
  evidence = std::max(evidence, t.predictedWeight * -std::log10(predicted));
  if (stream.localPower > 0) {
    const double local = std::max(stream.localLeft / stream.localPower, 1e-9);
    evidence = std::max(evidence, t.localWeight * -std::log10(local));
  }
  // A soft maximum: where both are alike, the finer differences of the
  // first still rank readings that the second cannot tell apart.
  const double top = std::max(evidence, broadband);
  evidence = top + t.softness * std::log(std::exp((evidence - top) / t.softness) +
                                         std::exp((broadband - top) / t.softness));
  // Sound swings about its middle; counters, tables and offsets do not.
  const double mean = stream.sum / stream.count;
  const double spread = std::sqrt(std::max(stream.squares / stream.count - mean * mean, 1e-300));
  const double offCentre = std::abs(mean) / spread;
  if (offCentre > t.mostOffCentre) evidence -= t.offCentreWeight * (offCentre - t.mostOffCentre);
  // Nor does it creep: a table of ascending numbers crosses its mean once
  // or twice a chunk, sound many times.
  if (stream.spans > 0) {
    const double perSpan = stream.crossings / stream.spans;
    evidence -= t.creepWeight * std::max(0.0, 1 - perSpan / t.leastCrossings);
  }
  return evidence;
}

// Only the smoothness, for the low half of wide samples.
double Smooth(const StreamStats& stream) {
  if (stream.centred <= 0) return 0;
  return -std::log10(std::max(stream.jumps / (2 * stream.centred), 1e-6));
}

// Evidence that does not need sound to be low-pass or predictable, for
// broadband sound such as cymbals or hiss: in the right reading the values
// crowd about the middle of the range (few distinct top bytes), their
// histogram is smooth and has few values near full scale, and every byte
// below the top one is nearly random. Wrong widths, orders or
// starts put a random byte on top or a sample-like byte below; the wrong
// sign moves the crowd to the ends of the range; text and code have rough
// histograms; places a few samples apart spread alike in one stream of
// samples, unlike in the bytes of wider samples or two channels taken in
// turn. Beyond the most concentration, a crowd means near-silence, which
// every reading with a quiet top byte shares; floats read a byte or two off
// their start still take the magnitude of a neighbour, so their crowd tells
// less.
double BroadbandEvidence(const LevelCounts& counts, const LevelShape& shape,
                         double mostConcentration, const GuessTuning& t) {
  if (shape.samples < 256 || shape.TopFixed()) return -10;
  // Fewer samples look more crowded by counting alone (the entropy of a
  // histogram falls short by about this): without the correction, two
  // channels' halves of one stream would crowd more than the stream.
  const auto used = static_cast<double>(
      std::count_if(counts.levels.begin(), counts.levels.end(), [](uint32_t c) { return c > 0; }));
  const double counting = (used - 1) / (2 * shape.samples * std::numbers::ln2);
  double b = std::min(shape.concentration - counting, mostConcentration);
  b -= t.roughnessWeight * std::max(0.0, shape.roughness - t.mostRoughness);
  b -= t.edgeWeight * std::max(0.0, shape.edge - t.mostEdge);
  b -= t.shortfallWeight * shape.shortfall;
  // A smooth peak leans a little; a second byte that follows the top one
  // closely is a sample of its own, which the shortfall weighs.
  b += t.leanWeight * std::clamp(shape.lean, -t.mostLean, t.mostLean);
  // Noise-like sound spreads alike to either side of silence; a table of
  // small positive numbers lies all on one side. The sides are the samples
  // beyond the four middle steps, where a quiet tail sits, often to one side.
  double below = 0;
  double above = 0;
  for (std::size_t level = 0; level < 126; ++level) below += counts.levels[level];
  for (std::size_t level = 130; level < 256; ++level) above += counts.levels[level];
  if (above + below >= t.leastSided * shape.samples) {
    b -= t.oneSidedWeight *
         std::max(0.0, std::abs(above - below) / (above + below) - t.mostOneSided);
  }
  // Only evidence that may count is worth the look at the places.
  if (b > 0) b -= t.placesWeight * std::max(0.0, PlacesUnlike(counts) - t.mostPlacesUnlike);
  return t.broadbandWeight * b;
}

// A channel that holds nothing where it was looked at (one recording
// shorter than the other) tells nothing: the other channel speaks for the
// reading, a little less sure. Not for integers: there a silent channel
// beside a loud one is more likely the padding half of wider samples.
double StereoEvidence(const StreamStats& left, const StreamStats& right, double broadLeft,
                      double broadRight, bool integer, const GuessTuning& t) {
  const double l = StreamEvidence(left, broadLeft, t);
  const double r = StreamEvidence(right, broadRight, t);
  if (!integer && (left.centred <= 0) != (right.centred <= 0)) {
    return std::max(l, r) - t.silentChannelCost;
  }
  // Mostly the weaker channel's: one channel of noise beside one of sound
  // is a wider sample split in two; but a quiet or noisy channel beside a
  // clear one is common in recordings.
  double evidence = std::min(l, r) + t.strongerShare * std::max(0.0, std::abs(l - r));
  // Very unequal channels: more likely a wide integer sample split in two,
  // its upper half barely moving. Floats and G.711 split so do not give
  // a quiet half, and their quiet channel is a recording's quiet end.
  const double a = left.Variance();
  const double b = right.Variance();
  if (integer && a > 0 && b > 0) {
    const double balance = std::log10(std::max(a, b) / std::min(a, b));
    if (balance > t.mostBalance) evidence -= balance - t.mostBalance;
  }
  return evidence;
}

// How often a one-byte stream repeats its last code, but for its most
// common code (the silence a quiet tail sits on, whatever its value): sound
// busy enough to count seldom does; a table of slowly rising numbers, read
// a byte at a time, keeps each value for hundreds of samples.
struct StuckCounts {
  std::array<uint32_t, 256> codes{};
  std::array<uint32_t, 256> repeats{};

  void Add(uint8_t code, bool repeated) {
    codes[code] += 1;
    repeats[code] += repeated ? 1 : 0;
  }

  double Share() const {
    const auto mode =
        static_cast<std::size_t>(std::max_element(codes.begin(), codes.end()) - codes.begin());
    double n = 0;
    double r = 0;
    for (std::size_t c = 0; c < codes.size(); ++c) {
      if (c == mode) continue;
      n += codes[c];
      r += repeats[c];
    }
    return n > 0 ? r / n : 0;
  }
};

// How unlike the levels of places 2, 3 or 4 samples apart are, in bits,
// over coarse levels: a tone's samples fall on a fine lattice of values
// that differs from place to place, but not by the sixteenth of the range.
double CoarsePlacesUnlike(const LevelCounts& counts) {
  constexpr std::size_t kBins = 16;
  constexpr std::size_t kPlaces = LevelCounts::kPlaces;
  constexpr std::size_t kLevelsPerBin = 256 / kBins;
  const auto total = static_cast<double>(counts.count);
  if (total <= 0) return 0;
  std::array<std::array<uint32_t, kBins>, kPlaces> byPlace{};
  std::array<uint32_t, kBins> all{};
  for (std::size_t p = 0; p < kPlaces; ++p) {
    for (std::size_t b = 0; b < kBins; ++b) {
      uint32_t n = 0;
      for (std::size_t k = 0; k < kLevelsPerBin; ++k) n += counts.byPlace[p][b * kLevelsPerBin + k];
      byPlace[p][b] = n;
      all[b] += n;
    }
  }
  // Every place pooled is the same whatever the period.
  const double allBits = EntropyBits<uint32_t>(all);
  const auto used =
      static_cast<double>(std::count_if(all.begin(), all.end(), [](uint32_t c) { return c > 0; }));
  double most = 0;
  for (std::size_t period : {2, 3, 4}) {
    std::array<std::array<uint32_t, kBins>, kPlaces> groups{};
    for (std::size_t p = 0; p < kPlaces; ++p) {
      for (std::size_t b = 0; b < kBins; ++b) groups[p % period][b] += byPlace[p][b];
    }
    double within = 0;
    for (std::size_t g = 0; g < period; ++g) {
      double n = 0;
      for (uint32_t c : groups[g]) n += c;
      within += n * EntropyBits<uint32_t>(groups[g]);
    }
    const double bias = (used - 1) * static_cast<double>(period - 1) / (2 * total * std::log(2.0));
    most = std::max(most, allBits - within / total - bias);
  }
  return most;
}

// Bits by which the least random byte below the top one falls short of
// random, as LevelShape's shortfall, but for bytes that nearly never
// change: padding, though a few other bytes at a range's edge spoil it.
double Shortfall(const LevelCounts& counts, const GuessTuning& t) {
  constexpr double kRandomEnough = 7;
  double shortfall = 0;
  for (int k = 1; k < counts.laneCount; ++k) {
    const Histogram& lane = counts.lanes[counts.bigEndian ? k : counts.laneCount - 1 - k];
    double n = 0;
    for (uint32_t c : lane) n += c;
    const double most = *std::max_element(lane.begin(), lane.end());
    if (n <= 0 || most >= t.paddingShare * n) continue;
    shortfall = std::max(shortfall, kRandomEnough - EntropyBits<uint32_t>(lane));
  }
  return shortfall;
}

struct Reading {
  SampleLayout layout;
  uint32_t phase;
};

std::vector<SampleLayout> AllLayouts() {
  std::vector<SampleLayout> layouts;
  for (const EncodingRow& row : kEncodings) {
    if (!row.guessed) continue;
    for (int bits : row.widths) {
      if (bits == 0) break;
      for (auto order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        if (bits == 8 && order == ByteOrder::kBig) continue;
        layouts.push_back(SampleLayout{row.encoding, bits, order});
      }
    }
  }
  return layouts;
}

struct Evidence {
  double mono = -100;
  double stereo = -100;
  bool silent = true;  // nothing but one value: no evidence either way
};

// What the weighing of one reading gathers over its chunks.
struct Weighing {
  Weighing(const Reading& r, const GuessTuning& t)
      : tuning(t),
        loudSteps(static_cast<int>(std::min<uint64_t>(t.loudSteps, 256))),
        reading(r),
        layout(r.layout),
        bytes(static_cast<std::size_t>(layout.bytes())),
        isFloat(layout.encoding == SampleEncoding::kFloat),
        silence(SilenceOf(layout)),
        useLanes(!isFloat && bytes > 1),
        isALaw(layout.encoding == SampleEncoding::kALaw),
        halves2(!isFloat && (bytes == 2 || bytes == 4)),
        half{layout.encoding, layout.bits / 2, layout.order},
        halfAt(layout.order == ByteOrder::kLittle ? 0 : bytes / 2) {
    if (bytes == 1) {
      for (int b = 0; b < 256; ++b) {
        const auto code = static_cast<uint8_t>(b);
        byteValue[b] = DecodeSample(&code, layout);
      }
    }
  }

  const GuessTuning& tuning;
  // Samples this many steps of 256 or more from the middle are loud.
  const int loudSteps;
  const Reading& reading;
  const SampleLayout& layout;
  const std::size_t bytes;
  const bool isFloat;
  // One-byte samples go through a table made once per reading.
  double byteValue[256] = {};
  const SilencePattern silence;
  const bool useLanes;
  const bool isALaw;
  // The low half of a wide integer sample is noise or padding in sound; a
  // smooth one means the samples are half as wide.
  const bool halves2;
  const SampleLayout half;
  const std::size_t halfAt;

  StreamStats mono;
  StreamStats split[2];
  ChannelStats channel;
  LevelCounts levels;
  LevelCounts levelHalves[2];
  // The lower bytes of loud samples only: the quiet tail of a sound keeps
  // its lower bytes near zero, which says nothing against the reading.
  LevelCounts loud;
  LevelCounts loudHalves[2];
  StreamStats low;
  // The bytes of floats, for padding only: a byte that never changes sits
  // below the ones that do, as in floats made from narrower integers.
  LevelCounts floatBytes;
  StuckCounts stuckMono;
  StuckCounts stuckHalves[2];
  double total = 0;
  // Octaves of the floats' magnitudes.
  std::array<uint32_t, kFloatOctaves> octaves{};
  // Chunks left out of a float reading: other bytes than its samples.
  std::size_t dropped = 0;

  // The chunk's samples, made once per chunk.
  std::vector<double> x;
  std::vector<uint8_t> steps;
  std::vector<uint8_t> quiet;
  // Which samples each of the level counts takes.
  std::vector<uint8_t> keep;
  std::vector<uint8_t> keepHalves;
  std::vector<uint8_t> keepLoud;
  std::vector<uint8_t> keepLoudHalves;
  std::vector<double> lows;
  std::vector<double> halves[2];

  void Add(const Chunk& chunk);
  Evidence Conclude(std::size_t chunkCount);
  bool Decode(const Chunk& chunk);
  void AddFloatBytes(const Chunk& chunk);
  void AddLevels(const Chunk& chunk);
  void AddStreams(const Chunk& chunk);
};

// Decodes the chunk into x, steps and quiet; false where a float reading
// leaves it out.
bool Weighing::Decode(const Chunk& chunk) {
  const std::size_t size = chunk.bytes.size();
  const std::size_t n = size > reading.phase ? (size - reading.phase) / bytes : 0;
  const uint8_t* first = chunk.bytes.data() + reading.phase;
  x.resize(n);
  steps.resize(n);
  quiet.resize(n);
  if (bytes == 1) {
    for (std::size_t i = 0; i < n; ++i) x[i] = byteValue[first[i]];
  } else {
    DecodeSamples(first, n, bytes, layout, x.data());
  }
  // The value's step of 256 over the range: for integers, the top byte in
  // value order; G.711 values fall on the same steps.
  const auto stepOf = [](double v) {
    return static_cast<uint8_t>(std::clamp((v + 1) * 128, 0.0, 255.0));
  };
  if (!isFloat) {
    for (std::size_t i = 0; i < n; ++i) {
      // A-law has no code for zero: its silence is the smallest value.
      quiet[i] = x[i] == 0 || (isALaw && first[i] == silence.bytes[0]);
      steps[i] = stepOf(x[i]);
    }
    return true;
  }
  double chunkImplausible = 0;
  double chunkTiny = 0;
  std::array<uint32_t, kFloatOctaves> chunkOctaves{};
  for (std::size_t i = 0; i < n; ++i) {
    double v = x[i];
    quiet[i] = v == 0;
    if (!PlausibleSample(v)) {
      chunkImplausible += 1;
      v = 0;
    } else if (v != 0 && std::abs(v) < tuning.floatTiny) {
      chunkTiny += 1;
      // Counted as silence: a crowd of them is no sound's crowd.
      quiet[i] = true;
    } else if (v != 0) {
      const int octave = std::ilogb(v) + kFloatOctaves - 3;
      chunkOctaves[static_cast<std::size_t>(std::clamp(octave, 0, kFloatOctaves - 1))] += 1;
    }
    x[i] = v;
    steps[i] = stepOf(v);
  }
  // Random bytes or integers about the sound: a chunk of them is left out,
  // as long as most of the range reads as plausible floats.
  const auto count = static_cast<double>(n);
  if (chunkImplausible > count * tuning.mostImplausible || chunkTiny > count * tuning.mostTiny) {
    ++dropped;
    return false;
  }
  for (std::size_t k = 0; k < octaves.size(); ++k) octaves[k] += chunkOctaves[k];
  return true;
}

void Weighing::AddFloatBytes(const Chunk& chunk) {
  for (std::size_t i = 0; i < x.size() && isFloat; ++i) {
    if (quiet[i]) continue;
    floatBytes.Add(steps[i], x[i], i, chunk.bytes.data() + reading.phase + i * bytes,
                   static_cast<int>(bytes), layout.order == ByteOrder::kBig, true);
  }
}

// The levels and bytes of each sample, but for runs of silence.
void Weighing::AddLevels(const Chunk& chunk) {
  const std::size_t n = x.size();
  keep.resize(n);
  keepHalves.resize(n);
  keepLoud.resize(n);
  keepLoudHalves.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    keep[i] = !(quiet[i] && i >= 1 && quiet[i - 1]);
    keepHalves[i] = !(quiet[i] && i >= 2 && quiet[i - 2]);
    const bool isLoud = std::abs(static_cast<int>(steps[i]) - 128) >= loudSteps;
    keepLoud[i] = keep[i] && isLoud;
    keepLoudHalves[i] = keepHalves[i] && isLoud;
  }
  const uint8_t* first = chunk.bytes.data() + reading.phase;
  const bool big = layout.order == ByteOrder::kBig;
  const int width = static_cast<int>(bytes);
  levels.AddRun(0, 1, n, keep.data(), steps.data(), x.data(), first, width, big, useLanes, false);
  if (useLanes) {
    loud.AddRun(0, 1, n, keepLoud.data(), steps.data(), x.data(), first, width, big, true, true);
  }
  for (std::size_t c = 0; c < 2; ++c) {
    levelHalves[c].AddRun(c, 2, n, keepHalves.data(), steps.data(), x.data(), first, width, big,
                          useLanes, useLanes);
    if (useLanes) {
      loudHalves[c].AddRun(c, 2, n, keepLoudHalves.data(), steps.data(), x.data(), first, width,
                           big, true, true);
    }
  }
}

// The stream as one channel and as two, its low halves and stuck codes.
void Weighing::AddStreams(const Chunk& chunk) {
  const std::size_t n = x.size();
  const uint8_t* first = chunk.bytes.data() + reading.phase;
  total += static_cast<double>(n);
  if (halves2) {
    lows.resize(n);
    DecodeSamples(first + halfAt, n, bytes, half, lows.data());
    AddBoth(mono, x, low, lows);
  } else {
    mono.Add(x);
  }
  channel.Add(x);
  if (bytes == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      stuckMono.Add(first[i], i >= 1 && first[i] == first[i - 1]);
      stuckHalves[i % 2].Add(first[i], i >= 2 && first[i] == first[i - 2]);
    }
  }
  for (int c = 0; c < 2; ++c) {
    halves[c].resize((n + 1 - static_cast<std::size_t>(c)) / 2);
    for (std::size_t i = static_cast<std::size_t>(c), j = 0; i < n; i += 2, ++j) {
      halves[c][j] = x[i];
    }
  }
  AddBoth(split[0], halves[0], split[1], halves[1]);
}

void Weighing::Add(const Chunk& chunk) {
  if (!Decode(chunk)) return;
  AddFloatBytes(chunk);
  AddLevels(chunk);
  AddStreams(chunk);
}

// A value spread over several steps of its top byte has nearly random
// lower bytes, however smooth it is: a lower byte that is not is a sample
// of its own (two channels or narrower samples read as one).
double UnlikeBytes(const LevelShape& shape, const LevelCounts& counts,
                   const LevelCounts& loudCounts, const GuessTuning& t) {
  if (shape.topBits < t.spreadTop) return 0.0;
  const double all = Shortfall(counts, t);
  // Too few loud samples to tell: the whole stream's bytes must do.
  if (loudCounts.count < t.leastLoud) return t.shortfallWeight * all;
  return t.shortfallWeight * std::min(all, Shortfall(loudCounts, t));
}

// Sound repeats its last code at most about mostStuck of the time.
double Stuck(double share, const GuessTuning& t) {
  return t.stuckWeight * std::max(0.0, share - t.mostStuck) / (1 - t.mostStuck);
}

// Records of a table (a glyph, a glyph, a distance; again and again)
// spread differently by their place in the record; one stream of sound
// spreads alike at every place.
double Records(const LevelCounts& counts, const GuessTuning& t) {
  return t.recordsWeight * std::max(0.0, CoarsePlacesUnlike(counts) - t.mostRecordsUnlike);
}

Evidence Weighing::Conclude(std::size_t chunkCount) {
  if (total == 0) {
    // No chunk reads as floats: no sound in this reading, but for chunks
    // of one value, which tell nothing either way.
    Evidence none;
    none.silent = dropped == 0;
    return none;
  }

  double plausible = 0;
  if (isFloat &&
      static_cast<double>(dropped) > tuning.mostDroppedShare * static_cast<double>(chunkCount)) {
    plausible = -tuning.droppedCost;
  }

  const double stereo = channel.StereoEvidence();
  const double stuckMonoShare = stuckMono.Share();
  const double stuckStereoShare = std::max(stuckHalves[0].Share(), stuckHalves[1].Share());
  if (halves2) {
    plausible -= tuning.lowHalfWeight * std::max(0.0, Smooth(low) - tuning.lowHalfSmooth);
  }
  // The whole stream's bytes are its channels' bytes.
  levels.AddLanes(levelHalves[0]);
  levels.AddLanes(levelHalves[1]);
  double broad = -10;
  double broadSplit[2] = {-10, -10};
  double monoAgainst = 0;
  double stereoAgainst = 0;
  {
    const LevelShape shape = ShapeOf(levels);
    if (shape.PaddingAbove()) plausible -= tuning.paddingAboveCost;
    if (isFloat && ShapeOf(floatBytes).PaddingAbove()) plausible -= tuning.paddingAboveCost;
    monoAgainst = UnlikeBytes(shape, levels, loud, tuning);
    // Floats have no lower bytes to tell near-silence from a wrong
    // reading: their magnitudes must spread over octaves, as sound's do.
    const bool spreadEnough =
        !isFloat || EntropyBits<uint32_t>(octaves) >= tuning.leastFloatOctaveBits;
    const double most = isFloat ? tuning.mostFloatConcentration : tuning.mostConcentration;
    if (spreadEnough) broad = BroadbandEvidence(levels, shape, most, tuning);
    for (int c = 0; c < 2; ++c) {
      const LevelShape channelShape = ShapeOf(levelHalves[c]);
      stereoAgainst =
          std::max(stereoAgainst, UnlikeBytes(channelShape, levelHalves[c], loudHalves[c], tuning));
      if (spreadEnough) {
        broadSplit[c] = BroadbandEvidence(levelHalves[c], channelShape, most, tuning);
      }
    }
  }
  // One channel's even and odd samples are equally loud; two channels'
  // need not be. Few samples leave more room.
  const double even = split[0].Variance();
  const double odd = split[1].Variance();
  if (even > 0 && odd > 0) {
    const double limit = tuning.unequalLimit +
                         tuning.unequalSlack / std::sqrt(std::min(split[0].count, split[1].count));
    monoAgainst += tuning.unequalWeight * std::max(0.0, std::abs(std::log10(even / odd)) - limit);
  }
  monoAgainst += Stuck(stuckMonoShare, tuning);
  stereoAgainst += Stuck(stuckStereoShare, tuning);
  monoAgainst += Records(levels, tuning);
  stereoAgainst += std::max(Records(levelHalves[0], tuning), Records(levelHalves[1], tuning));
  Evidence result;
  result.mono = StreamEvidence(mono, broad, tuning) + plausible - monoAgainst -
                tuning.stereoShare * std::max(stereo, 0.0);
  result.stereo =
      StereoEvidence(split[0], split[1], broadSplit[0], broadSplit[1],
                     !isFloat && layout.encoding != SampleEncoding::kMuLaw && !isALaw, tuning) +
      plausible - stereoAgainst + tuning.stereoShare * std::min(stereo, 0.0) - tuning.stereoCost;
  result.silent = mono.centred <= 0 && plausible == 0;
  return result;
}

// Reads the chunks the way `reading` says.
Evidence Weigh(const std::vector<const Chunk*>& chunks, const Reading& reading,
               const GuessTuning& tuning) {
  Weighing weighing(reading, tuning);
  for (const Chunk* each : chunks) weighing.Add(*each);
  return weighing.Conclude(chunks.size());
}

// A first look at the busiest quarter of the chunks settles most readings;
// only those that may be sound are weighed in full. The busiest, because
// quiet stretches of sound look like noise in every reading.

void ScoreReading(const std::vector<const Chunk*>& all, const std::vector<const Chunk*>& busiest,
                  const GuessTuning& tuning, const Reading& reading,
                  std::vector<FormatGuess>& out) {
  Evidence evidence = Weigh(busiest, reading, tuning);
  if ((evidence.silent || std::max(evidence.mono, evidence.stereo) >
                              tuning.evidenceMiddle - tuning.hopelessBelowMiddle) &&
      all.size() > busiest.size()) {
    evidence = Weigh(all, reading, tuning);
  }
  const auto score = [&tuning](double e) {
    return Logistic(tuning.evidenceSlope * (e - tuning.evidenceMiddle));
  };

  out.push_back(FormatGuess{reading.layout, 1, reading.phase, score(evidence.mono)});
  out.push_back(FormatGuess{reading.layout, 2, reading.phase, score(evidence.stereo)});
}

}  // namespace

std::vector<FormatGuess> GuessFormats(const ByteReader& read, uint64_t start, uint64_t count,
                                      std::size_t maxResults, const GuessTuning& tuning) {
  return GuessFormatsAmong(read, start, count, AllCandidateReadings(), maxResults, tuning);
}

const std::vector<CandidateReading>& AllCandidateReadings() {
  static const std::vector<CandidateReading> readings = [] {
    std::vector<CandidateReading> all;
    for (const SampleLayout& layout : AllLayouts()) {
      for (int phase = 0; phase < layout.bytes(); ++phase) {
        all.push_back(CandidateReading{layout, static_cast<uint32_t>(phase)});
      }
    }
    return all;
  }();
  return readings;
}

std::vector<FormatGuess> GuessFormatsAmong(const ByteReader& read, uint64_t start, uint64_t count,
                                           const std::vector<CandidateReading>& readings,
                                           std::size_t maxResults, const GuessTuning& tuning) {
  std::vector<FormatGuess> guesses;
  if (readings.empty()) return guesses;
  std::vector<Chunk> chunks = SampleRange(read, start, count);
  if (chunks.empty()) return guesses;
  // Mostly foreign: then that is what the range is, and all of it is
  // weighed; a few pieces of it alone would pass for what they are not.
  std::vector<Chunk> kept = WithoutForeign(chunks, tuning);
  const auto bytesOf = [](const std::vector<Chunk>& some) {
    std::size_t n = 0;
    for (const Chunk& chunk : some) n += chunk.bytes.size();
    return n;
  };
  // Foreign pieces are left out only when enough is kept: a hand-dragged
  // range is mostly the sound.
  if (bytesOf(kept) * tuning.leastKeptShare >= bytesOf(chunks)) chunks = std::move(kept);
  std::vector<const Chunk*> all;
  for (const Chunk& chunk : chunks) all.push_back(&chunk);
  std::vector<const Chunk*> busiest = all;
  std::stable_sort(busiest.begin(), busiest.end(), [](const Chunk* a, const Chunk* b) {
    return a->distinctValues > b->distinctValues;
  });
  const uint64_t firstLook = std::max<uint64_t>(1, tuning.firstLookShare);
  busiest.resize(std::max<std::size_t>(std::min<std::size_t>(2, busiest.size()),
                                       (busiest.size() + firstLook - 1) / firstLook));
  for (const CandidateReading& each : readings) {
    ScoreReading(all, busiest, tuning, Reading{each.layout, each.alignment}, guesses);
  }
  // Tables (sample headers, offsets, a palette's colours) and gradients are
  // smooth in some reading or other, yet no sound: a range is scored on
  // its whole, so the share of it they make is no sound in any reading.
  // Numbers of up to 64 bits, and three bytes: a palette's colours.
  // (Records of them, as a sample header table holds, step one way at
  // wider strides; slow sound's lanes there step too seldom to be told.)
  static constexpr std::array<std::size_t, 4> kNumbers{2, 3, 4, 8};
  std::size_t made = 0;
  for (const Chunk* chunk : all) {
    const std::span<const uint8_t> bytes(chunk->bytes);
    if (LooksLikeCountingTable(bytes, kNumbers, tuning.madeTableSteps) ||
        LooksLikeGradient(bytes, tuning.madeRampShare, tuning.madeRampMoving)) {
      made += bytes.size();
    }
  }
  if (made > 0) {
    const double sound = 1 - static_cast<double>(made) /
                                 static_cast<double>(std::max<std::size_t>(1, bytesOf(chunks)));
    for (FormatGuess& g : guesses) g.score *= sound;
  }
  std::stable_sort(guesses.begin(), guesses.end(),
                   [](const FormatGuess& a, const FormatGuess& b) { return a.score > b.score; });
  if (guesses.size() > maxResults) guesses.resize(maxResults);
  return guesses;
}
