#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"

class BackgroundJob;

// What one guess found over the range it looked at.
struct FormatGuessResult {
  // The range as Listen would clamp the boxes' values, or the sound found
  // inside it when other bytes lie around it (then narrowed).
  uint64_t start = 0;
  uint64_t count = 0;
  bool narrowed = false;
  std::vector<FormatGuess> guesses;  // best first
  // The ranked rates of each guess, in the same order: none when nothing
  // could be ranked, and for a guess that does not look like sound (not
  // estimated).
  std::vector<RateEstimate> rates;
  QString reason;  // not empty: the file could not be read
};

// Runs the format guesser on a thread of its own, so the dialog keeps
// answering meanwhile; the result comes back through the event loop. Only the
// latest guess reports: one still running when another starts is handed off
// to finish alone, and its result dropped.
class FormatGuessRunner : public QObject {
  Q_OBJECT

 public:
  // How many candidates a guess keeps.
  static constexpr std::size_t kCandidates = 5;

  explicit FormatGuessRunner(QObject* parent = nullptr);
  // Waits for the guesses still running (only when the dialog closes): each
  // takes well under a second.
  ~FormatGuessRunner() override;

  // Guesses over [offset, offset + count) of the file at path (in the file
  // system's encoding), clamped to the file as Listen clamps them.
  void Start(const QByteArray& path, int64_t offset, int64_t count);
  // Whether any guess has not handed its result over yet.
  bool Busy() const;
  // Drops the running guess's result, without waiting for it.
  void Cancel();
  BackgroundJob* Job() const { return job_; }

 Q_SIGNALS:
  void Finished(const FormatGuessResult& result);

 private:
  BackgroundJob* job_ = nullptr;
};
