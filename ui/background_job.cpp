#include "ui/background_job.h"

#include <atomic>
#include <utility>

void BackgroundJob::Context::Post(std::function<void()> deliver) const {
  BackgroundJob* job = job_;
  const uint64_t id = id_;
  // Queued on the job: once the job is gone, Qt drops what is still queued.
  QMetaObject::invokeMethod(
      job, [job, id, deliver = std::move(deliver)] { job->Deliver(id, deliver); },
      Qt::QueuedConnection);
}

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob() {
  Shutdown();
}

void BackgroundJob::Start(Work work) {
  Cancel();
  const uint64_t id = ++lastId_;
  current_ = id;
  running_ = true;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Worker& worker = workers_.emplace_back();
  worker.id = id;
  worker.ended = ended;
  worker.thread = std::jthread([this, id, ended, work = std::move(work)](std::stop_token stop) {
    work(Context(this, id, std::move(stop)));
    // Past this point the thread touches nothing of ours but the flag, so
    // reaping it on the interface thread waits for no work.
    ended->store(true);
    QMetaObject::invokeMethod(
        this, [this, id] { Ended(id); }, Qt::QueuedConnection);
  });
}

void BackgroundJob::Cancel() {
  if (current_ == 0) return;
  RequestStop();
  current_ = 0;
  running_ = false;
}

void BackgroundJob::RequestStop() {
  for (Worker& worker : workers_) {
    if (worker.id == current_) worker.thread.request_stop();
  }
}

void BackgroundJob::Shutdown() {
  Cancel();
  for (Worker& worker : workers_) worker.thread.request_stop();
  for (Worker& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  workers_.clear();
}

void BackgroundJob::Deliver(uint64_t id, const std::function<void()>& deliver) {
  if (id == current_) deliver();
}

void BackgroundJob::Ended(uint64_t id) {
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->id != id) continue;
    if (it->ended->load() && it->thread.joinable()) it->thread.join();
    workers_.erase(it);
    break;
  }
  if (id == current_) {
    running_ = false;
    Q_EMIT Finished();
  }
}
