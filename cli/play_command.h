#pragma once

#include <chrono>
#include <functional>

#include "cli/command_line.h"

// mirvo play: the range on the default sound device through the dialog's
// engine and layer, pumped by a loop of its own; returns the exit status.
// Failures are reported through ShowError with the dialog's texts; so is a
// range that could not all be read, which the engine plays as silence.
int RunPlay(const CommandLine& line);

// How the loop waits for its next tick, due at the time given; null: it
// sleeps until then. For tests, which move the output by hand in between.
using PlayTickWait = std::function<void(std::chrono::steady_clock::time_point due)>;
void SetPlayTickWait(PlayTickWait wait);
