// Measures the sound scanner on an archive the run script makes.
//
//   scan_bench regions FILE         the regions found, one a line
//   scan_bench archive FILE TRUTH   TRUTH: one sound a line, "OFFSET COUNT
//                                   ENCODING BITS ORDER CHANNELS" (ORDER le
//                                   or be); prints recall, precision,
//                                   boundary errors and right readings
//   scan_bench time FILE            the time of one scan of the whole file
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/sound_scan.h"
#include "source/file_io.h"

namespace {

std::string ReadingName(const FormatGuess& reading) {
  std::string name(EncodingName(reading.layout.encoding));
  name += std::to_string(reading.layout.bits);
  if (reading.layout.bits > 8) name += reading.layout.order == ByteOrder::kBig ? "be" : "le";
  name += reading.channels == 2 ? " stereo" : " mono";
  return name;
}

std::vector<SoundRegion> ScanFile(const char* path, double* seconds) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const off_t size = lseek(fd, 0, SEEK_END);
  SoundScanRequest request;
  request.length = static_cast<uint64_t>(size);
  const auto t0 = std::chrono::steady_clock::now();
  auto regions = ScanForSounds(request, PositionedReader(fd), std::stop_token{});
  const auto t1 = std::chrono::steady_clock::now();
  if (seconds != nullptr) *seconds = std::chrono::duration<double>(t1 - t0).count();
  close(fd);
  return regions;
}

int Regions(const char* path) {
  double seconds = 0;
  for (const SoundRegion& r : ScanFile(path, &seconds)) {
    std::printf("%llu\t%llu\t%.2f\t%s\n", static_cast<unsigned long long>(r.offset),
                static_cast<unsigned long long>(r.count), r.reading.score,
                ReadingName(r.reading).c_str());
  }
  std::printf("%.3f s\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 3 && mode == "regions") return Regions(argv[2]);
  std::fprintf(stderr, "usage: scan_bench regions FILE | archive FILE TRUTH | time FILE\n");
  return 2;
}
