#pragma once

// How much of a signal's power sits at the bottom of its spectrum against
// the top. Recorded sound is strongly low-pass, so the ratio is large for a
// right reading of audio and near 1 for noise-like bytes or a wrong reading.

#include <cstddef>
#include <span>

// The two band powers of one stretch of samples. Stretches pool by adding.
struct BandPower {
  double low = 0;   // near zero frequency
  double high = 0;  // near half the sample rate
  std::size_t windows = 0;

  BandPower& operator+=(const BandPower& other) {
    low += other.low;
    high += other.high;
    windows += other.windows;
    return *this;
  }
};

// Samples in one analysis window: the low band spans about the bottom fifth
// of the spectrum, the top band the top fifth.
inline constexpr std::size_t kBandWindow = 8;

// Measures `samples` after removing their mean, over half-overlapping windows
// of kBandWindow samples tapered by a sine window. The low band is the
// windowed sum, the top band the windowed sum with alternating signs: the two
// responses are mirror images, so white noise gives equal powers. Fewer than
// kBandWindow samples give no windows and zero powers.
BandPower MeasureBandPower(std::span<const double> samples);
// The same, given the samples' mean as the sum of the samples in their
// order over their count: a caller that has the sum already spares a pass.
BandPower MeasureBandPower(std::span<const double> samples, double mean);

// low / high. 1 when both are zero (nothing to tell); a huge finite value
// when only the top band is empty.
double BandRatio(const BandPower& power);
