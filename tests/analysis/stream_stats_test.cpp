#include "analysis/stream_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// The sums as the plain loops give them, one sample after another.
StreamStats Plain(const std::vector<std::vector<double>>& chunks) {
  StreamStats st;
  for (const std::vector<double>& x : chunks) {
    if (x.empty()) continue;
    const auto n = static_cast<double>(x.size());
    double s = 0;
    double q = 0;
    for (double v : x) {
      s += v;
      q += v * v;
    }
    st.centred += std::max(0.0, q - s * s / n);
    st.sum += s;
    st.squares += q;
    st.count += n;
    const double m = s / n;
    bool above = x[0] > m;
    for (std::size_t i = 1; i < x.size(); ++i) {
      const double d = x[i] - x[i - 1];
      st.jumps += d * d;
      st.lag1 += (x[i] - m) * (x[i - 1] - m);
      if (i >= 2) st.lag2 += (x[i] - m) * (x[i - 2] - m);
      if (x[i] != m && (x[i] > m) != above) {
        above = !above;
        st.crossings += 1;
      }
    }
    st.spans += 1;
    for (std::size_t at = 0; at + kLocalBlock <= x.size(); at += kLocalBlock) {
      double bs = 0;
      for (std::size_t i = at; i < at + kLocalBlock; ++i) bs += x[i];
      const double bm = bs / static_cast<double>(kLocalBlock);
      double r00 = 0, r01 = 0, r02 = 0, r11 = 0, r12 = 0, r22 = 0;
      std::size_t moving = 0;
      for (std::size_t i = at + 2; i < at + kLocalBlock; ++i) {
        const double a = x[i] - bm;
        const double b = x[i - 1] - bm;
        const double c = x[i - 2] - bm;
        moving += x[i] != x[i - 1] || x[i - 1] != x[i - 2];
        r00 += a * a;
        r01 += a * b;
        r02 += a * c;
        r11 += b * b;
        r12 += b * c;
        r22 += c * c;
      }
      if (r00 <= 0 || moving * kLeastMovingShare < kLocalBlock) continue;
      const double det = r11 * r22 - r12 * r12;
      double left = r00;
      if (det > 1e-12 * r11 * r22 && det > 0) {
        const double p1 = (r01 * r22 - r02 * r12) / det;
        const double p2 = (r02 * r11 - r01 * r12) / det;
        left = r00 - p1 * r01 - p2 * r02;
      } else if (r11 > 0) {
        left = r00 - r01 * r01 / r11;
      }
      st.localLeft += std::max(left, 0.0);
      st.localPower += r00;
    }
    st.band += MeasureBandPower(x);
  }
  return st;
}

ChannelStats PlainChannels(const std::vector<std::vector<double>>& chunks) {
  ChannelStats ch;
  for (const std::vector<double>& x : chunks) {
    for (std::size_t i = 1; i < x.size(); ++i) {
      const double d = x[i] - x[i - 1];
      ((i % 2) != 0 ? ch.even : ch.odd) += d * d;
      if (i >= 2) ch.skip += (x[i] - x[i - 2]) * (x[i] - x[i - 2]);
    }
  }
  return ch;
}

// Bit for bit: the guesser's scores must not move with how the sums are
// written.
void ExpectSame(const StreamStats& got, const StreamStats& want, const std::string& name) {
  EXPECT_EQ(got.centred, want.centred) << name;
  EXPECT_EQ(got.jumps, want.jumps) << name;
  EXPECT_EQ(got.lag1, want.lag1) << name;
  EXPECT_EQ(got.lag2, want.lag2) << name;
  EXPECT_EQ(got.sum, want.sum) << name;
  EXPECT_EQ(got.squares, want.squares) << name;
  EXPECT_EQ(got.count, want.count) << name;
  EXPECT_EQ(got.localLeft, want.localLeft) << name;
  EXPECT_EQ(got.localPower, want.localPower) << name;
  EXPECT_EQ(got.crossings, want.crossings) << name;
  EXPECT_EQ(got.spans, want.spans) << name;
  EXPECT_EQ(got.band.low, want.band.low) << name;
  EXPECT_EQ(got.band.high, want.band.high) << name;
  EXPECT_EQ(got.band.windows, want.band.windows) << name;
}

struct Signal {
  std::string name;
  double (*at)(std::size_t i, std::mt19937& random);
};

const Signal kSignals[] = {
    {"noise",
     [](std::size_t, std::mt19937& r) { return std::normal_distribution<double>(0, 0.3)(r); }},
    {"tone",
     [](std::size_t i, std::mt19937&) {
       return 0.5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 37.0);
     }},
    // Samples that sit exactly on the mean: neither side, no crossing.
    {"three levels", [](std::size_t i, std::mt19937&) { return static_cast<double>(i % 3) - 1; }},
    {"constant", [](std::size_t, std::mt19937&) { return 0.25; }},
    // Blocks that barely move are left out of the local fit.
    {"rare steps", [](std::size_t i, std::mt19937&) { return (i / 50) % 2 == 0 ? 0.0 : 0.5; }},
    {"ramp", [](std::size_t i, std::mt19937&) { return static_cast<double>(i) * 1e-3; }},
    // A step every eight samples moves 30 rows of a block's 126, just short
    // of the least share that counts as moving.
    {"steps of eight",
     [](std::size_t i, std::mt19937&) { return 0.1 * static_cast<double>((i / 8) % 5); }},
};

// Around every edge: none, one, two, the band window, a local block, and a
// chunk of 16-bit samples.
const std::size_t kLengths[] = {0, 1, 2, 3, 7, 8, 9, 127, 128, 129, 255, 256, 257, 383, 2304};

std::vector<double> Make(const Signal& signal, std::size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = signal.at(i, random);
  return x;
}

std::string NameOf(const Signal& signal, std::size_t n) {
  return signal.name + " of " + std::to_string(n);
}

// Two chunks in turn: the sums carry over from one chunk to the next.
TEST(StreamStats, AddGivesThePlainLoopsSums) {
  for (const Signal& signal : kSignals) {
    for (std::size_t n : kLengths) {
      const std::vector<std::vector<double>> chunks{Make(signal, n, 1), Make(signal, n + 5, 2)};
      StreamStats fast;
      for (const auto& chunk : chunks) fast.Add(chunk);
      ExpectSame(fast, Plain(chunks), NameOf(signal, n));
    }
  }
}

// Streams of unequal lengths walked side by side: each gets its own sums,
// the longer one's tail included.
TEST(StreamStats, AddBothGivesEachStreamItsOwnSums) {
  for (const Signal& signal : kSignals) {
    for (std::size_t n : kLengths) {
      for (std::size_t other : {n, n + 1, n / 2, std::size_t{0}, std::size_t{130}}) {
        const std::vector<std::vector<double>> a{Make(signal, n, 3), Make(signal, other, 4)};
        const std::vector<std::vector<double>> b{Make(kSignals[0], other, 5), Make(signal, n, 6)};
        StreamStats fastA;
        StreamStats fastB;
        for (std::size_t c = 0; c < 2; ++c) AddBoth(fastA, a[c], fastB, b[c]);
        const std::string name = NameOf(signal, n) + " beside " + std::to_string(other);
        ExpectSame(fastA, Plain(a), name + ", first");
        ExpectSame(fastB, Plain(b), name + ", second");
      }
    }
  }
}

// Even and odd lengths: the jumps alternate between the two sums.
TEST(StreamStats, ChannelSumsAreThePlainLoops) {
  for (const Signal& signal : kSignals) {
    for (std::size_t n : kLengths) {
      const std::vector<std::vector<double>> chunks{Make(signal, n, 7), Make(signal, n + 1, 8)};
      ChannelStats fast;
      for (const auto& chunk : chunks) fast.Add(chunk);
      const ChannelStats want = PlainChannels(chunks);
      EXPECT_EQ(fast.even, want.even) << NameOf(signal, n);
      EXPECT_EQ(fast.odd, want.odd) << NameOf(signal, n);
      EXPECT_EQ(fast.skip, want.skip) << NameOf(signal, n);
    }
  }
}

}  // namespace
