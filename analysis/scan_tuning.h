#pragma once

// The scanner's thresholds and limits, each with how it was set. Scores
// are on the guesser's scale: a FormatGuess's confidence, 0 to 1, where
// kLikelyAudio marks a likely reading; a change to the guesser's weights
// moves what these mean, so the scan bench is run again after one.

#include <cstdint>
#include <string_view>

#include "analysis/guess_tuning.h"

struct ScanTuning {
  // Windows the guesser's probe at a possible start looks at: enough for it
  // to tell the readings apart, short enough not to drown a short sound in
  // what follows it. By hand on bench/scan's archive (eight drowned the
  // short sounds).
  uint64_t probeWindows = 4;
  // Fewer windows leave the guesser too little to tell the readings apart.
  // By hand, with probeWindows.
  uint64_t leastProbeWindows = 2;
  // Failed probes in a row double the windows probed up to this many times.
  // By hand on bench/scan's archive (quiet float sounds split at zeros).
  uint64_t mostProbeBackoff = 2;
  // Windows the readings to weigh are screened by. By hand on bench/scan's
  // archive, for a third of the guesser's time at the same recall.
  uint64_t screenWindows = 12;
  // Bytes between two regions of one reading that are taken for part of one
  // sound, unless they are a table or a gradient. By hand on bench/guess's
  // rough ranges.
  uint64_t shortestGap = 4096;
  // Steps of a byte lane, all one way, from which a table of counting
  // numbers tells (the lane test hears one as slow, smooth sound). By hand
  // on bench/scan's archive at the test's 4,784-byte table: a sub-window's
  // 48 numbers of 32 bits step their second byte 7 times.
  uint64_t leastTableSteps = 4;
  // A window is a gradient when this share of its byte steps go one way in
  // small steps or stay, and this share go that way. By hand on bench/scan's
  // archive: no sound of it comes near.
  double rampShare = 0.9;
  double rampMoving = 0.25;
  // Bytes are tiles (level data, a map) when they take at most this many
  // values, scattered: the values missing from the smallest circle of byte
  // values that holds them all are at least `tileHoleShare` of those taken.
  // A quiet sound at one byte a sample fills its range; one of more bytes
  // takes many low-byte values. By hand on bench/scan's archive and a
  // game's tile maps of up to 9 tile values.
  uint64_t mostTileValues = 16;
  double tileHoleShare = 1.0;
  // Guesser's score from which a probe is followed; the whole stretch is
  // judged later. By hand on bench/scan's archive: any score at all.
  double followScore = 0.1;
  // Guesser's score over a whole stretch followed from which it is kept.
  // By hand, with followScore.
  double keepScore = 0.1;
  // Or this guesser's score, when the stretch was longFollowed bytes or more
  // and followed in the reading the guesser puts first. By hand on
  // bench/scan's archive (long quiet sounds the guesser is unsure of).
  double leastKeptScore = 0.01;
  uint64_t longFollowed = 4 * 1024;
  // A long stretch's candidates are first weighed over this many pieces,
  // and only the best finalists over all of it. By hand on bench/scan's
  // archive, for time at the same right readings.
  uint64_t firstWeighedPieces = 2;
  uint64_t finalists = 4;
  // Exact silence inside a sound, at most, in blocks of its reading; longer,
  // and what follows is another sound. By hand, from the pauses of the
  // speech in bench/scan's archive.
  uint64_t longestSilentBlocks = 32768;
  // Sub-windows of a loud burst an edge goes across. By hand on the G.711
  // sounds of bench/scan's archive.
  uint64_t longestBurst = 6;
  // How far an edge is followed through quiet passages, in bytes. By hand,
  // from the fades of bench/scan's archive.
  uint64_t longestQuietEdge = 1024 * 1024;
  // The follower's: how a region is followed once its reading is known,
  // where the guesser is called, and what it weighs.
  //
  // Half-windows in a row that may be sound before the guesser is asked
  // whether a sound starts there. By hand on bench/scan's archive: two or
  // more lost three sounds of 4 to 5 KB (quiet starts) and saved 3 % of
  // the probes, which fail in runs of windows that may be sound.
  uint64_t startLooks = 1;
  // Quarters of the windows a probe that heard nothing took that the next
  // probe starts after. By hand on bench/scan's archive: 3 or 4 save a
  // fifth of the scan's time and lose two sounds; a mostProbeBackoff of 3
  // saves as much at the same recall, with the boundaries' 95th percentile
  // at 2.5 KB.
  uint64_t failedSkip = 2;
  // A reading is weighed where it sounds in this share of the screened
  // windows that the reading sounding in most sounds in (a wrong one may
  // sound in a few by chance). By hand on bench/scan's archive: 0.75 weighs
  // 17 % fewer readings than 0.5 at the same recall and right readings; 1
  // lost a sound.
  double screenShare = 0.75;
  // The most of a region the guesser weighs for its reading and score, in
  // this many pieces spread over it (each about one of the guesser's own
  // looks). By hand on bench/scan's archive: recall and right readings as
  // with 256 KiB from a region's middle (85.2 %, 98.0 %), at an eighth of
  // the bytes weighed on long sounds; 4 or 8 pieces lost right readings
  // (95.7 %, 97.1 %).
  uint64_t judgedSample = 32 * 1024;
  uint64_t judgedPieces = 7;
  // Two sounds of one reading end to end: after a dip (a quiet passage,
  // silence, or sound dipOctaves below the sound's mean level), the
  // toneWindows windows heard next are another sound when their mean
  // level and brightness (in octaves of top-byte power, and of neighbour
  // differences against variance) both moved this far from those of the
  // sound's leastToneWindows or more windows before. By hand on bench/scan's
  // archive, which holds no two sounds of one reading end to end: at 4
  // windows, or at 2 octaves of level and 1.5 of brightness, 77 to 98 cuts
  // fell inside its recordings (speech comes back from a pause brighter or
  // softer); at these values 2 do, at the same recall. Sounds that differ
  // less than this in tone are left one region.
  uint64_t leastToneWindows = 8;
  uint64_t toneWindows = 8;
  double dipOctaves = 6;
  double toneLevelChange = 4.5;
  double toneBrightChange = 3;
  // Sound that comes back after a silence within this many octaves of the
  // sound's mean level and brightness is not weighed again by the guesser.
  // By hand on bench/scan's archive: regions per sound 1.05 -> 1.03 at the
  // same recall and right readings (a re-probe may take a sound over in
  // another reading); at 2 and more a sound was lost.
  double familiarLevel = 1;
  double familiarBright = 1;
  // The guesser's own tuning, for every guess the scanner makes.
  GuessTuning guess;
};

// Sets the field of `tuning` that "NAME=VALUE" names (the member's name, as
// above, or "guess." and a GuessTuning field's) to VALUE. False, with tuning unchanged, when there
// is no such field or VALUE is no number of the field's kind.
bool SetScanTuning(ScanTuning& tuning, std::string_view assignment);
