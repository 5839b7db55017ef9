#pragma once

#include "cli/command_line.h"

// mirvo play: the range on the default sound device through the dialog's
// engine and layer, pumped by a loop of its own; returns the exit status.
// Failures are reported through ShowError with the dialog's texts.
int RunPlay(const CommandLine& line);
