#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(ProgressBarTest, FillsInProportionAndNeverOverflows) {
  EXPECT_EQ(ProgressBar(0, 100, 10), "[..........]");
  EXPECT_EQ(ProgressBar(50, 100, 10), "[#####.....]");
  EXPECT_EQ(ProgressBar(99, 100, 10), "[#########.]");
  EXPECT_EQ(ProgressBar(100, 100, 10), "[##########]");
  EXPECT_EQ(ProgressBar(150, 100, 10), "[##########]");
  // An empty range is complete from the start.
  EXPECT_EQ(ProgressBar(0, 0, 4), "[####]");
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(ProgressBar(kHuge / 2, kHuge, 10), "[#####.....]");
}

TEST(PlayStatusTextTest, ShowsPositionTimeAndBar) {
  // Two seconds of 176,400 bytes a second heard of ten, from file offset 1000.
  EXPECT_EQ(PlayStatusText(1000 + 352800, 352800, 1764000, 176400),
            "byte 353800  0:02.0 / 0:10.0  [####....................]");
  // Past an hour the clock shows hours.
  EXPECT_EQ(PlayStatusText(0, 0, uint64_t{176400} * 3725, 176400),
            "byte 0  0:00.0 / 1:02:05.0  [........................]");
}

TEST(DumpProgressTextTest, ShowsAmountsAndRate) {
  EXPECT_EQ(DumpProgressText(500000000, 1000000000, 2.0),
            "[############............] 500.0 MB / 1.0 GB  250.0 MB/s");
  EXPECT_EQ(DumpProgressText(0, 10, 0), "[........................] 0 B / 10 B");
}

// One text after another, each on a terminal of the width given with it (0:
// unknown); what the line wrote to standard error, its end included.
struct Step {
  int columns;
  std::string text;
};

std::string Drawn(const std::vector<Step>& steps) {
  int columns = 0;
  testing::internal::CaptureStderr();
  {
    StatusLine line(true, [&columns] { return columns; });
    for (const Step& step : steps) {
      columns = step.columns;
      line.Show(step.text);
    }
  }
  return testing::internal::GetCapturedStderr();
}

TEST(StatusLineTest, FitsTheTerminalLessOneColumnAndBlanksWithinIt) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string written;
  };
  const Case cases[] = {
      {"width unknown: whole, and a shorter text blanks the rest",
       {{0, "abcdef"}, {0, "ab"}},
       "\rabcdef\rab    \n"},
      {"cut, and the blanking stays within the width",
       {{5, "abcdefgh"}, {5, "xy"}},
       "\rabcd\rxy  \n"},
      {"a text one column short of the width is whole", {{7, "abcdef"}}, "\rabcdef\n"},
      {"a text as wide as the terminal is cut", {{6, "abcdef"}}, "\rabcde\n"},
      {"the terminal narrowed since the last text",
       {{80, "abcdefghij"}, {6, "ab"}},
       "\rabcdefghij\rab   \n"},
      {"the terminal widened", {{4, "abcdefghij"}, {80, "abcdefghij"}}, "\rabc\rabcdefghij\n"},
      {"one column leaves no room", {{1, "abc"}}, "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Drawn(c.steps), c.written) << c.what;
}

}  // namespace
