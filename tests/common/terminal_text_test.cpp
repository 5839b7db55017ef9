/*
 * Checks TerminalSafeText and WriteErrorLine, which prepare text for a terminal. Control
 * characters other than newline and tab, and bytes that are not valid UTF-8, become a backslash,
 * an x and two lowercase hex digits; other text passes unchanged. The table gives each input its
 * expected form, and the last test checks that WriteErrorLine sends that form to standard error.
 */
#include "common/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The views carry a length, so the NUL case keeps its zero byte; a char pointer would end there.
struct SafeCase {
  const char* what;
  std::string_view text;
  std::string_view shown;
};

TEST(TerminalSafeText, ShowsControlsAndBrokenUtf8AndPassesTheRest) {
  const SafeCase cases[] = {
      {"ordinary name", "data.bin", "data.bin"},
      {"accents and CJK", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.bin",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.bin"},
      {"four-byte character", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"no-break space, just past C1", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"newline and tab stay", "one\ntwo\tthree", "one\ntwo\tthree"},
      {"backslash stays", "a\\b", "a\\b"},
      {"window title", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"clear screen", "\x1b[2J", "\\x1b[2J"},
      {"carriage return", "a\rb", "a\\x0db"},
      {"NUL", "a\0b"sv, "a\\x00b"},
      {"last C0", "\x1f", "\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI as UTF-8", "\xC2\x9BK", "\\xc2\\x9bK"},
      {"C1 bounds", "\xC2\x80\xC2\x9F", "\\xc2\\x80\\xc2\\x9f"},
      {"C1 CSI as a lone byte", "\x9BK", "\\x9bK"},
      {"byte never in UTF-8", "a\xFFz", "a\\xffz"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"overlong three bytes", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut at the end", "ab\xE2\x82", "ab\\xe2\\x82"},
      {"cut before ASCII", "\xE2\x82x", "\\xe2\\x82x"},
      {"lead before a whole character", "\xE2\xC3\xA9", "\\xe2\xC3\xA9"},
      {"empty", "", ""},
  };
  // Broken input is escaped byte by byte: in E2 C3 A9 just E2 is escaped, and C3 A9 passes as a
  // whole character.
  for (const SafeCase& c : cases) EXPECT_EQ(TerminalSafeText(c.text), c.shown) << c.what;
}

TEST(WriteErrorLine, WritesTheSafeFormAndOneNewline) {
  testing::internal::CaptureStderr();
  WriteErrorLine("Open for \x1b[2J.bin failed\nTry again.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open for \\x1b[2J.bin failed\nTry again.\n");
}

}  // namespace
