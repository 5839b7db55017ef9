#pragma once

#include <string>
#include <string_view>

// Text from outside, such as a file name out of an archive or an argument,
// may hold bytes that a terminal takes as commands: it could clear the
// screen, retitle the window or hide what follows. On standard error such
// bytes are shown, not sent: each byte of a control character (C0 but
// newline and tab, DEL, and C1 as UTF-8 encodes it) and each byte that is
// not part of valid UTF-8 becomes \xHH, two lower-case hex digits, as in
// \x1b for ESC. Valid UTF-8 of any script stays as it is, and so does a
// backslash.
std::string TerminalSafeText(std::string_view text);

// Writes text and a newline to standard error in its terminal-safe form.
// Every message of ours on standard error goes through here; only the
// status line, whose texts are ours alone, writes there itself.
void WriteErrorLine(std::string_view text);
