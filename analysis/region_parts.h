#pragma once

// Parts of the regions a scan heard: a region cut where a stated sound or
// a table takes its bytes is scored again on what is left of it, and the
// ends of a region that ran on into a table of records come off.

#include <optional>
#include <span>
#include <vector>

#include "analysis/sound_scan.h"

// The guesser's score for the region's own reading over the region (at
// most the tuning's longestPartJudged bytes of its middle).
double OwnScore(const ByteReader& read, const SoundRegion& region, const ScanTuning& tuning);

// The part of `region` from `from` to `to`, on whole blocks of its own
// phase; none when shorter than the request's minimum. A heard part
// shorter than the region is scored again on its own bytes, and is none
// when it no longer sounds (below the scanner's keep score).
std::optional<SoundRegion> RegionPart(const SoundRegion& region, uint64_t from, uint64_t to,
                                      const ByteReader& read, const SoundScanRequest& request);

// Whether the window of bytes is a table of records: a field in them that
// counts up (or down) record by record under a field that holds or counts
// the same way, at a record size of the tuning's (wider than the strides
// the window test tells itself).
bool LooksLikeRecords(const uint8_t* bytes, std::size_t size, const ScanTuning& tuning);

// Whether most floats of the bytes (which start on a sample of the layout)
// are dust: not zero, yet far below any sound's quietest sample, as bytes of
// a few small values (tiles, level data) read as floats are.
bool FloatDust(std::span<const uint8_t> bytes, const SampleLayout& layout);

// The heard regions less their ends that are tables of records, each cut
// one scored again; in the same order.
std::vector<SoundRegion> WithoutRecordEnds(const std::vector<SoundRegion>& regions,
                                           const ByteReader& read, const SoundScanRequest& request);
