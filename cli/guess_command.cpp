#include "cli/guess_command.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/range_guess.h"
#include "analysis/rate_estimate.h"
#include "cli/auto_rate.h"
#include "cli/exit_status.h"
#include "cli/guess_options.h"
#include "cli/play_command.h"
#include "cli/range_note.h"
#include "common/grouped_digits.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "common/terminal_text.h"
#include "source/file_io.h"
#include "source/raw_source.h"
#include "source/wave_header.h"

namespace {

// As many as the dialog lists.
constexpr std::size_t kShownCandidates = 5;

void Note(const char* text) {
  WriteErrorLine(std::string("mirvo: ") + text);
}

// The bytes of whole blocks after the guess's start, of count.
uint64_t WholeBlocks(const FormatGuess& guess, uint64_t count) {
  const auto block = static_cast<uint64_t>(guess.layout.bytes() * guess.channels);
  return count < guess.alignment ? 0 : (count - guess.alignment) / block * block;
}

}  // namespace

int RunGuess(const CommandLine& line) {
  // The range is clamped as play and dump clamp it; the format plays no part.
  g_playbackFormat = PlaybackFormat{};
  std::unique_ptr<WaveHeader> header;
  if (!OpenRawSourceRange(line.file.c_str(), header, line.offset, line.count)) {
    return InterruptRequested() ? InterruptedStatus() : kExitFailed;
  }
  NoteMovedOffset(line);
  // The guesser reads samples spread over the range, and --play the range
  // again after it: a pipe gives each byte once.
  if (g_sourceSelection.onward) {
    CloseRawSource();
    ShowError("Cannot guess from %s: it is a pipe, read only once; save it to a file first.",
              line.file.c_str());
    return kExitFailed;
  }
  const ByteReader reader = PositionedReader(g_sourceSelection.descriptor);
  const RangeGuess found =
      GuessRange(reader, static_cast<uint64_t>(g_sourceSelection.startOffset),
                 static_cast<uint64_t>(g_sourceSelection.byteCount), kShownCandidates);
  const uint64_t start = found.start;
  const uint64_t count = found.count;
  const std::vector<FormatGuess>& guesses = found.guesses;
  // The rate of the best reading, when it looks like sound at all.
  RateEstimate rates;
  if (!guesses.empty() && guesses.front().score >= kLikelyAudio) {
    const FormatGuess& best = guesses.front();
    rates = EstimateRates(reader, start + best.alignment, count - best.alignment, best.layout,
                          best.channels);
  }
  CloseRawSource();

  // Every line selects its stretch by itself: pasted as it stands, it never
  // plays from the file's first byte.
  std::size_t rank = 0;
  for (const FormatGuess& guess : guesses) {
    std::printf("%zu %s %s\n", ++rank, ScoreText(guess.score).c_str(),
                ReadingOptions(guess, start + guess.alignment, WholeBlocks(guess, count)).c_str());
  }
  if (std::fflush(stdout) != 0) return kExitFailed;
  if (rates.rates.empty()) {
    Note("the sample rate cannot be told from this sound; give it with -r.");
  } else {
    Note(("rate: " + RateText(rates)).c_str());
  }
  // The stretch found is a sound only where its best reading says so: the
  // words follow the scores.
  const bool likely = !guesses.empty() && guesses.front().score >= kLikelyAudio;
  if (found.narrowed) {
    Note(((likely ? "the sound here: bytes " : "the stretch guessed: bytes ") +
          GroupedDigits(start) + " to " + GroupedDigits(start + count - 1) + ".")
             .c_str());
  }
  if (guesses.empty()) {
    // Bytes that give no candidate at all (zeros, one repeated byte, too
    // few for a sample) are not sound either: only no bytes is an empty range.
    Note(count == 0 ? "the range is empty: there is nothing to guess from."
                    : "nothing here looks like sound: no reading of the range gives a candidate.");
    return line.play ? kExitFailed : kExitDone;
  }
  if (!likely) {
    Note("nothing in the range looks like sound: every score is below 0.50.");
    if (!line.play) return kExitDone;
    // Playing bytes just called not sound would contradict the words.
    Note("nothing is played; mirvo play plays a reading of your choice.");
    return kExitFailed;
  }
  if (!line.play) return kExitDone;

  const FormatGuess& best = guesses.front();
  CommandLine play = line;
  play.command = Command::kPlay;
  play.format.encoding = best.layout.encoding;
  play.format.bitsPerSample = best.layout.bits;
  play.format.byteOrder = best.layout.order;
  play.format.channels = best.channels;
  play.offset = static_cast<int64_t>(start + best.alignment);
  play.count = static_cast<int64_t>(WholeBlocks(best, count));
  return RunPlay(play);
}
