// Measures the rate estimator on a corpus the run script makes, or fits its
// constants.
//
//   rate_bench LIST [-v] [--set NAME=VALUE]...
//                           LIST: one case a line, "PATH ENCODING BITS ORDER
//                           CHANNELS RATE FAMILY PART" (ORDER le or be; PART
//                           tune or held: the cases tuned on and those kept
//                           apart); -v lists every case; --set changes one
//                           value of the estimator's tuning for the run
//                           (names as in RateTuning; a weight or a prior as
//                           voiceWeights.2, otherPriors.pitch.mean or
//                           readingPriors.KIND.RATE, both counted from 0)
//   rate_bench --fit LIST   prints the estimator's fitted constants, from the
//                           tuning part only: the reading's prior (how much
//                           more often each kind of reading is at each rate),
//                           the long-term spectrum of sounds other than
//                           voices, the cue weights, the table for the least
//                           shares, and the scale prior (each measure at each
//                           case's own rate, as the median and the spread,
//                           from the median absolute deviation, of its log2)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"

namespace {

double ThreadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool FarOff(int32_t suggested, int32_t truth) {
  const double ratio = static_cast<double>(suggested) / truth;
  return ratio > 1.25 || ratio < 1 / 1.25;
}

struct Case {
  std::string path;
  SampleLayout layout;
  int channels = 0;
  int32_t truth = 0;
  std::string family;
  std::string part;
};

std::vector<Case> ReadList(const char* name) {
  std::ifstream list(name);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    Case c;
    std::string encoding;
    int bits = 0;
    std::string order;
    fields >> c.path >> encoding >> bits >> order >> c.channels >> c.truth >> c.family >> c.part;
    if (c.path.empty() || c.part.empty()) continue;
    c.layout = ResolveLayout(*EncodingFromName(encoding), bits,
                             order == "be" ? ByteOrder::kBig : ByteOrder::kLittle);
    cases.push_back(c);
  }
  return cases;
}

// Calls `use` with a reader of the case's file and its size; false when
// the file cannot be opened.
bool WithCase(const Case& c, const std::function<void(const ByteReader&, uint64_t)>& use) {
  const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t size = lseek(fd, 0, SEEK_END);
  use(PositionedReader(fd), static_cast<uint64_t>(size));
  close(fd);
  return true;
}

std::pair<double, double> MedianAndSpread(std::vector<double> v) {
  if (v.empty()) return {0, 0};
  std::sort(v.begin(), v.end());
  const double median = v[v.size() / 2];
  std::vector<double> off;
  for (double x : v) off.push_back(std::abs(x - median));
  std::sort(off.begin(), off.end());
  return {median, 1.4826 * off[off.size() / 2]};
}

int Fit(const char* name) {
  std::map<bool, std::map<std::string, std::vector<double>>> logs;
  std::map<bool, int> counts;
  for (const Case& c : ReadList(name)) {
    if (c.part != "tune") continue;
    WithCase(c, [&](const ByteReader& read, uint64_t size) {
      const ScaleMeasures m = MeasureScale(read, 0, size, c.layout, c.channels, c.truth);
      ++counts[m.voiceLike];
      auto& byName = logs[m.voiceLike];
      for (const auto& [measure, hertz] : {std::pair<const char*, double>{"pitch", m.pitch},
                                           {"swell", m.swell},
                                           {"centroid", m.centroid},
                                           {"decay", m.decay},
                                           {"median", m.median}}) {
        if (hertz > 0) byName[measure].push_back(std::log2(hertz));
      }
    });
  }
  // What the reading says of the rate: how much more often a case of each
  // kind of reading is at each rate than any case is, as a log, bounded.
  std::array<std::array<double, kCommonRates.size()>, kReadingKinds> byKind{};
  std::array<double, kCommonRates.size()> byRate{};
  std::array<double, kReadingKinds> ofKind{};
  double all = 0;
  for (const Case& c : ReadList(name)) {
    const auto at = std::find(kCommonRates.begin(), kCommonRates.end(), c.truth);
    if (c.part != "tune" || at == kCommonRates.end()) continue;
    const auto r = static_cast<std::size_t>(at - kCommonRates.begin());
    const std::size_t kind = ReadingKindOf(c.layout);
    byKind[kind][r] += 1;
    byRate[r] += 1;
    ofKind[kind] += 1;
    all += 1;
  }
  // Bounded: a file in a reading seldom made at a rate still is, now and
  // then (the scanner's corpus draws its readings whatever the rate), and
  // the bound costs the rate corpus little (set by hand on both benches).
  constexpr double kFloor = -1.5;
  std::printf("reading priors (narrow, 16-bit, wide; %.0f cases): {{\n", all);
  for (std::size_t kind = 0; kind < kReadingKinds; ++kind) {
    std::printf("    {");
    for (std::size_t r = 0; r < kCommonRates.size(); ++r) {
      // Half a case added to every count, so that an empty one is finite.
      const double share = (byKind[kind][r] + 0.5) / (ofKind[kind] + 0.5 * kCommonRates.size());
      const double overall = byRate[r] / std::max(all, 1.0);
      std::printf("%s%.2f", r ? ", " : "",
                  overall > 0 ? std::max(kFloor, std::log(share / overall)) : 0.0);
    }
    std::printf("},\n");
  }
  std::printf("}}\n");

  // The long-term spectrum of sounds other than voices at their own rates.
  std::array<std::vector<double>, kSpectrumBands> bandLevels;
  for (const Case& c : ReadList(name)) {
    if (c.part != "tune") continue;
    WithCase(c, [&](const ByteReader& read, uint64_t size) {
      const ScaleMeasures m = MeasureScale(read, 0, size, c.layout, c.channels, c.truth);
      if (m.voiceLike) return;
      // As the cue wants them: most of the bands heard.
      if (std::count_if(m.bands.begin(), m.bands.end(), [](double l) { return !std::isnan(l); }) <
          12) {
        return;
      }
      for (std::size_t b = 0; b < kSpectrumBands; ++b) {
        if (!std::isnan(m.bands[b])) bandLevels[b].push_back(m.bands[b]);
      }
    });
  }
  std::string levels;
  std::string strays;
  for (std::size_t b = 0; b < kSpectrumBands; ++b) {
    const auto [median, spread] = MedianAndSpread(bandLevels[b]);
    char text[32];
    std::snprintf(text, sizeof text, "%s%.1f", b ? ", " : "", median);
    levels += text;
    // No band is trusted to better than a decibel and a half.
    std::snprintf(text, sizeof text, "%s%.1f", b ? ", " : "", std::max(1.5, spread));
    strays += text;
  }
  std::printf("other spectrum (%zu cases): {%s}\n  stray: {%s}\n", bandLevels[0].size(),
              levels.c_str(), strays.c_str());

  // The cues' weights: those under which the rates the tuning part's sounds
  // were made at are likeliest (a softmax over the common rates, ascended
  // by its gradient; the likelihood is concave in the weights).
  std::map<bool, std::vector<std::pair<RateCues, std::size_t>>> scored;
  for (const Case& c : ReadList(name)) {
    if (c.part != "tune") continue;
    WithCase(c, [&](const ByteReader& read, uint64_t size) {
      RateCues cues = ScoreRateCues(read, 0, size, c.layout, c.channels);
      if (cues.scores.empty()) return;
      const auto at = std::find(kCommonRates.begin(), kCommonRates.end(), c.truth);
      if (at == kCommonRates.end()) return;
      const bool voice = cues.voiceLike;
      scored[voice].emplace_back(std::move(cues),
                                 static_cast<std::size_t>(at - kCommonRates.begin()));
    });
  }
  for (bool voice : {true, false}) {
    std::array<double, kRateCues> w{};
    w.fill(1);
    const auto& cases = scored[voice];
    // A cue never scored for these sounds has no weight.
    for (std::size_t k = 1; k < kRateCues; ++k) {
      bool scoredHere = false;
      for (const auto& [cues, truth] : cases) {
        for (const auto& rate : cues.scores) scoredHere = scoredHere || rate[k] != 0;
      }
      if (!scoredHere) w[k] = 0;
    }
    double logLikelihood = 0;
    for (int step = 0; step < 3000 && !cases.empty(); ++step) {
      std::array<double, kRateCues> gradient{};
      logLikelihood = 0;
      for (const auto& [cues, truth] : cases) {
        std::vector<double> score(cues.scores.size());
        double most = -1e300;
        for (std::size_t r = 0; r < score.size(); ++r) {
          for (std::size_t k = 0; k < kRateCues; ++k) score[r] += w[k] * cues.scores[r][k];
          most = std::max(most, score[r]);
        }
        double sum = 0;
        for (double& v : score) sum += std::exp(v - most);
        logLikelihood += score[truth] - most - std::log(sum);
        for (std::size_t k = 0; k < kRateCues; ++k) {
          double expected = 0;
          for (std::size_t r = 0; r < score.size(); ++r) {
            expected += std::exp(score[r] - most) / sum * cues.scores[r][k];
          }
          gradient[k] += cues.scores[truth][k] - expected;
        }
      }
      // The edge's weight stays 1: a converter's edge rules rates out,
      // whatever band the corpus's own sources happen to end at.
      for (std::size_t k = 1; k < kRateCues; ++k) {
        w[k] = std::max(0.0, w[k] + 0.5 * gradient[k] / static_cast<double>(cases.size()));
      }
    }
    std::printf("%s cue weights (%zu cases, mean log-likelihood %.3f): {",
                voice ? "voice" : "other", cases.size(),
                logLikelihood / std::max<std::size_t>(1, cases.size()));
    for (std::size_t k = 0; k < kRateCues; ++k) std::printf("%s%.2f", k ? ", " : "", w[k]);
    std::printf("}\n");
  }

  // How often an answer would be offered, and how often its first rate
  // would be far off, for each least share of the evidence that the first
  // answer needs.
  std::map<bool, std::vector<std::pair<double, bool>>> leads;
  for (const Case& c : ReadList(name)) {
    if (c.part != "tune") continue;
    WithCase(c, [&](const ByteReader& read, uint64_t size) {
      const RateRanking r = RankRates(read, 0, size, c.layout, c.channels);
      if (r.rates.empty()) return;
      leads[r.voiceLike].emplace_back(r.lead, FarOff(r.rates[0].rate, c.truth));
    });
  }
  for (bool voice : {true, false}) {
    std::printf("%s, least share: offered / far off, of all tuning cases\n ",
                voice ? "voice" : "other");
    for (double least = 0.3; least < 1.0; least += 0.05) {
      int offered = 0;
      int off = 0;
      for (const auto& [lead, far] : leads[voice]) {
        if (lead < least) continue;
        ++offered;
        if (far) ++off;
      }
      std::printf(" %.2f: %d/%d", least, offered, off);
    }
    std::printf("\n");
  }
  for (bool voice : {true, false}) {
    std::printf("%s (%d cases of the tuning part):\n", voice ? "voice" : "other", counts[voice]);
    for (const auto& [measure, values] : logs[voice]) {
      const auto [median, spread] = MedianAndSpread(values);
      std::printf("  %-8s %4zu measured  {%.2f, %.2f}  (%.0f Hz)\n", measure.c_str(), values.size(),
                  median, spread, std::exp2(median));
    }
  }
  return 0;
}

// The tuning's values by name, for --set.
std::map<std::string, double*> TuningValues(RateTuning& t) {
  std::map<std::string, double*> values{
      {"sureOfAVoice", &t.sureOfAVoice},       {"sure", &t.sure},
      {"likelyOfAVoice", &t.likelyOfAVoice},   {"likely", &t.likely},
      {"neighbourWeight", &t.neighbourWeight}, {"neighbourPseudoCount", &t.neighbourPseudoCount},
  };
  for (std::size_t kind = 0; kind < kReadingKinds; ++kind) {
    for (std::size_t r = 0; r < kCommonRates.size(); ++r) {
      values["readingPriors." + std::to_string(kind) + "." + std::to_string(r)] =
          &t.readingPriors[kind][r];
    }
  }
  for (std::size_t k = 0; k < kRateCues; ++k) {
    values["voiceWeights." + std::to_string(k)] = &t.voiceWeights[k];
    values["otherWeights." + std::to_string(k)] = &t.otherWeights[k];
  }
  for (auto [name, priors] :
       {std::pair<const char*, RateScalePriors*>{"voicePriors", &t.voicePriors},
        {"otherPriors", &t.otherPriors}}) {
    for (auto [measure, prior] : {std::pair<const char*, RateScalePrior*>{"pitch", &priors->pitch},
                                  {"swell", &priors->swell},
                                  {"centroid", &priors->centroid},
                                  {"decay", &priors->decay}}) {
      const std::string base = std::string(name) + "." + measure;
      values[base + ".mean"] = &prior->mean;
      values[base + ".spread"] = &prior->spread;
    }
  }
  return values;
}

struct Tally {
  int cases = 0;
  int top1 = 0;
  int top3 = 0;
  int unranked = 0;
  int sure = 0;
  int sureRight = 0;
  int sureWrong = 0;  // far off
  int likely = 0;
  int likelyRight = 0;
  int guess = 0;
  int guessRight = 0;
};

double Share(int part, int whole) {
  return 100.0 * part / std::max(whole, 1);
}

void Row(const std::string& name, const Tally& t) {
  std::printf(
      "  %-16s %5d cases  top-1 %5.1f %%  top-3 %5.1f %%  sure wrong %4.1f %%  "
      "right when sure %5.1f %% (%d), likely %5.1f %% (%d), a guess %5.1f %% (%d)  unranked %d\n",
      name.c_str(), t.cases, Share(t.top1, t.cases), Share(t.top3, t.cases),
      Share(t.sureWrong, t.cases), Share(t.sureRight, t.sure), t.sure,
      Share(t.likelyRight, t.likely), t.likely, Share(t.guessRight, t.guess), t.guess, t.unranked);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: rate_bench LIST [-v] [--set NAME=VALUE]... | rate_bench --fit LIST\n");
    return 2;
  }
  if (std::string(argv[1]) == "--fit") {
    if (argc < 3) return 2;
    return Fit(argv[2]);
  }
  bool verbose = false;
  RateTuning tuning;
  std::map<std::string, double*> values = TuningValues(tuning);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-v") {
      verbose = true;
      continue;
    }
    const std::string setting = arg == "--set" && i + 1 < argc ? argv[++i] : "";
    const std::size_t equals = setting.find('=');
    const auto named = values.find(setting.substr(0, equals));
    char* end = nullptr;
    const double value =
        equals == std::string::npos ? 0 : std::strtod(setting.c_str() + equals + 1, &end);
    if (named == values.end() || equals == std::string::npos || end == nullptr || *end != 0) {
      std::fprintf(stderr, "rate_bench: not a setting of the tuning: %s\n",
                   (setting.empty() ? arg : setting).c_str());
      return 2;
    }
    *named->second = value;
    std::printf("set %s = %g\n", named->first.c_str(), value);
  }
  std::map<std::string, Tally> tallies;
  std::vector<double> ms;
  std::map<int, std::vector<double>> msByFrame;  // by bytes a frame
  for (const Case& c : ReadList(argv[1])) {
    RateEstimate estimate;
    const bool opened = WithCase(c, [&](const ByteReader& read, uint64_t size) {
      // The thread's own CPU time: what the estimate costs a core, apart
      // from the other work the machine shares it with.
      const double t0 = ThreadMilliseconds();
      estimate = EstimateRates(read, 0, size, c.layout, c.channels, tuning);
      const double t1 = ThreadMilliseconds();
      // The estimator reads a bounded amount, so a shorter case takes about
      // as long as a 10 s one would.
      ms.push_back(t1 - t0);
      msByFrame[c.layout.bytes() * c.channels].push_back(ms.back());
    });
    if (!opened) continue;
    const std::vector<RateSuggestion>& rates = estimate.rates;
    // A first answer one common rate away is wrong: only the exact rate counts.
    int rank = 0;
    for (std::size_t i = 0; i < rates.size() && i < 3 && rank == 0; ++i) {
      if (rates[i].rate == c.truth) rank = static_cast<int>(i) + 1;
    }
    const bool far = !rates.empty() && FarOff(rates[0].rate, c.truth);
    for (const std::string& key : {c.part + " " + c.family, c.part + " all"}) {
      Tally& t = tallies[key];
      ++t.cases;
      if (rank == 1) ++t.top1;
      if (rank >= 1) ++t.top3;
      switch (estimate.confidence) {
        case RateConfidence::kSure:
          ++t.sure;
          if (rank == 1) ++t.sureRight;
          if (far) ++t.sureWrong;
          break;
        case RateConfidence::kLikely:
          ++t.likely;
          if (rank == 1) ++t.likelyRight;
          break;
        case RateConfidence::kGuess:
          ++t.guess;
          if (rank == 1) ++t.guessRight;
          break;
        case RateConfidence::kNone:
          ++t.unranked;
          break;
      }
    }
    const bool sureWrong = far && estimate.confidence == RateConfidence::kSure;
    if (verbose || sureWrong) {
      std::printf("%s %s %d %s: %s",
                  sureWrong   ? "WRONG"
                  : rank == 1 ? "ok"
                              : "miss",
                  c.family.c_str(), c.truth, c.path.c_str(),
                  RateConfidenceWord(estimate.confidence));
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
    std::printf(
        "\nCPU time per region: median %.2f ms, 90th percentile %.2f ms, slowest %.1f ms over "
        "%zu\n",
        ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
  }
  // Narrow frames fit more looks into the bytes allowed, and cost most.
  for (auto& [frame, times] : msByFrame) {
    std::sort(times.begin(), times.end());
    std::printf("  frames of %2d bytes: median %.2f ms, 90th percentile %.2f ms over %zu\n", frame,
                times[times.size() / 2], times[times.size() * 9 / 10], times.size());
  }
  return 0;
}
