// Map benchmark driver: maps FILE as 2 x 16 bits on the worker and prints
// the time to the first picture and to the full refinement, the peak memory
// above the baseline, and then, with the map widget computing in an event
// loop, the intervals of a 10 ms timer such as the stream's; the time from a
// resize to the first picture of the new width; and the interface thread's
// longest stall while format boxes are typed into during a pass on a reader
// whose every read takes 200 ms.
//
//   map_bench FILE [COLUMNS]

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/file_map.h"
#include "source/file_io.h"
#include "ui/background_job.h"
#include "ui/file_map_widget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// This process's resident and peak resident memory, in KiB.
long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

const MapFormat kFormat{ResolveLayout(SampleEncoding::kPcm, 16, ByteOrder::kLittle), 2};

void TimeWorker(const std::string& path, int columns, int threads) {
  std::mutex lock;
  std::condition_variable changed;
  bool first = false;
  bool complete = false;
  Clock::time_point firstAt;
  Clock::time_point completeAt;
  const long baseline = StatusKib("VmRSS");
  const Clock::time_point start = Clock::now();
  FileMapWorker worker(path, 0, 0, columns, kFormat, threads, [&](const FileMapUpdate& update) {
    const std::lock_guard<std::mutex> guard(lock);
    if (!first) {
      first = true;
      firstAt = Clock::now();
    }
    if (update.picture.complete) {
      complete = true;
      completeAt = Clock::now();
    }
    changed.notify_all();
  });
  std::unique_lock<std::mutex> wait(lock);
  changed.wait(wait, [&] { return complete; });
  std::printf("threads %d first_picture_s %.4f full_s %.3f peak_above_baseline_kib %ld\n", threads,
              Seconds(firstAt - start), Seconds(completeAt - start), StatusKib("VmHWM") - baseline);
}

void PrintTicks(const char* what, std::vector<double> intervals) {
  if (intervals.empty()) return;
  std::sort(intervals.begin(), intervals.end());
  const auto at = [&](double share) {
    return intervals[std::min(
        intervals.size() - 1,
        static_cast<std::size_t>(share * static_cast<double>(intervals.size())))];
  };
  std::printf("%s %zu median_ms %.2f p99_ms %.2f max_ms %.2f\n", what, intervals.size(), at(0.5),
              at(0.99), intervals.back());
}

// The timer's ticks for a while at rest (what the machine gives anyway), then
// while the widget maps the file. One pass over a warm file lasts well under
// a second, too few ticks for a 99th percentile: the file is mapped again,
// one and two channels in turn, until enough ticks are in.
void TimeTicks(const std::string& path, int columns) {
  constexpr std::size_t kRestTicks = 300;
  constexpr std::size_t kMappingTicks = 500;
  FileMapWidget map;
  map.resize(columns, 120);
  map.show();
  std::vector<double> rest;
  std::vector<double> mapping;
  Clock::time_point last = Clock::now();
  bool counting = false;
  int passes = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    const double ms = Seconds(now - last) * 1000;
    last = now;
    if (rest.size() < kRestTicks) {
      rest.push_back(ms);
      if (rest.size() == kRestTicks) {
        map.SetFormat(kFormat);
        map.SetSource(QByteArray::fromStdString(path));
      }
      return;
    }
    if (map.Computing()) {
      if (counting) mapping.push_back(ms);
      counting = true;
    } else if (counting && map.Picture().complete) {
      counting = false;
      ++passes;
      if (mapping.size() >= kMappingTicks) {
        QApplication::quit();
        return;
      }
      MapFormat next = kFormat;
      next.channels = passes % 2 == 0 ? kFormat.channels : 1;
      map.SetFormat(next);
    }
  });
  tick.start();
  QApplication::exec();
  PrintTicks("rest_ticks", rest);
  PrintTicks("ticks", mapping);
  std::printf("passes %d\n", passes);
}

// A disk, block device or network file system that answers every read after
// 200 ms.
class SlowIo : public FileIo {
 public:
  ssize_t PositionedRead(int fd, void* buffer, std::size_t count, off_t position) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return FileIo::PositionedRead(fd, buffer, count, position);
  }
};

// From a resize of the shown map to the first picture of the new width,
// widths in turn, the picture before complete each time.
void TimeResizes(const std::string& path, int columns) {
  FileMapWidget map;
  map.resize(columns, 120);
  map.show();
  map.SetFormat(kFormat);
  map.SetSource(QByteArray::fromStdString(path));
  auto waitFor = [&](auto done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  };
  waitFor([&] { return map.Picture().complete && !map.Computing(); });
  std::vector<double> firsts;
  for (int i = 0; i < 20; ++i) {
    const int width = i % 2 == 0 ? columns + 360 : columns;
    const Clock::time_point start = Clock::now();
    map.resize(width, 120);
    waitFor([&] { return map.Picture().columns.size() == static_cast<std::size_t>(width); });
    firsts.push_back(Seconds(Clock::now() - start) * 1000);
    waitFor([&] { return map.Picture().complete && !map.Computing(); });
  }
  PrintTicks("resize_first_picture", firsts);
}

// Typing into a format box during a pass on the slow reader: every keystroke
// cancels the pass (the third after a pause starts a new one). The stall is
// the longest a keystroke's handling or any gap of a 5 ms timer took.
void TimeTypingStall(const std::string& path, int columns) {
  SlowIo slow;
  FileIo* previous = InstallFileIo(&slow);
  {
    FileMapWidget map;
    map.resize(columns, 120);
    map.show();
    map.SetFormat(kFormat);
    map.SetSource(QByteArray::fromStdString(path));
    std::vector<double> keystrokes;
    double longestGap = 0;
    Clock::time_point last = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      longestGap = std::max(longestGap, Seconds(now - last) * 1000 - 5);
      last = now;
    });
    // A key every 120 ms, with a pause of 450 ms (a new pass starts) after
    // every third.
    int key = 0;
    QTimer typing;
    typing.setSingleShot(true);
    QObject::connect(&typing, &QTimer::timeout, [&] {
      MapFormat next = kFormat;
      next.channels = 1 + key % 2;
      const Clock::time_point start = Clock::now();
      map.SetFormat(next);
      keystrokes.push_back(Seconds(Clock::now() - start) * 1000);
      ++key;
      if (key == 60) {
        QApplication::quit();
        return;
      }
      typing.start(key % 3 == 0 ? 450 : 120);
    });
    // The first pass is well into its reads by then.
    typing.start(1000);
    tick.start();
    QApplication::exec();
    PrintTicks("keystroke_ms", keystrokes);
    std::printf("typing_longest_stall_ms %.2f\n", longestGap);
    std::printf("workers_left %zu\n", map.Job()->Workers());
  }
  InstallFileIo(previous);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: map_bench FILE [COLUMNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int columns = argc > 2 ? std::atoi(argv[2]) : 640;
  QApplication app(argc, argv);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  TimeWorker(path, columns, 1);
  TimeWorker(path, columns, std::clamp(cores / 2, 1, 4));
  TimeTicks(path, columns);
  TimeResizes(path, columns);
  TimeTypingStall(path, columns);
  return 0;
}
