#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/rate_estimate.h"
#include "analysis/sound_scan.h"
#include "cli/command_line.h"

// Lists the sounds found in the range on standard output, one a line in
// file order; with --extract, also writes each into a WAV file of its own.
// The exit status.
int RunScan(const CommandLine& line);

// One region's line: "OFFSET<TAB>COUNT<TAB>SCORE<TAB>OPTIONS<TAB>RATES<TAB>
// KIND<TAB>CODEC<TAB>SECONDS<TAB>CUT" (the three likeliest rates best first,
// joined by commas, "-" when nothing could be ranked; the kind "pcm" or
// "compressed"; for a stream its codec, its seconds of sound and "whole" or
// "cut", "-" for samples), or with json one JSON object whose "rates" is a
// list, empty then, with "rate_confidence" ("sure", "likely", "guess") and
// "rate_source" ("header", "neighbours", "sound"), null then, and whose
// "cut" is true or false (null for samples); without the line break.
std::string RegionLine(const SoundRegion& region, const RateEstimate& rates, bool json);

// The file a region is extracted to, inside folder: named after the file
// scanned and the region's offset; with a number after it when `attempt`
// is above 1; ending in extension (a stream's own, or ".wav").
std::string ExtractName(const std::string& folder, const std::string& source, uint64_t offset,
                        int attempt, std::string_view extension = ".wav");
