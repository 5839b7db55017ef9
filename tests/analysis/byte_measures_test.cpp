#include "analysis/byte_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct ByteCase {
  const char* name;
  uint8_t byte;
  bool printable;
};

class Printable : public testing::TestWithParam<ByteCase> {};

TEST_P(Printable, IsTextOnlyForAsciiAndLineBreaks) {
  EXPECT_EQ(IsPrintable(GetParam().byte), GetParam().printable);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Printable,
    testing::Values(ByteCase{"Tab", '\t', true}, ByteCase{"LineFeed", '\n', true},
                    ByteCase{"CarriageReturn", '\r', true}, ByteCase{"Space", ' ', true},
                    ByteCase{"Tilde", '~', true}, ByteCase{"Letter", 'q', true},
                    ByteCase{"Delete", 0x7F, false}, ByteCase{"Backspace", 0x08, false},
                    ByteCase{"VerticalTab", 0x0B, false}, ByteCase{"FormFeed", 0x0C, false},
                    ByteCase{"UnitSeparator", 0x1F, false}, ByteCase{"Zero", 0x00, false},
                    ByteCase{"HighBit", 0x80, false}, ByteCase{"Top", 0xFF, false}),
    [](const testing::TestParamInfo<ByteCase>& info) { return info.param.name; });

TEST(CountPrintable, BytesAndTheirHistogramAgree) {
  std::vector<uint8_t> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
  std::array<uint64_t, 256> histogram{};
  std::size_t expected = 0;
  for (const uint8_t b : bytes) {
    ++histogram[b];
    expected += (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
  }
  EXPECT_EQ(CountPrintable(bytes), expected);
  EXPECT_EQ(CountPrintable(histogram), expected);
}

// The one threshold, at its edge: 97 printable bytes in 100 are text, 96
// are not.
TEST(LooksLikeText, HoldsFromTheTextShareOn) {
  std::vector<uint8_t> bytes(100, 'a');
  for (int i = 0; i < 3; ++i) bytes[static_cast<std::size_t>(i) * 10] = 0x01;
  EXPECT_TRUE(LooksLikeText(bytes));
  bytes[50] = 0x90;
  EXPECT_FALSE(LooksLikeText(bytes));
  EXPECT_FALSE(LooksLikeText(std::span<const uint8_t>()));
  EXPECT_FALSE(LooksLikeText(0, 0));
}

TEST(RoundStep, GoesTheShortWayRoundTheByte) {
  EXPECT_EQ(RoundStep(10, 20), 10);
  EXPECT_EQ(RoundStep(20, 10), 10);
  EXPECT_EQ(RoundStep(0, 255), 1);
  EXPECT_EQ(RoundStep(255, 0), 1);
  EXPECT_EQ(RoundStep(0, 128), 128);
  EXPECT_EQ(RoundStep(1, 200), 57);
  EXPECT_EQ(RoundStep(7, 7), 0);
}

TEST(MixFrames, AveragesEachFramesChannels) {
  const SampleLayout s16{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  const std::vector<int16_t> samples = {16384, 0, -16384, -16384, 32767, -32768};
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  std::vector<float> out(3, 99);
  ASSERT_TRUE(MixFrames(bytes.data(), 3, s16, 2, out.data()));
  EXPECT_NEAR(out[0], 0.25, 1e-4);
  EXPECT_NEAR(out[1], -0.5, 1e-4);
  EXPECT_NEAR(out[2], 0.0, 1e-4);
}

struct FloatCase {
  const char* name;
  float value;
  bool plausible;
};

class FloatPlausibility : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatPlausibility, RefusesWhatNoSoundHolds) {
  const SampleLayout f32{SampleEncoding::kFloat, 32, ByteOrder::kLittle};
  const std::vector<float> samples = {0.5F, GetParam().value};
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), samples.data(), 8);
  std::vector<float> out(2);
  EXPECT_EQ(MixFrames(bytes.data(), 2, f32, 1, out.data()), GetParam().plausible);
  EXPECT_EQ(PlausibleSample(GetParam().value), GetParam().plausible);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FloatPlausibility,
    testing::Values(FloatCase{"FullScale", 1.0F, true}, FloatCase{"AtTheLimit", -4.0F, true},
                    FloatCase{"BeyondTheLimit", 4.5F, false},
                    FloatCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), false},
                    FloatCase{"Infinite", std::numeric_limits<float>::infinity(), false}),
    [](const testing::TestParamInfo<FloatCase>& info) { return info.param.name; });

// The entropy of integer counts is the plain sum of -p log2 p, bit for bit,
// however the counts repeat or share a remembered slot.
struct EntropyCase {
  const char* name;
  std::vector<uint32_t> counts;
};

class Entropy : public testing::TestWithParam<EntropyCase> {};

TEST_P(Entropy, IsThePlainSumOfEveryTerm) {
  const std::vector<uint32_t>& counts = GetParam().counts;
  double total = 0;
  for (uint32_t c : counts) total += c;
  double plain = 0;
  for (uint32_t c : counts) {
    if (c == 0) continue;
    const double p = c / total;
    plain -= p * std::log2(p);
  }
  EXPECT_EQ(EntropyBits<uint32_t>(counts), plain);
}

std::vector<uint32_t> Spread(uint32_t seed, uint32_t most) {
  std::vector<uint32_t> counts(256);
  for (uint32_t& c : counts) {
    seed = seed * 1664525 + 1013904223;
    c = (seed >> 8) % (most + 1);
  }
  return counts;
}

INSTANTIATE_TEST_SUITE_P(
    Histograms, Entropy,
    testing::Values(EntropyCase{"Empty", std::vector<uint32_t>(256, 0)},
                    EntropyCase{"OneValue", {0, 0, 7, 0}},
                    EntropyCase{"Flat", std::vector<uint32_t>(256, 140)},
                    // Counts 64 apart share a slot in turn.
                    EntropyCase{"SlotsShared", {1, 65, 1, 129, 65, 1, 64, 128, 0, 192, 64}},
                    EntropyCase{"SmallCounts", Spread(3, 5)},
                    EntropyCase{"LargeCounts", Spread(4, 100000)}),
    [](const testing::TestParamInfo<EntropyCase>& info) { return info.param.name; });

}  // namespace
