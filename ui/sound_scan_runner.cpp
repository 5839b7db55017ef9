#include "ui/sound_scan_runner.h"

#include <algorithm>
#include <string>
#include <utility>

#include "analysis/file_map.h"
#include "analysis/worker_fan_out.h"
#include "ui/background_job.h"

namespace {

// Runs on the worker: its own descriptor, read with pread.
SoundScanResult ScanFile(const std::string& path, int64_t offset, int64_t count,
                         const std::stop_token& stop, const ScanProgress& progress,
                         const ScanProgress& rateProgress) {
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
  result.sounds = ScanForSounds(request, file.Reader(), stop, progress);
  result.rates = EstimateSoundRates(file.Reader(), result.sounds, stop, rateProgress);
  return result;
}

}  // namespace

SoundScanRunner::SoundScanRunner(QObject* parent)
    : QObject(parent), job_(new BackgroundJob(this)) {}

SoundScanRunner::~SoundScanRunner() {
  job_->Shutdown();
}

bool SoundScanRunner::Running() const {
  return job_->Running();
}

void SoundScanRunner::Cancel() {
  job_->Cancel();
}

void SoundScanRunner::Start(const QByteArray& path, int64_t offset, int64_t count) {
  std::string name(path.constData(), static_cast<std::size_t>(path.size()));
  job_->Start([this, name = std::move(name), offset, count](const BackgroundJob::Context& job) {
    const ScanProgress progress = [this, &job](uint64_t done, uint64_t total) {
      job.Post([this, done, total] { Q_EMIT Progress(done, total); });
    };
    const ScanProgress rateProgress = [this, &job](uint64_t done, uint64_t total) {
      job.Post([this, done, total] { Q_EMIT RateProgress(done, total); });
    };
    SoundScanResult result = ScanFile(name, offset, count, job.stop(), progress, rateProgress);
    // A stopped scan returns what it had found so far: that is no answer.
    if (job.Cancelled()) return;
    job.Post([this, result = std::move(result)] { Q_EMIT Finished(result); });
  });
}
