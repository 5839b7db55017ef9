#include "analysis/stream_stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

// One stream's running sums over a chunk, kept in locals (registers) while
// the chunk is walked: written to the stats, which the samples might alias
// as far as the compiler knows, they would be stored at every sample.
struct Walk {
  const double* x = nullptr;
  std::size_t n = 0;
  double s = 0;
  double q = 0;
  double m = 0;
  double jumps = 0;
  double lag1 = 0;
  double lag2 = 0;
  uint64_t crossings = 0;
  bool above = false;
};

inline void SumAt(Walk& w, std::size_t i) {
  const double v = w.x[i];
  w.s += v;
  w.q += v * v;
}

// Sample i of the walk, i >= 1; `lag2` from i >= 2.
template <bool Lag2>
inline void StepAt(Walk& w, std::size_t i) {
  const double* x = w.x;
  const double d = x[i] - x[i - 1];
  w.jumps += d * d;
  w.lag1 += (x[i] - w.m) * (x[i - 1] - w.m);
  if constexpr (Lag2) w.lag2 += (x[i] - w.m) * (x[i - 2] - w.m);
  // Without branches: which way a sample goes is a coin toss in sound.
  const bool flip = (x[i] != w.m) & ((x[i] > w.m) != w.above);
  w.above = w.above != flip;
  w.crossings += static_cast<uint64_t>(flip);
}

// The least-squares fit of one block of the local predictor.
struct Fit {
  double r00 = 0;
  double r01 = 0;
  double r02 = 0;
  double r11 = 0;
  double r12 = 0;
  double r22 = 0;
  std::size_t moving = 0;
};

// Fits L blocks of kLocalBlock samples side by side. Each sample's value
// about the block's mean, its square and its products with the two before
// it are made once and taken up by the sums as they pass (a sample is the
// newest of three, then the middle, then the oldest): the same products the
// sums of the three-sample windows would make afresh.
template <std::size_t L>
void FitBlocks(const std::array<const double*, L>& x, std::array<Fit, L>& fit) {
  std::array<double, L> s{};
  for (std::size_t i = 0; i < kLocalBlock; ++i) {
    for (std::size_t l = 0; l < L; ++l) s[l] += x[l][i];
  }
  for (std::size_t l = 0; l < L; ++l) {
    const double* v = x[l];
    const double m = s[l] / static_cast<double>(kLocalBlock);
    double r00 = 0;
    double r01 = 0;
    double r02 = 0;
    double r11 = 0;
    double r12 = 0;
    double r22 = 0;
    std::size_t moving = 0;
    double c2 = v[0] - m;  // two before
    double c1 = v[1] - m;  // one before
    double sq2 = c2 * c2;
    double sq1 = c1 * c1;
    double p1 = c1 * c2;  // the one before with the one before it
    for (std::size_t i = 2; i < kLocalBlock; ++i) {
      const double c0 = v[i] - m;
      const double sq0 = c0 * c0;
      const double p0 = c0 * c1;
      moving += v[i] != v[i - 1] || v[i - 1] != v[i - 2];
      r00 += sq0;
      r01 += p0;
      r02 += c0 * c2;
      r11 += sq1;
      r12 += p1;
      r22 += sq2;
      c2 = c1;
      c1 = c0;
      sq2 = sq1;
      sq1 = sq0;
      p1 = p0;
    }
    fit[l] = Fit{r00, r01, r02, r11, r12, r22, moving};
  }
}

// Least squares over the block, so that a few cycles of a tone are
// predicted as well as many.
void AddFit(StreamStats& stats, const Fit& f) {
  if (f.r00 <= 0) return;
  // Two terms fit a few isolated values, or a step, exactly: a block that
  // barely moves tells nothing of how predictable the stream is.
  if (f.moving * kLeastMovingShare < kLocalBlock) return;
  const double det = f.r11 * f.r22 - f.r12 * f.r12;
  double left = f.r00;
  if (det > 1e-12 * f.r11 * f.r22 && det > 0) {
    const double p1 = (f.r01 * f.r22 - f.r02 * f.r12) / det;
    const double p2 = (f.r02 * f.r11 - f.r01 * f.r12) / det;
    left = f.r00 - p1 * f.r01 - p2 * f.r02;
  } else if (f.r11 > 0) {
    left = f.r00 - f.r01 * f.r01 / f.r11;
  }
  stats.localLeft += std::max(left, 0.0);
  stats.localPower += f.r00;
}

// The blocks of one stream's chunk, two at a time.
void AddBlocks(StreamStats& stats, std::span<const double> x) {
  const std::size_t blocks = x.size() / kLocalBlock;
  std::size_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    std::array<Fit, 2> fit;
    FitBlocks<2>({x.data() + b * kLocalBlock, x.data() + (b + 1) * kLocalBlock}, fit);
    AddFit(stats, fit[0]);
    AddFit(stats, fit[1]);
  }
  if (b < blocks) {
    std::array<Fit, 1> fit;
    FitBlocks<1>({x.data() + b * kLocalBlock}, fit);
    AddFit(stats, fit[0]);
  }
}

Walk StartWalk(const StreamStats& stats, std::span<const double> x) {
  Walk w;
  w.x = x.data();
  w.n = x.size();
  w.jumps = stats.jumps;
  w.lag1 = stats.lag1;
  w.lag2 = stats.lag2;
  return w;
}

// The chunk's sums about its mean.
void Centre(Walk& w, StreamStats& stats) {
  const auto n = static_cast<double>(w.n);
  stats.centred += std::max(0.0, w.q - w.s * w.s / n);
  stats.sum += w.s;
  stats.squares += w.q;
  stats.count += n;
  w.m = w.s / n;
  w.above = w.x[0] > w.m;
  if (w.n >= 2) StepAt<false>(w, 1);
}

void Finish(const Walk& w, StreamStats& stats, std::span<const double> x) {
  stats.jumps = w.jumps;
  stats.lag1 = w.lag1;
  stats.lag2 = w.lag2;
  stats.crossings += static_cast<double>(w.crossings);
  stats.spans += 1;
  AddBlocks(stats, x);
  stats.band += MeasureBandPower(x, w.m);
}

// Walks two streams side by side as far as the shorter goes, then the
// longer on to its end. The walks are plain locals, so that their sums
// live in registers.
void AddStreams(StreamStats& statsA, std::span<const double> xa, StreamStats* statsB,
                std::span<const double> xb) {
  Walk a = StartWalk(statsA, xa);
  Walk b = statsB != nullptr ? StartWalk(*statsB, xb) : Walk{};
  const std::size_t common = std::min(a.n, b.n);
  for (std::size_t i = 0; i < common; ++i) {
    SumAt(a, i);
    SumAt(b, i);
  }
  for (std::size_t i = common; i < a.n; ++i) SumAt(a, i);
  for (std::size_t i = common; i < b.n; ++i) SumAt(b, i);
  if (a.n > 0) Centre(a, statsA);
  if (b.n > 0) Centre(b, *statsB);
  for (std::size_t i = 2; i < common; ++i) {
    StepAt<true>(a, i);
    StepAt<true>(b, i);
  }
  for (std::size_t i = std::max<std::size_t>(2, common); i < a.n; ++i) StepAt<true>(a, i);
  for (std::size_t i = std::max<std::size_t>(2, common); i < b.n; ++i) StepAt<true>(b, i);
  if (a.n > 0) Finish(a, statsA, xa);
  if (b.n > 0) Finish(b, *statsB, xb);
}

}  // namespace

void StreamStats::Add(std::span<const double> x) {
  AddStreams(*this, x, nullptr, {});
}

void AddBoth(StreamStats& a, std::span<const double> xa, StreamStats& b,
             std::span<const double> xb) {
  AddStreams(a, xa, &b, xb);
}

void ChannelStats::Add(std::span<const double> x) {
  // Locals, and the even and odd jumps in turn, so that the three sums stay
  // in registers.
  double e = even;
  double o = odd;
  double k = skip;
  const std::size_t n = x.size();
  if (n >= 2) {
    const double d = x[1] - x[0];
    e += d * d;
  }
  std::size_t i = 2;
  for (; i + 1 < n; i += 2) {
    const double d0 = x[i] - x[i - 1];
    o += d0 * d0;
    const double s0 = x[i] - x[i - 2];
    k += s0 * s0;
    const double d1 = x[i + 1] - x[i];
    e += d1 * d1;
    const double s1 = x[i + 1] - x[i - 1];
    k += s1 * s1;
  }
  if (i < n) {
    const double d = x[i] - x[i - 1];
    o += d * d;
    const double s = x[i] - x[i - 2];
    k += s * s;
  }
  even = e;
  odd = o;
  skip = k;
}

double ChannelStats::StereoEvidence() const {
  constexpr double kFloor = 1e-300;
  const double most = std::max(even, odd);
  const double least = std::min(even, odd);
  if (most <= kFloor) return 0;
  // Compare per-jump means: there are about half as many even (or odd)
  // jumps as skips.
  const double imbalance = std::log10(most / std::max(least, most * 1e-3));
  const double within = std::log10(most * 2 / std::max(skip, most * 1e-3));
  return std::clamp(imbalance + within, -2.0, 3.0);
}
