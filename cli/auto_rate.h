#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/rate_estimate.h"
#include "cli/command_line.h"

// "likely rate: 22050 Hz, or 16000, 11025"; empty when unsure.
std::string LikelyRateText(const std::vector<RateSuggestion>& rates);

// `-r auto`: estimates the rate of the line's range in its reading, says the
// suggestion on standard error and runs `command` with the best one as the
// rate. Unsure, or a source read only once (a pipe), is reported and fails
// with status 1 before anything plays or is written. A reading the device
// would refuse goes to `command` as it is, with the rate left as it was, so
// that the refusal is the usual one.
int RunWithAutoRate(const CommandLine& line, const std::function<int(const CommandLine&)>& command);
