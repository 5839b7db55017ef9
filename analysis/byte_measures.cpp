#include "analysis/byte_measures.h"

#include <algorithm>

namespace {

// How a byte lane at one stride moves: steps up and down (wrapping), and
// whether it holds one value.
struct LaneSteps {
  int up = 0;
  int down = 0;
  bool constant = true;
};

LaneSteps StepsOf(const uint8_t* data, std::size_t size, std::size_t phase, std::size_t stride) {
  LaneSteps steps;
  for (std::size_t i = phase; i + stride < size; i += stride) {
    const auto d = static_cast<int8_t>(static_cast<uint8_t>(data[i + stride] - data[i]));
    steps.up += static_cast<int>(d > 0);
    steps.down += static_cast<int>(d < 0);
  }
  steps.constant = steps.up == 0 && steps.down == 0;
  return steps;
}

}  // namespace

bool LooksLikeCountingTable(std::span<const uint8_t> bytes, std::span<const std::size_t> strides,
                            uint64_t leastSteps) {
  const uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  for (const std::size_t stride : strides) {
    if (stride < 2 || stride > kMostTableStride) continue;
    std::array<LaneSteps, kMostTableStride> lanes{};
    for (std::size_t p = 0; p < stride; ++p) lanes[p] = StepsOf(data, size, p, stride);
    const auto oneWay = [leastSteps](const LaneSteps& l, bool rising) {
      return static_cast<uint64_t>(rising ? l.up : l.down) >= leastSteps &&
             (rising ? l.down : l.up) == 0;
    };
    for (std::size_t p = 0; p < stride; ++p) {
      for (const bool rising : {true, false}) {
        if (!oneWay(lanes[p], rising)) continue;
        // The byte above it: the next in little-endian order, the one
        // before in big-endian order.
        for (const std::size_t above : {(p + 1) % stride, (p + stride - 1) % stride}) {
          const bool wrapsIntoNext =
              (above == 0 && p == stride - 1) || (p == 0 && above == stride - 1);
          if (wrapsIntoNext) continue;
          const LaneSteps& a = lanes[above];
          if (a.constant || (rising ? a.down : a.up) == 0) return true;
        }
      }
    }
  }
  return false;
}

bool LooksLikeGradient(std::span<const uint8_t> bytes, double share, double moving) {
  const uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  constexpr int kSmallStep = 16;
  int rising = 0;
  int falling = 0;
  int still = 0;
  for (std::size_t i = 1; i < size; ++i) {
    const int d = static_cast<int8_t>(static_cast<uint8_t>(data[i] - data[i - 1]));
    rising += static_cast<int>(d > 0 && d <= kSmallStep);
    falling += static_cast<int>(d < 0 && d >= -kSmallStep);
    still += static_cast<int>(d == 0);
  }
  const auto n = static_cast<double>(size - 1);
  const auto ramp = [&](int way) { return way + still >= share * n && way >= moving * n; };
  return size > 1 && (ramp(rising) || ramp(falling));
}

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
