#include "common/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// A pipe the handler writes a byte into; it stays readable once a request
// came, so every later wait returns at once too.
std::atomic<int> g_wakeRead{-1};
std::atomic<int> g_wakeWrite{-1};

// How often a wait without the pipe looks at the request.
constexpr auto kLookInterval = std::chrono::milliseconds(5);

}  // namespace

void RequestInterrupt(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  const int fd = g_wakeWrite.load();
  if (fd >= 0) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    if (::write(fd, &byte, 1) < 0) {
    }
    errno = savedErrno;
  }
}

bool InterruptRequested() {
  return g_signal.load() != 0;
}

int InterruptSignal() {
  return g_signal.load();
}

void PrepareInterruptWait() {
  if (g_wakeRead.load() >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_wakeWrite.store(fds[1]);
  g_wakeRead.store(fds[0]);
}

bool WaitForInterrupt(std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (InterruptRequested()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const int fd = g_wakeRead.load();
    if (fd < 0) {
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kLookInterval));
      continue;
    }
    // Rounded up, so that the wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd watched{fd, POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
  }
}

bool WaitForWritable(int fd) {
  for (;;) {
    if (InterruptRequested()) return false;
    const int wake = g_wakeRead.load();
    pollfd watched[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    // Without the pipe, the request is looked at every few milliseconds.
    const int timeout = wake < 0 ? static_cast<int>(kLookInterval.count()) : -1;
    const int ready = ::poll(watched, wake < 0 ? 1 : 2, timeout);
    if (ready < 0 && errno != EINTR) return true;
    if (InterruptRequested()) return false;
    if (ready > 0 && watched[0].revents != 0) return true;
  }
}

void ResetInterrupt() {
  g_signal.store(0);
  // What an earlier request left in the pipe would wake the next wait.
  const int fd = g_wakeRead.load();
  char bytes[64];
  if (fd >= 0) {
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
  }
}
