#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

// One kind of work that runs off the interface thread: the map's pass, a
// guess, a dump. At most one job is current. Starting another, or Cancel(),
// asks the running one to stop and hands it off to finish alone: the
// interface thread never waits for it, and whatever it still posts is
// dropped. Only Shutdown() (and the destructor), when the dialog closes,
// waits for every worker, so none outlives the window.
class BackgroundJob : public QObject {
  Q_OBJECT

 public:
  // What the work is given: its stop request, and the way to hand results to
  // the interface thread.
  class Context {
   public:
    Context(BackgroundJob* job, uint64_t id, std::stop_token stop)
        : job_(job), id_(id), stop_(std::move(stop)) {}
    const std::stop_token& stop() const { return stop_; }
    bool Cancelled() const { return stop_.stop_requested(); }
    // Runs deliver on the interface thread, unless this job has been
    // cancelled or replaced by then. Safe from any thread.
    void Post(std::function<void()> deliver) const;

   private:
    BackgroundJob* job_;
    uint64_t id_;
    std::stop_token stop_;
  };
  using Work = std::function<void(const Context&)>;

  explicit BackgroundJob(QObject* parent = nullptr);
  ~BackgroundJob() override;
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Cancels the current job, if any, and runs work on a thread of its own.
  void Start(Work work);
  // Asks the current job to stop and drops its results; returns at once.
  void Cancel();
  // Asks the current job to stop, but keeps it current: what it posts until
  // it returns is still delivered, and Finished still comes. For work that
  // must wind down before anything else may start (a dump).
  void RequestStop();
  // The current job's work has not returned yet.
  bool Running() const { return running_; }
  // Threads not yet ended: the current one and those handed off.
  std::size_t Workers() const { return workers_.size(); }
  // Stops every worker and waits until each has ended.
  void Shutdown();

 Q_SIGNALS:
  // The current job's work returned (never for a cancelled one), after
  // everything it posted.
  void Finished();

 private:
  struct Worker {
    uint64_t id = 0;
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };
  void Deliver(uint64_t id, const std::function<void()>& deliver);
  void Ended(uint64_t id);

  uint64_t current_ = 0;  // 0: none
  uint64_t lastId_ = 0;
  bool running_ = false;
  std::list<Worker> workers_;
};
