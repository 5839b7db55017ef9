#include "analysis/rate_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/fft.h"
#include "analysis/sound_scan.h"
#include "support/sample_writer.h"
#include "support/sound_fixtures.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Notes on the A = 440 Hz semitone grid, each with a few partials, a quarter
// second apiece.
std::vector<float> ToneGrid(double rate, double seconds, double detuneSemitones = 0) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> note(-12, 14);
  const auto total = static_cast<std::size_t>(seconds * rate);
  const auto length = static_cast<std::size_t>(0.25 * rate);
  std::vector<float> out(total);
  double f0 = 440;
  for (std::size_t i = 0; i < total; ++i) {
    if (i % length == 0) f0 = 440 * std::pow(2.0, (note(random) + detuneSemitones) / 12);
    const double t = static_cast<double>(i % length) / rate;
    double x = 0;
    for (int h = 1; h <= 4; ++h) {
      if (f0 * h < rate * 0.45) x += std::sin(2 * kPi * f0 * h * t) / h;
    }
    out[i] = static_cast<float>(0.3 * x * std::exp(-2 * t));
  }
  return out;
}

// Low-passed by zeroing the spectrum above `share` of the band, as an
// ideal converter would band-limit a sound made at a lower rate.
std::vector<float> LowPass(const std::vector<float>& samples, double share) {
  std::size_t n = 1;
  while (n < samples.size()) n <<= 1;
  std::vector<std::complex<double>> a(n);
  std::copy(samples.begin(), samples.end(), a.begin());
  Fft(a, false);
  const auto cut = static_cast<std::size_t>(share * static_cast<double>(n) / 2);
  for (std::size_t k = cut; k <= n - cut; ++k) a[k] = 0;
  Fft(a, true);
  std::vector<float> out(samples.size());
  double most = 0;
  for (std::size_t i = 0; i < out.size(); ++i) most = std::max(most, std::abs(a[i].real()));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(0.5 * a[i].real() / most);
  return out;
}

std::vector<float> WhiteNoise(std::size_t count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> out(count);
  for (float& v : out) v = uniform(random);
  return out;
}

// Signed 16-bit little-endian, `channels` copies of each sample.
std::vector<uint8_t> S16(const std::vector<float>& samples, int channels = 1) {
  std::vector<uint8_t> bytes;
  for (float s : samples) {
    const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
    for (int c = 0; c < channels; ++c) {
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  return bytes;
}

ByteReader MemoryReader(const std::vector<uint8_t>& bytes) {
  return [&bytes](uint8_t* out, std::size_t count, uint64_t position) -> std::size_t {
    if (position >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes.size() - position);
    std::memcpy(out, bytes.data() + position, n);
    return n;
  };
}

const SampleLayout kS16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};

RateEstimate EstimateS16(const std::vector<uint8_t>& bytes, int channels = 1) {
  return EstimateRates(MemoryReader(bytes), 0, bytes.size(), kS16, channels);
}

// Whole semitones apart, as rates on one tuning grid are.
bool OnOneGrid(double a, double b) {
  const double semitones = 12 * std::log2(a / b);
  return std::abs(semitones - std::round(semitones)) < 0.2;
}

std::vector<int32_t> RatesOf(const RateEstimate& estimate) {
  std::vector<int32_t> rates;
  for (const RateSuggestion& r : estimate.rates) rates.push_back(r.rate);
  return rates;
}

// What every answer must be: none with no word, or three common rates, best
// first, confidences that fall and add to at most 1, and a word.
void ExpectWellFormed(const RateEstimate& estimate) {
  const std::vector<RateSuggestion>& rates = estimate.rates;
  EXPECT_EQ(rates.empty(), estimate.confidence == RateConfidence::kNone);
  if (!rates.empty()) {
    EXPECT_EQ(rates.size(), 3u);
  }
  double sum = 0;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    EXPECT_NE(std::find(kCommonRates.begin(), kCommonRates.end(), rates[i].rate),
              kCommonRates.end());
    EXPECT_GT(rates[i].confidence, 0);
    if (i > 0) {
      EXPECT_LE(rates[i].confidence, rates[i - 1].confidence);
    }
    sum += rates[i].confidence;
  }
  EXPECT_LE(sum, 1 + 1e-9);
}

// Within a factor of 1.25: 44,100 for 48,000 is near enough, 32,000 for
// 24,000 is not.
bool Near(double suggested, double truth) {
  return suggested / truth <= 1.25 && truth / suggested <= 1.25;
}

struct SpeechCase {
  const char* name;
  double rate;
  double pitch;
};

class VoicedSpeechTest : public testing::TestWithParam<SpeechCase> {};

TEST_P(VoicedSpeechTest, NeverConfidentlyWrong) {
  // A voice always gets its three rates, and a first rate called sure is
  // the one it was made at or near it. (Sure on too little evidence, the
  // low voice's third seed is put at 22,050 Hz.)
  const SpeechCase& c = GetParam();
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const RateEstimate estimate = EstimateS16(S16(VoicedSpeech(c.rate, c.pitch, 8, seed)));
    ExpectWellFormed(estimate);
    ASSERT_EQ(estimate.rates.size(), 3u);
    if (estimate.confidence == RateConfidence::kSure) {
      EXPECT_TRUE(Near(estimate.rates[0].rate, c.rate)) << estimate.rates[0].rate;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ThreeRates, VoicedSpeechTest,
                         testing::Values(SpeechCase{"LowVoiceAt8000", 8000, 110},
                                         SpeechCase{"HighVoiceAt16000", 16000, 210},
                                         SpeechCase{"VoiceAt44100", 44100, 140}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RateEstimateTest, WhatIsOfferedIsTheRankingsFirstThree) {
  // The ranking names every common rate once, best first, with shares that
  // add to 1; the answer is its first three with its word, however sure.
  std::vector<std::vector<uint8_t>> sounds;
  for (const SpeechCase& c :
       {SpeechCase{"", 8000, 110}, SpeechCase{"", 16000, 210}, SpeechCase{"", 44100, 140}}) {
    sounds.push_back(S16(VoicedSpeech(c.rate, c.pitch, 8, 2)));
  }
  sounds.push_back(S16(WhiteNoise(200000)));
  for (const std::vector<uint8_t>& bytes : sounds) {
    const RateRanking ranking = RankRates(MemoryReader(bytes), 0, bytes.size(), kS16, 1);
    ASSERT_EQ(ranking.rates.size(), kCommonRates.size());
    double sum = 0;
    for (std::size_t i = 0; i < ranking.rates.size(); ++i) {
      EXPECT_EQ(std::count_if(ranking.rates.begin(), ranking.rates.end(),
                              [&](const RateSuggestion& r) { return r.rate == kCommonRates[i]; }),
                1);
      if (i > 0) {
        EXPECT_LE(ranking.rates[i].confidence, ranking.rates[i - 1].confidence);
      }
      sum += ranking.rates[i].confidence;
    }
    EXPECT_NEAR(sum, 1, 1e-9);
    EXPECT_GE(ranking.lead, ranking.rates[0].confidence);
    const RateEstimate offered = EstimateS16(bytes);
    EXPECT_EQ(offered.confidence, ranking.confidence);
    EXPECT_EQ(offered.source, RateSource::kSound);
    ASSERT_EQ(offered.rates.size(), 3u);
    for (std::size_t i = 0; i < offered.rates.size(); ++i) {
      EXPECT_EQ(offered.rates[i].rate, ranking.rates[i].rate);
    }
  }
  const std::vector<uint8_t> silence = S16(std::vector<float>(200000, 0.0f));
  EXPECT_TRUE(RankRates(MemoryReader(silence), 0, silence.size(), kS16, 1).rates.empty());
  EXPECT_TRUE(ScoreRateCues(MemoryReader(silence), 0, silence.size(), kS16, 1).scores.empty());
}

TEST(RateEstimateTest, AVoicesPitchIsFoundAtItsOwnRateAndScalesWithTheRateAssumed) {
  // A low voice at a high rate repeats more slowly than half a look lasts,
  // and its formants ring many times within each period: neither may be
  // taken for its pitch (an octave low, or several octaves high).
  struct Voice {
    double rate;
    double pitch;
  };
  for (const Voice& v :
       {Voice{8000, 110}, Voice{16000, 210}, Voice{44100, 140}, Voice{48000, 80}}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << v.rate << " Hz, " << v.pitch << " Hz, seed " << seed);
      const std::vector<uint8_t> bytes = S16(VoicedSpeech(v.rate, v.pitch, 8, seed));
      const ScaleMeasures heard =
          MeasureScale(MemoryReader(bytes), 0, bytes.size(), kS16, 1, v.rate);
      // The voice's pitch falls over each phrase and moves from phrase to
      // phrase about the pitch it was given.
      EXPECT_GT(heard.pitch, v.pitch / 1.3);
      EXPECT_LT(heard.pitch, v.pitch * 1.3);
      const ScaleMeasures twice =
          MeasureScale(MemoryReader(bytes), 0, bytes.size(), kS16, 1, 2 * v.rate);
      EXPECT_NEAR(twice.pitch, 2 * heard.pitch, 1e-9 * heard.pitch);
      EXPECT_NEAR(twice.swell, 2 * heard.swell, 0.5 * heard.swell);
    }
  }
}

TEST(RateEstimateTest, AStruckSoundsDecayIsMeasuredInSecondsAtTheRateAssumed) {
  // Plucks whose level falls 20 dB in 0.23 s (a tenth of the amplitude),
  // one every second, at 16,000 Hz; the loudness track's hop is 256
  // frames. A low pluck's chunks catch it near its crossings as often as
  // near its crests, and its decay is the same. A steady tone never falls
  // so far: no decay.
  constexpr double kRate = 16000;
  constexpr double kTau = 0.1;  // seconds for the amplitude to fall by e
  for (const double pitch : {440.0, 110.0, 55.0}) {
    SCOPED_TRACE(pitch);
    std::vector<float> plucks(static_cast<std::size_t>(6 * kRate));
    for (std::size_t i = 0; i < plucks.size(); ++i) {
      const double t = std::fmod(static_cast<double>(i) / kRate, 1.0);
      plucks[i] = static_cast<float>(0.8 * std::exp(-t / kTau) *
                                     std::sin(2 * kPi * pitch * static_cast<double>(i) / kRate));
    }
    const std::vector<uint8_t> bytes = S16(plucks);
    const double falls = kTau * std::log(10.0);
    const ScaleMeasures heard = MeasureScale(MemoryReader(bytes), 0, bytes.size(), kS16, 1, kRate);
    EXPECT_NEAR(heard.decay, falls, 2 * 256 / kRate);
    const ScaleMeasures twice =
        MeasureScale(MemoryReader(bytes), 0, bytes.size(), kS16, 1, 2 * kRate);
    EXPECT_NEAR(twice.decay, heard.decay / 2, 1e-9);
  }
  std::vector<float> steady(static_cast<std::size_t>(6 * kRate));
  for (std::size_t i = 0; i < steady.size(); ++i) {
    steady[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 440 * static_cast<double>(i) / kRate));
  }
  const std::vector<uint8_t> held = S16(steady);
  EXPECT_EQ(MeasureScale(MemoryReader(held), 0, held.size(), kS16, 1, kRate).decay, 0);
}

TEST(RateEstimateTest, TheReadingIsDecodedBeforeLooking) {
  // The same samples in other byte orders say the same: the cues see
  // samples, not bytes. (Frames of one size, so that as many looks are taken
  // from the bytes an estimate may read.)
  for (double rate : {16000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    const std::vector<float> sound = LowPass(VoicedSpeech(rate, 150, 6, 5), 0.5);
    const std::vector<uint8_t> little = S16(sound);
    std::vector<uint8_t> big = little;
    for (std::size_t i = 0; i + 1 < big.size(); i += 2) std::swap(big[i], big[i + 1]);
    std::vector<uint8_t> floatsLittle;
    std::vector<uint8_t> floatsBig;
    for (float s : sound) {
      uint32_t bits = 0;
      std::memcpy(&bits, &s, 4);
      for (int b = 0; b < 4; ++b) {
        floatsLittle.push_back(static_cast<uint8_t>(bits >> (8 * b)));
        floatsBig.push_back(static_cast<uint8_t>(bits >> (8 * (3 - b))));
      }
    }
    const RateEstimate mono = EstimateS16(little);
    ExpectWellFormed(mono);
    ASSERT_FALSE(mono.rates.empty());
    const SampleLayout s16be{SampleEncoding::kSigned, 16, ByteOrder::kBig};
    const RateEstimate asBig = EstimateRates(MemoryReader(big), 0, big.size(), s16be, 1);
    EXPECT_EQ(RatesOf(asBig), RatesOf(mono));
    EXPECT_EQ(asBig.confidence, mono.confidence);
    const SampleLayout f32le{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
    const SampleLayout f32be{SampleEncoding::kFloat, 32, ByteOrder::kBig};
    const RateEstimate fl =
        EstimateRates(MemoryReader(floatsLittle), 0, floatsLittle.size(), f32le, 1);
    const RateEstimate fb = EstimateRates(MemoryReader(floatsBig), 0, floatsBig.size(), f32be, 1);
    ExpectWellFormed(fl);
    EXPECT_EQ(RatesOf(fl), RatesOf(fb));
    EXPECT_EQ(fl.confidence, fb.confidence);
  }
}

TEST(RateEstimateTest, ATuneStaysOnTheGridOfItsRate) {
  for (double rate : {16000.0, 22050.0, 44100.0, 48000.0}) {
    SCOPED_TRACE(rate);
    const RateEstimate estimate = EstimateS16(S16(ToneGrid(rate, 8)));
    ExpectWellFormed(estimate);
    ASSERT_FALSE(estimate.rates.empty());
    EXPECT_TRUE(OnOneGrid(estimate.rates[0].rate, rate)) << estimate.rates[0].rate;
  }
}

TEST(RateEstimateTest, ATuneHalfASemitoneOffLeavesTheGrid) {
  // Heard at 44,100 Hz, a tune made half a semitone flat of the grid fits the
  // other family of rates (48,000 and its kin) instead.
  const RateEstimate estimate = EstimateS16(S16(ToneGrid(44100, 8, -0.5)));
  ASSERT_FALSE(estimate.rates.empty());
  EXPECT_FALSE(OnOneGrid(estimate.rates[0].rate, 44100)) << estimate.rates[0].rate;
}

TEST(RateEstimateTest, AnEdgeInsideTheBandRulesOutRatesItCannotComeFrom) {
  // 44,100 Hz sound upsampled from 16,000 Hz ends near 0.34 of its band:
  // only rates with a common rate whose band ends there remain possible.
  // The same for a tune so band-limited; the grid leaves 22,050 and 44,100.
  for (const auto& sound :
       {LowPass(WhiteNoise(441000), 0.345), LowPass(ToneGrid(44100, 8), 0.345)}) {
    const RateEstimate estimate = EstimateS16(S16(sound));
    ASSERT_FALSE(estimate.rates.empty());
    const int32_t first = estimate.rates[0].rate;
    EXPECT_TRUE(first == 22050 || first == 44100) << first;
  }
}

TEST(RateEstimateTest, NothingIsRankedOfSilenceOrAHandfulOfSamples) {
  for (const std::vector<uint8_t>& bytes :
       {S16(std::vector<float>(200000, 0.0f)), S16(VoicedSpeech(16000, 150, 0.1, 1)),
        std::vector<uint8_t>{}}) {
    const RateEstimate estimate = EstimateS16(bytes);
    EXPECT_TRUE(estimate.rates.empty());
    EXPECT_EQ(estimate.confidence, RateConfidence::kNone);
  }
}

TEST(RateEstimateTest, ReadsABoundedAmountOfAHugeRegion) {
  const std::vector<uint8_t> voice = S16(VoicedSpeech(16000, 150, 6, 2));
  uint64_t read = 0;
  const ByteReader reader = [&](uint8_t* out, std::size_t count, uint64_t position) {
    read += count;
    // The voice repeats over the whole region.
    for (std::size_t i = 0; i < count; ++i) out[i] = voice[(position + i) % voice.size()];
    return count;
  };
  const uint64_t huge = uint64_t{1} << 40;  // odd-sized frames would not divide it
  const RateEstimate estimate = EstimateRates(reader, 2, huge, kS16, 1);
  ExpectWellFormed(estimate);
  EXPECT_FALSE(estimate.rates.empty());
  EXPECT_GT(read, kMostRateBytes / 2);
  EXPECT_LE(read, kMostRateBytes);
}

TEST(RateEstimateTest, WideFramesStillRankWithinTheBytesAllowed) {
  // Eight-byte stereo floats: a look of them is 32 KiB, so few fit in what
  // an estimate may read, and those few are ranked.
  const std::vector<float> voice = VoicedSpeech(16000, 150, 8, 2);
  std::vector<uint8_t> bytes;
  for (float s : voice) {
    const double v = s;
    uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int c = 0; c < 2; ++c) {
      for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
  }
  uint64_t read = 0;
  const ByteReader counting = [&](uint8_t* out, std::size_t count, uint64_t position) {
    read += count;
    return MemoryReader(bytes)(out, count, position);
  };
  const SampleLayout f64{SampleEncoding::kFloat, 64, ByteOrder::kLittle};
  const RateEstimate estimate = EstimateRates(counting, 0, bytes.size(), f64, 2);
  ExpectWellFormed(estimate);
  EXPECT_FALSE(estimate.rates.empty());
  EXPECT_LE(read, kMostRateBytes);
}

TEST(RateEstimateTest, TheWordFollowsTheEvidence) {
  // Noise agrees with no rate: a guess. A plucked tune at 22,050 Hz leads
  // with its rate, not by enough to be sure; the same lead under a lower
  // bar for sure is sure. A header's rate is sure.
  const SampleLayout s16 = kS16;
  const std::vector<uint8_t> noise = S16(WhiteNoise(200000));
  const std::vector<uint8_t> tune = EncodeSamples(PluckedTune(22050, 8), s16);
  const RateEstimate guess = EstimateS16(noise);
  EXPECT_EQ(guess.confidence, RateConfidence::kGuess);
  EXPECT_EQ(guess.rates.size(), 3u);
  const RateEstimate likely = EstimateS16(tune);
  EXPECT_EQ(likely.confidence, RateConfidence::kLikely);
  ASSERT_FALSE(likely.rates.empty());
  EXPECT_EQ(likely.rates[0].rate, 22050);
  RateTuning lowBar;
  lowBar.sure = 0.5;
  const RateEstimate sure = EstimateRates(MemoryReader(tune), 0, tune.size(), s16, 1, lowBar);
  EXPECT_EQ(sure.confidence, RateConfidence::kSure);
  EXPECT_EQ(RatesOf(sure), RatesOf(likely));
  const RateEstimate stated = StatedRate(44100);
  EXPECT_EQ(RatesOf(stated), std::vector<int32_t>{44100});
  EXPECT_EQ(stated.confidence, RateConfidence::kSure);
  EXPECT_EQ(stated.source, RateSource::kHeader);
  EXPECT_TRUE(StatedRate(0).rates.empty());
}

TEST(RateEstimateTest, AMuLawVoiceIsNotPutAtCdRates) {
  // Eight-bit and G.711 sound is seldom made at 44,100 Hz or above: a
  // mu-law voice at 22,050 Hz, whose cues alone put 44,100 second for one
  // seed, has no high rate among its first two.
  const SampleLayout mu{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const std::vector<float> voice = VoicedSpeech(22050, 110, 8, seed);
    const std::vector<uint8_t> bytes =
        EncodeSamples(std::vector<double>(voice.begin(), voice.end()), mu);
    const std::vector<int32_t> rates =
        RatesOf(EstimateRates(MemoryReader(bytes), 0, bytes.size(), mu, 1));
    ASSERT_EQ(rates.size(), 3u);
    for (int32_t high : {44100, 48000, 96000}) {
      EXPECT_EQ(std::count(rates.begin(), rates.begin() + 2, high), 0)
          << testing::PrintToString(rates);
    }
  }
}

TEST(RateEstimateTest, TheReadingsPriorWeighsEachRateByItsOwnShare) {
  // The same mu-law bytes ranked with the reading's prior and without: each
  // rate's share moves against 8,000 Hz's by the prior's factor for that
  // rate, under the weight of the cues weighed (a voice's or another's).
  const SampleLayout mu{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle};
  const std::vector<float> voice = VoicedSpeech(22050, 110, 8, 1);
  const std::vector<uint8_t> bytes =
      EncodeSamples(std::vector<double>(voice.begin(), voice.end()), mu);
  constexpr std::size_t kReadingCue = 7;
  RateTuning off;
  off.voiceWeights[kReadingCue] = 0;
  off.otherWeights[kReadingCue] = 0;
  const auto ranked = [&](const RateTuning& tuning) {
    return RankRates(MemoryReader(bytes), 0, bytes.size(), mu, 1, tuning);
  };
  const auto shares = [](const RateRanking& ranking) {
    std::map<int32_t, double> byRate;
    for (const RateSuggestion& r : ranking.rates) byRate[r.rate] = r.confidence;
    return byRate;
  };
  const RateRanking ranking = ranked({});
  std::map<int32_t, double> with = shares(ranking);
  std::map<int32_t, double> without = shares(ranked(off));
  ASSERT_EQ(with.size(), kCommonRates.size());
  const RateTuning tuning;
  const double weight =
      (ranking.voiceLike ? tuning.voiceWeights : tuning.otherWeights)[kReadingCue];
  const auto& prior = tuning.readingPriors[ReadingKindOf(mu)];
  for (std::size_t r = 0; r < kCommonRates.size(); ++r) {
    SCOPED_TRACE(kCommonRates[r]);
    const int32_t rate = kCommonRates[r];
    EXPECT_NEAR(std::log(with[rate] / with[8000] / (without[rate] / without[8000])),
                weight * (prior[r] - prior[0]), 1e-9);
  }
}

TEST(RateEstimateTest, ReadingsAreOfTheirKinds) {
  struct Row {
    SampleEncoding encoding;
    int bits;
    std::size_t kind;
  };
  for (const Row& row : {Row{SampleEncoding::kUnsigned, 8, 0}, Row{SampleEncoding::kSigned, 8, 0},
                         Row{SampleEncoding::kMuLaw, 8, 0}, Row{SampleEncoding::kALaw, 8, 0},
                         Row{SampleEncoding::kSigned, 16, 1}, Row{SampleEncoding::kUnsigned, 16, 1},
                         Row{SampleEncoding::kSigned, 24, 2}, Row{SampleEncoding::kSigned, 32, 2},
                         Row{SampleEncoding::kFloat, 32, 2}, Row{SampleEncoding::kFloat, 64, 2}}) {
    SCOPED_TRACE(row.bits);
    EXPECT_EQ(ReadingKindOf(SampleLayout{row.encoding, row.bits, ByteOrder::kLittle}), row.kind);
  }
}

TEST(RateEstimateTest, TheReadingAloneNeverMakesAnAnswerSure) {
  // Plucked notes at 22,050 Hz as 24-bit samples: the reading's word puts
  // a studio rate first by a wide lead, where the notes alone lead with
  // 22,050 and are only likely. Sure is for the sound's own evidence.
  // (Under a bar for sure that the lead clears.)
  const SampleLayout s24{SampleEncoding::kSigned, 24, ByteOrder::kLittle};
  const std::vector<uint8_t> bytes = EncodeSamples(PluckedTune(22050, 6), s24);
  RateTuning lowBar;
  lowBar.sure = 0.85;
  const RateRanking ranking = RankRates(MemoryReader(bytes), 0, bytes.size(), s24, 1, lowBar);
  ASSERT_FALSE(ranking.rates.empty());
  EXPECT_GE(ranking.lead, lowBar.sure);
  EXPECT_NE(ranking.rates[0].rate, 22050);
  EXPECT_EQ(ranking.confidence, RateConfidence::kLikely);
}

// Drum hits every half second at `rate`: a body gliding from 200 to 150 Hz
// and a burst of noise through a resonance at 1.2 kHz, dying away by e in
// 0.06 s.
std::vector<double> DrumHits(double rate, double seconds) {
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> out(static_cast<std::size_t>(seconds * rate));
  double phase = 0;
  double y1 = 0;
  double y2 = 0;
  const double r = std::exp(-2 * kPi * 300 / rate);
  const double c = 2 * r * std::cos(2 * kPi * 1200 / rate);
  double most = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = std::fmod(static_cast<double>(i) / rate, 0.5);
    phase += 2 * kPi * (150 + 50 * std::exp(-t / 0.02)) / rate;
    const double y = noise(random) + c * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    out[i] = std::exp(-t / 0.06) * (0.5 * std::sin(phase) + 0.02 * y);
    most = std::max(most, std::abs(out[i]));
  }
  for (double& v : out) v *= 0.8 / most;
  return out;
}

TEST(RateEstimateTest, ADrumsDecayKeepsItsRateAmongTheThree) {
  // Hits at 22,050 Hz: their rate is among the three offered, and the
  // decay's prior (how fast a struck sound dies away, in seconds) gives it
  // a larger share than the other cues alone do.
  constexpr std::size_t kDecayCue = 6;
  const std::vector<uint8_t> bytes = EncodeSamples(DrumHits(22050, 6), kS16);
  const auto shareOf22050 = [&](const RateTuning& tuning) {
    const RateRanking ranking = RankRates(MemoryReader(bytes), 0, bytes.size(), kS16, 1, tuning);
    EXPECT_FALSE(ranking.voiceLike);
    for (const RateSuggestion& r : ranking.rates) {
      if (r.rate == 22050) return r.confidence;
    }
    return 0.0;
  };
  const std::vector<int32_t> offered = RatesOf(EstimateS16(bytes));
  EXPECT_NE(std::find(offered.begin(), offered.end(), 22050), offered.end())
      << testing::PrintToString(offered);
  RateTuning noDecay;
  noDecay.otherWeights[kDecayCue] = 0;
  EXPECT_GT(shareOf22050({}), shareOf22050(noDecay));
}

TEST(RateEstimateTest, TheReadingsWordAloneNeverLiftsARateToSure) {
  // Plucked notes at 44,100 Hz as 24-bit samples: the notes alone and the
  // notes with their reading's word put 44,100 first, the latter by a wider
  // lead. Under a bar for sure between the two leads the answer is likely.
  constexpr std::size_t kReadingCue = 7;
  const SampleLayout s24{SampleEncoding::kSigned, 24, ByteOrder::kLittle};
  const std::vector<uint8_t> bytes = EncodeSamples(PluckedTune(44100, 6), s24);
  const auto ranked = [&](const RateTuning& tuning) {
    return RankRates(MemoryReader(bytes), 0, bytes.size(), s24, 1, tuning);
  };
  RateTuning alone;
  alone.voiceWeights[kReadingCue] = 0;
  alone.otherWeights[kReadingCue] = 0;
  const RateRanking withoutWord = ranked(alone);
  const RateRanking withWord = ranked({});
  ASSERT_FALSE(withWord.rates.empty());
  ASSERT_EQ(withoutWord.rates[0].rate, 44100);
  ASSERT_EQ(withWord.rates[0].rate, 44100);
  ASSERT_GT(withWord.lead, withoutWord.lead + 0.02);
  RateTuning between;
  between.sure = between.sureOfAVoice = (withWord.lead + withoutWord.lead) / 2;
  EXPECT_EQ(ranked(between).confidence, RateConfidence::kLikely);
  between.sure = between.sureOfAVoice = withoutWord.lead - 0.01;
  EXPECT_EQ(ranked(between).confidence, RateConfidence::kSure);
}

TEST(RateEstimateTest, TheLongTermSpectrumIsInDecibelsWithTheLevelTakenOut) {
  // Two tones, at 500 Hz and at 2,000 Hz a hundredth of its power. A band's
  // level is the power per hertz over it, and a third-octave band at 2,000
  // Hz is four times as wide as one at 500 Hz: their bands lie 20 + 6 dB
  // apart. The levels' mean over the bands heard is 0.
  constexpr double kRate = 16000;
  std::vector<float> tones(static_cast<std::size_t>(4 * kRate));
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    tones[i] =
        static_cast<float>(0.5 * std::sin(2 * kPi * 500 * t) + 0.05 * std::sin(2 * kPi * 2000 * t));
  }
  const std::vector<uint8_t> bytes = S16(tones);
  const ScaleMeasures m = MeasureScale(MemoryReader(bytes), 0, bytes.size(), kS16, 1, kRate);
  constexpr std::size_t k500 = 6;
  constexpr std::size_t k2000 = 12;
  ASSERT_FALSE(std::isnan(m.bands[k500]));
  ASSERT_FALSE(std::isnan(m.bands[k2000]));
  EXPECT_NEAR(m.bands[k500] - m.bands[k2000], 20 + 10 * std::log10(4.0), 0.5);
  double sum = 0;
  for (double level : m.bands) sum += std::isnan(level) ? 0 : level;
  EXPECT_NEAR(sum, 0, 1e-6);
}

// Samples of the one sound in each reading, ranked; `weightOfReading`
// scales the reading's cue (1: as tuned, 0: off).
std::vector<int32_t> RanksIn(const std::vector<double>& sound, const SampleLayout& layout,
                             double weightOfReading = 1) {
  constexpr std::size_t kReadingCue = 7;
  RateTuning tuning;
  tuning.voiceWeights[kReadingCue] *= weightOfReading;
  tuning.otherWeights[kReadingCue] *= weightOfReading;
  const std::vector<uint8_t> bytes = EncodeSamples(sound, layout);
  return RatesOf(EstimateRates(MemoryReader(bytes), 0, bytes.size(), layout, 1, tuning));
}

TEST(RateEstimateTest, AnEightBitSoundIsNotFirstAtStudioRates) {
  // Plucked notes at 44,100 Hz rank 44,100 first as 24-bit samples; the
  // same notes as unsigned 8-bit samples do not, for such files are seldom
  // made at 44,100 Hz or above, and did without the reading's word.
  const std::vector<double> tune = PluckedTune(44100, 6);
  const SampleLayout s24{SampleEncoding::kSigned, 24, ByteOrder::kLittle};
  const SampleLayout u8{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle};
  const std::vector<int32_t> wide = RanksIn(tune, s24);
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(wide[0], 44100);
  const std::vector<int32_t> unweighed = RanksIn(tune, u8, 0);
  ASSERT_FALSE(unweighed.empty());
  EXPECT_EQ(unweighed[0], 44100);
  const std::vector<int32_t> narrow = RanksIn(tune, u8);
  ASSERT_FALSE(narrow.empty());
  EXPECT_LT(narrow[0], 44100) << testing::PrintToString(narrow);
}

TEST(RateEstimateTest, SamplesNoSoundHoldsAreNotLookedAt) {
  // Floats far outside any sound's range, or not numbers at all: nothing
  // is ranked, however they move.
  for (const float scale : {1e6f, std::numeric_limits<float>::quiet_NaN()}) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < 80000; ++i) {
      const float v = scale * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
      uint32_t bits = 0;
      std::memcpy(&bits, &v, 4);
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
    const SampleLayout f32{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
    const RateEstimate estimate = EstimateRates(MemoryReader(bytes), 0, bytes.size(), f32, 1);
    EXPECT_TRUE(estimate.rates.empty()) << scale;
    EXPECT_EQ(estimate.confidence, RateConfidence::kNone);
  }
}

// A ranking of every common rate with these shares of the evidence, the
// rest spread evenly.
RateRanking Doubtful(std::vector<RateSuggestion> leading) {
  RateRanking ranking;
  double left = 1;
  for (const RateSuggestion& r : leading) left -= r.confidence;
  const double each = left / static_cast<double>(kCommonRates.size() - leading.size());
  ranking.rates = leading;
  for (int32_t rate : kCommonRates) {
    if (std::none_of(leading.begin(), leading.end(),
                     [rate](const RateSuggestion& r) { return r.rate == rate; })) {
      ranking.rates.push_back({rate, each});
    }
  }
  ranking.lead = leading[0].confidence;
  ranking.confidence = RateConfidence::kGuess;
  return ranking;
}

TEST(RateEstimateTest, NeighboursRankADoubtfulSound) {
  // Two sounds of the file are sure of 22,050 Hz (one by its header): a
  // doubtful one that had 44,100 first, 22,050 close behind, takes 22,050
  // on their word, never sure; one that had 22,050 first keeps its own word.
  RateRanking sureOne = Doubtful({{22050, 0.96}});
  sureOne.lead = 0.96;
  sureOne.confidence = RateConfidence::kSure;
  std::vector<RateRanking> rankings{StatedRanking(22050), sureOne,
                                    Doubtful({{44100, 0.3}, {22050, 0.25}}),
                                    Doubtful({{22050, 0.3}, {16000, 0.2}})};
  RankByNeighbours(rankings);
  EXPECT_EQ(Offered(rankings[0]).rates[0].rate, 22050);
  EXPECT_EQ(rankings[0].source, RateSource::kHeader);
  EXPECT_EQ(rankings[1].source, RateSource::kSound);
  EXPECT_NEAR(rankings[1].rates[0].confidence, 0.96, 1e-12) << "a sure one is left alone";
  const RateEstimate decided = Offered(rankings[2]);
  EXPECT_EQ(decided.rates[0].rate, 22050);
  EXPECT_EQ(decided.rates[1].rate, 44100);
  EXPECT_EQ(decided.source, RateSource::kNeighbours);
  EXPECT_NE(decided.confidence, RateConfidence::kSure);
  double sum = 0;
  for (const RateSuggestion& r : rankings[2].rates) sum += r.confidence;
  EXPECT_NEAR(sum, 1, 1e-9);
  EXPECT_EQ(rankings[3].rates[0].rate, 22050);
  EXPECT_EQ(rankings[3].source, RateSource::kSound);

  // With no sure neighbour nothing moves.
  std::vector<RateRanking> alone{Doubtful({{44100, 0.3}, {22050, 0.25}})};
  RankByNeighbours(alone);
  EXPECT_EQ(alone[0].rates[0].rate, 44100);
  EXPECT_EQ(alone[0].source, RateSource::kSound);
}

TEST(RateEstimateTest, TheSoundsOfAFileTakeAStatedRateAndTheirNeighboursWord) {
  // A tune at 44,100 Hz behind a header that says 11,025: the header wins.
  // Noise beside sounds stated at 16,000 Hz is ranked with 16,000 first.
  const std::vector<uint8_t> tune = EncodeSamples(PluckedTune(44100, 8), kS16);
  const std::vector<uint8_t> noise = S16(WhiteNoise(200000));
  std::vector<uint8_t> file;
  std::vector<SoundRegion> sounds;
  for (const auto* part : {&tune, &tune, &noise}) {
    SoundRegion sound;
    sound.offset = file.size();
    sound.count = part->size();
    sound.reading.layout = kS16;
    sound.reading.channels = 1;
    sounds.push_back(sound);
    file.insert(file.end(), part->begin(), part->end());
  }
  sounds[0].statedRate = 11025;
  sounds[1].statedRate = 16000;
  std::vector<RateEstimate> rates = EstimateSoundRates(MemoryReader(file), sounds, {}, {});
  ASSERT_EQ(rates.size(), 3u);
  EXPECT_EQ(RatesOf(rates[0]), std::vector<int32_t>{11025});
  EXPECT_EQ(rates[0].confidence, RateConfidence::kSure);
  EXPECT_EQ(rates[0].source, RateSource::kHeader);
  EXPECT_EQ(RatesOf(rates[1]), std::vector<int32_t>{16000});
  ASSERT_EQ(rates[2].rates.size(), 3u);
  const std::vector<int32_t> ranked = RatesOf(rates[2]);
  EXPECT_EQ(std::count(ranked.begin(), ranked.end(), 16000), 1) << testing::PrintToString(ranked);
  EXPECT_NE(rates[2].confidence, RateConfidence::kSure);
}

TEST(RateEstimateTest, WordsForMessagesAndKeysForJson) {
  struct Row {
    RateConfidence confidence;
    const char* word;
    const char* key;
  };
  for (const Row& row :
       {Row{RateConfidence::kSure, "sure", "sure"},
        Row{RateConfidence::kLikely, "likely", "likely"},
        Row{RateConfidence::kGuess, "a guess", "guess"}, Row{RateConfidence::kNone, "", ""}}) {
    EXPECT_STREQ(RateConfidenceWord(row.confidence), row.word);
    EXPECT_STREQ(RateConfidenceKey(row.confidence), row.key);
  }
  EXPECT_STREQ(RateSourceName(RateSource::kSound), "sound");
  EXPECT_STREQ(RateSourceName(RateSource::kNeighbours), "neighbours");
  EXPECT_STREQ(RateSourceName(RateSource::kHeader), "header");
}

TEST(RateEstimateTest, JoinedRatesForScripts) {
  EXPECT_EQ(JoinedRates({}), "-");
  EXPECT_EQ(JoinedRates({{22050, 0.7}, {16000, 0.2}, {11025, 0.1}}), "22050,16000,11025");
}

}  // namespace
