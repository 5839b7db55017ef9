#pragma once

// What headers say, taken into a scan: the sounds a file format's header
// describes are regions exactly as it states them, and so are sounds found
// by ear behind a bare header of a rate and a length.

#include <vector>

#include "analysis/sound_scan.h"
#include "source/stated_sound.h"

// Whether the samples of the file sound in the reading its header states,
// weighed over a bounded stretch of its longest sound: a header is trusted
// no further than the bytes agree.
bool SoundsAsStated(const ByteReader& read, const StatedFile& file,
                    const StatedTuning& tuning = {});

// The regions of a scan with the files' sounds among them: each file that
// sounds as stated gives its sounds as regions of score 1, and what was
// heard inside it gives way (a part of a region heard left beside a file
// is scored again on its own bytes, and goes when it no longer sounds);
// then each region heard behind a bare header
// of a standard rate and a length that matches it takes that header's
// start, length and rate, unless a header of a known kind stands there
// (`marks`, the starts of every header found, taken or not). In file order;
// `files` and `marks` by their starts.
std::vector<SoundRegion> WithStatedSounds(const std::vector<SoundRegion>& heard,
                                          const std::vector<StatedFile>& files,
                                          const std::vector<uint64_t>& marks,
                                          const ByteReader& read, const SoundScanRequest& request);

// No stated sound ends just before the region.
inline constexpr uint64_t kNoStatedEnd = UINT64_MAX;

// The region of the bare header of a rate and a length just before (or at
// the start of) the sound heard at `region`, if there is one: its samples
// in the heard reading, start and length as the header has them. `follows`
// is where a sound stated by the header before it ends, if one does there.
std::optional<SoundRegion> RateLengthHeaderOf(const SoundRegion& region, const ByteReader& read,
                                              uint64_t begin, uint64_t end,
                                              uint64_t follows = kNoStatedEnd,
                                              const StatedTuning& tuning = {});
