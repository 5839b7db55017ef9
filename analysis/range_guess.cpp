#include "analysis/range_guess.h"

#include <algorithm>
#include <vector>

#include "analysis/scan_window.h"
#include "analysis/sound_scan.h"

// The sound inside a range is found by the scanner, then guessed alone.
RangeGuess GuessRange(const ByteReader& read, uint64_t start, uint64_t count,
                      std::size_t maxResults, std::stop_token stop, const GuessTuning& tuning) {
  constexpr uint64_t kEdgeSlack = 1024;
  constexpr uint64_t kShortestNarrowed = 16 * 1024;
  RangeGuess guess;
  guess.start = start;
  guess.count = count;
  // The sound the range holds, when a scan of it finds one: its readings
  // are weighed over it alone, so that bytes at the range's edges (a few of
  // a table beside a listed sound) do not outweigh it.
  uint64_t soundStart = start;
  uint64_t soundCount = 0;
  if (count > 0 && count <= kLongestScannedGuess) {
    SoundScanRequest request;
    request.begin = start;
    request.length = count;
    // Samples only: a guess weighs readings of samples.
    request.streams = false;
    request.tuning.guess = tuning;
    const std::vector<SoundRegion> regions = ScanForSounds(request, read, stop);
    const auto longest = std::max_element(
        regions.begin(), regions.end(),
        [](const SoundRegion& a, const SoundRegion& b) { return a.count < b.count; });
    // Shorter stretches turn up in programs and fonts too (tables that
    // move smoothly): the whole range is guessed then, as it always was.
    if (longest != regions.end() && longest->count >= kShortestNarrowed) {
      soundStart = longest->offset;
      soundCount = longest->count;
      if (longest->offset > start + kEdgeSlack ||
          longest->offset + longest->count + kEdgeSlack < start + count) {
        guess.start = longest->offset;
        guess.count = longest->count;
        guess.narrowed = true;
      }
    }
  }
  if (soundCount == 0) {
    if (count > 0) guess.guesses = GuessFormats(read, start, count, maxResults, tuning);
    return guess;
  }
  // Inside the sound's edges, which may hold a few bytes of what is around
  // it; the alignments are then told from the start of what was guessed.
  const uint64_t margin = std::min<uint64_t>(scanning::kSubWindow, soundCount / 8);
  guess.guesses =
      GuessFormats(read, soundStart + margin, soundCount - 2 * margin, maxResults, tuning);
  for (FormatGuess& each : guess.guesses) {
    const auto sample = static_cast<uint64_t>(each.layout.bytes());
    const uint64_t step =
        each.channels == 2 ? sample : sample * static_cast<uint64_t>(each.channels);
    each.alignment =
        static_cast<uint32_t>((soundStart - guess.start + margin + each.alignment) % step);
  }
  return guess;
}
