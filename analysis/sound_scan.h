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
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"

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
};

inline constexpr uint64_t kDefaultMinSoundLength = 2048;

struct SoundScanRequest {
  uint64_t begin = 0;
  uint64_t length = 0;
  uint64_t minLength = kDefaultMinSoundLength;
  // Worker threads; 0: one for each core.
  int threads = 0;
};

// Bytes of the range looked at so far, of the whole.
using ScanProgress = std::function<void(uint64_t done, uint64_t total)>;

// The regions in file order, none shorter than minLength. A region's score
// is the guesser's over it, and may lie below kLikelyAudio where the window
// test followed a sound the guesser is unsure of. The workers run at a low priority and hold a few
// megabytes between them, whatever the length. Progress is reported from
// the calling thread, not more often than every few tens of milliseconds,
// and last with done == total when the scan ran to its end. When stop is
// requested it returns at once with what it had found (the caller decides
// whether that counts); reads that fail end the range there.
std::vector<SoundRegion> ScanForSounds(const SoundScanRequest& request, const ByteReader& read,
                                       std::stop_token stop, const ScanProgress& progress = {});

// What a guess over a range found: the stretch its readings are of, which
// is the sound found inside the range when other bytes lie around it, and
// the readings of that stretch, best first (alignments from its start).
struct RangeGuess {
  uint64_t start = 0;
  uint64_t count = 0;
  bool narrowed = false;  // the stretch is a sound found inside the range
  std::vector<FormatGuess> guesses;
};

// Ranges up to this long are scanned for the sound inside them; longer
// ones are guessed whole, as a scan would take longer than a guess may.
inline constexpr uint64_t kLongestScannedGuess = 64ull << 20;

// Scans the range for sound (the longest stretch found, when it is 16 KiB
// or more and leaves more than a kibibyte of the range out) and ranks the
// readings of that stretch, or of the whole range when there is none.
RangeGuess GuessRange(const ByteReader& read, uint64_t start, uint64_t count,
                      std::size_t maxResults, std::stop_token stop = {});

// Each sound's likely rates, in the sounds' order, several sounds at a time
// on threads of their own: a header's rate where one is stated, and once all
// are ranked, the doubtful ones ranked again by the sure rates of the others.
// Each estimate reads at most kMostRateBytes, so a stop ends it between two
// estimates; the sounds not reached by then have none. progress hears the
// sounds done so far, in increasing order, from whichever thread, and last
// with done == total when all were reached.
std::vector<RateEstimate> EstimateSoundRates(const ByteReader& read,
                                             const std::vector<SoundRegion>& sounds,
                                             const std::stop_token& stop,
                                             const ScanProgress& progress);
