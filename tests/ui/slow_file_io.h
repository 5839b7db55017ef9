#pragma once

// A file seam whose reads of one file take as long as the test wants.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "source/file_io.h"

// Reads of one file hold until the gate opens (a slow disk, a network file
// system); other files read as usual. Waiting is bounded so that a fault
// fails the test instead of hanging it.
class GateIo : public FileIo {
 public:
  // Reads of slowPath that reach past from hold; those before it do not.
  explicit GateIo(std::string slowPath, off_t from = 0)
      : slowPath_(std::move(slowPath)), from_(from) {}

  // Every call a worker makes through the seam holds until the gate opens,
  // whatever the file; the thread that makes the gate goes on as usual.
  static std::unique_ptr<GateIo> ForWorkers() {
    auto gate = std::make_unique<GateIo>(std::string());
    gate->workers_ = true;
    return gate;
  }

  ssize_t PositionedRead(int fd, void* buffer, std::size_t count, off_t position) override {
    if (workers_ ? OnWorker() : position + static_cast<off_t>(count) > from_ && IsSlow(fd)) {
      Hold();
    }
    return FileIo::PositionedRead(fd, buffer, count, position);
  }
  int Open(const char* path, int flags, mode_t mode) override {
    if (workers_ && OnWorker()) Hold();
    return FileIo::Open(path, flags, mode);
  }
  int FileStatus(int fd, struct stat* info) override {
    if (workers_ && OnWorker()) Hold();
    return FileIo::FileStatus(fd, info);
  }
  void OpenGate() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  int Inside() {
    const std::lock_guard lock(mutex_);
    return inside_;
  }
  // Reads that gave up waiting: something waited on the gate that the test
  // meant to open only later, such as the interface thread.
  int TimedOut() {
    const std::lock_guard lock(mutex_);
    return timedOut_;
  }
  int Entered() {
    const std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  void Hold() {
    std::unique_lock lock(mutex_);
    ++inside_;
    ++entered_;
    if (!opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; })) {
      ++timedOut_;
    }
    --inside_;
  }
  bool OnWorker() const { return std::this_thread::get_id() != maker_; }

  // Known by the file's identity: the map opens its files itself, not
  // through the seam.
  bool IsSlow(int fd) const {
    struct stat opened {};
    struct stat slow {};
    return ::fstat(fd, &opened) == 0 && ::stat(slowPath_.c_str(), &slow) == 0 &&
           opened.st_dev == slow.st_dev && opened.st_ino == slow.st_ino;
  }

  std::string slowPath_;
  off_t from_ = 0;
  bool workers_ = false;
  std::thread::id maker_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int inside_ = 0;
  int entered_ = 0;
  int timedOut_ = 0;
};
