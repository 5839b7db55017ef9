#pragma once

// Finds the stretches of a range that sound like audio, each with the
// reading it sounds like in and a score. Plain C++, 64-bit ranges of any
// length: the map, the guesser's callers and the command line share it.
//
// A first pass looks at every byte cheaply, window by window, for the byte
// lanes that move the way the top byte of sound moves; where one does, the
// guesser weighs the readings under which those windows sound, and the
// stretch is followed under the best for as long as it holds (quiet
// passages and short runs of exact silence included), window by window,
// without the guesser. Windows lie on whole multiples in the file, so a
// sound is found alike wherever the range starts before it. Each
// stretch's reading and score come from the guesser's measures over the
// whole stretch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"
#include "analysis/scan_tuning.h"
#include "source/compressed_stream.h"

// What a region was found by: a header that states its layout, or its
// sound alone.
enum class RegionSource : uint8_t { kSound, kHeader };

// "sound", "header".
std::string_view RegionSourceName(RegionSource source);

// One sound found: `reading.alignment` is always 0, as the region starts on
// its first whole sample, and count is a whole number of blocks. A region a
// header states has score 1, the header's rate and whatever name it gives.
struct SoundRegion {
  uint64_t offset = 0;
  uint64_t count = 0;
  FormatGuess reading;  // with its score
  RegionSource source = RegionSource::kSound;
  uint32_t statedRate = 0;  // samples a second a channel; 0: none stated
  std::string name;         // printable ASCII; empty when none is stated
  // A compressed stream, whose bytes are no samples: reading then holds the
  // channels of its decoded sound, 16-bit signed, with a score of 1.
  std::optional<CompressedStream> stream;
};

inline constexpr uint64_t kDefaultMinSoundLength = 2048;

struct SoundScanRequest {
  uint64_t begin = 0;
  uint64_t length = 0;
  uint64_t minLength = kDefaultMinSoundLength;
  // Worker threads; 0: one for each core.
  int threads = 0;
  ScanTuning tuning;
  // Compressed streams (Ogg, FLAC, MP3) are found first and reported whole,
  // whatever their length; samples are looked for only in the bytes beside them.
  bool streams = true;
};

// Bytes of the range looked at so far, of the whole.
using ScanProgress = std::function<void(uint64_t done, uint64_t total)>;

// The regions in file order, none shorter than minLength. A region's score
// is the guesser's over it, and may lie below kLikelyAudio where the window
// test followed a sound the guesser is unsure of. The workers run at a low
// priority and hold a few megabytes between them, whatever the length.
// Progress is reported from the calling thread, not more often than every
// few tens of milliseconds, and last with done == total when the scan ran
// to its end. When stop is requested it returns soon after, with no
// regions: a part of a scan is no answer for the range. Reads that fail end
// the range there.
std::vector<SoundRegion> ScanForSounds(const SoundScanRequest& request, const ByteReader& read,
                                       std::stop_token stop, const ScanProgress& progress = {});

// Each sound's likely rates, in the sounds' order, several sounds at a time
// on threads of their own: a header's rate where one is stated, and once all
// are ranked, the doubtful ones ranked again by the sure rates of the others.
// A stop ends each estimate at its next read; the sounds not done by then
// have none. progress hears the sounds done so far, in increasing order,
// from whichever thread, and last with done == total when all were reached.
std::vector<RateEstimate> EstimateSoundRates(const ByteReader& read,
                                             const std::vector<SoundRegion>& sounds,
                                             const std::stop_token& stop,
                                             const ScanProgress& progress);
