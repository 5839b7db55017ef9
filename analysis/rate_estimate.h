#pragma once

// Suggests the sample rate of a region whose reading is known, from what the
// sound itself shows: how far its spectrum reaches toward the top of the band
// (converters band-limit just below half the rate, and upsampled sound keeps
// its original edge), the pitch of a voice, the shape of a voice's long-term
// spectrum, how fast a voice's loudness swells with its syllables and
// phrases, the A = 440 Hz semitone grid of tuned instruments, and where the
// pitch, the swells, the brightness and the decay of sounds usually lie in
// hertz and seconds (a small scale prior), the long-term spectrum of sounds
// other than voices, and the rates files of the sound's reading are made
// at. Each cue alone is weak; they are weighed and added,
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
inline constexpr std::size_t kRateCues = 9;
// Readings whose files are made at rates of their own: narrow (8-bit,
// mu-law, A-law), 16-bit (and any other up to 16 bits), wide (24 bits and
// more, float).
inline constexpr std::size_t kReadingKinds = 3;
std::size_t ReadingKindOf(const SampleLayout& layout);
// The third-octave bands whose levels the long-term spectra are compared
// in, by their centres: 125 to 4,000 Hz.
inline constexpr std::size_t kSpectrumBands = 16;
using BandLevels = std::array<double, kSpectrumBands>;  // decibels; NaN: not heard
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
  RateScalePriors voicePriors{{7.06, 0.88}, {1.86, 0.52}, {9.44, 0.42}, {-2.38, 1.48}};
  RateScalePriors otherPriors{{7.45, 1.36}, {1.36, 0.77}, {9.35, 1.13}, {-2.18, 1.36}};
  // Cue weights for a voice and for any other sound: fitted by
  // `bench/rate/run --fit` on its tuning part, as the weights under which
  // the rates the sounds were made at are likeliest. The edge's stays 1.
  std::array<double, kRateCues> voiceWeights{1, 0.37, 0, 0.82, 0.78, 0, 0, 1.12, 0};
  std::array<double, kRateCues> otherWeights{1, 0, 0.88, 0.52, 0.05, 0.40, 0.38, 1.55, 0.50};
  // The first answer's share of the evidence (with that of rates within
  // 1.1x of it) for "sure" and for "likely": chosen from `bench/rate/run
  // --fit`'s table of offered / far off on its tuning part: for sure, the
  // least share at which no sure answer of the tuning part is far off
  // (there, under these cues, none of a voice's or of another sound's reaches it:
  // a bar kept, not lowered to sound sure more often); for likely, where
  // about two in three of a voice's are near. Sure also needs the sound's
  // own cues, without its reading's word, to be sure of the same rate.
  double sureOfAVoice = 0.95;
  double sure = 0.95;
  double likelyOfAVoice = 0.5;
  double likely = 0.5;
  // How much the sure and stated rates of a file's other sounds weigh on a
  // doubtful one: the exponent of their prior, and the count added to every
  // rate so that one neighbour does not rule the others out (set by hand on
  // the neighbour cases of rate_estimate_test, a file of like sounds).
  double neighbourWeight = 1;
  double neighbourPseudoCount = 0.5;
  // What the reading says of the rate: for each kind of reading
  // (ReadingKindOf) and common rate, the log of how much more often a file
  // of that reading is made at that rate than any file is, bounded below at
  // -1.5 so that no reading rules a rate out alone: fitted by `bench/rate/run
  // --fit` on its tuning part, whose cases take the readings that files of
  // their rates are made in.
  std::array<std::array<double, kCommonRates.size()>, kReadingKinds> readingPriors{{
      {1.06, 0.75, 0.43, 0.29, -0.37, 0.01, -1.50, -1.50, -1.50},
      {-0.90, -0.11, 0.24, 0.33, 0.40, 0.21, 0.31, -0.11, -1.50},
      {-1.50, -1.50, -1.50, -1.50, -0.63, -0.49, 0.35, 0.78, 1.29},
  }};
  // A long-term spectrum of sounds other than voices, heard at the rates
  // they were made at, in decibels at kSpectrumBands' centres (level free:
  // their mean is 0), and how far one sound strays from it in each band:
  // fitted by `bench/rate/run --fit` on its tuning part.
  BandLevels otherSpectrum{2.2,  3.5,  5.4,  4.9,  4.2,  4.4,  3.5,  1.7,
                           -0.1, -1.3, -2.1, -3.3, -5.8, -7.3, -8.0, -8.9};
  BandLevels otherSpectrumStray{12.1, 11.4, 10.5, 9.4, 8.5, 7.7, 7.5, 7.3,
                                7.0,  7.1,  7.2,  7.0, 6.9, 7.3, 7.9, 8.7};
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
  double decay = 0;    // seconds from the loudest moment to 20 dB below it
  BandLevels bands{};  // the long-term spectrum, level taken out (mean 0)
};
ScaleMeasures MeasureScale(const ByteReader& read, uint64_t start, uint64_t count,
                           const SampleLayout& layout, int channels, double rate);

// What each cue says of each common rate, before the cues are weighed and
// added: how the spectrum's edge fits the rate, how a voice's long-term
// spectrum fits, how partials sit on the tuning grid, the scale prior's
// word on the pitch, the swells, the brightness and how fast a struck sound
// dies away, what the reading says of the rate, and how the long-term
// spectrum of a sound other than a voice fits that of such sounds. The
// benchmark fits the cues' weights from these.
struct RateCues {
  bool voiceLike = false;  // a voice's cues were scored, not those of any sound
  std::vector<std::array<double, kRateCues>> scores;  // in kCommonRates' order; none: too
                                                      // little sound
};
RateCues ScoreRateCues(const ByteReader& read, uint64_t start, uint64_t count,
                       const SampleLayout& layout, int channels, const RateTuning& tuning = {});

// "22050,16000,11025"; "-" when nothing could be ranked.
std::string JoinedRates(const std::vector<RateSuggestion>& rates);
