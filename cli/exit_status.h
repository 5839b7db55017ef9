#pragma once

#include "common/interrupt.h"

// The command line's exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A stop asked for by a signal exits as shells report a death by it.
inline int InterruptedStatus() {
  return 128 + InterruptSignal();
}
