/*
 * Checks the bytes BuildWaveHeader lays out for a data size and a PlaybackFormat. The first three
 * tests keep the default format and vary the size; the parameterized test keeps the size at 1234
 * and compares the header's fields, by offset, with one FormatCase per row. Expected values are
 * written as literals, so they do not repeat the arithmetic under test.
 */
#include "source/wave_header.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "header_bytes.h"

namespace {

TEST(WaveHeader, DefaultsFor1000BytesAreTheKnown44Bytes) {
  const auto header = BuildWaveHeader(1000, PlaybackFormat{});
  ASSERT_NE(header, nullptr);
  // The size at offset 4 counts the 36 header bytes after it plus the data: 1000 + 36 = 1036,
  // stored low byte first as 0C 04 00 00.
  EXPECT_EQ(Hex(header->bytes),
            "52 49 46 46 0C 04 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 44 AC 00 00 "
            "10 B1 02 00 04 00 10 00 64 61 74 61 E8 03 00 00");
  EXPECT_EQ(header->DataSize(), 1000u);
}

TEST(WaveHeader, EmptyRangeIsTheHeaderAlone) {
  const auto header = BuildWaveHeader(0, PlaybackFormat{});
  EXPECT_EQ(U32At(header->bytes, 4), 36u);
  EXPECT_EQ(header->DataSize(), 0u);
}

TEST(WaveHeader, LargestRangeKeepsItsSize) {
  const auto header = BuildWaveHeader(2147483647, PlaybackFormat{});
  EXPECT_EQ(header->DataSize(), 2147483647u);
  // 2147483647 + 36 no longer fits a signed 32-bit integer, so the sum has to be unsigned.
  EXPECT_EQ(U32At(header->bytes, 4), 2147483683u);
}

struct FormatCase {
  // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  PlaybackFormat format;
  uint16_t channelsField;
  uint16_t blockAlign;
  uint32_t bytesPerSecond;
  uint16_t bitsField;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in FormatCase's namespace.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class WaveHeaderFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(WaveHeaderFormat, FieldsFollowTheBlockAlignRule) {
  const FormatCase& c = GetParam();
  const auto header = BuildWaveHeader(1234, c.format);
  EXPECT_EQ(U16At(header->bytes, 20), 1u) << "PCM";
  EXPECT_EQ(U16At(header->bytes, 22), c.channelsField);
  EXPECT_EQ(U32At(header->bytes, 24), static_cast<uint32_t>(c.format.samplesPerSecond));
  // The rate is built on the block align already cut to 16 bits: 65,532 x 44,100 = 2,889,961,200,
  // where -4 would have given 4,294,790,896.
  EXPECT_EQ(U32At(header->bytes, 28), c.bytesPerSecond);
  EXPECT_EQ(U16At(header->bytes, 32), c.blockAlign);
  // The bit count is stored as given, not as the bytes used: 12 stays 12 although each sample
  // counts as one byte.
  EXPECT_EQ(U16At(header->bytes, 34), c.bitsField);
  EXPECT_EQ(U32At(header->bytes, 16), 16u);
  EXPECT_EQ(header->DataSize(), 1234u);
  EXPECT_EQ(U32At(header->bytes, 4), 1270u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WaveHeaderFormat,
    testing::Values(
        FormatCase{"Defaults", {2, 16, 44100}, 2, 4, 176400, 16},
        FormatCase{"MonoEightBit", {1, 8, 8000}, 1, 1, 8000, 8},
        // 12 bits count as one byte: the division truncates.
        FormatCase{"TwelveBits", {2, 12, 44100}, 2, 2, 88200, 12},
        FormatCase{"TwentyFourBits", {2, 24, 44100}, 2, 6, 264600, 24},
        FormatCase{"FourBits", {2, 4, 44100}, 2, 0, 0, 4},
        // -16 / 8 * 2 = -4, whose low 16 bits are 65,532.
        FormatCase{"MinusSixteenBits", {2, -16, 44100}, 2, 65532, 2889961200u, 65520},
        // Toward zero, -7 / 8 is 0; flooring would give -1 and a block align of 65,534.
        FormatCase{"MinusSevenBitsTruncateTowardZero", {2, -7, 44100}, 2, 0, 0, 65529},
        // 65,538 channels are 2 in the 16-bit field; the product 131,076 keeps its low 16 bits.
        FormatCase{"ChannelsBeyond16Bits", {65538, 16, 44100}, 2, 4, 176400, 16},
        // 4 x 2,000,000,000 kept to 32 bits.
        FormatCase{"BytesPerSecondWraps", {2, 16, 2000000000}, 2, 4, 3705032704u, 16}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
