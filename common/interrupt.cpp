#include "common/interrupt.h"

#include <atomic>

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

}  // namespace

void RequestInterrupt(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
}

bool InterruptRequested() {
  return g_signal.load() != 0;
}

int InterruptSignal() {
  return g_signal.load();
}

void ResetInterrupt() {
  g_signal.store(0);
}
