#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/rate_estimate.h"
#include "analysis/sound_scan.h"
#include "cli/command_line.h"

// Lists the sounds found in the range on standard output, one a line in
// file order; with --extract, also writes each into a file of its own: a
// WAV file, or a stream's bytes as they are.
// The exit status.
int RunScan(const CommandLine& line);

// One region's line: "OFFSET<TAB>COUNT<TAB>SCORE<TAB>OPTIONS<TAB>RATES<TAB>
// KIND<TAB>CODEC<TAB>SECONDS<TAB>CUT" (the three likeliest rates best first,
// joined by commas, "-" when nothing could be ranked; the kind "pcm" or
// "compressed"; for a stream its codec, its seconds of sound and "whole" or
// "cut", "-" for samples), or with json one JSON object that also carries
// the options, the region's source and a header's name where there is one,
// whose "rates" is a list, empty then, with "rate_confidence" ("sure",
// "likely", "guess") and "rate_source" ("header", "neighbours", "sound"),
// null then, and whose "cut" is true or false (null for samples); without
// the line break.
std::string RegionLine(const SoundRegion& region, const RateEstimate& rates, bool json);

// The name of the file a region is extracted to: the file scanned's own
// name, "@0x" and the region's offset in 12 upper-case hex digits, as the
// dialog names them (so that a folder's files sort in file order), "-" and
// the name a header gives it, made safe for a file name, where it has one;
// then a number when attempt is above 1;
// ending in extension (a stream's own, or ".wav"). The file's name is cut
// where the whole would be longer than a file system takes.
std::string ExtractName(const std::string& source, const SoundRegion& region, int attempt,
                        std::string_view extension = ".wav");

// What of name can stand in a file name: letters, digits, - _ + and
// points, other runs as one _, at most 64 characters, none at either end
// that would hide the file or read as a separator; empty when nothing is left.
std::string SafeName(std::string_view name);
