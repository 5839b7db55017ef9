#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// What the command line shows while it works, on a terminal only.

// "[######..............]": done of total, width characters between the brackets.
std::string ProgressBar(uint64_t done, uint64_t total, int width);

// The play status: the file position heard now, time heard / total, a bar.
// heard and total count bytes of the range; bytesPerSecond may be 0.
std::string PlayStatusText(uint64_t position, uint64_t heard, uint64_t total,
                           uint32_t bytesPerSecond);

// The dump's progress: a bar, bytes written of total, the rate.
std::string DumpProgressText(uint64_t written, uint64_t total, double seconds);

// The columns of the terminal on standard error; 0 when unknown, as when
// standard error is no terminal or the terminal does not say.
int StandardErrorColumns();

// Where a StatusLine learns how wide its terminal is now.
using ColumnSource = std::function<int()>;

// One line on standard error, redrawn in place. Shows nothing unless enabled.
// Each text is cut to one column less than the terminal's width, read again
// at every Show: a line that wraps would leave a line behind at each redraw.
// With the width unknown the text is shown whole. The texts are ASCII, so a
// byte is a column.
class StatusLine {
 public:
  explicit StatusLine(bool enabled, ColumnSource columns = StandardErrorColumns)
      : enabled_(enabled), columns_(std::move(columns)) {}
  ~StatusLine() { Finish(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void Show(const std::string& text);
  // Ends the line, so what follows starts on a line of its own.
  void Finish();

 private:
  bool enabled_;
  ColumnSource columns_;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the text shown last
};

// Standard error is a terminal and -q was not given.
bool WantsProgress(bool quiet);
