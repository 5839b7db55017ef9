#include "analysis/guess_tuning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

namespace {

// The field a bench's --set names, and what it should hold after.
struct Row {
  const char* name;
  const char* assignment;
  std::variant<double GuessTuning::*, uint64_t GuessTuning::*> field;
  double value;
};

class GuessTuningByName : public testing::TestWithParam<Row> {};

// Only the named field moves: every other byte of the tuning stays the
// default's (all fields are 8-byte numbers, so there is no padding).
TEST_P(GuessTuningByName, SetsTheNamedFieldAndNoOther) {
  const Row& row = GetParam();
  GuessTuning tuning;
  ASSERT_TRUE(SetGuessTuning(tuning, row.assignment));
  GuessTuning restored = tuning;
  std::visit(
      [&](auto member) {
        EXPECT_EQ(static_cast<double>(tuning.*member), row.value);
        restored.*member = GuessTuning{}.*member;
      },
      row.field);
  const GuessTuning defaults;
  EXPECT_EQ(std::memcmp(&restored, &defaults, sizeof defaults), 0);
}

// One field of each cue, of both kinds.
INSTANTIATE_TEST_SUITE_P(
    Fields, GuessTuningByName,
    testing::Values(Row{"ScoreShape", "evidenceMiddle=2.0", &GuessTuning::evidenceMiddle, 2.0},
                    Row{"Floats", "mostDroppedShare=0.5", &GuessTuning::mostDroppedShare, 0.5},
                    Row{"ForeignPieces", "leastKeptShare=3", &GuessTuning::leastKeptShare, 3},
                    Row{"StreamEvidence", "softness=0.25", &GuessTuning::softness, 0.25},
                    Row{"LowerBytes", "leastLoud=1024", &GuessTuning::leastLoud, 1024},
                    Row{"Channels", "strongerShare=0.5", &GuessTuning::strongerShare, 0.5},
                    Row{"Spread", "mostOneSided=0.4", &GuessTuning::mostOneSided, 0.4},
                    Row{"Tables", "stuckWeight=4", &GuessTuning::stuckWeight, 4.0}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

struct Refused {
  const char* name;
  const char* assignment;
};

class GuessTuningRefuses : public testing::TestWithParam<Refused> {};

TEST_P(GuessTuningRefuses, LeavesEveryFieldAsItWas) {
  GuessTuning tuning;
  EXPECT_FALSE(SetGuessTuning(tuning, GetParam().assignment));
  const GuessTuning defaults;
  EXPECT_EQ(std::memcmp(&tuning, &defaults, sizeof defaults), 0);
}

INSTANTIATE_TEST_SUITE_P(Assignments, GuessTuningRefuses,
                         testing::Values(Refused{"UnknownName", "mostEdges=0.1"},
                                         Refused{"FractionForACount", "leastLoud=1.5"},
                                         Refused{"NotANumber", "leanWeight=six"}),
                         [](const testing::TestParamInfo<Refused>& info) {
                           return info.param.name;
                         });

}  // namespace
