#include "analysis/level_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/sample_encoding.h"

namespace {

// Sound that is nearly noise, about 5 % of full scale, as 16-bit
// little-endian samples.
std::vector<uint8_t> Hiss16() {
  std::mt19937 random(3);
  std::normal_distribution<double> normal(0, 0.05 * 32768);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20000; ++i) {
    const auto v = static_cast<int16_t>(std::clamp(std::lround(normal(random)), -32768L, 32767L));
    const auto raw = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<uint8_t>(raw));
    bytes.push_back(static_cast<uint8_t>(raw >> 8));
  }
  return bytes;
}

// The same sound as 8-bit samples.
std::vector<uint8_t> Hiss8() {
  std::vector<uint8_t> bytes;
  const std::vector<uint8_t> wide = Hiss16();
  for (std::size_t i = 1; i < wide.size(); i += 2) bytes.push_back(wide[i]);
  return bytes;
}

// Each 16-bit sample widened to three bytes with a zero byte put in at
// `zeroAt` (0 lowest); with `strayEvery`, that many samples apart the pad
// byte is 1 instead.
std::vector<uint8_t> Padded(int zeroAt, std::size_t strayEvery = 0) {
  std::vector<uint8_t> bytes;
  const std::vector<uint8_t> wide = Hiss16();
  for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
    std::vector<uint8_t> sample = {wide[i], wide[i + 1]};
    const bool stray = strayEvery != 0 && (i / 2) % strayEvery == 0;
    sample.insert(sample.begin() + zeroAt, stray ? 1 : 0);
    bytes.insert(bytes.end(), sample.begin(), sample.end());
  }
  return bytes;
}

std::vector<uint8_t> Text() {
  const std::string line = "Whatever the bytes hold, the listener hears them as sound. ";
  std::string text;
  while (text.size() < 20000) text += line;
  return {text.begin(), text.end()};
}

// The counts the guesser takes of `bytes` read as `layout` from `phase`.
LevelCounts Count(const std::vector<uint8_t>& bytes, const SampleLayout& layout, int phase = 0) {
  LevelCounts counts;
  const auto width = static_cast<std::size_t>(layout.bytes());
  for (std::size_t at = static_cast<std::size_t>(phase); at + width <= bytes.size(); at += width) {
    const double v = DecodeSample(bytes.data() + at, layout);
    const auto level = static_cast<uint8_t>(std::clamp((v + 1) * 128, 0.0, 255.0));
    if (width == 1) {
      counts.Add(level, v, at);
    } else {
      counts.Add(level, v, at / width, bytes.data() + at, static_cast<int>(width),
                 layout.order == ByteOrder::kBig, true);
    }
  }
  return counts;
}

constexpr SampleLayout kS16le{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
constexpr SampleLayout kS16be{SampleEncoding::kSigned, 16, ByteOrder::kBig};
constexpr SampleLayout kU16le{SampleEncoding::kUnsigned, 16, ByteOrder::kLittle};
constexpr SampleLayout kS24le{SampleEncoding::kSigned, 24, ByteOrder::kLittle};
constexpr SampleLayout kS8{SampleEncoding::kSigned, 8, ByteOrder::kLittle};

struct ShapeRow {
  std::string name;
  std::function<LevelCounts()> count;
  std::function<void(const LevelShape&)> check;
};

class LevelShapeOf : public testing::TestWithParam<ShapeRow> {};

TEST_P(LevelShapeOf, TellsTheReading) {
  GetParam().check(ShapeOf(GetParam().count()));
}

INSTANTIATE_TEST_SUITE_P(
    Readings, LevelShapeOf,
    testing::Values(
        // Crowded, smooth, far from full scale, random low byte leaning
        // toward the peak.
        ShapeRow{"Right", [] { return Count(Hiss16(), kS16le); },
                 [](const LevelShape& s) {
                   EXPECT_GT(s.concentration, 2.5);
                   EXPECT_LT(s.roughness, 0.03);
                   EXPECT_LT(s.edge, 0.01);
                   EXPECT_GT(s.lean, 0.02);
                   EXPECT_LT(s.shortfall, 0.5);
                   EXPECT_FALSE(s.TopFixed());
                   EXPECT_FALSE(s.PaddingAbove());
                 }},
        // A random byte on top spreads the levels evenly.
        ShapeRow{"WrongOrder", [] { return Count(Hiss16(), kS16be); },
                 [](const LevelShape& s) { EXPECT_LT(s.concentration, 0.5); }},
        // The wrong sign puts the crowd at the ends of the range.
        ShapeRow{"WrongSign", [] { return Count(Hiss16(), kU16le); },
                 [](const LevelShape& s) { EXPECT_GT(s.edge, 0.9); }},
        // The right top byte with the next sample's low byte: the same
        // crowd, but its low byte leans nowhere.
        ShapeRow{"LowByteOfTheNextSample", [] { return Count(Hiss16(), kS16be, 1); },
                 [](const LevelShape& s) {
                   EXPECT_GT(s.concentration, 2.5);
                   EXPECT_LT(std::abs(s.lean), 0.02);
                 }},
        // Two narrow samples read as one: the low byte is a sample, not noise.
        ShapeRow{"TwoSamplesAsOne", [] { return Count(Hiss8(), kS16le); },
                 [](const LevelShape& s) { EXPECT_GT(s.shortfall, 2); }},
        ShapeRow{"PaddingBelow", [] { return Count(Padded(0), kS24le); },
                 [](const LevelShape& s) {
                   EXPECT_FALSE(s.PaddingAbove());
                   EXPECT_LT(s.shortfall, 0.5);
                 }},
        ShapeRow{"PaddingBetween", [] { return Count(Padded(1), kS24le); },
                 [](const LevelShape& s) { EXPECT_TRUE(s.PaddingAbove()); }},
        ShapeRow{"PaddingOnTop", [] { return Count(Padded(2), kS24le); },
                 [](const LevelShape& s) {
                   EXPECT_TRUE(s.TopFixed());
                   EXPECT_TRUE(s.PaddingAbove());
                 }},
        // One stray pad value in 200 is still padding.
        ShapeRow{"PaddingOnTopWithAStray", [] { return Count(Padded(2, 200), kS24le); },
                 [](const LevelShape& s) {
                   EXPECT_TRUE(s.TopFixed());
                   EXPECT_TRUE(s.PaddingAbove());
                 }},
        // Letters make a histogram of spikes, not one peak.
        ShapeRow{"Text", [] { return Count(Text(), kS8); },
                 [](const LevelShape& s) { EXPECT_GT(s.roughness, 0.2); }},
        ShapeRow{"Nothing", [] { return LevelCounts{}; },
                 [](const LevelShape& s) {
                   EXPECT_EQ(s.samples, 0);
                   EXPECT_EQ(s.concentration, 0);
                 }}),
    [](const testing::TestParamInfo<ShapeRow>& info) { return info.param.name; });

struct PlacesRow {
  std::string name;
  std::function<LevelCounts()> count;
  bool unlike;
};

class PlacesUnlikeOf : public testing::TestWithParam<PlacesRow> {};

TEST_P(PlacesUnlikeOf, TellsOneStreamFromSeveralInTurn) {
  const double unlike = PlacesUnlike(GetParam().count());
  if (GetParam().unlike) {
    EXPECT_GT(unlike, 0.1);
  } else {
    EXPECT_LT(unlike, 0.02);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PlacesUnlikeOf,
    testing::Values(PlacesRow{"OneStream", [] { return Count(Hiss8(), kS8); }, false},
                    PlacesRow{"WideSamplesByteByByte", [] { return Count(Hiss16(), kS8); }, true},
                    // Three bytes a sample: every third byte is padding.
                    PlacesRow{"PaddedSamplesByteByByte", [] { return Count(Padded(0), kS8); },
                              true}),
    [](const testing::TestParamInfo<PlacesRow>& info) { return info.param.name; });

// The divergence of the places' groups less the counting bias, worked out
// plainly for one period: sum of each group's share times how far its
// levels' entropy falls short of the pooled levels', less (used levels - 1)
// (period - 1) / (2 N ln 2).
double PlainPlacesUnlike(const LevelCounts& counts, std::size_t period) {
  const auto entropy = [](const std::vector<double>& h) {
    double total = 0;
    for (double c : h) total += c;
    double bits = 0;
    for (double c : h) {
      if (c > 0) bits -= c / total * std::log2(c / total);
    }
    return bits;
  };
  std::vector<std::vector<double>> groups(period, std::vector<double>(256));
  std::vector<double> all(256);
  for (std::size_t p = 0; p < LevelCounts::kPlaces; ++p) {
    for (std::size_t b = 0; b < 256; ++b) {
      groups[p % period][b] += counts.byPlace[p][b];
      all[b] += counts.byPlace[p][b];
    }
  }
  const auto n = static_cast<double>(counts.count);
  double divergence = entropy(all);
  for (const auto& g : groups) {
    double size = 0;
    for (double c : g) size += c;
    divergence -= size / n * entropy(g);
  }
  double used = 0;
  for (double c : all) used += c > 0 ? 1 : 0;
  return divergence - (used - 1) * static_cast<double>(period - 1) / (2 * n * std::log(2.0));
}

// A few hundred samples, even and odd places drawn a little apart: the
// counting bias is as large as the divergence, so its size shows.
TEST(LevelShape, PlacesUnlikeIsTheDivergenceLessTheCountingBias) {
  for (const std::size_t samples : {240u, 600u, 3000u}) {
    LevelCounts counts;
    uint32_t state = 99;
    for (std::size_t i = 0; i < samples; ++i) {
      state = state * 1664525 + 1013904223;
      const auto level = static_cast<uint8_t>(120 + (state >> 28) + (i % 2) * 2);
      counts.Add(level, 0.0, i);
    }
    double plain = 0;
    for (std::size_t period : {2, 3, 4}) plain = std::max(plain, PlainPlacesUnlike(counts, period));
    EXPECT_GT(plain, 0) << samples << " samples";
    EXPECT_NEAR(PlacesUnlike(counts), plain, 1e-12) << samples << " samples";
  }
}

TEST(LevelShape, ByteCountsPoolByAdding) {
  const LevelCounts a = Count(Hiss16(), kS16le);
  LevelCounts pooled;
  pooled.AddLanes(a);
  pooled.AddLanes(a);
  EXPECT_EQ(pooled.lanes[1][0x00], 2 * a.lanes[1][0x00]);
  EXPECT_EQ(pooled.laneCount, 2);
  EXPECT_FALSE(pooled.bigEndian);
}

// A run counts what Add of each of its samples in turn counts: every
// histogram, every counter, and which lanes it holds.
struct RunRow {
  const char* name;
  SampleLayout layout;
  std::size_t first;
  std::size_t step;
  bool lean;
  bool lanes;
  bool takeNone;
};

class LevelRun : public testing::TestWithParam<RunRow> {};

TEST_P(LevelRun, CountsAsAddOfEachSample) {
  const RunRow& row = GetParam();
  const std::vector<uint8_t> bytes = Hiss16();
  const auto width = static_cast<std::size_t>(row.layout.bytes());
  // A length that does not end on a whole number of places.
  const std::size_t n = std::min<std::size_t>(bytes.size() / width, 1001);
  std::vector<uint8_t> level(n);
  std::vector<double> value(n);
  std::vector<uint8_t> take(n);
  for (std::size_t i = 0; i < n; ++i) {
    value[i] = DecodeSample(bytes.data() + i * width, row.layout);
    level[i] = static_cast<uint8_t>(std::clamp((value[i] + 1) * 128, 0.0, 255.0));
    take[i] = !row.takeNone && (i % 7 != 3);
  }
  const bool big = row.layout.order == ByteOrder::kBig;
  const int w = static_cast<int>(width);
  LevelCounts each;
  for (std::size_t i = row.first, place = 0; i < n; i += row.step, ++place) {
    if (take[i] == 0) continue;
    if (row.lean) {
      each.Add(level[i], value[i], place, bytes.data() + i * width, w, big, row.lanes);
    } else {
      each.Add(level[i], value[i], place);
    }
  }
  LevelCounts run;
  run.AddRun(row.first, row.step, n, take.data(), level.data(), value.data(), bytes.data(), w, big,
             row.lean, row.lanes);
  EXPECT_EQ(run.levels, each.levels);
  EXPECT_EQ(run.byPlace, each.byPlace);
  EXPECT_EQ(run.leans, each.leans);
  EXPECT_EQ(run.lanes, each.lanes);
  EXPECT_EQ(run.count, each.count);
  EXPECT_EQ(run.edge, each.edge);
  EXPECT_EQ(run.laneCount, each.laneCount);
  EXPECT_EQ(run.bigEndian, each.bigEndian);
}

INSTANTIATE_TEST_SUITE_P(Runs, LevelRun,
                         testing::Values(RunRow{"OneByte", kS8, 0, 1, false, false, false},
                                         RunRow{"WideWithLean", kS16le, 0, 1, true, false, false},
                                         RunRow{"WideWithLanes", kS16le, 0, 1, true, true, false},
                                         RunRow{"BigEndianLanes",
                                                {SampleEncoding::kSigned, 16, ByteOrder::kBig},
                                                0,
                                                1,
                                                true,
                                                true,
                                                false},
                                         RunRow{"EvenHalf", kS16le, 0, 2, true, true, false},
                                         RunRow{"OddHalf", kS16le, 1, 2, true, true, false},
                                         RunRow{"OddHalfOfBytes", kS8, 1, 2, false, false, false},
                                         // Nothing taken: no lanes are claimed either.
                                         RunRow{"NothingTaken", kS16le, 0, 1, true, true, true}),
                         [](const testing::TestParamInfo<RunRow>& info) {
                           return info.param.name;
                         });

TEST(Divergence, RunsFromAlikeToApart) {
  Histogram low{};
  Histogram high{};
  Histogram twiceLow{};
  for (std::size_t i = 0; i < 128; ++i) {
    low[i] = 3;
    twiceLow[i] = 6;
    high[i + 128] = 3;
  }
  const Histogram empty{};
  EXPECT_NEAR(Divergence(low, twiceLow), 0, 1e-12);
  EXPECT_NEAR(Divergence(low, high), 1, 1e-12);
  EXPECT_EQ(Divergence(low, empty), 0);
}

}  // namespace
