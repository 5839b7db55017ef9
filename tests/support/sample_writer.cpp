/*
 * Turns each value into one sample, in order. G.711 codes are found by trying all 256, floats are
 * copied bit for bit, and other encodings are scaled to integers; PutOrdered then lays out the
 * bytes of floats and integers.
 */
#include "support/sample_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The G.711 code whose expansion is nearest `v`.
uint8_t NearestCode(double v, SampleEncoding encoding) {
  int best = 0;
  double bestDistance = 1e9;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    const double expanded =
        (encoding == SampleEncoding::kMuLaw ? MuLawToLinear(c) : ALawToLinear(c)) / 32768.0;
    // The strict comparison keeps the lower code when two are equally near.
    if (std::abs(expanded - v) < bestDistance) {
      bestDistance = std::abs(expanded - v);
      best = code;
    }
  }
  return static_cast<uint8_t>(best);
}

void PutOrdered(std::vector<uint8_t>& out, uint64_t raw, int bytes, ByteOrder order) {
  for (int i = 0; i < bytes; ++i) {
    // For raw 0x1234 in 2 bytes, little-endian shifts by 0 then 8 and writes 34 12; big-endian
    // shifts by 8 then 0 and writes 12 34.
    const int shift = 8 * (order == ByteOrder::kLittle ? i : bytes - 1 - i);
    out.push_back(static_cast<uint8_t>(raw >> shift));
  }
}

}  // namespace

std::vector<uint8_t> EncodeSamples(const std::vector<double>& values, const SampleLayout& layout) {
  std::vector<uint8_t> out;
  out.reserve(values.size() * static_cast<std::size_t>(layout.bytes()));
  for (double v : values) {
    switch (layout.encoding) {
      case SampleEncoding::kMuLaw:
      case SampleEncoding::kALaw:
        out.push_back(NearestCode(v, layout.encoding));
        break;
      case SampleEncoding::kFloat:
        if (layout.bits == 32) {
          const auto f = static_cast<float>(v);
          uint32_t raw;
          std::memcpy(&raw, &f, sizeof raw);
          PutOrdered(out, raw, 4, layout.order);
        } else {
          uint64_t raw;
          std::memcpy(&raw, &v, sizeof raw);
          PutOrdered(out, raw, 8, layout.order);
        }
        break;
      default: {
        const double full = std::ldexp(1.0, layout.bits - 1);
        auto q = static_cast<int64_t>(std::llround(v * full));
        // At 16 bits 1.0 scales to 32768, one more than fits, and is held at 32767.
        q = std::clamp<int64_t>(q, static_cast<int64_t>(-full), static_cast<int64_t>(full) - 1);
        // Moves the range up to start at zero: at 8 bits, 0.0 becomes 128 and -1.0 becomes 0.
        if (layout.encoding == SampleEncoding::kUnsigned) q += static_cast<int64_t>(full);
        // A negative q turns into its two's complement, of which only the low bytes are written:
        // -1 at 16 bits gives FF FF.
        PutOrdered(out, static_cast<uint64_t>(q), layout.bytes(), layout.order);
      }
    }
  }
  return out;
}
