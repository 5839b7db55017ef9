#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// Longest text ShowError (and ShowNotice) hands on; longer text is cut.
inline constexpr std::size_t kShowErrorMaxChars = 1023;

// Shows a finished error text and returns once the user has seen it.
using ErrorPresenter = std::function<void(std::string_view text)>;

// Installs the presenter and returns the one it replaces. An empty presenter
// restores the default, which writes the text to standard error through
// WriteErrorLine, control characters escaped.
ErrorPresenter SetErrorPresenter(ErrorPresenter presenter);

// printf-style. The format is always a literal of ours: outside text such as a
// path only ever fills one of its %s, so it reaches the presenter exactly as
// it is.
void ShowError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure the system gave a reason for (an errno value; 0 for none). The
// command line shows the reason after the text, as "...: Permission denied";
// elsewhere the text stands as it is, unless ShowSystemReasons asks.
void ShowErrorBecause(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ShowSystemReasons(bool shown);

// Notices tell the user something worth knowing that is not a failure (a
// dump written in another byte layout). They have a presenter of their own,
// so the dialog can show them in a box that is not an error box, and follow
// ShowError's rules otherwise: the same limit, standard error by default.
using NoticePresenter = std::function<void(std::string_view text)>;
NoticePresenter SetNoticePresenter(NoticePresenter presenter);
void ShowNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
