#include "cli/guess_command.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"
#include "cli/auto_rate.h"
#include "cli/exit_status.h"
#include "cli/guess_options.h"
#include "cli/play_command.h"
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

// Two decimals, cut rather than rounded: a score shown as 0.50 is likely audio.
double ShownScore(double score) {
  return std::floor(score * 100) / 100;
}

}  // namespace

int RunGuess(const CommandLine& line) {
  // The range is clamped as play and dump clamp it; the format plays no part.
  g_playbackFormat = PlaybackFormat{};
  std::unique_ptr<WaveHeader> header;
  if (!OpenRawSourceRange(line.file.c_str(), header, line.offset, line.count)) {
    return InterruptRequested() ? InterruptedStatus() : kExitFailed;
  }
  // The guesser reads samples spread over the range, and --play the range
  // again after it: a pipe gives each byte once.
  if (g_sourceSelection.onward) {
    CloseRawSource();
    ShowError("Cannot guess from %s: it is a pipe, read only once; save it to a file first.",
              line.file.c_str());
    return kExitFailed;
  }
  const auto start = static_cast<uint64_t>(g_sourceSelection.startOffset);
  const auto count = static_cast<uint64_t>(g_sourceSelection.byteCount);
  const ByteReader reader = PositionedReader(g_sourceSelection.descriptor);
  const std::vector<FormatGuess> guesses = GuessFormats(reader, start, count, kShownCandidates);
  // The rate of the best reading, when it looks like sound at all.
  std::vector<RateSuggestion> rates;
  if (!guesses.empty() && guesses.front().score >= kLikelyAudio) {
    const FormatGuess& best = guesses.front();
    rates = EstimateRates(reader, start + best.alignment, count - best.alignment, best.layout,
                          best.channels);
  }
  CloseRawSource();

  std::size_t rank = 0;
  for (const FormatGuess& guess : guesses) {
    std::printf("%zu %.2f %s\n", ++rank, ShownScore(guess.score),
                GuessOptions(guess, start).c_str());
  }
  if (std::fflush(stdout) != 0) return kExitFailed;
  if (rates.empty()) {
    Note("the sample rate cannot be told from this sound; give it with -r.");
  } else {
    Note(LikelyRateText(rates).c_str());
  }
  if (guesses.empty()) {
    Note("the range is empty: there is nothing to guess from.");
    return line.play ? kExitFailed : kExitDone;
  }
  if (guesses.front().score < kLikelyAudio) {
    Note("nothing in the range looks like sound: every score is below 0.50.");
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
  play.count = static_cast<int64_t>(count - best.alignment);
  return RunPlay(play);
}
