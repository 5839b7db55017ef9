#pragma once

// A file seam whose reads of one file take as long as the test wants.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "source/file_io.h"

// Reads of one file hold until the gate opens (a slow disk, a network file
// system); other files read as usual. Waiting is bounded so that a fault
// fails the test instead of hanging it.
class GateIo : public FileIo {
 public:
  // Reads of slowPath that reach past from hold; those before it do not.
  explicit GateIo(std::string slowPath, off_t from = 0)
      : slowPath_(std::move(slowPath)), from_(from) {}

  ssize_t PositionedRead(int fd, void* buffer, std::size_t count, off_t position) override {
    if (position + static_cast<off_t>(count) > from_ && IsSlow(fd)) {
      std::unique_lock lock(mutex_);
      ++inside_;
      ++entered_;
      if (!opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; })) {
        ++timedOut_;
      }
      --inside_;
    }
    return FileIo::PositionedRead(fd, buffer, count, position);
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
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int inside_ = 0;
  int entered_ = 0;
  int timedOut_ = 0;
};
