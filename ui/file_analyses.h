#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/format_guess.h"
#include "analysis/rate_estimate.h"
#include "analysis/sound_scan.h"
#include "ui/analysis_runner.h"

// What one guess found over the range it looked at.
struct FormatGuessResult {
  // The range as Listen would clamp the boxes' values, or the sound found
  // inside it when other bytes lie around it (then narrowed).
  uint64_t start = 0;
  uint64_t count = 0;
  bool narrowed = false;
  std::vector<FormatGuess> guesses;  // best first
  // The ranked rates of each guess, in the same order: none when nothing
  // could be ranked, and for a guess that does not look like sound (not
  // estimated).
  std::vector<RateEstimate> rates;
  QString reason;  // not empty: the file could not be read
};

// What one search for sounds found.
struct SoundScanResult {
  // The range searched: the file, or the offset and count boxes' range as
  // Listen would clamp it.
  uint64_t start = 0;
  uint64_t count = 0;
  std::vector<SoundRegion> sounds;  // in file order
  // The ranked rates of each sound, in the same order: none when nothing
  // could be ranked.
  std::vector<RateEstimate> rates;
  QString reason;  // not empty: the file could not be read
};

// How many readings a guess keeps.
inline constexpr std::size_t kGuessCandidates = 5;

// The dialog's analyses, run on an AnalysisRunner's worker over
// [offset, offset + count) of the file at path (in the file system's
// encoding), clamped to the file as Listen clamps them. Each opens the file
// for itself and reads it with pread.

// Ranks the readings, then estimates the rates of those that look like sound.
FormatGuessResult GuessFileRange(const std::string& path, int64_t offset, int64_t count,
                                 const AnalysisRunner::Task& task);

// Finds the sounds, then estimates each one's rate.
SoundScanResult ScanFileRange(const std::string& path, int64_t offset, int64_t count,
                              const AnalysisRunner::Task& task);
