/*
 * Checks the exact option text that GuessOptions makes from a guessed format and the start of the
 * range it was found in. The last number of each guess, its score, appears in none of the expected
 * strings.
 */
#include "cli/guess_options.h"

#include <gtest/gtest.h>

namespace {

TEST(GuessOptions, SpellsTheReadingAsCommandLineOptions) {
  struct Case {
    FormatGuess guess;
    uint64_t start;
    const char* options;
  };
  // The guess's alignment is added to the start: 4096 and 5 give -s 4101.
  const Case cases[] = {
      {{{SampleEncoding::kSigned, 16, ByteOrder::kBig}, 2, 1, 0.93},
       0,
       "-e signed -b 16 -B -c 2 -s 1"},
      {{{SampleEncoding::kSigned, 24, ByteOrder::kLittle}, 1, 0, 0.9},
       0,
       "-e signed -b 24 -L -c 1"},
      // The order means nothing at 8 bits; no alignment leaves the start alone.
      {{{SampleEncoding::kUnsigned, 8, ByteOrder::kLittle}, 1, 0, 0.9},
       4096,
       "-e unsigned -b 8 -c 1"},
      {{{SampleEncoding::kFloat, 64, ByteOrder::kBig}, 1, 5, 0.9},
       4096,
       "-e float -b 64 -B -c 1 -s 4101"},
      {{{SampleEncoding::kMuLaw, 8, ByteOrder::kLittle}, 2, 0, 0.9}, 0, "-e mu-law -b 8 -c 2"},
      {{{SampleEncoding::kALaw, 8, ByteOrder::kLittle}, 1, 0, 0.9}, 0, "-e a-law -b 8 -c 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(GuessOptions(c.guess, c.start), c.options);
}

}  // namespace
