#pragma once

// A guess over a range that finds the sound inside it first: a range
// dragged by hand or given on the command line often holds other bytes
// around the sound, which would drown its readings.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/format_guess.h"

// What a guess over a range found: the stretch its readings are of, which
// is the sound found inside the range when other bytes lie around it, and
// the readings of that stretch, best first (alignments from its start).
struct RangeGuess {
  uint64_t start = 0;
  uint64_t count = 0;
  bool narrowed = false;  // the stretch is a sound found inside the range
  std::vector<FormatGuess> guesses;
};

// Ranges up to this long are scanned for the sound inside them; longer
// ones are guessed whole, as a scan would take longer than a guess may.
inline constexpr uint64_t kLongestScannedGuess = 64ull << 20;

// Scans the range for sound (the longest stretch found, when it is 16 KiB
// or more and leaves more than a kibibyte of the range out) and ranks the
// readings of that stretch, or of the whole range when there is none.
RangeGuess GuessRange(const ByteReader& read, uint64_t start, uint64_t count,
                      std::size_t maxResults, std::stop_token stop = {},
                      const GuessTuning& tuning = {});
