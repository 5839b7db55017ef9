#include "common/grouped_digits.h"

#include <gtest/gtest.h>

namespace {

struct GroupCase {
  const char* name;
  uint64_t value;
  const char* shown;
};

class Grouping : public testing::TestWithParam<GroupCase> {};

TEST_P(Grouping, PutsACommaBeforeEveryThreeDigitsFromTheRight) {
  EXPECT_EQ(GroupedDigits(GetParam().value), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Grouping,
    testing::Values(GroupCase{"Zero", 0, "0"}, GroupCase{"ThreeDigits", 999, "999"},
                    GroupCase{"FourDigits", 1000, "1,000"},
                    GroupCase{"SixDigits", 300000, "300,000"},
                    GroupCase{"SevenDigits", 1234567, "1,234,567"},
                    GroupCase{"Largest", UINT64_MAX, "18,446,744,073,709,551,615"}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

}  // namespace
