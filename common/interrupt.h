#pragma once

#include <chrono>

// A request to end the program that arrived as a signal (SIGINT, SIGTERM,
// SIGHUP). The handler only records it; the event loop, the command line's
// play loop and the dump's copy loop look at it and wind down cleanly.

// Async-signal-safe: records the first signal that asked, and wakes
// WaitForInterrupt.
void RequestInterrupt(int signal);

// True once a request was recorded.
bool InterruptRequested();

// The signal that asked, or 0.
int InterruptSignal();

// Makes WaitForInterrupt wake as soon as a request comes, from whichever
// thread; call once, before the handlers go in. Without it the wait looks
// every few milliseconds.
void PrepareInterruptWait();

// Waits until deadline or a request, whichever comes first; true for a
// request.
bool WaitForInterrupt(std::chrono::steady_clock::time_point deadline);

// Waits until fd can take bytes without blocking (or has failed, which a
// write then tells), or a request comes; true when fd is ready, false for a
// request. A blocked write would not see the request: a pipe that nobody
// reads would hold the program forever.
bool WaitForWritable(int fd);

// For tests: forget any request.
void ResetInterrupt();
