#include "ui/file_analyses.h"

#include "analysis/file_map.h"
#include "analysis/range_guess.h"
#include "analysis/worker_fan_out.h"

FormatGuessResult GuessFileRange(const std::string& path, int64_t offset, int64_t count,
                                 const AnalysisRunner::Task& task) {
  FormatGuessResult result;
  const MapFile file = MapFile::Open(path);
  if (!file.ok()) {
    result.reason = QString::fromStdString(file.reason());
    return result;
  }
  const ByteRange range = ClampToSource(offset, count, static_cast<int64_t>(file.fileSize()));
  const RangeGuess found = GuessRange(file.Reader(), static_cast<uint64_t>(range.offset),
                                      static_cast<uint64_t>(range.count), kGuessCandidates);
  result.start = found.start;
  result.count = found.count;
  result.narrowed = found.narrowed;
  result.guesses = found.guesses;
  result.rates.resize(result.guesses.size());
  // Each rate estimate reads at most kMostRateBytes, so a guess handed off
  // stops between them.
  for (std::size_t i = 0; i < result.guesses.size() && !task.Cancelled(); ++i) {
    const FormatGuess& guess = result.guesses[i];
    if (guess.score < kLikelyAudio) continue;
    result.rates[i] = EstimateRates(file.Reader(), found.start + guess.alignment,
                                    found.count - guess.alignment, guess.layout, guess.channels);
  }
  return result;
}

SoundScanResult ScanFileRange(const std::string& path, int64_t offset, int64_t count,
                              const AnalysisRunner::Task& task) {
  // Background work, as the map's: threads started from here inherit it.
  LowerWorkerPriority();
  SoundScanResult result;
  const MapFile file = MapFile::Open(path);
  if (!file.ok()) {
    result.reason = QString::fromStdString(file.reason());
    return result;
  }
  const ByteRange range = ClampToSource(offset, count, static_cast<int64_t>(file.fileSize()));
  result.start = static_cast<uint64_t>(range.offset);
  result.count = static_cast<uint64_t>(range.count);
  SoundScanRequest request;
  request.begin = result.start;
  request.length = result.count;
  const ScanProgress progress = [&task](uint64_t done, uint64_t total) {
    task.Progress(done, total);
  };
  const ScanProgress rateProgress = [&task](uint64_t done, uint64_t total) {
    task.RateProgress(done, total);
  };
  result.sounds = ScanForSounds(request, file.Reader(), task.stop(), progress);
  result.rates = EstimateSoundRates(file.Reader(), result.sounds, task.stop(), rateProgress);
  return result;
}
