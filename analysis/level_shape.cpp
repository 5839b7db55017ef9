#include "analysis/level_shape.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace {

// A byte that keeps one value in all but one sample in this many is fixed.
constexpr uint32_t kFixedShare = 100;

// Every place's levels pooled: the same whatever the period.
struct Pooled {
  double bits = 0;  // entropy of the levels
  double used = 0;  // levels that occur
};

// How unlike the levels of places taken `period` apart are, in bits (the
// Jensen-Shannon divergence of those groups), less what counting alone
// leaves between groups of that many samples.
double PlacesUnlikeBy(const LevelCounts& counts, std::size_t period, const Pooled& pooled) {
  std::array<Histogram, LevelCounts::kPlaces> groups{};
  for (std::size_t p = 0; p < LevelCounts::kPlaces; ++p) {
    for (std::size_t b = 0; b < 256; ++b) groups[p % period][b] += counts.byPlace[p][b];
  }
  double within = 0;
  for (std::size_t g = 0; g < period; ++g) {
    double n = 0;
    for (std::size_t b = 0; b < 256; ++b) n += static_cast<double>(groups[g][b]);
    within += n * EntropyBits<uint32_t>(groups[g]);
  }
  const auto total = static_cast<double>(counts.count);
  const double bias =
      (pooled.used - 1) * static_cast<double>(period - 1) / (2 * total * std::log(2.0));
  return std::max(0.0, pooled.bits - within / total - bias);
}

template <bool Lean, bool Lanes>
void AddRunOf(LevelCounts& c, std::size_t first, std::size_t step, std::size_t n,
              const uint8_t* take, const uint8_t* level, const double* value, const uint8_t* bytes,
              int width, bool big) {
  uint32_t count = 0;
  uint32_t edge = 0;
  const auto w = static_cast<std::size_t>(width);
  const std::size_t leanAt = big ? 1 : w - 2;
  std::size_t place = 0;
  for (std::size_t i = first; i < n; i += step) {
    if (take[i] != 0) {
      const uint8_t l = level[i];
      c.levels[l] += 1;
      c.byPlace[place][l] += 1;
      count += 1;
      edge += std::abs(value[i]) >= 0.75 ? 1 : 0;
      const uint8_t* sample = bytes + i * w;
      if constexpr (Lean) c.leans[l] += sample[leanAt] >= 128 ? 1 : -1;
      if constexpr (Lanes) {
        for (std::size_t j = 0; j < w; ++j) c.lanes[j][sample[j]] += 1;
      }
    }
    place = place + 1 == LevelCounts::kPlaces ? 0 : place + 1;
  }
  c.count += count;
  c.edge += edge;
  if (Lanes && count > 0) {
    c.laneCount = width;
    c.bigEndian = big;
  }
}

}  // namespace

void LevelCounts::AddRun(std::size_t first, std::size_t step, std::size_t n, const uint8_t* take,
                         const uint8_t* level, const double* value, const uint8_t* bytes, int width,
                         bool big, bool withLean, bool withLanes) {
  if (withLean && withLanes) {
    AddRunOf<true, true>(*this, first, step, n, take, level, value, bytes, width, big);
  } else if (withLean) {
    AddRunOf<true, false>(*this, first, step, n, take, level, value, bytes, width, big);
  } else if (withLanes) {
    AddRunOf<false, true>(*this, first, step, n, take, level, value, bytes, width, big);
  } else {
    AddRunOf<false, false>(*this, first, step, n, take, level, value, bytes, width, big);
  }
}

void LevelCounts::AddLanes(const LevelCounts& other) {
  if (other.laneCount == 0) return;
  laneCount = other.laneCount;
  bigEndian = other.bigEndian;
  for (int j = 0; j < other.laneCount; ++j) {
    for (std::size_t b = 0; b < 256; ++b) lanes[j][b] += other.lanes[j][b];
  }
}

double Divergence(const Histogram& a, const Histogram& b) {
  double ta = 0;
  double tb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ta += static_cast<double>(a[i]);
    tb += static_cast<double>(b[i]);
  }
  if (ta <= 0 || tb <= 0) return 0;
  std::array<double, 256> mix{};
  std::array<double, 256> pa{};
  std::array<double, 256> pb{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    pa[i] = static_cast<double>(a[i]) / ta;
    pb[i] = static_cast<double>(b[i]) / tb;
    mix[i] = (pa[i] + pb[i]) / 2;
  }
  return EntropyBits<double>(mix) - (EntropyBits<double>(pa) + EntropyBits<double>(pb)) / 2;
}

LevelShape ShapeOf(const LevelCounts& counts) {
  LevelShape shape;
  shape.samples = static_cast<double>(counts.count);
  if (counts.count <= 0) return shape;
  const double entropy = EntropyBits<uint32_t>(counts.levels);
  shape.concentration = 8 - entropy;
  // Mass above the best falling envelope either side of the most common
  // level, beyond counting noise: the bumps of a histogram that is not one
  // smooth peak.
  const auto& h = counts.levels;
  const auto mode = static_cast<std::size_t>(std::max_element(h.begin(), h.end()) - h.begin());
  double bumps = 0;
  for (int side : {-1, 1}) {
    double envelope = static_cast<double>(h[mode]);
    for (auto i = static_cast<std::ptrdiff_t>(mode) + side; i >= 0 && i < 256; i += side) {
      const auto c = static_cast<double>(h[static_cast<std::size_t>(i)]);
      envelope = std::min(envelope, c);
      bumps += std::max(0.0, c - envelope - 2 * std::sqrt(c + 1));
    }
  }
  const auto count = static_cast<double>(counts.count);
  shape.roughness = bumps / count;
  // In the right reading the second byte continues the top one: a sample's
  // value is spread smoothly within its top-byte step, so on either side of
  // the peak more samples sit in the half of the step nearer the peak. A
  // second byte taken from another sample leans nowhere.
  int64_t lean = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (i < mode) lean += counts.leans[i];
    if (i > mode) lean -= counts.leans[i];
  }
  shape.lean = static_cast<double>(lean) / count;
  shape.edge = static_cast<double>(counts.edge) / count;
  if (counts.laneCount > 1) {
    shape.width = counts.laneCount;
    // Bits of each byte, most significant first.
    std::array<double, 8> bits{};
    for (int k = 0; k < counts.laneCount; ++k) {
      const Histogram& lane = counts.lanes[counts.bigEndian ? k : counts.laneCount - 1 - k];
      const uint32_t most = *std::max_element(lane.begin(), lane.end());
      shape.fixed[k] = most >= counts.count - counts.count / kFixedShare;
      bits[k] = EntropyBits<uint32_t>(lane);
    }
    shape.topBits = bits[0];
    // Below the top byte of a sound sample the bytes are nearly random
    // (whatever the loudness, the value spans many steps of the byte).
    constexpr double kRandomEnough = 7;
    for (int k = 1; k < counts.laneCount; ++k) {
      if (!shape.fixed[k]) shape.shortfall = std::max(shape.shortfall, kRandomEnough - bits[k]);
    }
  }
  return shape;
}

bool LevelShape::PaddingAbove() const {
  bool changed = false;
  for (int k = width - 1; k >= 0; --k) {
    if (changed && fixed[k]) return true;
    changed = changed || !fixed[k];
  }
  return false;
}

double PlacesUnlike(const LevelCounts& counts) {
  if (counts.count <= 0) return 0;
  Histogram all{};
  for (const Histogram& place : counts.byPlace) {
    for (std::size_t b = 0; b < 256; ++b) all[b] += place[b];
  }
  Pooled pooled;
  pooled.bits = EntropyBits<uint32_t>(all);
  pooled.used =
      static_cast<double>(std::count_if(all.begin(), all.end(), [](uint32_t c) { return c > 0; }));
  double unlike = 0;
  for (std::size_t period : {2, 3, 4}) {
    unlike = std::max(unlike, PlacesUnlikeBy(counts, period, pooled));
  }
  return unlike;
}
