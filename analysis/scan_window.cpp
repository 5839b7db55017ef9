#include "analysis/scan_window.h"

#include <algorithm>
#include <cmath>

#include "analysis/byte_measures.h"

namespace scanning {

namespace {

CodedLane CodedFrom(double pairs, double sum, double squares, double jumps) {
  CodedLane lane;
  const double n = pairs + 1;
  if (pairs <= 0) return lane;
  const double mean = sum / n;
  lane.variance = static_cast<float>(std::max(0.0, squares / n - mean * mean));
  lane.power = static_cast<float>(squares / n);
  if (lane.variance > 0.25F) {
    lane.smooth = static_cast<float>(jumps / (2 * pairs * lane.variance));
  }
  return lane;
}

constexpr float kSmoothLane = 0.2F;
constexpr float kFollowSmooth = 0.4F;
constexpr float kLeastPower = 9;
constexpr float kMostCrowdPower = 1600;
// Under a reading already found, louder sound still stays clear of the
// power of random bytes (5,461, a uniform spread over the byte).
constexpr float kMostFollowedPower = 3500;
constexpr float kSecondByteSpread = 3000;
constexpr float kRandomSpread = 4000;
// A lane varying this many times more under the reading's sign than under
// the other is not read with the right sign.
constexpr float kWrongSign = 2;
// Top bytes this close to silence are a quiet passage; G.711 codes spend
// more of their steps near silence.
constexpr float kQuietPower = 16;
constexpr float kQuietCodedPower = 900;
// Float samples of sound keep their exponents within a few steps, in the
// range of values below 1 and well above the smallest.
constexpr float kFloatExponentLow = 0x30;
constexpr float kFloatExponentHigh = 0x40;
constexpr float kFloatExponentVariance = 150;

// Quiet float samples have small exponents, of many sizes; exact zeros
// among them have none.
constexpr float kFloatQuietExponent = 0x3C;
constexpr float kFloatQuietVariance = 900;

bool FloatQuiet(const Lane& lane) {
  return lane.exponent < kFloatQuietExponent && lane.exponentVariance < kFloatQuietVariance;
}

// Within a sound already found, a float lane may keep one top byte (a
// loud stretch of one sign).
bool FloatLike(const Lane& lane, bool moving = true) {
  return (!moving || lane.variance >= 1) && lane.exponentVariance <= kFloatExponentVariance &&
         lane.exponent >= kFloatExponentLow && lane.exponent < kFloatExponentHigh;
}
bool HeardFloatLike(const Lane& lane) {
  return lane.heardShare > 0 && lane.heardExponentVariance <= kFloatExponentVariance &&
         lane.heardExponent >= kFloatExponentLow && lane.heardExponent < kFloatExponentHigh;
}

// Neighbours of noise-like sound differ about as much as any two of its
// samples; more than that is not one stream of samples.
constexpr float kBroadbandSmooth = 3.0F;

// Each position's sums over the window's periods: of the bytes, of the
// bytes with the sign bit flipped, of their low seven bits, and of the
// squared steps to the byte a stride before.
struct PositionSums {
  std::array<int32_t, kPeriod> sum{};
  std::array<int32_t, kPeriod> squares{};
  std::array<int32_t, kPeriod> flippedSum{};
  std::array<int32_t, kPeriod> flippedSquares{};
  std::array<int32_t, kPeriod> lowSum{};
  std::array<int32_t, kPeriod> lowSquares{};
  std::array<int32_t, kPeriod> nonzero{};
  std::array<std::array<int32_t, kPeriod>, kStrides.size()> jumps{};
};

// The helpers below are inlined into each of Look's clones, so that the
// wide one vectorises them too.
[[gnu::always_inline]] inline void AddBytes(const uint8_t* data, std::size_t size,
                                            PositionSums& sums) {
  for (std::size_t base = 0; base < size; base += kPeriod) {
    const uint8_t* p = data + base;
    for (std::size_t k = 0; k < kPeriod; ++k) {
      const int32_t b = p[k];
      const int32_t f = b ^ 0x80;
      const int32_t e = b & 0x7F;
      sums.sum[k] += b;
      sums.squares[k] += b * b;
      sums.flippedSum[k] += f;
      sums.flippedSquares[k] += f * f;
      sums.lowSum[k] += e;
      sums.lowSquares[k] += e * e;
      sums.nonzero[k] += static_cast<int32_t>(e != 0);
    }
  }
}

[[gnu::always_inline]] inline void MarkConstantAndText(const uint8_t* data, std::size_t size,
                                                       WindowLook& look) {
  int32_t printable = 0;
  uint8_t lo = 255;
  uint8_t hi = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    printable += static_cast<int32_t>(IsPrintable(b));
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  }
  look.constant = lo == hi;
  look.text = LooksLikeText(static_cast<uint64_t>(printable), size);
}

// Differences wrap: as signed or as unsigned bytes alike, a top byte
// that moves a step across its wrap moves a step.
[[gnu::always_inline]] inline void AddJumps(const uint8_t* data, std::size_t size,
                                            PositionSums& sums) {
  for (std::size_t s = 0; s < kStrides.size(); ++s) {
    const auto stride = static_cast<std::size_t>(kStrides[s]);
    auto& out = sums.jumps[s];
    for (std::size_t k = stride; k < kPeriod; ++k) {
      const auto d = static_cast<int8_t>(data[k] - data[k - stride]);
      out[k] += d * d;
    }
    for (std::size_t base = kPeriod; base < size; base += kPeriod) {
      const uint8_t* p = data + base;
      for (std::size_t k = 0; k < kPeriod; ++k) {
        const auto d = static_cast<int8_t>(static_cast<uint8_t>(p[k] - p[k - stride]));
        out[k] += static_cast<int32_t>(d) * d;
      }
    }
  }
}

// One lane's measures from the sums of its positions.
[[gnu::always_inline]] inline void LaneFrom(const PositionSums& sums, std::size_t s, int phase,
                                            double perPosition, Lane& lane) {
  const int stride = kStrides[s];
  double n = 0;
  double sb = 0;
  double qb = 0;
  double sf = 0;
  double qf = 0;
  double j = 0;
  double se = 0;
  double qe = 0;
  double nz = 0;
  for (auto k = static_cast<std::size_t>(phase); k < kPeriod;
       k += static_cast<std::size_t>(stride)) {
    n += perPosition;
    sb += sums.sum[k];
    qb += sums.squares[k];
    sf += sums.flippedSum[k];
    qf += sums.flippedSquares[k];
    j += sums.jumps[s][k];
    se += sums.lowSum[k];
    qe += sums.lowSquares[k];
    nz += sums.nonzero[k];
  }
  const double mb = sb / n;
  const double mf = sf / n;
  const double vb = std::max(0.0, qb / n - mb * mb);
  const double vf = std::max(0.0, qf / n - mf * mf);
  lane.spread = static_cast<float>(vb);
  lane.signedSpread = static_cast<float>(vf);
  lane.exponent = static_cast<float>(se / n);
  lane.exponentVariance = static_cast<float>(std::max(0.0, qe / n - (se / n) * (se / n)));
  if (nz > 0) {
    lane.heardExponent = static_cast<float>(se / nz);
    lane.heardExponentVariance = static_cast<float>(std::max(0.0, qe / nz - (se / nz) * (se / nz)));
    lane.heardShare = static_cast<float>(nz / n);
  }
  lane.variance = static_cast<float>(std::min(vb, vf));
  // As signed bytes, b ^ 0x80 less 128; as unsigned, b less 128.
  lane.powerSigned = static_cast<float>(qf / n - 256 * mf + 16384);
  lane.powerUnsigned = static_cast<float>(qb / n - 256 * mb + 16384);
  const double pairs = n - perPosition;  // the first sample of each lane has no neighbour
  if (lane.variance > 0.25F && pairs > 0) {
    lane.smooth = static_cast<float>(j / (2 * pairs * lane.variance));
  }
}

// G.711 codes are not in value order: they are put in it first.
[[gnu::always_inline]] inline void OrderCodes(const uint8_t* data, std::size_t n, int law,
                                              std::array<int8_t, kWindow>& ordered) {
  // mu-law: 0x80 the loudest positive code down to 0xFF, +0; 0x7F, -0, down
  // to 0x00, the loudest negative. A-law: the same after flipping every
  // other bit, with the sign bit set for positive values.
  if (law == 0) {
    for (std::size_t i = 0; i < n; ++i) {
      const int b = data[i];
      ordered[i] = static_cast<int8_t>(b >= 128 ? 255 - b : b - 127);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const int c = data[i] ^ 0x55;
      ordered[i] = static_cast<int8_t>(c >= 128 ? c - 128 : -c);
    }
  }
}

// The law's three lanes: one stream, and each of two channels.
[[gnu::always_inline]] inline void CodedLanes(const std::array<int8_t, kWindow>& ordered,
                                              std::size_t n, int law, WindowLook& look) {
  int32_t s[2] = {};
  int32_t q[2] = {};
  int32_t j1 = 0;
  int32_t j2[2] = {};
  for (std::size_t i = 0; i < n; i += 2) {
    const int32_t a = ordered[i];
    const int32_t b = ordered[i + 1];
    s[0] += a;
    s[1] += b;
    q[0] += a * a;
    q[1] += b * b;
    j1 += (b - a) * (b - a);
  }
  for (std::size_t i = 2; i < n; i += 2) {
    const int32_t a = ordered[i] - ordered[i - 1];
    const int32_t c = ordered[i] - ordered[i - 2];
    const int32_t d = ordered[i + 1] - ordered[i - 1];
    j1 += a * a;
    j2[0] += c * c;
    j2[1] += d * d;
  }
  const auto count = static_cast<double>(n);
  const auto base = static_cast<std::size_t>(law * 3);
  look.coded[base] = CodedFrom(count - 1, s[0] + s[1], q[0] + q[1], j1);
  for (int p = 0; p < 2; ++p) {
    look.coded[base + 1 + static_cast<std::size_t>(p)] =
        CodedFrom(count / 2 - 1, s[p], q[p], j2[p]);
  }
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
WindowLook
Look(const uint8_t* data, std::size_t size) {
  WindowLook look;
  PositionSums sums;
  AddBytes(data, size, sums);
  MarkConstantAndText(data, size, look);
  AddJumps(data, size, sums);
  const double perPosition = static_cast<double>(size / kPeriod);
  for (std::size_t s = 0; s < kStrides.size(); ++s) {
    for (int phase = 0; phase < kStrides[s]; ++phase) {
      LaneFrom(sums, s, phase, perPosition,
               look.lanes[static_cast<std::size_t>(LaneBase(s) + phase)]);
    }
  }
  std::array<int8_t, kWindow> ordered{};
  const std::size_t n = std::min(size, kWindow);
  for (int law = 0; law < 2; ++law) {
    OrderCodes(data, n, law, ordered);
    CodedLanes(ordered, n, law, look);
  }
  return look;
}

bool MaySound(const WindowLook& look) {
  if (look.constant || look.text) return false;
  for (std::size_t s = 0; s < kStrides.size(); ++s) {
    const int stride = kStrides[s];
    for (int p = 0; p < stride; ++p) {
      const Lane& lane = look.lanes[static_cast<std::size_t>(LaneBase(s) + p)];
      if (lane.variance < 1) continue;
      if (lane.smooth <= kSmoothLane) return true;
      if (stride >= 4 && FloatLike(lane)) return true;
      if (stride == 1) continue;
      const float power = std::min(lane.powerSigned, lane.powerUnsigned);
      if (power < kLeastPower || power > kMostCrowdPower) continue;
      const Lane& below = look.lanes[static_cast<std::size_t>(LaneBase(s) + (p + 1) % stride)];
      const Lane& above =
          look.lanes[static_cast<std::size_t>(LaneBase(s) + (p + stride - 1) % stride)];
      if (below.spread >= kRandomSpread || above.spread >= kRandomSpread) return true;
    }
  }
  for (const CodedLane& lane : look.coded) {
    if (lane.variance >= 1 && lane.smooth <= kSmoothLane) return true;
  }
  return false;
}

ReadingLanes LanesOf(const FormatGuess& reading, uint64_t windowStart, uint64_t readingStart) {
  ReadingLanes lanes;
  const int bytes = reading.layout.bytes();
  lanes.stride = bytes * reading.channels;
  lanes.channels = reading.channels;
  lanes.encoding = reading.layout.encoding;
  const bool little = reading.layout.order == ByteOrder::kLittle;
  const int top = little ? bytes - 1 : 0;
  lanes.second = bytes == 1 ? 0 : (little ? -1 : 1);
  const auto block = static_cast<uint64_t>(lanes.stride);
  // The window's first byte is this far into a block.
  const auto into = static_cast<int>((windowStart + block - readingStart % block) % block);
  for (int c = 0; c < reading.channels && c < 2; ++c) {
    lanes.phases[static_cast<std::size_t>(c)] =
        ((c * bytes + top - into) % lanes.stride + lanes.stride) % lanes.stride;
  }
  return lanes;
}

Verdict Judge(const WindowLook& look, const ReadingLanes& lanes) {
  if (look.constant) return Verdict::kSilent;
  if (look.text) return Verdict::kOther;
  const bool coded =
      lanes.encoding == SampleEncoding::kMuLaw || lanes.encoding == SampleEncoding::kALaw;
  const bool isFloat = lanes.encoding == SampleEncoding::kFloat;
  bool still = true;
  bool quiet = true;
  for (int c = 0; c < lanes.channels && c < 2; ++c) {
    const int phase = lanes.phases[static_cast<std::size_t>(c)];
    float smooth = 10;
    float variance = 0;
    float power = 0;
    bool floatLike = false;
    bool floatQuiet = false;
    if (coded) {
      const std::size_t base = lanes.encoding == SampleEncoding::kMuLaw ? 0 : 3;
      const CodedLane& lane =
          look.coded[base + (lanes.stride == 1 ? 0 : 1 + static_cast<std::size_t>(phase))];
      smooth = lane.smooth;
      variance = lane.variance;
      power = lane.power;
    } else {
      const Lane& lane = look.At(lanes.stride, phase);
      smooth = lane.smooth;
      variance = lane.variance;
      power = lanes.encoding == SampleEncoding::kUnsigned ? lane.powerUnsigned : lane.powerSigned;
      // Integer sound swings about its middle: the other sign reads it
      // from the far ends of the range, and varies far more.
      const bool isSigned = lanes.encoding == SampleEncoding::kSigned;
      if (!isFloat) {
        const float own = isSigned ? lane.signedSpread : lane.spread;
        const float other = isSigned ? lane.spread : lane.signedSpread;
        if (own > kWrongSign * other + kLeastPower) {
          quiet = false;
          still = false;
          continue;
        }
      }
      // Exact zeros among float sound change the exponents' spread, not
      // those of the values heard.
      const bool heardLike = HeardFloatLike(lane);
      floatLike = isFloat && (FloatLike(lane, false) || (heardLike && lane.heardShare >= 0.25F));
      floatQuiet = isFloat && (FloatQuiet(lane) || heardLike ||
                               (lane.heardExponent < kFloatQuietExponent &&
                                lane.heardExponentVariance < kFloatQuietVariance));
    }
    if (variance >= 0.25F) still = false;
    // A float's top byte holds its exponent, never near 0 while it sounds.
    if (isFloat ? !floatQuiet : power > (coded ? kQuietCodedPower : kQuietPower)) quiet = false;
    if ((variance >= 1 && smooth <= kFollowSmooth) || floatLike) return Verdict::kSound;
    // Broadband sound keeps crowding about the middle.
    // Broadband sound keeps crowding about the middle, over a second byte
    // that spreads over all its values.
    const bool secondSpread =
        lanes.second == 0 ||
        look.At(lanes.stride, (phase + lanes.second + lanes.stride) % lanes.stride).spread >=
            kSecondByteSpread;
    if (!isFloat && variance >= 1 && power >= kLeastPower && power <= kMostFollowedPower &&
        smooth <= kBroadbandSmooth && secondSpread) {
      return Verdict::kSound;
    }
  }
  // Float silence is all zero bits: a top byte that holds one value over
  // lower bytes that move is no passage of a float sound (the zero low
  // bytes of floats made from 16-bit samples, stored the other way round).
  if (isFloat && still) return Verdict::kOther;
  if (quiet) return still ? Verdict::kStill : Verdict::kQuiet;
  // A top byte that holds one value, off the middle: a slow stretch, or a
  // held level; as long as silence may last.
  if (still) return Verdict::kSilent;
  return Verdict::kOther;
}

Tone ToneOf(const WindowLook& look, const ReadingLanes& lanes) {
  const bool coded =
      lanes.encoding == SampleEncoding::kMuLaw || lanes.encoding == SampleEncoding::kALaw;
  Tone tone;
  bool first = true;
  for (int c = 0; c < lanes.channels && c < 2; ++c) {
    const int phase = lanes.phases[static_cast<std::size_t>(c)];
    float level = 0;
    float smooth = 0;
    if (coded) {
      const std::size_t base = lanes.encoding == SampleEncoding::kMuLaw ? 0 : 3;
      const CodedLane& lane =
          look.coded[base + (lanes.stride == 1 ? 0 : 1 + static_cast<std::size_t>(phase))];
      // A code's magnitude climbs 16 steps an octave of amplitude, two of
      // power.
      level = std::sqrt(lane.power) / 8;
      smooth = lane.smooth;
    } else {
      const Lane& lane = look.At(lanes.stride, phase);
      if (lanes.encoding == SampleEncoding::kFloat) {
        // The top byte holds the exponent's top seven bits: a step is a
        // factor of four in amplitude, four octaves of power.
        level = lane.heardShare > 0 ? 4 * lane.heardExponent : 0;
      } else {
        const float power =
            lanes.encoding == SampleEncoding::kUnsigned ? lane.powerUnsigned : lane.powerSigned;
        level = std::log2(1 + std::max(0.0F, power));
      }
      smooth = lane.smooth;
    }
    if (first || level > tone.level) {
      tone.level = level;
      tone.bright = std::log2(std::max(smooth, 1.0F / 1024));
    }
    first = false;
  }
  return tone;
}

}  // namespace scanning
