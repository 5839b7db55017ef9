#pragma once

// A request to end the program that arrived as a signal (SIGINT, SIGTERM).
// The handler only records it; the event loop, the command line's play loop
// and the dump's copy loop look at it and wind down cleanly.

// Async-signal-safe: records the first signal that asked.
void RequestInterrupt(int signal);

// True once a request was recorded.
bool InterruptRequested();

// The signal that asked, or 0.
int InterruptSignal();

// For tests: forget any request.
void ResetInterrupt();
