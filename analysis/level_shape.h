#pragma once

// How the values of one stream of samples are spread over their range, and
// how each byte of a wide sample is spread. In the right reading of sound
// the values crowd smoothly about the middle of the range, and every byte
// below the top one is nearly random; wrong widths, orders, starts and signs
// break one or more of these, even for sound that is nearly noise and so
// shows nothing in its spectrum.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "analysis/byte_measures.h"

// Counts for one stream, added to sample by sample. Counts are integers: the
// loops over samples add to them at every step.
struct LevelCounts {
  Histogram levels{};                // top byte in value order, 0 the lowest value
  std::array<int32_t, 256> leans{};  // per level: second bytes in the upper half less the lower
  std::array<Histogram, 8> lanes{};  // each byte of the sample, as stored
  int laneCount = 0;
  bool bigEndian = false;
  uint32_t count = 0;
  uint32_t edge = 0;  // samples in the outer eighth at either end of the range

  // Levels by the sample's place in the stream, modulo kPlaces: one
  // stream's samples spread alike in every place; samples of several kinds
  // taken in turn (the bytes of wider samples, two channels) do not.
  static constexpr std::size_t kPlaces = 12;
  std::array<Histogram, kPlaces> byPlace{};

  // `level` is the value's step of 256 over the range, `value` the value
  // scaled to [-1, 1), `place` the sample's place in the stream.
  void Add(uint8_t level, double value, std::size_t place) {
    levels[level] += 1;
    byPlace[place % kPlaces][level] += 1;
    count += 1;
    if (std::abs(value) >= 0.75) edge += 1;
  }

  // Also the lean of a wide integer sample's second byte (`bytes` of them at
  // `sample`, most significant first when `big`), and with `withLanes`
  // every byte.
  void Add(uint8_t level, double value, std::size_t place, const uint8_t* sample, int bytes,
           bool big, bool withLanes) {
    Add(level, value, place);
    leans[level] += sample[big ? 1 : bytes - 2] >= 128 ? 1 : -1;
    if (!withLanes) return;
    laneCount = bytes;
    bigEndian = big;
    for (int j = 0; j < bytes; ++j) lanes[j][sample[j]] += 1;
  }

  // One chunk's run at once, as Add of each sample i = first, first + step,
  // ... below n in turn for which take[i] is nonzero, the sample at place
  // (i - first) / step: level[i] its level, value[i] its value, its bytes
  // at bytes + i * width. With `withLean` the second byte's lean is counted
  // (width above 1), and with `withLanes` every byte. The run's counters
  // stay in registers where Add's would go through memory at every sample.
  void AddRun(std::size_t first, std::size_t step, std::size_t n, const uint8_t* take,
              const uint8_t* level, const double* value, const uint8_t* bytes, int width, bool big,
              bool withLean, bool withLanes);

  // Adds another stream's byte counts to these.
  void AddLanes(const LevelCounts& other);
};

struct LevelShape {
  double samples = 0;
  double concentration = 0;  // 8 less the entropy of the levels, in bits
  double roughness = 0;      // share of samples in bumps off one smooth peak
  double edge = 0;           // share of samples near full scale
  double lean = 0;           // how far second bytes lean toward the peak, -1 to 1
  double topBits = 0;        // entropy of the top byte
  double shortfall = 0;      // bits by which the least random lower byte falls short of random
  // Per byte of the sample, most significant first: whether it (nearly)
  // never changes, as padding. A stray sample does not count.
  std::array<bool, 8> fixed{};
  int width = 0;
  bool TopFixed() const { return width > 1 && fixed[0]; }
  // A fixed byte above one that changes: padding sits below the bytes that
  // carry the sound, never between or above them.
  bool PaddingAbove() const;
};

LevelShape ShapeOf(const LevelCounts& counts);

// How unlike the levels of places 2, 3 or 4 samples apart are, at most, in
// bits beyond what counting alone leaves: about 0 for one stream of samples.
double PlacesUnlike(const LevelCounts& counts);

// How unlike two histograms are, in bits: 0 for the same shape, 1 for no
// value in common (the Jensen-Shannon divergence). 0 if either is empty.
double Divergence(const Histogram& a, const Histogram& b);
