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

  // The weights and thresholds below are on the guesser's evidence scale
  // (the sum of cues above; evidenceMiddle is where a reading turns likely)
  // unless they say otherwise. None was fitted: each was set by hand on
  // bench/guess's corpus, on the cases named beside it, keeping its held-out
  // part and its negatives where they were.

  // Floats. A nonzero magnitude below floatTiny comes from reading other
  // data as floats. A chunk is no floats when more than mostImplausible of
  // its values are beyond the plausible limit or mostTiny of them tiny (a
  // share of the chunk's samples); a reading that leaves out more than
  // mostDroppedShare of the chunks costs droppedCost. Its magnitudes must
  // spread over leastFloatOctaveBits of octaves (bits of entropy) for the
  // spread of its values to count. By hand on the float cases and the
  // negatives (executables, compressed files), and the float cases' rough
  // ranges for the shares of chunks.
  double floatTiny = 1e-10;
  double mostImplausible = 1e-3;
  double mostTiny = 0.05;
  double mostDroppedShare = 0.4;
  double droppedCost = 20;
  double leastFloatOctaveBits = 1.0;

  // Foreign pieces of a range (random bytes, text), left out before the
  // weighing: a piece is random when its bytes' entropy is within
  // randomSlack bits of flat, and each byte lane's (of lanes with at least
  // leastLaneSamples samples) within laneSlack, and its lanes step at least
  // leastRandomStep round the byte's circle on average (64 for random bytes,
  // a few for sound's top byte). They are left out only when one byte in
  // leastKeptShare or more stays. By hand on the rough ranges, whose edges
  // hold random bytes and text.
  double randomSlack = 0.3;
  double laneSlack = 0.4;
  uint64_t leastLaneSamples = 64;
  double leastRandomStep = 48;
  uint64_t leastKeptShare = 2;

  // One stream's evidence. Smoothness (log10 of how much smaller the jumps
  // are than the swing) plus bandsWeight per decade of low band over top
  // band, up to mostBandDecades; or predictedWeight per decade of power a
  // two-term predictor takes away over a chunk, localWeight per decade over
  // short blocks, whichever is most; that and the spread's evidence meet in
  // a soft maximum of this softness. By hand on the recordings; the
  // predictors on the instruments and effects (a whistle, a sweep) that are
  // not low-pass.
  double bandsWeight = 0.5;
  double mostBandDecades = 8;
  double predictedWeight = 1.2;
  double localWeight = 1.2;
  double softness = 0.5;
  // A mean beyond mostOffCentre spreads from zero costs offCentreWeight per
  // spread beyond; fewer than leastCrossings crossings of the mean a chunk
  // cost up to creepWeight. By hand on the negatives: tables, offsets and
  // counters.
  double mostOffCentre = 1;
  double offCentreWeight = 2;
  double leastCrossings = 4;
  double creepWeight = 2;

  // Lower bytes: shortfallWeight per bit by which a lower byte falls short
  // of random, once the top byte spreads over spreadTop bits; judged on
  // samples at least loudSteps steps of 256 from the middle when there are
  // leastLoud of them; a byte whose commonest value holds paddingShare of
  // the samples is padding and not judged; padding above the bytes that
  // change costs paddingAboveCost. By hand on the 16-, 24- and 32-bit cases
  // read at the wrong width or order, and their quiet tails.
  double shortfallWeight = 1.5;
  double spreadTop = 2.5;
  uint64_t loudSteps = 2;
  uint64_t leastLoud = 512;
  double paddingShare = 0.9;
  double paddingAboveCost = 3;
  // The low half of a wide integer sample smoother than lowHalfSmooth
  // (log10 of jumps against swing) costs lowHalfWeight per decade: the
  // samples are half as wide. By hand on the 16- and 32-bit cases.
  double lowHalfSmooth = 0.4;
  double lowHalfWeight = 6;

  // One channel or two. Even and odd samples whose powers differ by more
  // than unequalLimit decades (and unequalSlack over the root of the fewer
  // samples) cost unequalWeight per decade beyond against one channel;
  // the jumps' own evidence for two channels counts stereoShare of itself
  // against the other reading. By hand on the stereo cases beside the mono
  // ones.
  double unequalLimit = 0.1;
  double unequalSlack = 3;
  double unequalWeight = 6;
  double stereoShare = 0.5;
  // Two channels are mostly the weaker's evidence, with strongerShare of
  // the gap to the stronger; a float or G.711 channel silent where it was
  // looked at leaves the other to speak, at silentChannelCost; integer
  // channels more than mostBalance decades apart in power cost a unit per
  // decade beyond. By hand on the stereo cases, the side-by-side recordings
  // of unequal lengths, and mono 16-bit read as two 8-bit channels.
  double strongerShare = 0.25;
  double silentChannelCost = 0.5;
  double mostBalance = 2;

  // The spread of values, for broadband sound (a cymbal, hiss): its
  // evidence is broadbandWeight times the levels' concentration (bits below
  // 8, at most mostConcentration, mostFloatConcentration for floats), less
  // roughnessWeight per share of samples in bumps beyond mostRoughness,
  // edgeWeight per share near full scale beyond mostEdge, oneSidedWeight per
  // imbalance of the sides beyond mostOneSided (when leastSided of the
  // samples lie off the middle), placesWeight per bit of places unlike
  // beyond mostPlacesUnlike; plus leanWeight times the second bytes' lean,
  // within mostLean. By hand on the cymbal (cymbaly-1) and the effects, and
  // on the negatives for the sides (a table of small positive numbers in
  // perl) and the places (bytes of wider samples).
  double broadbandWeight = 0.8;
  double mostConcentration = 5;
  double mostFloatConcentration = 3.5;
  double roughnessWeight = 20;
  double mostRoughness = 0.03;
  double edgeWeight = 20;
  double mostEdge = 0.02;
  double leanWeight = 6;
  double mostLean = 0.1;
  double leastSided = 0.1;
  double mostOneSided = 0.5;
  double oneSidedWeight = 6;
  double placesWeight = 6;
  double mostPlacesUnlike = 0.02;

  // Tables read as sound. Records: places unlike over coarse levels beyond
  // mostRecordsUnlike bits cost recordsWeight per bit. Stuck: one-byte
  // codes repeated more often than mostStuck (a share of the samples, but
  // for the commonest code) cost up to stuckWeight. By hand on the
  // negatives (sample header tables, fonts, slowly rising numbers).
  double mostRecordsUnlike = 0.06;
  double recordsWeight = 15;
  double mostStuck = 0.75;
  double stuckWeight = 3;
};

// Sets the field of `tuning` that "NAME=VALUE" names (the member's name, as
// above) to VALUE. False, with tuning unchanged, when there is no such
// field or VALUE is no number of the field's kind.
bool SetGuessTuning(GuessTuning& tuning, std::string_view assignment);
