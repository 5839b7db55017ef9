// Map benchmark driver: maps FILE as 2 x 16 bits on the worker and prints
// the time to the first picture and to the full refinement, the peak memory
// above the baseline, and then, with the map widget computing in an event
// loop, the intervals of a 10 ms timer such as the stream's.
//
//   map_bench FILE [COLUMNS]

#include <QApplication>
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
  return 0;
}
