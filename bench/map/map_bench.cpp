// Map benchmark driver: maps FILE as 2 x 16 bits on the worker and prints
// the time to the first picture and to the full refinement, the peak memory
// above the baseline, and then, with the map widget computing in an event
// loop, the intervals of a 10 ms timer such as the stream's; the time from a
// resize to the first picture of the new width; and the interface thread's
// longest stall while format boxes are typed into during a pass on a reader
// whose every read takes 200 ms.
//
//   map_bench FILE [COLUMNS]
//   map_bench shares FILE SOUNDS OTHERS [COLUMNS...]
//
// shares maps FILE with the dialog's default format boxes and prints the
// share of audio-like columns among those over sound (per layout) and among
// those over other bytes (per kind). SOUNDS: one sound a line, "OFFSET COUNT
// ENCODING BITS ORDER CHANNELS NAME" (ORDER le or be); OTHERS: "OFFSET COUNT
// KIND". A column is over sound when at least 90 % of its bytes lie in
// sounds, and over other bytes when none do; a sound's edges are its first
// and last samples that are not exact silence, as silence there is the same
// bytes as the zeros around it. Columns of other bytes that are all zeros
// and lie in no listed stretch are counted as zeros. Each figure also says how many of the
// columns counted lay mostly in a sound the scanner found, so that a miss
// tells whether the scanner or the map's own classing made it.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/file_map.h"
#include "common/playback_format.h"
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

struct Stretch {
  uint64_t begin = 0;
  uint64_t end = 0;
  std::string kind;  // a sound's layout, or what the other bytes are
};

std::string LayoutName(const SampleLayout& layout, int channels) {
  std::string name(EncodingName(layout.encoding));
  name += std::to_string(layout.bits);
  if (layout.bits > 8) name += layout.order == ByteOrder::kBig ? "be" : "le";
  name += channels == 2 ? " stereo" : " mono";
  return name;
}

// The sounds of a list, less the whole samples of exact silence at their
// edges.
std::vector<Stretch> ReadSounds(const std::string& listPath, const std::vector<uint8_t>& file) {
  std::ifstream list(listPath);
  std::vector<Stretch> sounds;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    uint64_t offset = 0;
    uint64_t count = 0;
    std::string encoding;
    int bits = 0;
    std::string order;
    int channels = 1;
    fields >> offset >> count >> encoding >> bits >> order >> channels;
    const auto parsed = EncodingFromName(encoding);
    if (!parsed || offset + count > file.size()) continue;
    const SampleLayout layout =
        ResolveLayout(*parsed, bits, order == "be" ? ByteOrder::kBig : ByteOrder::kLittle);
    const auto bytes = static_cast<uint64_t>(layout.bytes());
    const SilencePattern silence = SilenceOf(layout);
    const auto silent = [&](uint64_t at) {
      return std::memcmp(file.data() + at, silence.bytes, bytes) == 0;
    };
    uint64_t begin = offset;
    uint64_t end = offset + count / bytes * bytes;
    while (begin < end && silent(begin)) begin += bytes;
    while (end > begin && silent(end - bytes)) end -= bytes;
    if (end > begin) sounds.push_back({begin, end, LayoutName(layout, channels)});
  }
  return sounds;
}

std::vector<Stretch> ReadOthers(const std::string& listPath) {
  std::ifstream list(listPath);
  std::vector<Stretch> others;
  uint64_t offset = 0;
  uint64_t count = 0;
  std::string kind;
  while (list >> offset >> count >> kind) others.push_back({offset, offset + count, kind});
  return others;
}

// Bytes of [from, to) in the stretches, and the kind with the most of them.
uint64_t Overlap(const std::vector<Stretch>& stretches, uint64_t from, uint64_t to,
                 std::string* kind) {
  uint64_t total = 0;
  uint64_t most = 0;
  for (const Stretch& stretch : stretches) {
    const uint64_t lo = std::max(from, stretch.begin);
    const uint64_t hi = std::min(to, stretch.end);
    if (hi <= lo) continue;
    total += hi - lo;
    if (hi - lo > most) {
      most = hi - lo;
      if (kind != nullptr) *kind = stretch.kind;
    }
  }
  return total;
}

struct Share {
  int columns = 0;
  int audio = 0;
  int inRegion = 0;  // of the columns, those mostly in a sound the scanner found
  int audioInRegion = 0;
};

void PrintShare(const char* indent, const std::string& what, const Share& share,
                const char* target) {
  if (share.columns == 0) {
    std::printf("%s%-26s no such column\n", indent, what.c_str());
    return;
  }
  std::printf(
      "%s%-26s %5.1f %% audio-like of %5d columns%s   (%d in sounds found, %d of them "
      "audio-like)\n",
      indent, what.c_str(), 100.0 * share.audio / share.columns, share.columns, target,
      share.inRegion, share.audioInRegion);
}

// The map of the whole file at the dialog's default boxes, as the picture
// stands once the scanner has run.
FileMapPicture MapWithDefaultBoxes(const std::vector<uint8_t>& file, int columns) {
  const PlaybackFormat boxes;
  FileMapRequest request;
  request.length = file.size();
  request.columns = columns;
  request.format = {LayoutOf(boxes), boxes.channels};
  request.threads = 0;  // as the dialog has it
  const ByteReader read = [&](uint8_t* out, std::size_t size, uint64_t at) -> std::size_t {
    if (at >= file.size()) return 0;
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(size, file.size() - at));
    std::memcpy(out, file.data() + at, n);
    return n;
  };
  FileMapPicture last;
  ComputeFileMap(request, read, std::stop_token{}, [&](const FileMapPicture& picture) {
    if (picture.scanned) last = picture;
  });
  return last;
}

int Shares(const std::string& path, const std::string& soundsPath, const std::string& othersPath,
           std::vector<int> widths) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  const std::vector<Stretch> sounds = ReadSounds(soundsPath, file);
  const std::vector<Stretch> others = ReadOthers(othersPath);
  // The dialog's strip is about 350 pixels wide; columns of 4 KiB are the
  // map zoomed in.
  if (widths.empty()) {
    widths = {350, static_cast<int>(std::max<std::size_t>(1, file.size() / 4096))};
  }
  const int finest = *std::max_element(widths.begin(), widths.end());
  for (const int columns : widths) {
    const FileMapPicture picture = MapWithDefaultBoxes(file, columns);
    std::vector<Stretch> found;
    for (const SoundRegion& region : picture.sounds) {
      found.push_back({region.offset, region.offset + region.count, {}});
    }
    Share sound;
    Share other;
    int mixed = 0;
    std::map<std::string, Share> byLayout;
    std::map<std::string, Share> byKind;
    FileMapRequest geometry;
    geometry.length = file.size();
    geometry.columns = static_cast<int>(picture.columns.size());
    const PlaybackFormat boxes;
    geometry.format = {LayoutOf(boxes), boxes.channels};
    for (int i = 0; i < geometry.columns; ++i) {
      const uint64_t from = ColumnStart(geometry, i);
      const uint64_t to = ColumnStart(geometry, i + 1);
      if (to <= from) continue;
      std::string kind = "the rest";
      const uint64_t inSound = Overlap(sounds, from, to, &kind);
      Share* share = nullptr;
      Share* part = nullptr;
      if (inSound * 10 >= (to - from) * 9) {
        share = &sound;
        part = &byLayout[kind];
      } else if (inSound == 0) {
        kind = std::all_of(file.begin() + static_cast<std::ptrdiff_t>(from),
                           file.begin() + static_cast<std::ptrdiff_t>(to),
                           [](uint8_t byte) { return byte == 0; })
                   ? "zeros"
                   : "the rest";
        Overlap(others, from, to, &kind);
        share = &other;
        part = &byKind[kind];
      } else {
        ++mixed;
        continue;
      }
      const bool audio = picture.columns[static_cast<std::size_t>(i)].kind == ColumnClass::kAudio;
      const bool inRegion = Overlap(found, from, to, nullptr) * 2 >= to - from;
      for (Share* s : {share, part}) {
        ++s->columns;
        s->audio += audio;
        s->inRegion += inRegion;
        s->audioInRegion += audio && inRegion;
      }
    }
    std::printf(
        "  %d columns of %.1f KiB (%d over sound and other bytes, left out), %zu sounds "
        "found\n",
        geometry.columns, static_cast<double>(file.size()) / geometry.columns / 1024, mixed,
        picture.sounds.size());
    // Per layout and kind only where the columns are many.
    const bool details = columns == finest;
    PrintShare("    ", "over sound", sound, "   (target >= 90 %)");
    for (const auto& [name, share] : byLayout) {
      if (details) PrintShare("      ", name, share, "");
    }
    PrintShare("    ", "over other bytes", other, "   (target <= 5 %)");
    Share notZeros = other;
    if (const auto zeros = byKind.find("zeros"); zeros != byKind.end()) {
      notZeros.columns -= zeros->second.columns;
      notZeros.audio -= zeros->second.audio;
      notZeros.inRegion -= zeros->second.inRegion;
      notZeros.audioInRegion -= zeros->second.audioInRegion;
    }
    PrintShare("    ", "over other bytes but zeros", notZeros, "");
    for (const auto& [name, share] : byKind) {
      if (details) PrintShare("      ", name, share, "");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "shares") {
    std::vector<int> widths;
    for (int i = 5; i < argc; ++i) widths.push_back(std::atoi(argv[i]));
    return Shares(argv[2], argv[3], argv[4], widths);
  }
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: map_bench FILE [COLUMNS] | shares FILE SOUNDS OTHERS [COLUMNS...]\n");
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
