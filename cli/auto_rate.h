#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "analysis/rate_estimate.h"
#include "cli/command_line.h"

// 300000 as "300,000".
std::string Grouped(uint64_t value);

// "22,050 Hz (a guess; also 11,025 or 44,100)", "44,100 Hz (sure, from its
// header)"; empty when nothing could be ranked.
std::string RateText(const RateEstimate& estimate);

// `-r auto`: estimates the rate of the line's range in its reading, says the
// first rate and how sure it is on standard error and runs `command` with it
// as the rate, whatever the word. Nothing ranked (silence, too few samples),
// or a source read only once (a pipe), is reported and fails with status 1
// before anything plays or is written. A reading the device would refuse
// goes to `command` as it is, with the rate left as it was, so that the
// refusal is the usual one.
int RunWithAutoRate(const CommandLine& line, const std::function<int(const CommandLine&)>& command);
