/*
 * Builds the progress texts and keeps one line of standard error up to date with them. The text
 * builders are pure functions: the play and dump texts both embed ProgressBar, and add times or
 * byte amounts. StatusLine draws whatever text it is given and remembers its width, so that the
 * next Show can blank out leftovers until Finish ends the line.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

std::string Clock(double seconds) {
  if (seconds < 0) seconds = 0;
  // Whole tenths carry every field, so the parts cannot disagree: 3725.48 s gives 37254 tenths, 62
  // minutes, and the text 1:02:05.4.
  const auto tenths = static_cast<uint64_t>(seconds * 10);
  const uint64_t minutes = tenths / 600;
  char text[48];
  if (minutes >= 60) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%" PRIu64,
                  minutes / 60, minutes % 60, tenths / 10 % 60, tenths % 10);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%" PRIu64, minutes,
                  tenths / 10 % 60, tenths % 10);
  }
  return text;
}

std::string Amount(double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  std::size_t unit = 0;
  // Steps are decimal, so 1500000 becomes 1.5 MB; the second test keeps larger values in the last
  // unit.
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

}  // namespace

std::string ProgressBar(uint64_t done, uint64_t total, int width) {
  if (width < 0) width = 0;
  const auto cells = static_cast<uint64_t>(width);
  // An empty range or done past total shows a full bar; otherwise the share is cut down, so 50 of
  // 200 over 24 cells fills 6.
  uint64_t full = cells;
  if (total > 0 && done < total) {
    // In floating point: done * cells could overflow for ranges near 2^64.
    full = static_cast<uint64_t>(static_cast<double>(done) / static_cast<double>(total) *
                                 static_cast<double>(cells));
    if (full > cells) full = cells;
  }
  return "[" + std::string(full, '#') + std::string(cells - full, '.') + "]";
}

std::string PlayStatusText(uint64_t position, uint64_t heard, uint64_t total,
                           uint32_t bytesPerSecond) {
  // A rate of 0 would divide by zero below.
  const double rate = bytesPerSecond > 0 ? bytesPerSecond : 1;
  char head[64];
  std::snprintf(head, sizeof head, "byte %" PRIu64 "  ", position);
  return head + Clock(static_cast<double>(heard) / rate) + " / " +
         Clock(static_cast<double>(total) / rate) + "  " + ProgressBar(heard, total, 24);
}

std::string DumpProgressText(uint64_t written, uint64_t total, double seconds) {
  std::string text = ProgressBar(written, total, 24) + " " + Amount(static_cast<double>(written)) +
                     " / " + Amount(static_cast<double>(total));
  if (seconds > 0) text += "  " + Amount(static_cast<double>(written) / seconds) + "/s";
  return text;
}

int StandardErrorColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void StatusLine::Show(const std::string& text) {
  if (!enabled_) return;
  std::size_t room = std::string::npos;
  // The last column stays free: on some terminals a character there moves
  // the cursor to the next line at once, and \r would no longer reach this one.
  if (const int columns = columns_ ? columns_() : 0; columns > 0) {
    room = static_cast<std::size_t>(columns - 1);
  }
  // If 30 characters were shown and 20 come now, 10 blanks follow; after the terminal narrows,
  // room limits both.
  const std::size_t shown = std::min(text.size(), room);
  // Blanks over whatever a longer earlier text left, as far as the line reaches.
  const std::size_t earlier = std::max(std::min(width_, room), shown);
  std::fprintf(stderr, "\r%.*s%*s", static_cast<int>(shown), text.c_str(),
               static_cast<int>(earlier - shown), "");
  std::fflush(stderr);
  width_ = shown;
  shown_ = true;
}

void StatusLine::Finish() {
  // Makes a second call harmless, such as the destructor's after an explicit Finish.
  if (!shown_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  shown_ = false;
  width_ = 0;
}

bool WantsProgress(bool quiet) {
  return !quiet && ::isatty(STDERR_FILENO) == 1;
}
