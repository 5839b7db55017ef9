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
  const bool flip = x[i] != w.m && (x[i] > w.m) != w.above;
  w.above = w.above != flip;
  w.crossings += flip ? 1 : 0;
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

// Fits L blocks of kLocalBlock samples side by side.
template <std::size_t L>
void FitBlocks(const std::array<const double*, L>& x, std::array<Fit, L>& fit) {
  std::array<double, L> s{};
  for (std::size_t i = 0; i < kLocalBlock; ++i) {
    for (std::size_t l = 0; l < L; ++l) s[l] += x[l][i];
  }
  std::array<double, L> m{};
  for (std::size_t l = 0; l < L; ++l) m[l] = s[l] / static_cast<double>(kLocalBlock);
  std::array<Fit, L> f{};
  for (std::size_t i = 2; i < kLocalBlock; ++i) {
    for (std::size_t l = 0; l < L; ++l) {
      const double* v = x[l];
      const double a = v[i] - m[l];
      const double b = v[i - 1] - m[l];
      const double c = v[i - 2] - m[l];
      f[l].moving += v[i] != v[i - 1] || v[i - 1] != v[i - 2];
      f[l].r00 += a * a;
      f[l].r01 += a * b;
      f[l].r02 += a * c;
      f[l].r11 += b * b;
      f[l].r12 += b * c;
      f[l].r22 += c * c;
    }
  }
  fit = f;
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

// Walks L streams side by side as far as the shortest goes, then each on
// to its end.
template <std::size_t L>
void AddStreams(const std::array<StreamStats*, L>& stats,
                const std::array<std::span<const double>, L>& xs) {
  std::array<Walk, L> w{};
  std::size_t common = SIZE_MAX;
  for (std::size_t l = 0; l < L; ++l) {
    w[l].x = xs[l].data();
    w[l].n = xs[l].size();
    w[l].jumps = stats[l]->jumps;
    w[l].lag1 = stats[l]->lag1;
    w[l].lag2 = stats[l]->lag2;
    common = std::min(common, w[l].n);
  }
  for (std::size_t i = 0; i < common; ++i) {
    for (std::size_t l = 0; l < L; ++l) SumAt(w[l], i);
  }
  for (Walk& each : w) {
    for (std::size_t i = common; i < each.n; ++i) SumAt(each, i);
  }
  for (std::size_t l = 0; l < L; ++l) {
    Walk& each = w[l];
    if (each.n == 0) continue;
    StreamStats& st = *stats[l];
    const auto n = static_cast<double>(each.n);
    st.centred += std::max(0.0, each.q - each.s * each.s / n);
    st.sum += each.s;
    st.squares += each.q;
    st.count += n;
    each.m = each.s / n;
    each.above = each.x[0] > each.m;
    if (each.n >= 2) StepAt<false>(each, 1);
  }
  for (std::size_t i = 2; i < common; ++i) {
    for (std::size_t l = 0; l < L; ++l) StepAt<true>(w[l], i);
  }
  for (Walk& each : w) {
    for (std::size_t i = std::max<std::size_t>(2, common); i < each.n; ++i) StepAt<true>(each, i);
  }
  for (std::size_t l = 0; l < L; ++l) {
    if (w[l].n == 0) continue;
    StreamStats& st = *stats[l];
    st.jumps = w[l].jumps;
    st.lag1 = w[l].lag1;
    st.lag2 = w[l].lag2;
    st.crossings += static_cast<double>(w[l].crossings);
    st.spans += 1;
    AddBlocks(st, xs[l]);
    st.band += MeasureBandPower(xs[l], w[l].m);
  }
}

}  // namespace

void StreamStats::Add(std::span<const double> x) {
  AddStreams<1>({this}, {x});
}

void AddBoth(StreamStats& a, std::span<const double> xa, StreamStats& b,
             std::span<const double> xb) {
  AddStreams<2>({&a, &b}, {xa, xb});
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
