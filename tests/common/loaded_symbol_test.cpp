#include "common/loaded_symbol.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

using Length = std::size_t (*)(const char*);
using Compare = int (*)(const char*, const char*);

struct BindCase {
  const char* label;
  const char* first;
  const char* second;
  bool complete;
  const char* missing;  // the first name lacked, or null
};

class SymbolBinderTest : public testing::TestWithParam<BindCase> {};

// The C library is in every process: its functions bind, a made-up name
// does not, and one missing name anywhere in the list makes the library
// unusable, naming the first one lacked.
TEST_P(SymbolBinderTest, IsCompleteOnlyWhenEveryNameBound) {
  const BindCase& c = GetParam();
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  SymbolBinder bind(self);
  Length length = nullptr;
  Compare compare = nullptr;
  bind(length, c.first);
  bind(compare, c.second);
  EXPECT_EQ(bind.Complete(), c.complete);
  if (c.missing == nullptr) {
    EXPECT_EQ(bind.Missing(), nullptr);
  } else {
    ASSERT_NE(bind.Missing(), nullptr);
    EXPECT_STREQ(bind.Missing(), c.missing);
  }
  if (std::string(c.first) == "strlen") {
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
  } else {
    EXPECT_EQ(length, nullptr);
  }
  dlclose(self);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SymbolBinderTest,
    testing::Values(BindCase{"Both", "strlen", "strcmp", true, nullptr},
                    BindCase{"SecondMissing", "strlen", "mirvo_no_such_function", false,
                             "mirvo_no_such_function"},
                    BindCase{"FirstMissing", "mirvo_no_such_length", "strcmp", false,
                             "mirvo_no_such_length"},
                    BindCase{"BothMissingNamesTheFirst", "mirvo_no_such_length",
                             "mirvo_no_such_function", false, "mirvo_no_such_length"}),
    [](const testing::TestParamInfo<BindCase>& info) { return info.param.label; });

}  // namespace
