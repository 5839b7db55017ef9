#include "support/sound_fixtures.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <numbers>
#include <random>

#include "support/sample_writer.h"

std::vector<uint8_t> BigEndianStereoTone(std::size_t lead, std::size_t frames, double rate) {
  std::vector<uint8_t> bytes(lead, 0x5A);
  bytes.reserve(lead + frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (const double hz : {440.0, 660.0}) {
      const auto value =
          static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * t)));
      const auto bits = static_cast<uint16_t>(value);
      bytes.push_back(static_cast<uint8_t>(bits >> 8));
      bytes.push_back(static_cast<uint8_t>(bits & 0xFF));
    }
  }
  return bytes;
}

// Speech as a source-filter model makes it: a pulse train about `pitch`
// hertz, falling over each phrase and moved a little from phrase to phrase,
// softened as the glottis softens it, through five formants that move from
// syllable to syllable over a voice's ranges, radiated from the lips (a
// difference), with a hiss for every fourth syllable and a pause for every
// fifth. `seconds` long at `rate`.
std::vector<float> VoicedSpeech(double rate, double pitch, double seconds, unsigned seed) {
  constexpr double kPi = std::numbers::pi;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
  const auto total = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(total);
  // Two-pole resonators of unit gain at 0 Hz, as a cascade formant
  // synthesiser has them, whose spectrum is the same at any rate.
  constexpr std::size_t kFormants = 5;
  std::array<double, kFormants> formants{};
  std::array<double, kFormants> bandwidths{};
  std::array<double, kFormants> y1{};
  std::array<double, kFormants> y2{};
  double glottis = 0;
  double lips = 0;
  double phase = 0;
  double base = pitch;
  const auto syllable = static_cast<std::size_t>(0.17 * rate);
  const double soften = std::exp(-2 * kPi * 100 / rate);
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t s = i / syllable;
    if (i % syllable == 0) {
      formants = {between(300, 800), between(900, 2200), between(2300, 3000), 3500, 4500};
      for (double& b : bandwidths) b = between(60, 140);
      if (s % 5 == 0) base = pitch * between(0.9, 1.1);
    }
    const bool pause = s % 5 == 4;
    const bool hiss = s % 4 == 3;
    const double phrase = static_cast<double>(i % (5 * syllable)) / (5.0 * syllable);
    phase += base * (1.1 - 0.2 * phrase) / rate;
    double pulse = 0;
    if (phase >= 1) {
      phase -= 1;
      pulse = 1;
    }
    glottis = soften * glottis + (1 - soften) * pulse;
    double x = pause ? 0 : hiss ? 0.05 * (unit(random) - 0.5) : glottis;
    for (std::size_t k = 0; k < kFormants; ++k) {
      if (formants[k] > 0.45 * rate) continue;
      const double r = std::exp(-kPi * bandwidths[k] / rate);
      const double a1 = 2 * r * std::cos(2 * kPi * formants[k] / rate);
      const double a2 = -r * r;
      const double y = (1 - a1 - a2) * x + a1 * y1[k] + a2 * y2[k];
      y2[k] = y1[k];
      y1[k] = y;
      x = y;
    }
    out[i] = static_cast<float>(x - lips);
    lips = x;
  }
  float most = 0;
  for (float v : out) most = std::max(most, std::abs(v));
  for (float& v : out) v = v / most * 0.7f;
  return out;
}

std::vector<double> PluckedTune(double rate, double seconds) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> note(-12, 14);
  const auto total = static_cast<std::size_t>(seconds * rate);
  const auto length = static_cast<std::size_t>(0.25 * rate);
  std::vector<double> out(total);
  double f0 = 440;
  for (std::size_t i = 0; i < total; ++i) {
    if (i % length == 0) f0 = 440 * std::pow(2.0, note(random) / 12.0);
    const double t = static_cast<double>(i % length) / rate;
    double x = 0;
    for (int h = 1; h <= 4; ++h) {
      if (f0 * h < rate * 0.45) x += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
    }
    out[i] = 0.3 * x * std::exp(-2 * t);
  }
  return out;
}

std::vector<uint8_t> TileMap(std::size_t bytes, unsigned seed) {
  static constexpr uint8_t kTiles[] = {0, 1, 1, 2, 3, 7, 7, 7, 12};
  std::mt19937 random(seed);
  std::vector<uint8_t> map;
  while (map.size() < bytes) {
    const uint8_t tile = kTiles[random() % std::size(kTiles)];
    const std::size_t run = 1 + random() % 6;
    for (std::size_t i = 0; i < run && map.size() < bytes; ++i) map.push_back(tile);
  }
  return map;
}

std::vector<uint8_t> VoiceS16At8k(std::size_t frames, unsigned seed) {
  std::vector<float> v = VoicedSpeech(8000, 110 + 20 * seed, 2.0, seed);
  std::vector<double> values(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(frames));
  for (double& x : values) x *= 0.6;
  return EncodeSamples(values, SampleLayout{SampleEncoding::kSigned, 16, ByteOrder::kLittle});
}
