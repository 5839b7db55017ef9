#pragma once

// The scanner's thresholds and limits, each with how it was set. Scores
// are on the guesser's scale: a FormatGuess's confidence, 0 to 1, where
// kLikelyAudio marks a likely reading; a change to the guesser's weights
// moves what these mean, so the scan bench is run again after one.

#include <cstdint>
#include <string_view>

#include "analysis/guess_tuning.h"

// How the sounds headers state are taken into a scan: how far a header is
// trusted, and where a bare header of a rate and a length is looked for and
// how closely it must fit the sound heard. Scores are on the guesser's
// scale, as ScanTuning's are; lengths in bytes.
struct StatedTuning {
  // The most of a stated sound the guesser weighs to check its reading. By
  // hand on bench/scan's headers corpus: every file there is judged alike
  // from 16 KiB on; more only costs time on long files.
  uint64_t longestChecked = 64 * 1024;
  // A stated reading whose score stays below this is not what the bytes
  // hold. By hand on the headers corpus and the fixture of a WAV file of
  // big-endian samples: sound in its own reading scores far above it, in
  // another reading or no sound at all near 0.
  double leastStatedScore = 0.2;
  // How far before and after the ear's start a bare header is looked for:
  // the ear may start late after a quiet beginning. By hand on the headers
  // corpus's bare headers and the game-data fixture of effects behind tile
  // data (late starts of up to a few hundred bytes).
  uint64_t lookBack = 512;
  uint64_t lookAhead = 256;
  // The length field lies this close to the rate field (bytes, in whole
  // 16-bit steps), and the samples start this soon after the later of the
  // two. By hand, for headers of a format code, a rate and a length in any
  // order; wider lets chance fields through.
  uint64_t fieldsGap = 4;
  uint64_t samplesAfterFields = 8;
  // How far the sound heard may start after, and end from, where the header
  // says: the edges heard lie on sub-windows of a couple of hundred bytes.
  // Any looser, and chance values before a sound pass for a header. By hand
  // on the headers corpus and the no-header tests. (A start before the
  // stated one may be as early as lookBack.)
  uint64_t startSlack = 256;
  uint64_t endSlack = 512;
  // What tells whether sound goes on past a stated end or before a header:
  // the guesser over this much at this score, looked for in these steps as
  // far as longestJoined (as far as the ear joins sounds across other
  // bytes). By hand on the headers corpus, where fillers follow every file.
  uint64_t heardLook = 1024;
  double heardScore = 0.1;
  uint64_t heardStep = 256;
  uint64_t longestJoined = 8192;
  // Before a header near the start of the range, this few bytes tell. By
  // hand on the bare-header fixtures that start near the range's start.
  uint64_t leastHeardLook = 64;
  // The ear may hear a header and a little before it as part of its sound,
  // as far as its edges are found to (a couple of hundred bytes), not more.
  // By hand on the headers corpus.
  uint64_t heardBeforeHeader = 192;
};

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
  // The most of a part cut from a region heard (beside a stated sound or a
  // table) that the guesser weighs to score it again, from its middle. By
  // hand on the tests' float64 voice beside tiles: 32 KiB of its 96 KB
  // scored under keepScore; 256 KiB keeps the archive's figures.
  uint64_t longestPartJudged = 256 * 1024;
  // The least record size (bytes) of the tables of records a region heard
  // is cut off where it ran on into one; the widest is kMostTableStride.
  // Above that, none is looked for. By hand on the tests' tables of a
  // start, an end, a rate and a name (28 bytes), which the window test's
  // strides of 2, 4 and 8 do not tell.
  uint64_t leastRecordStride = 5;
  // Steps of a 16-bit number's top byte, all one way through a window of
  // 1,536 bytes, from which a region's end is a table of 16-bit counting
  // numbers. By hand on bench/scan's archive, whose tables of 16-bit
  // offsets were heard as 16-bit sound.
  uint64_t leastWordSteps = 8;
  // And at most this many steps the other way: where one table ends and
  // the next begins. By hand on bench/scan's archive: 0 misses the tests'
  // two tables in one look; 3 takes one more of its 5 false regions at the
  // bar away, 2 none, and each step back more lets sound through sooner.
  uint64_t mostWordStepsBack = 1;
  // A region whose looks are records in this share or more is scored down
  // by that share. By hand on bench/scan's archive: its false regions in
  // tables are records in half their looks or more, its sounds in none.
  double mostRecordShare = 0.5;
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
  // How what headers state is taken in.
  StatedTuning stated;
};

// Sets the field of `tuning` that "NAME=VALUE" names (the member's name, as
// above, "guess." and a GuessTuning field's, or "stated." and a StatedTuning
// field's) to VALUE. False, with tuning unchanged, when there
// is no such field or VALUE is no number of the field's kind.
bool SetScanTuning(ScanTuning& tuning, std::string_view assignment);
