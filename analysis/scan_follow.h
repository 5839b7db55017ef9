#pragma once

// The scanner's second stage: following a sound window by window once the
// guesser has named its reading, and then refining the stretch's edges
// and judging its reading and score. Each share of the range is followed
// by one worker; the scheduling of shares is sound_scan.cpp's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/format_guess.h"
#include "analysis/scan_window.h"
#include "analysis/sound_scan.h"
#include "source/stated_sound.h"

namespace scanning {

// One worker's share at a time, and the windows before it it reads again to
// know whether a sound is already going on where its share starts.
constexpr std::size_t kShare = kWindow * 512;  // 768 KiB
constexpr std::size_t kLeadIn = kWindow * 16;
// The longest mark of a sound header.
constexpr std::size_t kMarkSlack = 32;

inline uint64_t BlockOf(const FormatGuess& reading) {
  return static_cast<uint64_t>(reading.layout.bytes() * reading.channels);
}

// A stretch followed under one reading.
struct Found {
  uint64_t begin = 0;
  uint64_t end = 0;
  FormatGuess reading;        // alignment unused
  uint64_t readingStart = 0;  // a byte where one of its blocks starts
  bool openStart = false;     // it may go on before its share
  bool openEnd = false;       // and after it
  // It follows the sound before it with no bytes between, in one reading,
  // yet in a tone of its own: another sound, never joined to that one.
  bool startsAnew = false;
};

// Two readings that follow the same samples: one layout, samples starting
// on the same bytes (the channels may be told apart later).
inline bool SameTrack(const Found& a, const Found& b) {
  const auto sample = static_cast<uint64_t>(a.reading.layout.bytes());
  return a.reading.layout == b.reading.layout && a.readingStart % sample == b.readingStart % sample;
}

// A sound file's header inside the range: files stored one after another
// (a disk image, an archive of WAV files) may hold sounds of one reading
// whose samples run on across the header, yet they are two sounds.
struct FileHeader {
  uint64_t at = 0;
  uint64_t data = 0;                 // where its samples start
  std::optional<StatedFile> stated;  // what it says, where its sizes hold
};

// The sound headers in data, which starts at byte `base`: those whose sizes
// hold, and the RIFF and RIFX WAVE headers whether or not they do.
std::vector<FileHeader> FindHeaders(const uint8_t* data, std::size_t size, uint64_t base,
                                    const ByteReader& read, uint64_t end);

struct Scan {
  const SoundScanRequest& request;
  const ByteReader& read;
  std::stop_token stop;
  uint64_t end = 0;

  // Reads through the share's buffer where it holds the bytes.
  ByteReader Buffered(const std::vector<uint8_t>& buffer, uint64_t from, std::size_t size) const;

  // Whether a candidate, its alignment from `from`, is the reading followed.
  static bool IsFollowed(const CandidateReading& each, uint64_t from, const Found& followed);

  // The readings of [from, from + count) worth the guesser's weighing,
  // alignments from `from`: those that sound in at least the tuning's screenShare of
  // the windows spread over it that the reading sounding in most sounds in (a wrong
  // reading may sound in a few by chance: a quiet passage, a lane shared
  // with the right one); failing any, those it fits as a quiet passage. The
  // guesser's weighing is nearly all of the scan's time, and the windows
  // rule out most readings at a fraction of its cost. `keep`, the reading
  // followed so far, is always weighed.
  std::vector<CandidateReading> Candidates(const ByteReader& reader, uint64_t from, uint64_t count,
                                           const Found* keep) const;

  // The best reading of [from, from + count), and where its samples start.
  // Over a long stretch the candidates are first weighed over a few pieces
  // of it, and only the few best of them over all the guesser looks at.
  bool Probe(const ByteReader& reader, uint64_t from, uint64_t count, double least,
             FormatGuess* reading, uint64_t* readingStart, const Found* keep = nullptr) const;

  // [shareBegin, shareEnd), within one kShare of the file's own.
  std::vector<Found> RunShare(uint64_t shareBegin, uint64_t shareEnd, std::vector<uint8_t>& buffer,
                              std::vector<FileHeader>* ownHeaders) const;

  Verdict JudgeAt(uint64_t at, const Found& f, std::vector<uint8_t>& buffer) const;
  // Whether the bytes of [from, to) hold a table, tiles or a gradient, a
  // window at a time (the last one reaching back from `to`), between sounds
  // of the layout whose samples start at readingStart (and every block on).
  bool MadeBetween(uint64_t from, uint64_t to, const SampleLayout& layout,
                   uint64_t readingStart) const;

  // The edges go out through the quietest passages too, but never through
  // bytes that hold one value: those are the same as what may lie around.
  static bool Fits(Verdict v);

  // Moves the edges to a sub-window: out through sound and quiet passages,
  // in past what does not fit the reading.
  void Refine(Found& f, uint64_t floor, uint64_t ceiling, const std::vector<FileHeader>& headers,
              std::vector<uint8_t>& buffer) const;

  // The best reading of [from, from + count), judged on at most the
  // tuning's judgedSample bytes in pieces spread over it, as Probe.
  bool JudgeSpread(uint64_t from, uint64_t count, const Found& f, FormatGuess* reading,
                   uint64_t* start) const;

  // The region's reading and score over the whole of it, judged once.
  bool Finish(Found& f, SoundRegion* region) const;
};

}  // namespace scanning
