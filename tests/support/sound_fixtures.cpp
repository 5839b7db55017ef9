#include "support/sound_fixtures.h"

#include <cmath>
#include <numbers>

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
