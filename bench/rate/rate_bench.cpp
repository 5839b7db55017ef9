// Measures the rate estimator on a corpus the run script makes.
//
//   rate_bench LIST [-v]   LIST: one case a line, "PATH ENCODING BITS ORDER
//                          CHANNELS RATE FAMILY PART" (ORDER le or be; PART
//                          tune or held: the cases tuned on and those kept
//                          apart); -v lists every case
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"

namespace {

struct Tally {
  int cases = 0;
  int top1 = 0;
  int top3 = 0;
  int unsure = 0;
  int confidentWrong = 0;
};

// 44,100 and 48,000 count as one answer, and so do 22,050 and 24,000.
bool SameAnswer(int32_t a, int32_t b) {
  const auto pair = [](int32_t r) {
    if (r == 48000) return 44100;
    if (r == 24000) return 22050;
    return r;
  };
  return pair(a) == pair(b);
}

bool FarOff(int32_t suggested, int32_t truth) {
  const double ratio = static_cast<double>(suggested) / truth;
  return ratio > 1.25 || ratio < 1 / 1.25;
}

void Row(const std::string& name, const Tally& t) {
  const double n = std::max(t.cases, 1);
  std::printf(
      "  %-24s %5d cases  top-1 %5.1f %%  top-3 %5.1f %%  unsure %5.1f %%  "
      "confident wrong %5.1f %%\n",
      name.c_str(), t.cases, 100.0 * t.top1 / n, 100.0 * t.top3 / n, 100.0 * t.unsure / n,
      100.0 * t.confidentWrong / n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rate_bench LIST [-v]\n");
    return 2;
  }
  const bool verbose = argc > 2 && std::string(argv[2]) == "-v";
  std::ifstream list(argv[1]);
  std::map<std::string, Tally> tallies;
  std::vector<double> ms;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string path;
    std::string encoding;
    int bits = 0;
    std::string order;
    int channels = 0;
    int32_t truth = 0;
    std::string family;
    std::string part;
    fields >> path >> encoding >> bits >> order >> channels >> truth >> family >> part;
    if (path.empty() || part.empty()) continue;
    const SampleLayout layout = ResolveLayout(*EncodingFromName(encoding), bits,
                                              order == "be" ? ByteOrder::kBig : ByteOrder::kLittle);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const off_t size = lseek(fd, 0, SEEK_END);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<RateSuggestion> rates =
        EstimateRates(PositionedReader(fd), 0, static_cast<uint64_t>(size), layout, channels);
    const auto t1 = std::chrono::steady_clock::now();
    close(fd);
    // Time per 10 s of sound: the estimator reads a bounded amount, so a
    // shorter case takes about as long as a 10 s one would.
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    int rank = 0;
    for (std::size_t i = 0; i < rates.size(); ++i) {
      if (SameAnswer(rates[i].rate, truth)) {
        rank = static_cast<int>(i) + 1;
        break;
      }
    }
    const bool wrong = !rates.empty() && FarOff(rates[0].rate, truth);
    for (const std::string& key : {part + " " + family, part + " all"}) {
      Tally& t = tallies[key];
      ++t.cases;
      if (rank == 1) ++t.top1;
      if (rank >= 1 && rank <= 3) ++t.top3;
      if (rates.empty()) ++t.unsure;
      if (wrong) ++t.confidentWrong;
    }
    if (verbose || wrong) {
      std::printf("%s %s %d %s: %s",
                  wrong       ? "WRONG"
                  : rank == 1 ? "ok"
                              : "miss",
                  family.c_str(), truth, path.c_str(), rates.empty() ? "unsure" : "");
      for (const RateSuggestion& r : rates) std::printf(" %d (%.2f)", r.rate, r.confidence);
      std::printf("\n");
    }
  }
  for (const char* part : {"tune", "held"}) {
    std::printf("\n%s:\n", std::string(part) == "tune" ? "tuning part" : "held-out part");
    for (const auto& [key, t] : tallies) {
      if (key.starts_with(std::string(part) + " ") && !key.ends_with(" all")) {
        Row(key.substr(key.find(' ') + 1), t);
      }
    }
    Row("all", tallies[std::string(part) + " all"]);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    std::printf("\ntime per region: median %.1f ms, slowest %.1f ms over %zu regions\n",
                ms[ms.size() / 2], ms.back(), ms.size());
  }
  return 0;
}
