// The decoder's library is loaded when a stream is first decoded; a library
// that is missing, or is not libsndfile, is refused with a reason that names
// it, which the decoder's error box shows.

#include "source/sndfile_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LoadCase {
  const char* name;
  const char* soname;
  bool loads;
  const char* reasonHolds;  // when it does not load
};

void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class SndfileLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(SndfileLoad, BindsEveryFunctionOrSaysWhyNot) {
  const LoadCase& c = GetParam();
  std::string reason;
  const std::optional<SndfileLibrary> library = LoadSndfileFrom(c.soname, &reason);
  ASSERT_EQ(library.has_value(), c.loads) << reason;
  if (library) {
    EXPECT_NE(library->open_virtual, nullptr);
    EXPECT_NE(library->close, nullptr);
    EXPECT_NE(library->readf_short, nullptr);
    EXPECT_NE(library->seek, nullptr);
    EXPECT_NE(library->error, nullptr);
    EXPECT_NE(library->strerror, nullptr);
  } else {
    EXPECT_NE(reason.find(c.soname), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.reasonHolds), std::string::npos) << reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, SndfileLoad,
    testing::Values(LoadCase{"Installed", kSndfileSoname, true, ""},
                    LoadCase{"Missing", "libmirvo-no-such-decoder.so.1", false, "cannot be loaded"},
                    LoadCase{"NotTheDecoder", "libm.so.6", false, "has no sf_open_virtual"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(SndfileLoad, KeptForTheProcessOnceLoaded) {
  std::string reason;
  const SndfileLibrary* first = Sndfile(&reason);
  ASSERT_NE(first, nullptr) << reason;
  EXPECT_EQ(Sndfile(nullptr), first);
}

}  // namespace
