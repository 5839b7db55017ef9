#pragma once

// The measures of bytes that every heuristic of the analysis layer shares:
// the map's classes, the guesser, the scanner and the rate estimator ask
// the same questions of the bytes and get the same answers here.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "common/sample_encoding.h"

using Histogram = std::array<uint32_t, 256>;

// Bits of entropy of a histogram.
template <typename Count>
double EntropyBits(std::span<const Count> counts) {
  double total = 0;
  for (Count c : counts) total += static_cast<double>(c);
  if (total <= 0) return 0;
  double bits = 0;
  if constexpr (std::is_integral_v<Count>) {
    // Counts repeat within a histogram (the flat lanes of sound's lower
    // bytes, the ones and twos of a sparse one): each count's term is
    // remembered, the same value the logarithm would give again.
    std::array<Count, 64> of{};
    std::array<double, 64> term{};
    for (Count c : counts) {
      if (c <= 0) continue;
      const std::size_t slot = static_cast<std::size_t>(c) % of.size();
      if (of[slot] != c) {
        const double p = static_cast<double>(c) / total;
        of[slot] = c;
        term[slot] = p * std::log2(p);
      }
      bits -= term[slot];
    }
    return bits;
  }
  for (Count c : counts) {
    if (c > 0) {
      const double p = static_cast<double>(c) / total;
      bits -= p * std::log2(p);
    }
  }
  return bits;
}

// A character of plain text: the printable ASCII range, tab, line feed and
// carriage return. Written without branches so that loops over every byte
// vectorise.
constexpr bool IsPrintable(uint8_t b) {
  const bool shown = static_cast<uint8_t>(b - 0x20) < 0x5F;
  const bool space = static_cast<uint8_t>(b - 0x09) < 2 || b == '\r';
  return shown | space;
}

std::size_t CountPrintable(std::span<const uint8_t> bytes);

// Whether the bytes are a table of counting numbers (offsets, sizes, ids,
// colours of a palette, records of them) of one of the strides (2 to
// kMostTableStride bytes), which the
// tests of sound take for a slow, smooth sound: a byte that only climbs (or
// only falls), at least leastSteps times, under a byte that holds still or
// climbs the same way, in either byte order. In sound, the byte beside a
// sample's slowly moving top byte is the next sample's low byte, which
// moves every way.
inline constexpr std::size_t kMostTableStride = 32;
bool LooksLikeCountingTable(std::span<const uint8_t> bytes, std::span<const std::size_t> strides,
                            uint64_t leastSteps);

// Whether this share of the byte steps go one way in small steps or stay,
// and `moving` of them go that way: the rows of a gradient, which the tests
// of sound take for a smooth sound. Over a thousand bytes or more, sound at
// one byte a sample goes both ways.
bool LooksLikeGradient(std::span<const uint8_t> bytes, double share, double moving);

// The printable bytes a histogram counts.
template <typename Count>
uint64_t CountPrintable(const std::array<Count, 256>& histogram) {
  uint64_t printable = 0;
  for (int b = 0; b < 256; ++b) {
    if (IsPrintable(static_cast<uint8_t>(b))) printable += histogram[static_cast<std::size_t>(b)];
  }
  return printable;
}

// The text rule: a stretch is text when at least this share of its bytes
// is printable. Set by hand so that the map's text columns and the
// scanner's text windows hold prose and source with a few accented letters
// or box characters, and no sound: 8-bit sound near silence sits in the
// printable range less often than one byte in thirty.
inline constexpr double kTextShare = 0.97;

constexpr bool LooksLikeText(uint64_t printable, uint64_t total) {
  return total > 0 && static_cast<double>(printable) >= kTextShare * static_cast<double>(total);
}

inline bool LooksLikeText(std::span<const uint8_t> bytes) {
  return LooksLikeText(CountPrintable(bytes), bytes.size());
}

// How far one byte steps from another round the byte's circle, 0 to 128:
// 64 on average for random bytes, a few for the top byte of sound however
// widely that spreads, and the same for signed and unsigned bytes.
constexpr int RoundStep(uint8_t a, uint8_t b) {
  const int d = a > b ? a - b : b - a;
  return d < 256 - d ? d : 256 - d;
}

// Beyond this magnitude a decoded value is no sound's: every reading's
// sound lies within ±1, and floats wander further only when the bytes are
// not floats at all.
inline constexpr double kPlausibleLimit = 4.0;

inline bool PlausibleSample(double value) {
  return std::isfinite(value) && std::abs(value) <= kPlausibleLimit;
}

// Decodes `frames` frames of `channels` samples of `layout` from `bytes`
// and writes each frame's mean over its channels to out[0..frames). False,
// with out written only in part, as soon as a sample is not plausible.
bool MixFrames(const uint8_t* bytes, std::size_t frames, const SampleLayout& layout, int channels,
               float* out);
