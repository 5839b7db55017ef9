#include "ui/format_guess_runner.h"

#include <algorithm>
#include <string>
#include <utility>

#include "analysis/file_map.h"
#include "analysis/sound_scan.h"

namespace {

// Runs on the worker: its own descriptor, read with pread.
FormatGuessResult GuessFile(const std::string& path, int64_t offset, int64_t count) {
  FormatGuessResult result;
  const MapFile file = MapFile::Open(path);
  if (!file.ok()) {
    result.reason = QString::fromStdString(file.reason());
    return result;
  }
  const uint64_t reach = std::min(file.fileSize(), kDialogReach);
  const ByteRange range = ClampToSource(offset, count, static_cast<int64_t>(reach));
  const RangeGuess found =
      GuessRange(file.Reader(), static_cast<uint64_t>(range.offset),
                 static_cast<uint64_t>(range.count), FormatGuessRunner::kCandidates);
  result.start = found.start;
  result.count = found.count;
  result.narrowed = found.narrowed;
  result.guesses = found.guesses;
  return result;
}

}  // namespace

FormatGuessRunner::FormatGuessRunner(QObject* parent) : QObject(parent) {}

FormatGuessRunner::~FormatGuessRunner() {
  for (auto& [generation, thread] : threads_) thread.join();
}

void FormatGuessRunner::Start(const QByteArray& path, int64_t offset, int64_t count) {
  const uint64_t generation = ++generation_;
  std::string name(path.constData(), static_cast<std::size_t>(path.size()));
  threads_.emplace(
      generation, std::thread([this, generation, name = std::move(name), offset, count] {
        FormatGuessResult result = GuessFile(name, offset, count);
        // Queued: Deliver runs on the thread this object lives on.
        QMetaObject::invokeMethod(
            this, [this, generation, result = std::move(result)] { Deliver(generation, result); },
            Qt::QueuedConnection);
      }));
}

void FormatGuessRunner::Deliver(uint64_t generation, const FormatGuessResult& result) {
  // The worker has nothing left to do but return.
  auto found = threads_.find(generation);
  if (found != threads_.end()) {
    found->second.join();
    threads_.erase(found);
  }
  if (generation == generation_) Q_EMIT Finished(result);
}
