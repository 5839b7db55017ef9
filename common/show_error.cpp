/*
 * Turns printf-style calls into finished text and passes it to a replaceable callback, one for
 * errors and one for notices, both starting as WriteErrorLine. The three variadic functions meet
 * in Present, which formats, cuts overlong text and, for errors with a reason, may add the
 * system's wording.
 */
#include "common/show_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/terminal_text.h"

namespace {

// Built on first use, so a call made during static initialization elsewhere still finds a
// presenter.
ErrorPresenter& Presenter() {
  static ErrorPresenter presenter = WriteErrorLine;
  return presenter;
}

NoticePresenter& NoticeShower() {
  static NoticePresenter presenter = WriteErrorLine;
  return presenter;
}

// Cutting at a byte limit may split a UTF-8 sequence; drop the broken tail so
// the presenter never gets invalid text.
std::size_t WholeCharacters(const char* text, std::size_t length) {
  std::size_t end = length;
  std::size_t back = 0;
  while (end > 0 && back < 4 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) {
    --end;
    ++back;
  }
  // Continuation bytes only, with no lead to judge by: the text was not UTF-8, so the plain cut
  // stands.
  if (end == 0) return length;
  const auto lead = static_cast<unsigned char>(text[end - 1]);
  std::size_t need = 1;
  if ((lead & 0xE0) == 0xC0)
    need = 2;
  else if ((lead & 0xF0) == 0xE0)
    need = 3;
  else if ((lead & 0xF8) == 0xF0)
    need = 4;
  if (lead < 0x80 || need == 1) return length;
  // A cut just after 0xC3 gives back 0 and need 2, so that byte goes; with 0xA9 kept behind it,
  // back is 1 and the character stays.
  return (back + 1 == need) ? length : end - 1;
}

bool g_showReasons = false;

// Formats into at most kShowErrorMaxChars characters and hands the text to a
// copy of presenter: the presenter may replace itself.
__attribute__((format(printf, 2, 0))) void Present(
    const std::function<void(std::string_view)>& presenter, const char* format, va_list args,
    int reason = 0) {
  char text[kShowErrorMaxChars + 1];
  const int wanted = std::vsnprintf(text, sizeof text, format, args);
  if (wanted < 0) return;
  std::size_t length = static_cast<std::size_t>(wanted);
  // vsnprintf returns the length the whole text would have had, which can exceed what the array
  // holds.
  if (length > kShowErrorMaxChars) length = WholeCharacters(text, kShowErrorMaxChars);
  const std::function<void(std::string_view)> shown = presenter;
  if (reason == 0 || !g_showReasons) return shown(std::string_view(text, length));
  // "Writing x failed." becomes "Writing x failed: No space left on device."
  std::string full(text, length);
  const bool period = !full.empty() && full.back() == '.';
  if (period) full.pop_back();
  full += ": ";
  // Added after the cut, so a long message cannot crowd out the reason.
  full += std::strerror(reason);
  if (period) full += '.';
  shown(full);
}

}  // namespace

ErrorPresenter SetErrorPresenter(ErrorPresenter presenter) {
  ErrorPresenter previous = std::move(Presenter());
  // The move above leaves the slot unspecified, so it is refilled on both paths and never stays
  // empty.
  Presenter() = presenter ? std::move(presenter) : ErrorPresenter(WriteErrorLine);
  return previous;
}

void ShowError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Present(Presenter(), format, args);
  va_end(args);
}

void ShowErrorBecause(int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Present(Presenter(), format, args, error);
  va_end(args);
}

void ShowSystemReasons(bool shown) {
  g_showReasons = shown;
}

NoticePresenter SetNoticePresenter(NoticePresenter presenter) {
  NoticePresenter previous = std::move(NoticeShower());
  NoticeShower() = presenter ? std::move(presenter) : NoticePresenter(WriteErrorLine);
  return previous;
}

void ShowNotice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Present(NoticeShower(), format, args);
  va_end(args);
}
