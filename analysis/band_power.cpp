#include "analysis/band_power.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr std::size_t kHop = kBandWindow / 2;

// Sine taper; its sidelobes fall fast enough that a loud low tone does not
// leak into the top band.
std::array<double, kBandWindow> MakeTaper() {
  std::array<double, kBandWindow> taper{};
  for (std::size_t k = 0; k < kBandWindow; ++k) {
    taper[k] = std::sin(std::numbers::pi * (static_cast<double>(k) + 0.5) / kBandWindow);
  }
  return taper;
}

}  // namespace

BandPower MeasureBandPower(std::span<const double> samples) {
  if (samples.size() < kBandWindow) return {};
  double mean = 0;
  for (double x : samples) mean += x;
  mean /= static_cast<double>(samples.size());
  return MeasureBandPower(samples, mean);
}

BandPower MeasureBandPower(std::span<const double> samples, double mean) {
  BandPower power;
  if (samples.size() < kBandWindow) return power;
  static const std::array<double, kBandWindow> taper = MakeTaper();
  for (std::size_t at = 0; at + kBandWindow <= samples.size(); at += kHop) {
    double low = 0;
    double high = 0;
    for (std::size_t k = 0; k < kBandWindow; k += 2) {
      const double even = taper[k] * (samples[at + k] - mean);
      const double odd = taper[k + 1] * (samples[at + k + 1] - mean);
      low += even + odd;
      high += even - odd;
    }
    power.low += low * low;
    power.high += high * high;
    ++power.windows;
  }
  return power;
}

double BandRatio(const BandPower& power) {
  constexpr double kMostRatio = 1e12;
  if (power.high <= 0) return power.low > 0 ? kMostRatio : 1.0;
  const double ratio = power.low / power.high;
  // The comparison is false for infinity and NaN too, so both return kMostRatio.
  return ratio < kMostRatio ? ratio : kMostRatio;
}
