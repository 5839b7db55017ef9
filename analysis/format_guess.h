#pragma once

// Ranks the sample formats a range of bytes most likely holds. Plain C++,
// no shared state: safe to run on a worker thread.
//
// It never guesses the sample rate: nothing in raw samples tells it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/guess_tuning.h"
#include "common/sample_encoding.h"

// One reading of the bytes. `alignment` is how many bytes after the range's
// start the first sample begins. Two channels are reported with an alignment
// below one sample's size only: starting one sample later swaps the channels,
// which no measure can tell apart.
struct FormatGuess {
  SampleLayout layout;
  int channels = 1;
  uint32_t alignment = 0;
  double score = 0;  // 0 to 1; 0.5 and above: likely audio
};

inline constexpr double kLikelyAudio = 0.5;

// Scores every candidate reading of `count` bytes from `start` and returns the
// best `maxResults`, best first. Reads a few hundred kilobytes at most, spread
// over the range, whatever its size.
std::vector<FormatGuess> GuessFormats(const ByteReader& read, uint64_t start, uint64_t count,
                                      std::size_t maxResults, const GuessTuning& tuning = {});

// One reading of the bytes as GuessFormats tries it: a layout and where its
// first sample starts, weighed as one channel and as two.
struct CandidateReading {
  SampleLayout layout;
  uint32_t alignment = 0;  // below layout.bytes()
  friend bool operator==(const CandidateReading&, const CandidateReading&) = default;
};

// Every reading GuessFormats weighs.
const std::vector<CandidateReading>& AllCandidateReadings();

// As GuessFormats, weighing only the given readings: each comes out with the
// score GuessFormats gives it. A caller that can rule readings out cheaply
// (the scanner, from the bytes' lanes) saves the weighing of the rest.
std::vector<FormatGuess> GuessFormatsAmong(const ByteReader& read, uint64_t start, uint64_t count,
                                           const std::vector<CandidateReading>& readings,
                                           std::size_t maxResults, const GuessTuning& tuning = {});
