#include "common/number_syntax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// One row type serves all three readers, so the expected value has the width the byte sizes need.
struct NumberRow {
  std::string name;
  std::string text;
  std::optional<int64_t> expected;  // nothing: not a number
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberRow. The quotes make an empty text or an outer space visible in a failure message.
void PrintTo(const NumberRow& row, std::ostream* out) {
  *out << "'" << row.text << "'";
}

// GoogleTest accepts only letters, digits and underscores here, and no duplicates within a suite,
// so a text such as "-5" could not name its own test.
std::string RowName(const testing::TestParamInfo<NumberRow>& info) {
  return info.param.name;
}

constexpr int64_t kKi = 1024;
// The 64-bit type matters: 4 * kGi is 4294967296, which would overflow a 32-bit int.
constexpr int64_t kGi = kKi * kKi * kKi;

class ByteSizeTest : public testing::TestWithParam<NumberRow> {};

TEST_P(ByteSizeTest, ReadsTheWholeTextOrNothing) {
  EXPECT_EQ(ReadByteSize(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ByteSizeTest,
    testing::Values(
        NumberRow{"Zero", "0", 0}, NumberRow{"Decimal", "176400", 176400},
        NumberRow{"Hex", "0x1F000", 0x1F000}, NumberRow{"HexUpper", "0XABCDEF", 0xABCDEF},
        NumberRow{"Negative", "-5", -5}, NumberRow{"Plus", "+7", 7},
        NumberRow{"Kibi", "4K", 4 * kKi}, NumberRow{"KibiLower", "4k", 4 * kKi},
        NumberRow{"KibiLong", "4KiB", 4 * kKi}, NumberRow{"Kilo", "4kB", 4000},
        NumberRow{"Mebi", "3M", 3 * kKi* kKi}, NumberRow{"Mega", "3MB", 3000000},
        NumberRow{"Gibi", "4G", 4 * kGi}, NumberRow{"Giga", "4GB", 4000000000},
        NumberRow{"Tebi", "2T", 2 * kGi* kKi}, NumberRow{"Tera", "2TB", 2000000000000},
        NumberRow{"HexWithSuffix", "0x10K", 16 * kKi}, NumberRow{"NegativeSuffix", "-1K", -kKi},
        NumberRow{"Largest", "9223372036854775807", INT64_MAX},
        NumberRow{"Empty", "", std::nullopt}, NumberRow{"Junk", "12x", std::nullopt},
        NumberRow{"BareHexPrefix", "0x", std::nullopt},
        NumberRow{"HexDigitInDecimal", "12a", std::nullopt},
        NumberRow{"SignOnly", "-", std::nullopt}, NumberRow{"Space", " 12", std::nullopt},
        NumberRow{"TrailingSpace", "12 ", std::nullopt},
        NumberRow{"UnknownSuffix", "4P", std::nullopt}, NumberRow{"WrongCase", "4mb", std::nullopt},
        // Places with a unit, where they make whole bytes.
        NumberRow{"Fraction", "1.5K", 1536}, NumberRow{"FractionOfGibi", "2.5G", 5 * kGi / 2},
        NumberRow{"FractionOfKilo", "1.5kB", 1500}, NumberRow{"ManyPlaces", "0.0009765625K", 1},
        NumberRow{"TrailingZeroPlaces", "3.2500M", 3 * kKi* kKi + kKi* kKi / 4},
        NumberRow{"PartOfAByte", "1.0001K", std::nullopt},
        NumberRow{"FractionWithoutUnit", "2.5", std::nullopt},
        NumberRow{"WholeWithPointNoUnit", "2.0", std::nullopt},
        NumberRow{"NoPlaces", "1.K", std::nullopt}, NumberRow{"NoWhole", ".5K", std::nullopt},
        NumberRow{"HexFraction", "0x1.8K", std::nullopt},
        NumberRow{"TwoPoints", "1.2.5K", std::nullopt},
        // Beyond 64 bits: held at the ends, for the clamping to the file.
        NumberRow{"PastInt64", "9223372036854775808", INT64_MAX},
        NumberRow{"PastUint64", "99999999999999999999", INT64_MAX},
        NumberRow{"AllOnesHex", "0xFFFFFFFFFFFFFFFF", INT64_MAX},
        // The last digit alone carries these past 64 bits.
        NumberRow{"TwoToThe64", "18446744073709551616", INT64_MAX},
        NumberRow{"JustPastUint64", "18446744073709551619", INT64_MAX},
        NumberRow{"SuffixOverflow", "9000000T", INT64_MAX},
        NumberRow{"FractionOverflow", "9000000.5T", INT64_MAX},
        NumberRow{"Smallest", "-9223372036854775808", INT64_MIN},
        NumberRow{"BelowInt64", "-99999999999999999999", INT64_MIN}),
    RowName);

class IntegerTest : public testing::TestWithParam<NumberRow> {};

TEST_P(IntegerTest, ReadsTheWholeTextOrNothing) {
  // Stays empty when the reader gives nothing, so a refusal compares equal to std::nullopt.
  std::optional<int64_t> read;
  if (auto value = ReadInteger(GetParam().text)) read = *value;
  EXPECT_EQ(read, GetParam().expected);
}

// Both 32-bit limits are tried with their neighbours just outside. A size suffix is refused here,
// though the byte sizes take it.
INSTANTIATE_TEST_SUITE_P(
    Integers, IntegerTest,
    testing::Values(NumberRow{"Decimal", "2", 2}, NumberRow{"Hex", "0x10", 16},
                    NumberRow{"Negative", "-1", -1}, NumberRow{"Largest", "2147483647", INT32_MAX},
                    NumberRow{"PastInt32", "2147483648", std::nullopt},
                    NumberRow{"Smallest", "-2147483648", INT32_MIN},
                    NumberRow{"BelowInt32", "-2147483649", std::nullopt},
                    NumberRow{"TwoToThe64", "18446744073709551616", std::nullopt},
                    NumberRow{"Suffix", "2K", std::nullopt}, NumberRow{"Empty", "", std::nullopt},
                    NumberRow{"Junk", "16bit", std::nullopt}),
    RowName);

class RateTest : public testing::TestWithParam<NumberRow> {};

TEST_P(RateTest, ReadsTheWholeTextOrNothing) {
  std::optional<int64_t> read;
  if (auto value = ReadRate(GetParam().text)) read = *value;
  EXPECT_EQ(read, GetParam().expected);
}

// A fraction needs the k and must come to a whole number: "44.1k" is 44100, but "44.1001k" would
// be 44100.1. Places are not limited as such, since "22.0500k" passes. "2147484k" has digits that
// fit 32 bits, yet its product 2147484000 exceeds INT32_MAX by 353.
INSTANTIATE_TEST_SUITE_P(Rates, RateTest,
                         testing::Values(NumberRow{"Plain", "44100", 44100},
                                         NumberRow{"CdThousands", "44.1k", 44100},
                                         NumberRow{"DatThousands", "48k", 48000},
                                         // Kept negative, for the range to refuse.
                                         NumberRow{"NegativeThousands", "-48k", -48000},
                                         NumberRow{"ThreePlaces", "11.025k", 11025},
                                         NumberRow{"TrailingZeros", "22.0500k", 22050},
                                         NumberRow{"UpperK", "96K", 96000},
                                         NumberRow{"PartOfASample", "44.1001k", std::nullopt},
                                         NumberRow{"FractionWithoutK", "44.1", std::nullopt},
                                         NumberRow{"NoDigitsAfterPoint", "44.k", std::nullopt},
                                         NumberRow{"NoDigitsBeforePoint", ".5k", std::nullopt},
                                         NumberRow{"TwoPoints", "4.4.1k", std::nullopt},
                                         NumberRow{"HexThousands", "0x10k", std::nullopt},
                                         NumberRow{"OnlyK", "k", std::nullopt},
                                         NumberRow{"Empty", "", std::nullopt},
                                         NumberRow{"Hz", "44100Hz", std::nullopt},
                                         NumberRow{"PastInt32", "2147484k", std::nullopt}),
                         RowName);

}  // namespace
