// Measures the format guesser on a corpus the run script makes.
//
//   guess_bench corpus LIST   LIST: one case a line, "PATH ENCODING BITS ORDER
//                             CHANNELS ALIGNMENT FAMILY PART" for sound (ORDER
//                             le or be, FAMILY whole or rough, PART tune or
//                             held), "PATH none PART" for data that is not
//                             sound
//   guess_bench time FILE     the time of one guess over the whole file
//   guess_bench scores LIST   every reading's score of every case, exactly (as
//                             hexadecimal floats): two builds that print the same
//                             give the same guesses
//   guess_bench speed         guesser calls a second on a fixed 32 KiB sound,
//                             weighing 4, 20 and all 64 readings
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/range_guess.h"
#include "cli/guess_options.h"
#include "source/file_io.h"

namespace {

// Results for one group of sound cases. The counters nest, so likely <= top1 <= top3 <= cases, and
// a percentage in the report is a counter over cases. The zero defaults matter: Corpus creates a
// group by indexing a map, and counting starts from there.
struct Tally {
  int cases = 0;
  int top1 = 0;
  int top3 = 0;
  int likely = 0;  // first and scored 0.50 or more
};

// Names a row in the report by layout. Byte order is left out up to 8 bits, where a sample has no
// second byte to order; a 16-bit big-endian layout ends in "16be".
std::string LayoutName(const SampleLayout& layout) {
  std::string name(EncodingName(layout.encoding));
  name += std::to_string(layout.bits);
  if (layout.bits > 8) name += layout.order == ByteOrder::kBig ? "be" : "le";
  return name;
}

// What --set NAME=VALUE made of the guesser's tuning.
GuessTuning g_tuning;

// As guess and the dialog's Guess look at the file: the readings of the
// sound found inside it, with alignments from the file's start.
std::vector<FormatGuess> GuessFile(const std::string& path, std::size_t results,
                                   uint64_t* soundStart = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const off_t size = lseek(fd, 0, SEEK_END);
  RangeGuess found =
      GuessRange(PositionedReader(fd), 0, static_cast<uint64_t>(size), results, {}, g_tuning);
  close(fd);
  if (soundStart != nullptr) *soundStart = found.start;
  return found.guesses;
}

// Tells whether a guess is the true reading: layout and channel count must be equal, while the
// start may differ by whole steps.
bool Matches(const FormatGuess& guess, uint64_t soundStart, const SampleLayout& layout,
             int channels, uint32_t alignment) {
  // Two channels one sample later are the same reading with the channels
  // swapped; a sound found a few blocks in is the same reading too.
  const auto sample = static_cast<uint64_t>(layout.bytes());
  // For 16-bit stereo the step is 2 bytes, not the 4 of a whole frame, which lets the swapped
  // reading pass.
  const uint64_t step = channels == 2 ? sample : sample * static_cast<uint64_t>(channels);
  const uint64_t start = soundStart + guess.alignment;
  // Both starts are compared modulo step, and adding step first keeps the unsigned subtraction
  // from wrapping. With 24-bit stereo, step is 3: start 4100 leaves 2, alignment 5 leaves 2, and
  // (2 + 3 - 2) % 3 is 0, a match. Alignment 4 leaves 1, giving 4 % 3 = 1, no match.
  return guess.layout == layout && guess.channels == channels &&
         (start % step + step - alignment % step) % step == 0;
}

// Guesses each listed file, compares with the truth on its line and prints rates per group. The
// result is 0 whatever the rates are, so a caller has to read the report.
int Corpus(const char* listPath, bool verbose) {
  std::ifstream list(listPath);
  std::map<std::string, Tally> byLayout;
  std::map<std::string, Tally> byEncoding;
  std::map<std::string, Tally> byFamily;
  std::map<std::string, Tally> byPart;
  Tally all;
  int negatives = 0;
  int alarms = 0;
  std::map<std::string, std::pair<int, int>> alarmsByPart;  // negatives, alarms
  std::string line;
  while (std::getline(list, line)) {
    // Parsing line by line keeps a short line from taking its missing fields out of the next one.
    std::istringstream fields(line);
    std::string path;
    std::string encoding;
    fields >> path >> encoding;
    if (path.empty()) continue;
    if (encoding == "none") {
      std::string part = "tune";
      fields >> part;
      // One result is enough here, as only the best score decides on an alarm.
      const auto guesses = GuessFile(path, 1);
      ++negatives;
      const bool alarm = !guesses.empty() && guesses[0].score >= kLikelyAudio;
      if (alarm) ++alarms;
      alarmsByPart[part].first += 1;
      if (alarm) alarmsByPart[part].second += 1;
      if (verbose || alarm) {
        std::printf("%s negative %s: %s %.2f\n", alarm ? "ALARM" : "ok", path.c_str(),
                    guesses.empty() ? "-" : GuessOptions(guesses[0], 0).c_str(),
                    guesses.empty() ? 0.0 : guesses[0].score);
      }
      // Negatives stay out of the tallies, so the top-1 and top-3 rates are over sound alone.
      continue;
    }
    int bits = 0;
    std::string order;
    int channels = 0;
    uint32_t alignment = 0;
    // These defaults survive when the line ends early, because extraction at the end of the stream
    // leaves a string untouched.
    std::string family = "whole";
    std::string part = "tune";
    fields >> bits >> order >> channels >> alignment >> family >> part;
    // Any order other than "be" reads as little-endian.
    const SampleLayout layout = ResolveLayout(*EncodingFromName(encoding), bits,
                                              order == "be" ? ByteOrder::kBig : ByteOrder::kLittle);
    uint64_t soundStart = 0;
    // The long list lets the report show how far down the truth came, beyond the first three.
    const auto guesses = GuessFile(path, 1000, &soundStart);
    // Counts from 1; 0 means the truth is not among the guesses. Several guesses can match, and
    // the earliest one sets the rank.
    int rank = 0;
    for (std::size_t i = 0; i < guesses.size(); ++i) {
      if (Matches(guesses[i], soundStart, layout, channels, alignment)) {
        rank = static_cast<int>(i) + 1;
        break;
      }
    }
    // A case is added to six tallies, two of them in byPart ("held rough" and "held all"), so the
    // rows there add up to twice the corpus. Collecting the pointers first works because std::map
    // never moves its elements on insertion.
    for (Tally* t : {&byLayout[LayoutName(layout) + (channels == 2 ? " stereo" : " mono")],
                     &byEncoding[std::string(EncodingName(layout.encoding))], &byFamily[family],
                     &byPart[part + " " + family], &byPart[part + " all"], &all}) {
      ++t->cases;
      if (rank == 1) ++t->top1;
      // A rank of 1 also proves that guesses is not empty, so it is tested before the score.
      if (rank == 1 && guesses[0].score >= kLikelyAudio) ++t->likely;
      if (rank >= 1 && rank <= 3) ++t->top3;
    }
    const bool likely = rank == 1 && guesses[0].score >= kLikelyAudio;
    // Without -v only the cases needing a look are printed: MISS when the truth is not first, even
    // at rank 2, and UNLIKELY when it is first but scores below kLikelyAudio.
    if (verbose || !likely) {
      std::printf("%s %s %s %s: truth rank %d (%.2f), top %s %.2f\n",
                  rank != 1 ? "MISS" : (likely ? "ok" : "UNLIKELY"), part.c_str(), family.c_str(),
                  path.c_str(), rank, rank > 0 ? guesses[rank - 1].score : 0.0,
                  guesses.empty() ? "-" : GuessOptions(guesses[0], 0).c_str(),
                  guesses.empty() ? 0.0 : guesses[0].score);
    }
  }
  // The divisor is at least 1, so an empty group prints 0.0 % instead of dividing by zero.
  const auto row = [](const std::string& name, const Tally& t) {
    std::printf("  %-18s %4d cases  top-1 %5.1f %%  top-3 %5.1f %%  first and likely %5.1f %%\n",
                name.c_str(), t.cases, 100.0 * t.top1 / std::max(t.cases, 1),
                100.0 * t.top3 / std::max(t.cases, 1), 100.0 * t.likely / std::max(t.cases, 1));
  };
  std::printf("\nby layout and channels:\n");
  for (const auto& [name, t] : byLayout) row(name, t);
  std::printf("\nby family (whole: the sound alone; rough: 0 to 20 %% other bytes either side):\n");
  for (const auto& [name, t] : byFamily) row(name, t);
  std::printf("\nby part (held: every third source file, never tuned on):\n");
  for (const auto& [name, t] : byPart) row(name, t);
  std::printf("\nby encoding:\n");
  for (const auto& [name, t] : byEncoding) row(name, t);
  std::printf("\n");
  row("all sound", all);
  std::printf("  false alarms on %d negatives: %d (%.1f %%)\n", negatives, alarms,
              100.0 * alarms / std::max(negatives, 1));
  for (const auto& [part, counts] : alarmsByPart) {
    std::printf("    %s: %d of %d (%.1f %%)\n", part.c_str(), counts.second, counts.first,
                100.0 * counts.second / std::max(counts.first, 1));
  }
  return 0;
}

int Time(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const off_t size = lseek(fd, 0, SEEK_END);
  std::vector<double> ms;
  std::vector<double> cpu;
  const auto cpuNow = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  for (int i = 0; i < 9; ++i) {
    const double c0 = cpuNow();
    const auto t0 = std::chrono::steady_clock::now();
    const auto guesses =
        GuessFormats(PositionedReader(fd), 0, static_cast<uint64_t>(size), 5, g_tuning);
    const auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(cpuNow() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  close(fd);
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("  %s (%lld bytes): median %.1f ms per guess (%.1f ms of CPU), slowest %.1f ms\n",
              path, static_cast<long long>(size), ms[ms.size() / 2], cpu[cpu.size() / 2],
              ms.back());
  return 0;
}

int Scores(const char* listPath) {
  std::ifstream list(listPath);
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string path;
    fields >> path;
    if (path.empty()) continue;
    uint64_t soundStart = 0;
    const auto guesses = GuessFile(path, 1000, &soundStart);
    std::printf("%s start %llu\n", path.c_str(), static_cast<unsigned long long>(soundStart));
    for (const FormatGuess& g : guesses) {
      std::printf("  %s %d %u %a\n", LayoutName(g.layout).c_str(), g.channels, g.alignment,
                  g.score);
    }
  }
  return 0;
}

// 16-bit little-endian mono, made from fixed seeds: a voice-like tone whose
// pitch and loudness move, over a little noise.
std::vector<uint8_t> FixedSound(std::size_t bytes) {
  std::mt19937 random(31);
  std::normal_distribution<double> noise(0, 0.01);
  std::vector<uint8_t> out(bytes);
  double phase = 0;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const double t = static_cast<double>(i / 2) / 16000;
    phase += 2 * std::numbers::pi * (180 + 40 * std::sin(2 * std::numbers::pi * 3 * t)) / 16000;
    const double loud = 0.3 + 0.2 * std::sin(2 * std::numbers::pi * 2 * t);
    const double v =
        loud * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)) +
        noise(random);
    const auto code = static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
    const auto raw = static_cast<uint16_t>(code);
    out[i] = static_cast<uint8_t>(raw & 0xFF);
    out[i + 1] = static_cast<uint8_t>(raw >> 8);
  }
  return out;
}

int Speed() {
  const std::vector<uint8_t> sound = FixedSound(32768);
  const ByteReader read = [&sound](uint8_t* out, std::size_t size, uint64_t at) {
    if (at >= sound.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(size, sound.size() - at);
    std::memcpy(out, sound.data() + at, n);
    return n;
  };
  const std::vector<CandidateReading>& all = AllCandidateReadings();
  const SampleLayout s16le{SampleEncoding::kSigned, 16, ByteOrder::kLittle};
  const SampleLayout s16be{SampleEncoding::kSigned, 16, ByteOrder::kBig};
  // The right reading and its near misses; every layout at its first byte;
  // everything.
  const std::vector<CandidateReading> four{{s16le, 0}, {s16le, 1}, {s16be, 0}, {s16be, 1}};
  std::vector<CandidateReading> twenty;
  for (const CandidateReading& each : all) {
    if (each.alignment == 0) twenty.push_back(each);
  }
  const auto cpuNow = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const std::array<const std::vector<CandidateReading>*, 3> sets{&four, &twenty, &all};
  for (const std::vector<CandidateReading>* readings : sets) {
    std::vector<double> perCall;
    for (int round = 0; round < 5; ++round) {
      const double c0 = cpuNow();
      int calls = 0;
      while (cpuNow() - c0 < 0.4) {
        const auto guesses = GuessFormatsAmong(read, 0, sound.size(), *readings, 5, g_tuning);
        if (guesses.empty()) return 1;
        ++calls;
      }
      perCall.push_back((cpuNow() - c0) / calls);
    }
    std::sort(perCall.begin(), perCall.end());
    const double median = perCall[perCall.size() / 2];
    std::printf(
        "  %2zu readings over 32 KiB: median %.3f ms of CPU per call (%.0f calls/s), best "
        "%.3f ms\n",
        readings->size(), median * 1e3, 1 / median, perCall.front() * 1e3);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--set") {
      args.emplace_back(argv[i]);
    } else if (i + 1 >= argc || !SetGuessTuning(g_tuning, argv[++i])) {
      std::fprintf(stderr, "guess_bench: --set takes NAME=VALUE, a field of GuessTuning\n");
      return 2;
    }
  }
  const std::string mode = !args.empty() ? args[0] : "";
  const std::size_t n = args.size();
  if (n == 2 && mode == "corpus") return Corpus(args[1].c_str(), false);
  if (n == 3 && mode == "corpus" && args[2] == "-v") return Corpus(args[1].c_str(), true);
  if (n == 2 && mode == "time") return Time(args[1].c_str());
  if (n == 2 && mode == "scores") return Scores(args[1].c_str());
  if (n == 1 && mode == "speed") return Speed();
  std::fprintf(stderr,
               "usage: guess_bench [--set NAME=VALUE]... corpus LIST [-v] | guess_bench "
               "[--set NAME=VALUE]... time FILE | scores LIST | speed\n");
  return 2;
}
