/*
 * Checks how ShowError and ShowNotice turn a printf format into one message and hand it to the
 * presenter in place. A recorder catches messages while it lives, so a test declares it before the
 * first call and reads messages() afterwards. Errors and notices have separate presenters, and
 * where the presenter is null the text goes to standard error, which the last two tests capture.
 */
#include "common/show_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_recorder.h"

namespace {

TEST(ShowError, FormatsLikePrintf) {
  ErrorRecorder errors;
  ShowError("Open for %s failed (%d)", "data.bin", 7);
  ASSERT_EQ(errors.messages().size(), 1u);
  EXPECT_EQ(errors.messages()[0], "Open for data.bin failed (7)");
}

TEST(ShowError, PathWithConversionsIsShownAsItIs) {
  ErrorRecorder errors;
  // The conversions sit in an argument, not in the format, so they are copied as text. A second
  // formatting pass would read %s and %n with no arguments behind them.
  ShowError("Open for %s failed", "a%s%n.bin");
  ASSERT_EQ(errors.messages().size(), 1u);
  EXPECT_EQ(errors.messages()[0], "Open for a%s%n.bin failed");
}

TEST(ShowError, CutsAt1023Characters) {
  struct Case {
    std::size_t length;
    std::size_t shown;
  };
  // The limit is tried on both sides: 1022 and 1023 characters come through whole, 1024 loses one
  // and 5000 loses 3977.
  for (const Case c : {Case{1022, 1022}, Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}}) {
    ErrorRecorder errors;
    const std::string text(c.length, 'x');
    ShowError("%s", text.c_str());
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], std::string(c.shown, 'x')) << c.length;
  }
}

TEST(ShowError, CutNeverSplitsACharacter) {
  ErrorRecorder errors;
  // 1022 ASCII bytes, then a 3-byte character that would straddle the limit.
  const std::string text = std::string(1022, 'a') + "\xE2\x82\xAC" + "tail";
  ShowError("%s", text.c_str());
  ASSERT_EQ(errors.messages().size(), 1u);
  EXPECT_EQ(errors.messages()[0], std::string(1022, 'a'));

  errors.clear();
  // 1020 + 3 = 1023, so the character just fits and only "tail" is dropped.
  const std::string fits = std::string(1020, 'a') + "\xE2\x82\xAC" + "tail";
  ShowError("%s", fits.c_str());
  EXPECT_EQ(errors.messages()[0], std::string(1020, 'a') + "\xE2\x82\xAC");
}

TEST(ShowError, RecorderRestoresThePreviousPresenter) {
  ErrorRecorder outer;
  {
    ErrorRecorder inner;
    ShowError("inner");
    EXPECT_EQ(inner.messages().size(), 1u);
  }
  // inner is gone by now; unless its end put outer's presenter back, this message would not reach
  // outer.
  ShowError("outer");
  ASSERT_EQ(outer.messages().size(), 1u);
  EXPECT_EQ(outer.messages()[0], "outer");
}

TEST(ShowNotice, GoesToItsOwnPresenterAndNeverToTheErrorOne) {
  ErrorRecorder errors;
  {
    NoticeRecorder notices;
    ShowNotice("%s was written as %s; the samples are the same.", "a%s.wav", "8-bit unsigned");
    ASSERT_EQ(notices.messages().size(), 1u);
    EXPECT_EQ(notices.messages()[0],
              "a%s.wav was written as 8-bit unsigned; the samples are the same.");
    ShowError("an error");
    EXPECT_EQ(notices.messages().size(), 1u);
  }
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"an error"});
}

TEST(ShowNotice, CutsLikeShowError) {
  NoticeRecorder notices;
  const std::string text = std::string(1022, 'a') + "\xE2\x82\xAC";
  ShowNotice("%s", text.c_str());
  ASSERT_EQ(notices.messages().size(), 1u);
  EXPECT_EQ(notices.messages()[0], std::string(1022, 'a'));
}

// A path is handed on as it is, and made safe only where it meets a terminal.
TEST(ShowError, WithoutAPresenterEscapesControlsOnStandardError) {
  // Null has to be set before the recorder further down exists, since that one installs a
  // presenter of its own.
  SetErrorPresenter(nullptr);
  const char* path = "\x1b]0;title\x07x.bin";
  testing::internal::CaptureStderr();
  ShowError("Open for %s failed\nsecond line", path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Open for \\x1b]0;title\\x07x.bin failed\nsecond line\n");

  ErrorRecorder errors;
  ShowError("Open for %s failed", path);
  EXPECT_EQ(errors.messages(), std::vector<std::string>{"Open for \x1b]0;title\x07x.bin failed"});
}

TEST(ShowNotice, WithoutAPresenterGoesToStandardError) {
  SetNoticePresenter(nullptr);
  testing::internal::CaptureStderr();
  ShowNotice("%s was written", "out.wav");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "out.wav was written\n");
}

}  // namespace
