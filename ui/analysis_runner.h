#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <utility>

#include "ui/background_job.h"

// Runs one of the dialog's analyses of the file (a guess, a search for
// sounds) on a background job, so the dialog keeps answering meanwhile; its
// progress and its result come back through the event loop. Only the latest
// analysis reports: one cancelled, or still running when another starts, is
// asked to stop and left to end alone, and whatever it still sends is
// dropped. A stopped analysis gives no result: what it had found so far is
// no answer.
class AnalysisRunner : public QObject {
  Q_OBJECT

 public:
  // What an analysis is given on its worker.
  class Task {
   public:
    explicit Task(const BackgroundJob::Context& job, AnalysisRunner* runner)
        : job_(job), runner_(runner) {}
    const std::stop_token& stop() const { return job_.stop(); }
    bool Cancelled() const { return job_.Cancelled(); }
    // Bytes looked at so far, of the whole range (Progress).
    void Progress(uint64_t done, uint64_t total) const;
    // Then, the sounds whose rates are estimated so far, of all found
    // (RateProgress).
    void RateProgress(uint64_t done, uint64_t total) const;

   private:
    const BackgroundJob::Context& job_;
    AnalysisRunner* runner_;
  };

  explicit AnalysisRunner(QObject* parent = nullptr);
  // Stops every analysis and waits for each (only when the dialog closes):
  // each looks at its stop request often.
  ~AnalysisRunner() override;

  // Cancels the current analysis, if any, and runs analyse on a worker; its
  // result goes to deliver on the interface thread, then Finished comes.
  template <typename Result>
  void Start(std::function<Result(const Task&)> analyse,
             std::function<void(const Result&)> deliver) {
    StartWork([this, analyse = std::move(analyse),
               deliver = std::move(deliver)](const BackgroundJob::Context& job) {
      Result result = analyse(Task(job, this));
      if (job.Cancelled()) return;
      job.Post([this, deliver, result = std::move(result)] {
        deliver(result);
        Q_EMIT Finished();
      });
    });
  }
  // Stops the current analysis and drops its result, without waiting for it.
  void Cancel();
  // An analysis is current and has not handed its result over yet.
  bool Running() const;
  BackgroundJob* Job() const { return job_; }

 Q_SIGNALS:
  void Progress(quint64 done, quint64 total);
  void RateProgress(quint64 done, quint64 total);
  // The current analysis's result was delivered.
  void Finished();

 private:
  void StartWork(BackgroundJob::Work work);

  BackgroundJob* job_ = nullptr;
};
