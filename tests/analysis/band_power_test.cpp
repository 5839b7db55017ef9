/*
 * Checks that the ratio of low to high band power tells tones from noise, ignores a constant
 * offset and stays usable for short or one-sided input. The signals are synthesised, with noise
 * from fixed seeds, so the expected bounds follow from how each one is made. The later tests pin
 * down how windows are counted and how separate measurements add up.
 */
#include "analysis/band_power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

std::vector<double> Tone(std::size_t count, double cyclesPerSample, double offset = 0) {
  std::vector<double> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = offset + std::sin(2 * std::numbers::pi * cyclesPerSample * static_cast<double>(i));
  }
  return samples;
}

// The seed fixes the generator, but the standard leaves the algorithm of normal_distribution to
// the library, so tests should bound results rather than expect exact values.
std::vector<double> WhiteNoise(std::size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  std::vector<double> samples(count);
  for (double& x : samples) x = normal(random);
  return samples;
}

TEST(BandPower, WhiteNoiseHasEqualBands) {
  // A long stretch averages out the randomness of the estimate, which lets the bounds sit within
  // 10 percent of 1.
  const double ratio = BandRatio(MeasureBandPower(WhiteNoise(200000, 7)));
  EXPECT_GT(ratio, 0.9);
  EXPECT_LT(ratio, 1.1);
}

TEST(BandPower, LowToneIsFarAboveTopBandAndTopToneFarBelow) {
  EXPECT_GT(BandRatio(MeasureBandPower(Tone(20000, 0.01))), 1e4);
  EXPECT_LT(BandRatio(MeasureBandPower(Tone(20000, 0.49))), 1e-4);
}

TEST(BandPower, MeanIsRemovedFirst) {
  const double plain = BandRatio(MeasureBandPower(Tone(20000, 0.02)));
  const double shifted = BandRatio(MeasureBandPower(Tone(20000, 0.02, 1000.0)));
  // Comparing logarithms makes the tolerance relative: 0.01 allows about 2.3 percent, however
  // large the ratio is.
  EXPECT_NEAR(std::log10(shifted), std::log10(plain), 0.01);
}

TEST(BandPower, StretchesPoolByAdding) {
  const std::vector<double> a = Tone(1000, 0.01);
  const std::vector<double> b = WhiteNoise(1000, 3);
  BandPower pooled = MeasureBandPower(a);
  // Powers and window counts are summed, not ratios averaged. Each stretch is measured on its own,
  // so no window spans the join between them.
  pooled += MeasureBandPower(b);
  const BandPower pa = MeasureBandPower(a);
  const BandPower pb = MeasureBandPower(b);
  EXPECT_DOUBLE_EQ(pooled.low, pa.low + pb.low);
  EXPECT_DOUBLE_EQ(pooled.high, pa.high + pb.high);
  EXPECT_EQ(pooled.windows, pa.windows + pb.windows);
}

TEST(BandPower, EdgeCases) {
  // Too short for one window.
  const BandPower none = MeasureBandPower(std::vector<double>(kBandWindow - 1, 1.0));
  EXPECT_EQ(none.windows, 0u);
  // With no window measured the ratio is the neutral 1, the same as for equal bands.
  EXPECT_EQ(BandRatio(none), 1.0);
  // Exactly one window, and one more only once half a window follows it.
  std::vector<double> ramp(kBandWindow * 2);
  // The repeating 0 to 6 pattern varies within the window, so power remains after the mean is
  // removed.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i % 7);
  const BandPower one = MeasureBandPower(std::span(ramp).first(kBandWindow));
  EXPECT_EQ(one.windows, 1u);
  EXPECT_GT(one.low + one.high, 0.0);
  // Windows start half a window apart, so the second needs one and a half windows of samples; one
  // sample fewer still counts as one.
  EXPECT_EQ(MeasureBandPower(std::span(ramp).first(kBandWindow + kBandWindow / 2 - 1)).windows, 1u);
  EXPECT_EQ(MeasureBandPower(std::span(ramp).first(kBandWindow + kBandWindow / 2)).windows, 2u);
  // A constant has nothing left once the mean is gone.
  EXPECT_EQ(BandRatio(MeasureBandPower(std::vector<double>(100, 5.0))), 1.0);
  // Nothing in the top band at all: large but finite.
  const double ratio = BandRatio(BandPower{1.0, 0.0, 1});
  // A plain division by the zero high band would give infinity here.
  EXPECT_TRUE(std::isfinite(ratio));
  EXPECT_GT(ratio, 1e6);
}

}  // namespace
