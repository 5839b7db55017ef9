#include "analysis/format_guess.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <span>
#include <string>

#include "analysis/band_power.h"
#include "analysis/level_shape.h"

namespace {

// Every block size (1 to 16 bytes, and 3 and 6 for 24 bits) divides this, so
// each chunk starts on the same phase of every candidate's frames.
constexpr std::size_t kPhasePeriod = 48;
constexpr std::size_t kChunkBytes = kPhasePeriod * 96;  // 4,608
constexpr std::size_t kMostChunks = 32;                 // 144 KiB at most

// Float readings outside this are not sound anyone stored.
constexpr double kFloatLimit = 4.0;
// Nonzero float values below this come from reading other data as floats.
constexpr double kFloatTiny = 1e-10;
// Octaves of magnitude told apart, from about kFloatTiny to kFloatLimit.
constexpr int kFloatOctaves = 36;
constexpr double kLeastFloatOctaveBits = 1.0;

struct Chunk {
  std::vector<uint8_t> bytes;
  int distinctValues = 0;  // how busy the chunk is, whatever its format
};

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
    Chunk chunk;
    chunk.bytes.resize(want);
    const std::size_t got = read(chunk.bytes.data(), want, start + offset);
    chunk.bytes.resize(std::min(got, want));
    // A run of one byte value reads as a constant whatever the format: it
    // tells nothing, and would only take the first look's place.
    const bool oneValue = std::all_of(chunk.bytes.begin(), chunk.bytes.end(),
                                      [&](uint8_t b) { return b == chunk.bytes[0]; });
    if (!chunk.bytes.empty() && !oneValue) {
      bool seen[256] = {};
      for (uint8_t b : chunk.bytes) seen[b] = true;
      chunk.distinctValues = static_cast<int>(std::count(std::begin(seen), std::end(seen), true));
      chunks.push_back(std::move(chunk));
    }
    if (got < want) break;
  }
  return chunks;
}

// What one reading of one stream (a channel, or everything read as one
// channel) looks like, pooled over the chunks.
struct StreamStats {
  double centred = 0;  // squares about each chunk's mean
  double jumps = 0;    // squares of neighbour differences
  double lag1 = 0;     // products of neighbours about the chunk's mean
  double lag2 = 0;     // and of samples two apart
  double sum = 0;
  double squares = 0;
  double count = 0;
  BandPower band;

  void Add(std::span<const double> x) {
    if (x.empty()) return;
    double s = 0;
    double q = 0;
    for (double v : x) {
      s += v;
      q += v * v;
    }
    const auto n = static_cast<double>(x.size());
    centred += std::max(0.0, q - s * s / n);
    sum += s;
    squares += q;
    count += n;
    const double m = s / n;
    for (std::size_t i = 1; i < x.size(); ++i) {
      const double d = x[i] - x[i - 1];
      jumps += d * d;
      lag1 += (x[i] - m) * (x[i - 1] - m);
      if (i >= 2) lag2 += (x[i] - m) * (x[i - 2] - m);
    }
    band += MeasureBandPower(x);
  }

  double Variance() const { return count > 0 ? centred / count : 0; }
};

// Evidence in favour of two channels, from the reading as one stream: in one
// channel read as one stream, the jumps at even and odd positions are alike
// and jumps over two samples are larger than jumps over one; in two
// interleaved channels the jumps between the channels (even or odd
// positions, or both) are the larger ones, and the jumps over two samples,
// within a channel, the smaller.
struct ChannelStats {
  double even = 0;
  double odd = 0;
  double skip = 0;

  void Add(std::span<const double> x) {
    for (std::size_t i = 1; i < x.size(); ++i) {
      const double d = x[i] - x[i - 1];
      ((i % 2) != 0 ? even : odd) += d * d;
      if (i >= 2) {
        const double s = x[i] - x[i - 2];
        skip += s * s;
      }
    }
  }

  double StereoEvidence() const {
    constexpr double kFloor = 1e-300;
    const double most = std::max(even, odd);
    const double least = std::min(even, odd);
    if (most <= kFloor) return 0;
    // Compare per-jump means: there are about half as many even (or odd)
    // jumps as skips.
    const double imbalance = std::log10(most / std::max(least, most * 1e-3));
    const double within = std::log10(most * 2 / std::max(skip, most * 1e-3));
    return std::clamp(imbalance + within, -2.0, 3.0);
  }
};

double Logistic(double x) {
  return 1 / (1 + std::exp(-x));
}

// How far one stream looks like sound: large when its spectrum falls steeply
// and neighbours are close; about 0 for noise; very low for a stream with
// nothing in it.
constexpr double kPredictedWeight = 1.2;

double StreamEvidence(const StreamStats& stream, double broadband) {
  if (stream.centred <= 0) return -10;
  const double jumpRatio = stream.jumps / (2 * stream.centred);
  const double smooth = -std::log10(std::max(jumpRatio, 1e-6));
  const double bands = std::log10(BandRatio(stream.band));
  double evidence = smooth + 0.5 * std::min(bands, 8.0);
  // Sound that is not low-pass (a whistle, a bird) is still predictable: a
  // two-term linear predictor takes most of its power away.
  const double k1 = std::clamp(stream.lag1 / stream.centred, -1.0, 1.0);
  const double e1 = std::max(1 - k1 * k1, 1e-9);
  const double k2 = std::clamp((stream.lag2 / stream.centred - k1 * k1) / e1, -1.0, 1.0);
  const double predicted = std::max(e1 * (1 - k2 * k2), 1e-9);
  evidence = std::max(evidence, kPredictedWeight * -std::log10(predicted));
  // A soft maximum: where both are alike, the finer differences of the
  // first still rank readings that the second cannot tell apart.
  constexpr double kSoftness = 0.5;
  const double top = std::max(evidence, broadband);
  evidence = top + kSoftness * std::log(std::exp((evidence - top) / kSoftness) +
                                        std::exp((broadband - top) / kSoftness));
  // Sound swings about its middle; counters, tables and offsets do not.
  const double mean = stream.sum / stream.count;
  const double spread = std::sqrt(std::max(stream.squares / stream.count - mean * mean, 1e-300));
  const double offCentre = std::abs(mean) / spread;
  if (offCentre > 1) evidence -= 2 * (offCentre - 1);
  return evidence;
}

// Only the smoothness, for the low half of wide samples.
double Smooth(const StreamStats& stream) {
  if (stream.centred <= 0) return 0;
  return -std::log10(std::max(stream.jumps / (2 * stream.centred), 1e-6));
}

// Evidence per bit by which a lower byte falls short of random.
constexpr double kShortfallWeight = 1.5;
// Bits of top byte beyond which the lower bytes must look random.
constexpr double kSpreadTop = 2.5;
// Even and odd samples as unequal as this (log10 of their power ratio) are
// unlikely to be one channel.
constexpr double kUnequalLimit = 0.1;
constexpr double kUnequalWeight = 6;

// Evidence that does not need sound to be low-pass or predictable, for
// broadband sound such as cymbals or hiss: in the right reading the values
// crowd about the middle of the range (few distinct top bytes), their
// histogram is smooth and has few values near full scale, and every byte
// below the top one is nearly random. Wrong widths, orders or
// starts put a random byte on top or a sample-like byte below; the wrong
// sign moves the crowd to the ends of the range; text and code have rough
// histograms; places a few samples apart spread alike in one stream of
// samples, unlike in the bytes of wider samples or two channels taken in
// turn.
constexpr double kBroadbandWeight = 0.8;

double BroadbandEvidence(const LevelCounts& counts, const LevelShape& shape) {
  if (shape.samples < 256 || shape.TopFixed()) return -10;
  // Beyond this, a crowd means near-silence, which every reading with a
  // quiet top byte shares.
  constexpr double kMostConcentration = 5;
  double b = std::min(shape.concentration, kMostConcentration);
  b -= 20 * std::max(0.0, shape.roughness - 0.03);
  b -= 20 * std::max(0.0, shape.edge - 0.02);
  b -= kShortfallWeight * shape.shortfall;
  // A smooth peak leans a little; a second byte that follows the top one
  // closely is a sample of its own, which the shortfall weighs.
  b += 6 * std::clamp(shape.lean, -0.1, 0.1);
  // Only evidence that may count is worth the look at the places.
  if (b > 0) b -= 6 * std::max(0.0, PlacesUnlike(counts) - 0.02);
  return kBroadbandWeight * b;
}

// A channel that holds nothing where it was looked at (one recording
// shorter than the other) tells nothing: the other channel speaks for the
// reading, a little less sure.
constexpr double kSilentChannelCost = 0.5;

double StereoEvidence(const StreamStats& left, const StreamStats& right, double broadLeft,
                      double broadRight) {
  const double l = StreamEvidence(left, broadLeft);
  const double r = StreamEvidence(right, broadRight);
  if ((left.centred <= 0) != (right.centred <= 0)) {
    return std::max(l, r) - kSilentChannelCost;
  }
  double evidence = std::min(l, r);
  // Very unequal channels: more likely a wide sample split in two.
  const double a = left.Variance();
  const double b = right.Variance();
  if (a > 0 && b > 0) {
    const double balance = std::log10(std::max(a, b) / std::min(a, b));
    if (balance > 2) evidence -= balance - 2;
  }
  return evidence;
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

// Samples this many steps of 256 or more from the middle are loud.
constexpr int kLoudSteps = 2;
constexpr uint32_t kLeastLoud = 512;

// Evidence at which the score is 0.5, and how fast it rises.
constexpr double kEvidenceMiddle = 2.2;
constexpr double kEvidenceSlope = 2.5;

struct Evidence {
  double mono = -100;
  double stereo = -100;
  bool silent = true;  // nothing but one value: no evidence either way
};

// Reads the chunks the way `reading` says.
Evidence Weigh(const std::vector<const Chunk*>& chunks, const Reading& reading) {
  const SampleLayout& layout = reading.layout;
  const auto bytes = static_cast<std::size_t>(layout.bytes());
  const bool isFloat = layout.encoding == SampleEncoding::kFloat;

  StreamStats mono;
  StreamStats split[2];
  ChannelStats channel;
  // One-byte samples go through a table made once per reading.
  double byteValue[256] = {};
  if (bytes == 1) {
    for (int b = 0; b < 256; ++b) {
      const auto code = static_cast<uint8_t>(b);
      byteValue[b] = DecodeSample(&code, layout);
    }
  }
  std::vector<uint8_t> steps;
  std::vector<uint8_t> quiet;
  LevelCounts levels;
  LevelCounts levelHalves[2];
  // The lower bytes of loud samples only: the quiet tail of a sound keeps
  // its lower bytes near zero, which says nothing against the reading.
  LevelCounts loud;
  LevelCounts loudHalves[2];
  const SilencePattern silence = SilenceOf(layout);
  const bool useLanes = !isFloat && bytes > 1;
  const bool isALaw = layout.encoding == SampleEncoding::kALaw;
  std::vector<double> x;
  std::vector<double> halves[2];
  // The low half of a wide integer sample is noise or padding in sound; a
  // smooth one means the samples are half as wide.
  const bool halves2 = !isFloat && (bytes == 2 || bytes == 4);
  const SampleLayout half{layout.encoding, layout.bits / 2, layout.order};
  const std::size_t halfAt = layout.order == ByteOrder::kLittle ? 0 : bytes / 2;
  StreamStats low;
  std::vector<double> lows;
  double total = 0;
  double implausible = 0;
  double tiny = 0;
  // Octaves of the floats' magnitudes.
  std::array<uint32_t, kFloatOctaves> octaves{};
  for (const Chunk* each : chunks) {
    const Chunk& chunk = *each;
    x.clear();
    steps.clear();
    quiet.clear();
    for (std::size_t at = reading.phase; at + bytes <= chunk.bytes.size(); at += bytes) {
      const uint8_t* sample = chunk.bytes.data() + at;
      double v = bytes == 1 ? byteValue[sample[0]] : DecodeSample(sample, layout);
      // A-law has no code for zero: its silence is the smallest value.
      quiet.push_back(v == 0 || (isALaw && sample[0] == silence.bytes[0]));
      if (isFloat) {
        if (!std::isfinite(v) || std::abs(v) > kFloatLimit) {
          implausible += 1;
          v = 0;
        } else if (v != 0 && std::abs(v) < kFloatTiny) {
          tiny += 1;
          // Counted as silence: a crowd of them is no sound's crowd.
          quiet.back() = true;
        } else if (v != 0) {
          const int octave = std::ilogb(v) + kFloatOctaves - 3;
          octaves[static_cast<std::size_t>(std::clamp(octave, 0, kFloatOctaves - 1))] += 1;
        }
      }
      x.push_back(v);
      // The value's step of 256 over the range: for integers, the top byte
      // in value order; G.711 values fall on the same steps.
      steps.push_back(static_cast<uint8_t>(std::clamp((v + 1) * 128, 0.0, 255.0)));
    }
    // The levels and bytes of each sample, but for runs of silence.
    for (std::size_t i = 0; i < x.size(); ++i) {
      const uint8_t* sample = chunk.bytes.data() + reading.phase + i * bytes;
      const bool big = layout.order == ByteOrder::kBig;
      const int width = static_cast<int>(bytes);
      if (!(quiet[i] && i >= 1 && quiet[i - 1])) {
        if (useLanes) {
          levels.Add(steps[i], x[i], i, sample, width, big, false);
          if (std::abs(static_cast<int>(steps[i]) - 128) >= kLoudSteps) {
            loud.Add(steps[i], x[i], i, sample, width, big, true);
          }
        } else {
          levels.Add(steps[i], x[i], i);
        }
      }
      if (!(quiet[i] && i >= 2 && quiet[i - 2])) {
        if (useLanes) {
          levelHalves[i % 2].Add(steps[i], x[i], i / 2, sample, width, big, true);
          if (std::abs(static_cast<int>(steps[i]) - 128) >= kLoudSteps) {
            loudHalves[i % 2].Add(steps[i], x[i], i / 2, sample, width, big, true);
          }
        } else {
          levelHalves[i % 2].Add(steps[i], x[i], i / 2);
        }
      }
    }
    if (halves2) {
      lows.clear();
      for (std::size_t at = reading.phase; at + bytes <= chunk.bytes.size(); at += bytes) {
        lows.push_back(DecodeSample(chunk.bytes.data() + at + halfAt, half));
      }
      low.Add(lows);
    }
    total += static_cast<double>(x.size());
    mono.Add(x);
    channel.Add(x);
    for (int c = 0; c < 2; ++c) {
      halves[c].clear();
      for (std::size_t i = static_cast<std::size_t>(c); i < x.size(); i += 2) {
        halves[c].push_back(x[i]);
      }
      split[c].Add(halves[c]);
    }
  }
  if (total == 0) return Evidence{};

  double plausible = 0;
  if (isFloat && (implausible > total * 1e-3 || tiny > total * 0.05)) plausible = -20;

  const double stereo = channel.StereoEvidence();
  if (halves2) plausible -= 6 * std::max(0.0, Smooth(low) - 0.4);
  // The whole stream's bytes are its channels' bytes.
  levels.AddLanes(levelHalves[0]);
  levels.AddLanes(levelHalves[1]);
  // A value spread over several steps of its top byte has nearly random
  // lower bytes, however smooth it is: a lower byte that is not is a sample
  // of its own (two channels or narrower samples read as one).
  const auto unlikeBytes = [](const LevelShape& shape, const LevelCounts& loudCounts) {
    if (shape.topBits < kSpreadTop) return 0.0;
    // Too few loud samples to tell: the whole stream's bytes must do.
    if (loudCounts.count < kLeastLoud) return kShortfallWeight * shape.shortfall;
    LevelShape loudShape = ShapeOf(loudCounts);
    return kShortfallWeight * std::min(shape.shortfall, loudShape.shortfall);
  };
  double broad = -10;
  double broadSplit[2] = {-10, -10};
  double monoAgainst = 0;
  double stereoAgainst = 0;
  {
    const LevelShape shape = ShapeOf(levels);
    if (shape.PaddingAbove()) plausible -= 3;
    monoAgainst = unlikeBytes(shape, loud);
    // Floats have no lower bytes to tell near-silence from a wrong
    // reading: their magnitudes must spread over octaves, as sound's do.
    const bool spreadEnough = !isFloat || EntropyBits<uint32_t>(octaves) >= kLeastFloatOctaveBits;
    if (spreadEnough) broad = BroadbandEvidence(levels, shape);
    for (int c = 0; c < 2; ++c) {
      const LevelShape channelShape = ShapeOf(levelHalves[c]);
      stereoAgainst = std::max(stereoAgainst, unlikeBytes(channelShape, loudHalves[c]));
      if (spreadEnough) broadSplit[c] = BroadbandEvidence(levelHalves[c], channelShape);
    }
  }
  // One channel's even and odd samples are equally loud; two channels'
  // need not be. Few samples leave more room.
  const double even = split[0].Variance();
  const double odd = split[1].Variance();
  if (even > 0 && odd > 0) {
    const double limit = kUnequalLimit + 3 / std::sqrt(std::min(split[0].count, split[1].count));
    monoAgainst += kUnequalWeight * std::max(0.0, std::abs(std::log10(even / odd)) - limit);
  }
  Evidence result;
  result.mono = StreamEvidence(mono, broad) + plausible - monoAgainst - 0.5 * std::max(stereo, 0.0);
  result.stereo = StereoEvidence(split[0], split[1], broadSplit[0], broadSplit[1]) + plausible -
                  stereoAgainst + 0.5 * std::min(stereo, 0.0);
  result.silent = mono.centred <= 0 && plausible == 0;
  return result;
}

// A first look at the busiest quarter of the chunks settles most readings;
// only those that may be sound are weighed in full. The busiest, because
// quiet stretches of sound look like noise in every reading.
constexpr std::size_t kFirstLookShare = 4;
constexpr double kHopeless = kEvidenceMiddle - 1.2;

void ScoreReading(const std::vector<const Chunk*>& all, const std::vector<const Chunk*>& busiest,
                  const Reading& reading, std::vector<FormatGuess>& out) {
  Evidence evidence = Weigh(busiest, reading);
  if ((evidence.silent || std::max(evidence.mono, evidence.stereo) > kHopeless) &&
      all.size() > busiest.size()) {
    evidence = Weigh(all, reading);
  }
  const auto score = [](double e) { return Logistic(kEvidenceSlope * (e - kEvidenceMiddle)); };

  out.push_back(FormatGuess{reading.layout, 1, reading.phase, score(evidence.mono)});
  out.push_back(FormatGuess{reading.layout, 2, reading.phase, score(evidence.stereo)});
}

}  // namespace

std::vector<FormatGuess> GuessFormats(const ByteReader& read, uint64_t start, uint64_t count,
                                      std::size_t maxResults) {
  std::vector<FormatGuess> guesses;
  const std::vector<Chunk> chunks = SampleRange(read, start, count);
  if (chunks.empty()) return guesses;
  std::vector<const Chunk*> all;
  for (const Chunk& chunk : chunks) all.push_back(&chunk);
  std::vector<const Chunk*> busiest = all;
  std::stable_sort(busiest.begin(), busiest.end(), [](const Chunk* a, const Chunk* b) {
    return a->distinctValues > b->distinctValues;
  });
  busiest.resize(std::max<std::size_t>(std::min<std::size_t>(2, busiest.size()),
                                       (busiest.size() + kFirstLookShare - 1) / kFirstLookShare));
  static const std::vector<SampleLayout> layouts = AllLayouts();
  for (const SampleLayout& layout : layouts) {
    for (int phase = 0; phase < layout.bytes(); ++phase) {
      ScoreReading(all, busiest, Reading{layout, static_cast<uint32_t>(phase)}, guesses);
    }
  }
  std::stable_sort(guesses.begin(), guesses.end(),
                   [](const FormatGuess& a, const FormatGuess& b) { return a.score > b.score; });
  if (guesses.size() > maxResults) guesses.resize(maxResults);
  return guesses;
}
