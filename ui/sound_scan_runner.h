#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "analysis/rate_estimate.h"
#include "analysis/sound_scan.h"

class BackgroundJob;

// What one search for sounds found.
struct SoundScanResult {
  // The range searched: the file, or the offset and count boxes' range as
  // Listen would clamp it.
  uint64_t start = 0;
  uint64_t count = 0;
  std::vector<SoundRegion> sounds;  // in file order
  // The ranked rates of each sound, in the same order: none when nothing
  // could be ranked.
  std::vector<RateEstimate> rates;
  QString reason;  // not empty: the file could not be read
};

// Searches a file for sounds on a background job, then estimates each
// sound's rate there, reporting progress and the regions through the event
// loop. Only the latest search reports: one cancelled, or still running when
// another starts, is asked to stop and left to end alone, and whatever it
// still sends is dropped.
class SoundScanRunner : public QObject {
  Q_OBJECT

 public:
  explicit SoundScanRunner(QObject* parent = nullptr);
  // Stops every search and waits for each (only when the dialog closes):
  // the scanner stops within a window, the rates between two sounds.
  ~SoundScanRunner() override;

  // Searches [offset, offset + count) of the file at path (in the file
  // system's encoding), clamped to the file as Listen clamps them.
  void Start(const QByteArray& path, int64_t offset, int64_t count);
  // Stops the current search and drops its result, without waiting for it.
  void Cancel();
  // A search is current and has not reported its result yet.
  bool Running() const;
  BackgroundJob* Job() const { return job_; }

 Q_SIGNALS:
  // Bytes looked at so far, of the whole range.
  void Progress(quint64 done, quint64 total);
  // Then, once the sounds are found: the sounds whose rates are estimated so
  // far, of all found.
  void RateProgress(quint64 done, quint64 total);
  void Finished(const SoundScanResult& result);

 private:
  BackgroundJob* job_ = nullptr;
};
