#pragma once

// The scanner's first stage: what one window of bytes looks like, before
// any reading is assumed (its byte lanes at every stride and phase, the
// G.711 lanes, text and constant bytes), and how it looks under one
// reading. Every byte the scanner passes goes through Look, so it is
// written for the compiler to vectorise.

#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/format_guess.h"
#include "common/sample_encoding.h"

namespace scanning {

// Every block of a reading (1 to 16 bytes) divides this, so each window
// starts on the same phase of every reading's blocks.
constexpr std::size_t kPeriod = 48;
// What the first pass judges at a time; region edges are then found to a
// sub-window.
constexpr std::size_t kWindow = kPeriod * 32;  // 1,536
constexpr std::size_t kSubWindow = kPeriod * 4;
// Block sizes of every reading, mono and stereo.
constexpr std::array<int, 7> kStrides{1, 2, 3, 4, 6, 8, 16};
constexpr int kLaneCount = 1 + 2 + 3 + 4 + 6 + 8 + 16;

constexpr int LaneBase(std::size_t strideIndex) {
  int base = 0;
  for (std::size_t i = 0; i < strideIndex; ++i) base += kStrides[i];
  return base;
}

inline int StrideIndex(int stride) {
  for (std::size_t i = 0; i < kStrides.size(); ++i) {
    if (kStrides[i] == stride) return static_cast<int>(i);
  }
  return -1;
}

// One byte lane: the bytes at one phase of one stride, as the top byte of
// one channel's samples would be.
struct Lane {
  float smooth = 10;        // mean square neighbour difference over twice the variance
  float variance = 0;       // the smaller of the variances as signed and as unsigned bytes
  float powerSigned = 0;    // mean square of the bytes as signed values
  float powerUnsigned = 0;  // and as offsets from 128
  float spread = 0;         // variance as unsigned bytes
  float signedSpread = 0;   // and as signed bytes
  // The byte less its top bit, as the top of a float's exponent: its mean
  // and variance.
  float exponent = 0;
  float exponentVariance = 10000;
  // The same over the bytes whose exponent is not 0 (float zeros and the
  // tiniest values left out), and their share: quiet float sound holds
  // exact zeros among small values.
  float heardExponent = 0;
  float heardExponentVariance = 10000;
  float heardShare = 0;
};

// The G.711 lanes: the codes in value order, then the same measures.
struct CodedLane {
  float smooth = 10;
  float variance = 0;
  float power = 0;
};

struct WindowLook {
  uint64_t at = 0;        // where the window starts, when that is needed
  bool constant = false;  // one byte value throughout
  bool text = false;
  std::array<Lane, kLaneCount> lanes;
  // mu-law then A-law, at stride 1 and at stride 2 phases 0 and 1.
  std::array<CodedLane, 6> coded;

  const Lane& At(int stride, int phase) const {
    return lanes[static_cast<std::size_t>(LaneBase(static_cast<std::size_t>(StrideIndex(stride))) +
                                          phase)];
  }
};

// size is a whole number of kPeriod. Every byte passes through here: where
// the processor has wider vectors, a copy for them is chosen at load. Not
// under ThreadSanitizer: the loader picks the copy before its runtime is up,
// and the program crashes at start.
WindowLook Look(const uint8_t* data, std::size_t size);

// How a window looks under one reading.
// kStill: top bytes that hold silence over lower bytes that move, the
// quietest passages of a sound (a fade, a low hum, samples of few bits).
enum class Verdict { kSound, kQuiet, kStill, kSilent, kOther };

// A window is sound-like in some reading: a lane that moves smoothly, or
// one that crowds about the middle above a byte that looks random (sound
// that is nearly noise, such as a cymbal).
bool MaySound(const WindowLook& look);

// Where each channel's top byte sits in a window that starts `relative`
// bytes after the reading's first sample.
struct ReadingLanes {
  int stride = 1;
  std::array<int, 2> phases{};
  int second = 0;  // from the top byte to the one below it; 0 for one-byte samples
  int channels = 1;
  SampleEncoding encoding = SampleEncoding::kSigned;
};

// The lanes of `reading` in a window that starts at windowStart, for a
// reading whose first sample is at readingStart.
ReadingLanes LanesOf(const FormatGuess& reading, uint64_t windowStart, uint64_t readingStart);

// How the window looks under those lanes.
Verdict Judge(const WindowLook& look, const ReadingLanes& lanes);

// How loud and how bright a window sounds under one reading, from the
// same lanes Judge reads: what tells one sound from the next of the same
// reading laid end to end. `level` is the top bytes' power in octaves
// (G.711 codes and float exponents brought to the same scale), `bright`
// the octaves of their neighbour differences against their variance (a
// low hum some octaves below 0, noise near 0). Of the loudest channel.
struct Tone {
  float level = 0;
  float bright = 0;
};

Tone ToneOf(const WindowLook& look, const ReadingLanes& lanes);

}  // namespace scanning
