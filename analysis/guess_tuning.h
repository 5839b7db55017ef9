#pragma once

// The format guesser's score shape, each value with how it was set. The
// evidence is the guesser's own sum of cues for a reading; the score, 0 to
// 1, is a logistic of it, and kLikelyAudio (0.5) falls at evidenceMiddle.
// The scanner's ScanTuning scores are on that score's scale: a change here
// moves what they mean, so bench/scan is run again after one.

#include <cstdint>
#include <string_view>

struct GuessTuning {
  // Evidence at which the score is 0.5, and how fast it rises about it.
  // By hand on bench/guess's corpus when the guesser was written: the
  // middle where right and wrong readings of the recordings part.
  double evidenceMiddle = 2.2;
  double evidenceSlope = 2.5;
  // Evidence taken from two channels' reading: where one channel tells as
  // much, it is the one told. By hand on bench/guess's stereo cases, for
  // near ties between one channel and two.
  double stereoCost = 0.1;
  // A reading whose first look over the busiest chunks stays this far below
  // evidenceMiddle is not weighed over all of them. By hand on bench/guess,
  // for time at the same accuracy.
  double hopelessBelowMiddle = 1.2;
  // The first look takes one chunk in this many, the busiest. By hand, with
  // hopelessBelowMiddle.
  uint64_t firstLookShare = 4;
  // A chunk is a table of counting numbers when a byte of it steps only one
  // way this many times or more (a chunk holds a thousand numbers of 32
  // bits; sound steps both ways long before), or a gradient when this share
  // of its byte steps go one way in small steps or stay and this share go
  // that way. The share of the range so made is no sound, and the score
  // falls with it. By hand on bench/guess's sound and its data that is not
  // sound, with the scanner's figures for gradients.
  uint64_t madeTableSteps = 16;
  double madeRampShare = 0.9;
  double madeRampMoving = 0.25;
};

// Sets the field of `tuning` that "NAME=VALUE" names (the member's name, as
// above) to VALUE. False, with tuning unchanged, when there is no such
// field or VALUE is no number of the field's kind.
bool SetGuessTuning(GuessTuning& tuning, std::string_view assignment);
