#include "analysis/scan_tuning.h"

#include <gtest/gtest.h>

namespace {

struct SetCase {
  const char* name;
  const char* assignment;
  bool taken;
};

class SetByName : public testing::TestWithParam<SetCase> {};

// A refused assignment leaves every field as it was; a taken one changes
// only its own.
TEST_P(SetByName, TakesOnlyAWholeNumberOfTheFieldsKind) {
  ScanTuning tuning;
  const ScanTuning before;
  EXPECT_EQ(SetScanTuning(tuning, GetParam().assignment), GetParam().taken);
  if (!GetParam().taken) {
    EXPECT_EQ(tuning.followScore, before.followScore);
    EXPECT_EQ(tuning.longestBurst, before.longestBurst);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Assignments, SetByName,
    testing::Values(SetCase{"Fraction", "followScore=0.25", true},
                    SetCase{"Integer", "longestBurst=9", true},
                    SetCase{"UnknownName", "followscore=0.25", false},
                    SetCase{"NoValue", "followScore=", false},
                    SetCase{"NoEquals", "followScore", false},
                    SetCase{"NotANumber", "followScore=high", false},
                    SetCase{"TrailingText", "followScore=0.25x", false},
                    SetCase{"FractionForACount", "longestBurst=1.5", false},
                    SetCase{"NegativeCount", "longestBurst=-1", false},
                    SetCase{"GuessersField", "guess.evidenceMiddle=2.0", true},
                    SetCase{"GuessersUnknownField", "guess.followScore=0.2", false},
                    SetCase{"StatedField", "stated.lookBack=600", true},
                    SetCase{"StatedUnknownField", "stated.followScore=0.2", false}),
    [](const testing::TestParamInfo<SetCase>& info) { return info.param.name; });

TEST(SetScanTuning, SetsTheNamedFieldAndNoOther) {
  ScanTuning tuning;
  ASSERT_TRUE(SetScanTuning(tuning, "keepScore=0.3"));
  EXPECT_EQ(tuning.keepScore, 0.3);
  EXPECT_EQ(tuning.followScore, ScanTuning().followScore);
  ASSERT_TRUE(SetScanTuning(tuning, "longestSilentBlocks=100"));
  EXPECT_EQ(tuning.longestSilentBlocks, 100u);
  EXPECT_EQ(tuning.longestQuietEdge, ScanTuning().longestQuietEdge);
  ASSERT_TRUE(SetScanTuning(tuning, "guess.firstLookShare=2"));
  EXPECT_EQ(tuning.guess.firstLookShare, 2u);
  EXPECT_EQ(tuning.guess.evidenceMiddle, GuessTuning().evidenceMiddle);
  ASSERT_TRUE(SetScanTuning(tuning, "stated.heardScore=0.3"));
  EXPECT_EQ(tuning.stated.heardScore, 0.3);
  EXPECT_EQ(tuning.stated.leastStatedScore, StatedTuning().leastStatedScore);
}

}  // namespace
