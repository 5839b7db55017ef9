#pragma once

// Suggests the sample rate of a region whose reading is known, from what the
// sound itself shows: how far its spectrum reaches toward the top of the band
// (converters band-limit just below half the rate, and upsampled sound keeps
// its original edge), the pitch of a voice, the shape of a voice's long-term
// spectrum, how fast a voice's loudness swells with its syllables and
// phrases, the A = 440 Hz semitone grid of tuned instruments, and where the
// pitch, the swells and the brightness of sounds usually lie in hertz (a
// small scale prior). Each cue alone is weak; they are weighed and added,
// and nothing is offered when they do not agree well enough. Plain C++, no
// shared state: safe on a worker thread.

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

// Up to three likely rates, best first; empty ("unsure") when the evidence
// is weak or the region holds too little sound. Reads a few hundred
// kilobytes at most, spread over the region, whatever its size.
std::vector<RateSuggestion> EstimateRates(const ByteReader& read, uint64_t start, uint64_t count,
                                          const SampleLayout& layout, int channels);

// The same over samples already decoded to one channel.
std::vector<RateSuggestion> EstimateRatesOfSamples(std::span<const float> samples);

// Every common rate, best first with its share of the evidence (none when
// the region holds too little sound), and whether the evidence is strong
// enough to offer the first three: EstimateRates' answer before it is cut.
struct RateRanking {
  std::vector<RateSuggestion> rates;
  bool voiceLike = false;  // a voice's cues were weighed, not those of any sound
  double lead = 0;         // the first rate's share with that of a rate within 1.1x of it
  bool sure = false;
};
RateRanking RankRates(const ByteReader& read, uint64_t start, uint64_t count,
                      const SampleLayout& layout, int channels);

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
};
ScaleMeasures MeasureScale(const ByteReader& read, uint64_t start, uint64_t count,
                           const SampleLayout& layout, int channels, double rate);

// What each cue says of each common rate, before the cues are weighed and
// added: how the spectrum's edge fits the rate, how a voice's long-term
// spectrum fits, how partials sit on the tuning grid, and the scale prior's
// word on the pitch, the swells and the brightness. The benchmark fits the
// cues' weights from these.
inline constexpr std::size_t kRateCues = 6;
struct RateCues {
  bool voiceLike = false;  // a voice's cues were scored, not those of any sound
  std::vector<std::array<double, kRateCues>> scores;  // in kCommonRates' order; none: too
                                                      // little sound
};
RateCues ScoreRateCues(const ByteReader& read, uint64_t start, uint64_t count,
                       const SampleLayout& layout, int channels);

// "22050,16000,11025"; "-" when unsure.
std::string JoinedRates(const std::vector<RateSuggestion>& rates);
