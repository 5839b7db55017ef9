#include "analysis/byte_measures.h"

std::size_t CountPrintable(std::span<const uint8_t> bytes) {
  std::size_t printable = 0;
  for (const uint8_t b : bytes) printable += static_cast<std::size_t>(IsPrintable(b));
  return printable;
}

bool MixFrames(const uint8_t* bytes, std::size_t frames, const SampleLayout& layout, int channels,
               float* out) {
  const auto sampleBytes = static_cast<std::size_t>(layout.bytes());
  const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
      const double v = DecodeSample(bytes + f * frameBytes + c * sampleBytes, layout);
      if (!PlausibleSample(v)) return false;
      sum += v;
    }
    out[f] = static_cast<float>(sum / channels);
  }
  return true;
}
