#include "ui/sound_scan_runner.h"

#include <algorithm>
#include <string>
#include <utility>

#include "analysis/file_map.h"

namespace {

// Runs on the worker: its own descriptor, read with pread.
SoundScanResult ScanFile(const std::string& path, int64_t offset, int64_t count,
                         const std::stop_token& stop, const ScanProgress& progress) {
  SoundScanResult result;
  const MapFile file = MapFile::Open(path);
  if (!file.ok()) {
    result.reason = QString::fromStdString(file.reason());
    return result;
  }
  const uint64_t reach = std::min(file.fileSize(), kDialogReach);
  const ByteRange range = ClampToSource(offset, count, static_cast<int64_t>(reach));
  result.start = static_cast<uint64_t>(range.offset);
  result.count = static_cast<uint64_t>(range.count);
  SoundScanRequest request;
  request.begin = result.start;
  request.length = result.count;
  result.sounds = ScanForSounds(request, file.Reader(), stop, progress);
  return result;
}

}  // namespace

SoundScanRunner::SoundScanRunner(QObject* parent) : QObject(parent) {}

SoundScanRunner::~SoundScanRunner() {
  for (Worker& worker : workers_) worker.thread.request_stop();
  workers_.clear();  // each jthread joins as it goes
}

void SoundScanRunner::Start(const QByteArray& path, int64_t offset, int64_t count) {
  Cancel();
  const uint64_t id = ++lastId_;
  current_ = id;
  std::string name(path.constData(), static_cast<std::size_t>(path.size()));
  Worker& worker = workers_.emplace_back();
  worker.id = id;
  worker.thread =
      std::jthread([this, id, name = std::move(name), offset, count](std::stop_token stop) {
        // Queued: the slots run on the thread this object lives on, and not
        // at all once it is gone.
        const ScanProgress progress = [this, id](uint64_t done, uint64_t total) {
          QMetaObject::invokeMethod(
              this,
              [this, id, done, total] {
                if (id == current_) Q_EMIT Progress(done, total);
              },
              Qt::QueuedConnection);
        };
        SoundScanResult result = ScanFile(name, offset, count, stop, progress);
        const bool stopped = stop.stop_requested();
        QMetaObject::invokeMethod(
            this,
            [this, id, stopped, result = std::move(result)] {
              if (!stopped) Deliver(id, result);
              Ended(id);
            },
            Qt::QueuedConnection);
      });
}

void SoundScanRunner::Cancel() {
  for (Worker& worker : workers_) {
    if (worker.id == current_) worker.thread.request_stop();
  }
  current_ = 0;
}

void SoundScanRunner::Deliver(uint64_t id, const SoundScanResult& result) {
  if (id != current_) return;
  current_ = 0;
  Q_EMIT Finished(result);
}

void SoundScanRunner::Ended(uint64_t id) {
  // The worker has posted its last and only returns now.
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->id == id) {
      it->thread.join();
      workers_.erase(it);
      break;
    }
  }
  if (id == current_) current_ = 0;
}
