#pragma once

// The sums the format guesser pools over its chunks for one reading of one
// stream of samples (a channel, or everything read as one channel).
//
// Each sum is added in the order of the samples, as a plain loop would add
// it, so that the guesser's scores do not hang on how the loops are
// written; the speed comes from keeping several independent sums in flight
// at once (two streams, two blocks) instead of from reordering any one.

#include <cstddef>
#include <span>

#include "analysis/band_power.h"

// Samples in a block of the local predictor.
inline constexpr std::size_t kLocalBlock = 128;
// A block moves when at least one row in this many changes.
inline constexpr std::size_t kLeastMovingShare = 4;

struct StreamStats {
  double centred = 0;  // squares about each chunk's mean
  double jumps = 0;    // squares of neighbour differences
  double lag1 = 0;     // products of neighbours about the chunk's mean
  double lag2 = 0;     // and of samples two apart
  double sum = 0;
  double squares = 0;
  double count = 0;
  // What a two-term predictor fitted to each short block leaves, and the
  // blocks' power: sound whose spectrum moves (a sweep, speech) is
  // predictable over a hundred samples, if not over a whole chunk.
  double localLeft = 0;
  double localPower = 0;
  double crossings = 0;  // of each chunk's mean
  double spans = 0;
  BandPower band;

  // One chunk's samples of the stream.
  void Add(std::span<const double> x);

  double Variance() const { return count > 0 ? centred / count : 0; }
};

// a.Add(xa) and b.Add(xb), in one pass over both.
void AddBoth(StreamStats& a, std::span<const double> xa, StreamStats& b,
             std::span<const double> xb);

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

  void Add(std::span<const double> x);
  double StereoEvidence() const;
};
