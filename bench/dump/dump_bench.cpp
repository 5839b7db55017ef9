// Dumps a range of a file as "Dump" does and prints how long it took and how
// far the process's peak memory rose above what it held before the dump.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/show_error.h"
#include "source/raw_source.h"
#include "source/wav_dump.h"

namespace {

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Lowers the recorded peak to what the process holds now (Linux 4.0 on).
bool ResetPeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write(fd, "5", 1) == 1;
  close(fd);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT [START-OFFSET [BYTE-COUNT]]\n", argv[0]);
    return 2;
  }
  const int32_t startOffset = argc > 3 ? static_cast<int32_t>(std::atol(argv[3])) : 0;
  const int32_t byteCount = argc > 4 ? static_cast<int32_t>(std::atol(argv[4])) : 0;

  int errors = 0;
  SetErrorPresenter([&errors](std::string_view text) {
    ++errors;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  });

  // A first, smaller dump brings in the code and library state that any dump
  // uses (a block of 1,000,000 bytes takes the same allocator path as a full
  // one), so they count as baseline and the rise is the copy's own memory.
  // Without a way to lower the recorded peak, the warm-up copies one byte.
  const long startUp = PeakResidentKiB();
  const bool canResetPeak = ResetPeak();
  std::unique_ptr<WaveHeader> header;
  const std::string warmUp = std::string(argv[2]) + ".warm-up";
  if (!OpenRawSource(argv[1], header, startOffset, canResetPeak ? 1000000 : 1)) return 1;
  WriteWaveFile(warmUp.c_str(), *header);
  unlink(warmUp.c_str());
  if (canResetPeak) ResetPeak();

  if (!OpenRawSource(argv[1], header, startOffset, byteCount)) return 1;
  const long bytes = g_sourceSelection.byteCount;
  const long baseline = PeakResidentKiB();

  const auto start = std::chrono::steady_clock::now();
  WriteWaveFile(argv[2], *header);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const long peak = PeakResidentKiB();
  std::printf(
      "bytes %ld\nseconds %.3f\nstart_up_kib %ld\npeak_reset %s\nbaseline_kib %ld\n"
      "peak_kib %ld\nabove_baseline_kib %ld\n",
      bytes, elapsed.count(), startUp, canResetPeak ? "yes" : "no", baseline, peak,
      peak - baseline);
  return errors == 0 ? 0 : 1;
}
