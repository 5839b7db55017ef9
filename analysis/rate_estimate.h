#pragma once

// Suggests the sample rate of a region whose reading is known, from what the
// sound itself shows: how far its spectrum reaches toward the top of the band
// (converters band-limit just below half the rate, and upsampled sound keeps
// its original edge), the pitch of a voice, the shape of a voice's long-term
// spectrum, how fast a voice's loudness swells with its syllables and
// phrases, the A = 440 Hz semitone grid of tuned instruments, and where the
// pitch, the swells and the brightness of sounds usually lie in hertz (a
// small scale prior). Each cue alone is weak; they are weighed and added,
// and the three likeliest rates are offered with a word on how well the cues
// agree. Plain C++, no shared state: safe on a worker thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/byte_reader.h"
#include "common/sample_encoding.h"

// The rates suggested, and only these: what recordings are made at.
inline constexpr std::array<int32_t, 9> kCommonRates{8000,  11025, 16000, 22050, 24000,
                                                     32000, 44100, 48000, 96000};

struct RateSuggestion {
  int32_t rate = 0;
  double confidence = 0;  // 0 to 1, the share of the evidence for this rate
};

// How far the first rate can be trusted. Every sound long enough to rank
// gets its three likeliest rates; the word says how much they are worth.
enum class RateConfidence {
  kNone,    // nothing could be ranked: silence, or too few samples
  kGuess,   // the cues disagree; the first is only the likeliest
  kLikely,  // the first leads, not by enough to be sure
  kSure,    // the evidence agrees
};

// Where the first rate comes from.
enum class RateSource {
  kSound,       // the sound's own cues
  kNeighbours,  // the sure or stated rates of the other sounds of its file
  kHeader,      // a header states it
};

// "sure", "likely", "a guess": the words of messages and lists; empty for none.
const char* RateConfidenceWord(RateConfidence confidence);
// "sure", "likely", "guess": the values of JSON output; empty for none.
const char* RateConfidenceKey(RateConfidence confidence);
// "sound", "neighbours", "header".
const char* RateSourceName(RateSource source);

// Up to three rates, best first (none when nothing could be ranked), and how
// sure the first is.
struct RateEstimate {
  std::vector<RateSuggestion> rates;
  RateConfidence confidence = RateConfidence::kNone;
  RateSource source = RateSource::kSound;
};

// Every threshold and weight of the estimator, each with how it was set.
// The cue weights are in the order of RateCues' scores.
inline constexpr std::size_t kRateCues = 7;
struct RateScalePrior {
  double mean;    // log2 of hertz
  double spread;  // octaves
};
struct RateScalePriors {
  RateScalePrior pitch;
  RateScalePrior swell;
  RateScalePrior centroid;
  RateScalePrior decay;  // log2 of seconds
};
struct RateTuning {
  // Where the scale prior's measures lie, in octaves of hertz, for sounds
  // heard at the rates they were made at, a voice's apart from any other
  // sound's: fitted by `bench/rate/run --fit` on its tuning part.
  RateScalePriors voicePriors{{7.32, 0.90}, {1.73, 0.63}, {9.49, 0.36}, {-3.85, 1.31}};
  RateScalePriors otherPriors{{7.43, 1.35}, {1.38, 0.78}, {9.33, 1.15}, {-3.43, 2.08}};
  // Cue weights for a voice and for any other sound: fitted by
  // `bench/rate/run --fit` on its tuning part, as the weights under which
  // the rates the sounds were made at are likeliest. The edge's stays 1.
  std::array<double, kRateCues> voiceWeights{1, 0.46, 0, 0.76, 0.85, 0, 0};
  std::array<double, kRateCues> otherWeights{1, 0, 0.87, 0.61, 0.28, 0.58, 0};
  // The first answer's share of the evidence (with that of rates within
  // 1.1x of it) for "sure" and for "likely": chosen from `bench/rate/run
  // --fit`'s table of offered / far off on its tuning part and its figures
  // of sure answers right: the least share at which every sure answer of
  // the tuning part is the exact rate (for sounds other than voices none
  // reaches it there), and, for likely, where about two in three of a
  // voice's are near.
  double sureOfAVoice = 0.9;
  double sure = 0.95;
  double likelyOfAVoice = 0.5;
  double likely = 0.5;
  // How much the sure and stated rates of a file's other sounds weigh on a
  // doubtful one: the exponent of their prior, and the count added to every
  // rate so that one neighbour does not rule the others out (set by hand on
  // the neighbour cases of rate_estimate_test, a file of like sounds).
  double neighbourWeight = 1;
  double neighbourPseudoCount = 0.5;
  // What the reading says of the rate, as a log-share added to the rates it
  // makes unlikely: narrow samples (8-bit, mu-law, A-law) are seldom made at
  // 44,100 Hz or above, wide ones (24-bit and more, float) seldom at 11,025
  // Hz or below. Set by hand, not fitted: the benchmark's corpus draws its
  // readings at random, whatever the rate, and so cannot tell.
  double narrowAtHighRates = -1.5;
  double wideAtLowRates = -1.5;
};

// Up to three likely rates, best first, with how sure the first is. Reads at
// most kMostRateBytes of the region, spread over it, whatever its size.
inline constexpr std::size_t kMostRateBytes = 64 * 1024;
RateEstimate EstimateRates(const ByteReader& read, uint64_t start, uint64_t count,
                           const SampleLayout& layout, int channels, const RateTuning& tuning = {});

// The same over samples already decoded to one channel.
RateEstimate EstimateRatesOfSamples(std::span<const float> samples, const RateTuning& tuning = {});

// A rate a header states: the answer, sure.
RateEstimate StatedRate(int32_t rate);

// Every common rate, best first with its share of the evidence (none when
// the region holds too little sound), and the word on the first:
// EstimateRates' answer before it is cut.
struct RateRanking {
  std::vector<RateSuggestion> rates;
  bool voiceLike = false;  // a voice's cues were weighed, not those of any sound
  double lead = 0;         // the first rate's share with that of a rate within 1.1x of it
  RateConfidence confidence = RateConfidence::kNone;
  RateSource source = RateSource::kSound;
};
RateRanking RankRates(const ByteReader& read, uint64_t start, uint64_t count,
                      const SampleLayout& layout, int channels, const RateTuning& tuning = {});
RateRanking StatedRanking(int32_t rate);

// The sounds of one file mostly share a few rates: the doubtful rankings
// (likely or a guess) are ranked again with the rates of the sure and stated
// ones as a prior, and say "neighbours" where that changes their first rate.
// Such a first is never sure: it rests on the others, not on the sound.
void RankByNeighbours(std::vector<RateRanking>& rankings, const RateTuning& tuning = {});

// The first three of a ranking, with its word and source.
RateEstimate Offered(const RateRanking& ranking);

// What the scale prior weighs of a region, in hertz as heard at `rate` (0:
// not measured): the median pitch, the centre of the loudness's swells
// between 1 and 12 Hz, and the centroid and median of the power between 60
// and 3,600 Hz. The benchmark
// fits the prior from these, at the rates its sounds were made at.
struct ScaleMeasures {
  bool voiceLike = false;
  double pitch = 0;
  double swell = 0;
  double centroid = 0;
  double median = 0;
  double decay = 0;  // seconds from the loudest moment to 20 dB below it
};
ScaleMeasures MeasureScale(const ByteReader& read, uint64_t start, uint64_t count,
                           const SampleLayout& layout, int channels, double rate);

// What each cue says of each common rate, before the cues are weighed and
// added: how the spectrum's edge fits the rate, how a voice's long-term
// spectrum fits, how partials sit on the tuning grid, and the scale prior's
// word on the pitch, the swells, the brightness and how fast a struck sound
// dies away. The benchmark fits the
// cues' weights from these.
struct RateCues {
  bool voiceLike = false;  // a voice's cues were scored, not those of any sound
  std::vector<std::array<double, kRateCues>> scores;  // in kCommonRates' order; none: too
                                                      // little sound
};
RateCues ScoreRateCues(const ByteReader& read, uint64_t start, uint64_t count,
                       const SampleLayout& layout, int channels, const RateTuning& tuning = {});

// "22050,16000,11025"; "-" when nothing could be ranked.
std::string JoinedRates(const std::vector<RateSuggestion>& rates);
