#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/sound_scan.h"

// What one search for sounds found.
struct SoundScanResult {
  // The range searched: the file, or the offset and count boxes' range as
  // Listen would clamp it.
  uint64_t start = 0;
  uint64_t count = 0;
  std::vector<SoundRegion> sounds;  // in file order
  QString reason;                   // not empty: the file could not be read
};

// Searches a file for sounds on a thread of its own, reporting progress and
// the regions through the event loop. Only the latest search reports: one
// cancelled, or still running when another starts, is asked to stop and
// left to end alone, and whatever it still sends is dropped.
class SoundScanRunner : public QObject {
  Q_OBJECT

 public:
  explicit SoundScanRunner(QObject* parent = nullptr);
  // Stops every search and waits for each: the scanner stops within a window.
  ~SoundScanRunner() override;

  // Searches [offset, offset + count) of the file at path (in the file
  // system's encoding), clamped to the file as Listen clamps them.
  void Start(const QByteArray& path, int64_t offset, int64_t count);
  // Stops the current search and drops its result, without waiting for it.
  void Cancel();
  // A search is current and has not reported its result yet.
  bool Running() const { return current_ != 0; }
  // Threads not ended yet, the current one and those left to end alone.
  std::size_t Workers() const { return workers_.size(); }

 Q_SIGNALS:
  // Bytes looked at so far, of the whole range.
  void Progress(quint64 done, quint64 total);
  void Finished(const SoundScanResult& result);

 private:
  struct Worker {
    uint64_t id = 0;
    std::jthread thread;
  };
  void Deliver(uint64_t id, const SoundScanResult& result);
  void Ended(uint64_t id);

  uint64_t current_ = 0;  // 0: none
  uint64_t lastId_ = 0;
  std::list<Worker> workers_;
};
