#include "ui/format_guess_runner.h"

#include <algorithm>
#include <string>
#include <utility>

#include "analysis/file_map.h"
#include "analysis/range_guess.h"
#include "ui/background_job.h"

namespace {

// Runs on the worker: its own descriptor, read with pread. Each rate estimate
// reads a few hundred kilobytes, so a guess handed off stops between them.
FormatGuessResult GuessFile(const std::string& path, int64_t offset, int64_t count,
                            const BackgroundJob::Context& job) {
  FormatGuessResult result;
  const MapFile file = MapFile::Open(path);
  if (!file.ok()) {
    result.reason = QString::fromStdString(file.reason());
    return result;
  }
  const ByteRange range = ClampToSource(offset, count, static_cast<int64_t>(file.fileSize()));
  const RangeGuess found =
      GuessRange(file.Reader(), static_cast<uint64_t>(range.offset),
                 static_cast<uint64_t>(range.count), FormatGuessRunner::kCandidates);
  result.start = found.start;
  result.count = found.count;
  result.narrowed = found.narrowed;
  result.guesses = found.guesses;
  // Sized up front so that rates[i] belongs to guesses[i]; entries passed over or cut off by a
  // cancel stay default.
  result.rates.resize(result.guesses.size());
  for (std::size_t i = 0; i < result.guesses.size() && !job.Cancelled(); ++i) {
    const FormatGuess& guess = result.guesses[i];
    if (guess.score < kLikelyAudio) continue;
    // Start and count shift together, so the end stays put: start 1000, count 500 and alignment 1
    // read 499 bytes from 1001.
    result.rates[i] = EstimateRates(file.Reader(), found.start + guess.alignment,
                                    found.count - guess.alignment, guess.layout, guess.channels);
  }
  return result;
}

}  // namespace

FormatGuessRunner::FormatGuessRunner(QObject* parent)
    : QObject(parent), job_(new BackgroundJob(this)) {}

FormatGuessRunner::~FormatGuessRunner() {
  // The job's closures hold this, so it is shut down before the members go.
  job_->Shutdown();
}

bool FormatGuessRunner::Busy() const {
  return job_->Running();
}

void FormatGuessRunner::Cancel() {
  job_->Cancel();
}

void FormatGuessRunner::Start(const QByteArray& path, int64_t offset, int64_t count) {
  std::string name(path.constData(), static_cast<std::size_t>(path.size()));
  job_->Start([this, name = std::move(name), offset, count](const BackgroundJob::Context& job) {
    FormatGuessResult result = GuessFile(name, offset, count, job);
    job.Post([this, result = std::move(result)] { Q_EMIT Finished(result); });
  });
}
