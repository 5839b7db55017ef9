#include "analysis/scan_follow.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "analysis/byte_measures.h"
#include "analysis/region_parts.h"
#include "analysis/stated_regions.h"
#include "source/riff_wave_parser.h"

namespace scanning {

namespace {

// Exact silence after which sound is probed again.
constexpr uint64_t kReprobeAfter = 2 * kWindow;
// A long stretch's candidates are first weighed over a few pieces of it,
// each as long as one of the guesser's own looks and a whole number of
// kPeriod from the stretch's start (so that every reading keeps its
// alignment); only the best few are then weighed over all of it. Shorter
// stretches than kSpreadStep a piece are weighed in full at once.
constexpr uint64_t kSpreadPiece = kPeriod * 96;
constexpr uint64_t kSpreadStep = 2 * kSpreadPiece;

// A table of counting numbers of 16, 32 or 64 bits; three-byte strides
// are left to the guesser, which looks at more bytes at once: over a
// sub-window a slow 24-bit sound's middle byte may climb throughout.
constexpr std::array<std::size_t, 3> kTableStrides{2, 4, 8};

bool LooksLikeTable(const uint8_t* data, std::size_t size, const ScanTuning& tuning) {
  return LooksLikeCountingTable({data, size}, kTableStrides, tuning.leastTableSteps);
}

bool LooksLikeRamp(const uint8_t* data, std::size_t size, const ScanTuning& tuning) {
  return LooksLikeGradient({data, size}, tuning.rampShare, tuning.rampMoving);
}

// Whether the bytes are tiles: level data or a map, a few values with
// gaps between them (0, 1, 2, 3, 7, 12), which the lane test hears as a
// rough, quiet sound. Sound quiet enough to take so few byte values fills
// the range between them.
bool LooksLikeTiles(const uint8_t* data, std::size_t size, const ScanTuning& tuning) {
  std::array<bool, 256> taken{};
  for (std::size_t i = 0; i < size; ++i) taken[data[i]] = true;
  const auto values = static_cast<uint64_t>(std::count(taken.begin(), taken.end(), true));
  if (values < 2 || values > tuning.mostTileValues) return false;
  // The smallest circle that holds every value leaves out the longest run
  // of values not taken, wrapping round.
  std::size_t longestGap = 0;
  std::size_t gap = 0;
  for (std::size_t k = 0; k < 2 * taken.size(); ++k) {
    gap = taken[k % taken.size()] ? 0 : gap + 1;
    longestGap = std::max(longestGap, gap);
  }
  const uint64_t holes = taken.size() - std::min(longestGap, taken.size()) - values;
  return static_cast<double>(holes) >= tuning.tileHoleShare * static_cast<double>(values);
}

// G.711 codes quiet noise as a few scattered byte values, as tiles are:
// under those readings tiles are not told.
bool Coded(SampleEncoding encoding) {
  return encoding == SampleEncoding::kMuLaw || encoding == SampleEncoding::kALaw;
}

// Whether every sample's lowest byte in the bytes, which start at `at`, is
// zero under an integer reading of 24 bits or more: a recording of fewer
// bits stored wide. Over its padding the next byte of a slow passage may
// climb through hundreds of samples under a top byte that holds or climbs
// too, as a counting field does; a table's lowest byte moves.
bool PaddedSamples(const uint8_t* data, std::size_t size, uint64_t at, const SampleLayout& layout,
                   uint64_t readingStart) {
  const auto width = static_cast<uint64_t>(layout.bytes());
  if (width < 3 || layout.encoding == SampleEncoding::kFloat || size < width) return false;
  // The first byte of the bytes that is a sample's lowest.
  const uint64_t phase = (at + width - readingStart % width) % width;
  const uint64_t lowest = layout.order == ByteOrder::kLittle ? 0 : width - 1;
  for (uint64_t i = (lowest + width - phase) % width; i < size; i += width) {
    if (data[i] != 0) return false;
  }
  return true;
}

// What the bytes are tested for under a reading.
struct MadeKinds {
  bool tables = true;
  bool tiles = true;
  bool ramps = true;
};

MadeKinds KindsFor(const uint8_t* data, std::size_t size, uint64_t at, const SampleLayout& layout,
                   uint64_t readingStart) {
  return {!PaddedSamples(data, size, at, layout, readingStart), !Coded(layout.encoding), true};
}

// A float sound is told from made bytes by dust alone (DustUnder): its
// low mantissa bytes may count or climb, and a quiet passage of a 16-bit
// recording stored as floats takes a few scattered byte values, as tiles do.
MadeKinds FollowedKinds(const uint8_t* data, std::size_t size, uint64_t at,
                        const SampleLayout& layout, uint64_t readingStart) {
  if (layout.encoding == SampleEncoding::kFloat) return {false, false, false};
  return KindsFor(data, size, at, layout, readingStart);
}

// Whether the bytes are made, not sound: a table (where the reading tells
// them), tiles (unless the reading is G.711), or (over a whole window only)
// a gradient.
bool LooksMade(const uint8_t* data, std::size_t size, const ScanTuning& tuning, MadeKinds kinds) {
  return (kinds.tables && LooksLikeTable(data, size, tuning)) ||
         (kinds.tiles && LooksLikeTiles(data, size, tuning)) ||
         (kinds.ramps && size >= kWindow && LooksLikeRamp(data, size, tuning));
}

// Whether the bytes, which start at `at`, are float dust under a float
// reading: tiles and level data, which it hears as a quiet passage or
// stillness and would run on into.
bool DustUnder(const uint8_t* data, std::size_t size, uint64_t at, const SampleLayout& layout,
               uint64_t readingStart) {
  if (layout.encoding != SampleEncoding::kFloat) return false;
  const auto width = static_cast<uint64_t>(layout.bytes());
  const auto skip = static_cast<std::size_t>((readingStart % width + width - at % width) % width);
  return size > skip && FloatDust({data + skip, size - skip}, layout);
}

// Judge, with the tables, tiles and gradients it would take for sound
// ruled out.
Verdict JudgeBytes(const uint8_t* data, std::size_t size, const WindowLook& look,
                   const ScanTuning& tuning, const ReadingLanes& lanes, const MadeKinds& kinds,
                   bool* made = nullptr) {
  const Verdict v = Judge(look, lanes);
  if ((v == Verdict::kSound || v == Verdict::kQuiet) && LooksMade(data, size, tuning, kinds)) {
    if (made != nullptr) *made = true;
    return Verdict::kOther;
  }
  return v;
}

}  // namespace

// The sound headers in data, which starts at byte `base`: those whose sizes
// hold, and the RIFF and RIFX WAVE headers whether or not they do.
std::vector<FileHeader> FindHeaders(const uint8_t* data, std::size_t size, uint64_t base,
                                    const ByteReader& read, uint64_t end) {
  std::vector<FileHeader> headers;
  for (const uint64_t at : FindHeaderMarks(data, size, base)) {
    FileHeader h;
    h.at = at;
    h.stated = ParseSoundHeader(read, at, end);
    const auto into = static_cast<std::size_t>(at - base);
    if (h.stated) {
      h.data = h.stated->data;
    } else if (IsWaveMark(data + into, size - into)) {
      h.data = at + WaveSamplesStart(data + into, size - into);
    } else {
      continue;
    }
    headers.push_back(std::move(h));
  }
  return headers;
}

ByteReader Scan::Buffered(const std::vector<uint8_t>& buffer, uint64_t from,
                          std::size_t size) const {
  return [this, &buffer, from, size](uint8_t* out, std::size_t n, uint64_t pos) -> std::size_t {
    if (pos >= from && pos + n <= from + size) {
      std::memcpy(out, buffer.data() + (pos - from), n);
      return n;
    }
    return read(out, n, pos);
  };
}

bool Scan::IsFollowed(const CandidateReading& each, uint64_t from, const Found& followed) {
  const auto sample = static_cast<uint64_t>(each.layout.bytes());
  return followed.reading.layout == each.layout &&
         followed.readingStart % sample == (from + each.alignment) % sample;
}

std::vector<CandidateReading> Scan::Candidates(const ByteReader& reader, uint64_t from,
                                               uint64_t count, const Found* keep) const {
  const std::vector<CandidateReading>& all = AllCandidateReadings();
  const auto size =
      static_cast<std::size_t>(std::min<uint64_t>(kWindow, count / kPeriod * kPeriod));
  if (size < kPeriod) return all;
  const uint64_t windows = std::min<uint64_t>(request.tuning.screenWindows, count / size);
  const uint64_t step = windows > 1 ? (count - size) / (windows - 1) : 0;
  std::vector<WindowLook> looks;
  std::vector<uint8_t> bytes(size);
  for (uint64_t w = 0; w < windows; ++w) {
    const uint64_t at = from + w * step;
    if (reader(bytes.data(), size, at) < size) break;
    looks.push_back(Look(bytes.data(), size));
    looks.back().at = at;
  }
  // By the windows each sounds in: a wrong reading may sound in a few
  // by chance (a quiet passage, a lane shared with the right one), the
  // right one in most.
  std::vector<std::size_t> sounds(all.size());
  std::vector<bool> fits(all.size());
  std::vector<bool> fitsAll(all.size());
  std::size_t most = 0;
  for (std::size_t r = 0; r < all.size(); ++r) {
    const CandidateReading& each = all[r];
    for (int channels = 1; channels <= 2; ++channels) {
      FormatGuess reading;
      reading.layout = each.layout;
      reading.channels = channels;
      std::size_t n = 0;
      std::size_t fitting = 0;
      for (const WindowLook& look : looks) {
        const Verdict v = Judge(look, LanesOf(reading, look.at, from + each.alignment));
        // A quiet passage counts half: the quietest sounds (8 bits of
        // sound in 16) sound in none of the windows under their own
        // reading, yet fit all of them.
        n += v == Verdict::kSound ? 2 : (v == Verdict::kQuiet ? 1 : 0);
        if (v == Verdict::kQuiet || v == Verdict::kStill) fits[r] = true;
        fitting += static_cast<std::size_t>(v == Verdict::kSound || v == Verdict::kQuiet ||
                                            v == Verdict::kStill);
      }
      if (!looks.empty() && fitting == looks.size()) fitsAll[r] = true;
      sounds[r] = std::max(sounds[r], n);
    }
    most = std::max(most, sounds[r]);
  }
  if (looks.empty()) return all;
  std::vector<CandidateReading> chosen;
  for (std::size_t r = 0; r < all.size(); ++r) {
    const CandidateReading& each = all[r];
    const bool kept = keep != nullptr && IsFollowed(each, from, *keep);
    // Where a sound may start, one that fits every window at least as a
    // quiet passage is weighed too: a quiet sound's own reading (a top
    // byte flickering about silence over a lower byte that moves) sounds
    // in none of them, while readings that take that lower byte for the
    // top sound in all. Once a reading is followed it is kept anyway, and
    // more readings would only let a wrong one take over.
    const bool quietThroughout = keep == nullptr && fitsAll[r];
    const bool loudEnough =
        static_cast<double>(sounds[r]) >= request.tuning.screenShare * static_cast<double>(most);
    if (kept || (most > 0 ? loudEnough || quietThroughout : fits[r])) {
      chosen.push_back(each);
    }
  }
  return chosen;
}

namespace {

// Pieces of `piece` bytes, `step` bytes apart from `from`, read as one
// stretch from `from` on. Both are whole numbers of kPeriod, so every reading
// keeps its alignment across the pieces.
ByteReader SpreadOver(const ByteReader& reader, uint64_t from, uint64_t step, uint64_t piece) {
  return [&reader, from, step, piece](uint8_t* out, std::size_t n, uint64_t pos) -> std::size_t {
    std::size_t done = 0;
    while (done < n) {
      const uint64_t v = pos + done - from;
      const uint64_t inPiece = v % piece;
      const auto want = static_cast<std::size_t>(std::min<uint64_t>(n - done, piece - inPiece));
      const std::size_t got = reader(out + done, want, from + v / piece * step + inPiece);
      done += got;
      if (got < want) break;
    }
    return done;
  };
}

}  // namespace

bool Scan::Probe(const ByteReader& reader, uint64_t from, uint64_t count, double least,
                 FormatGuess* reading, uint64_t* readingStart, const Found* keep) const {
  std::vector<CandidateReading> candidates = Candidates(reader, from, count, keep);
  if (count >= request.tuning.firstWeighedPieces * kSpreadStep &&
      candidates.size() > request.tuning.finalists) {
    const uint64_t step = count / request.tuning.firstWeighedPieces / kPeriod * kPeriod;
    const ByteReader pieces = SpreadOver(reader, from, step, kSpreadPiece);
    const std::vector<FormatGuess> first =
        GuessFormatsAmong(pieces, from, request.tuning.firstWeighedPieces * kSpreadPiece,
                          candidates, candidates.size() * 2, request.tuning.guess);
    std::vector<CandidateReading> finalists;
    for (const FormatGuess& each : first) {
      const CandidateReading c{each.layout, each.alignment};
      if (std::find(finalists.begin(), finalists.end(), c) == finalists.end()) {
        finalists.push_back(c);
      }
      if (finalists.size() == request.tuning.finalists) break;
    }
    if (keep != nullptr) {
      for (const CandidateReading& c : candidates) {
        if (IsFollowed(c, from, *keep) &&
            std::find(finalists.begin(), finalists.end(), c) == finalists.end()) {
          finalists.push_back(c);
        }
      }
    }
    candidates = std::move(finalists);
  }
  const std::vector<FormatGuess> guesses =
      GuessFormatsAmong(reader, from, count, candidates, 1, request.tuning.guess);
  if (guesses.empty() || guesses.front().score < least) return false;
  *reading = guesses.front();
  *readingStart = from + reading->alignment;
  reading->alignment = 0;
  return true;
}

namespace {

// Windows lie on whole multiples of kWindow in the file, after a shorter
// first one where the range starts between them: where the range starts
// then changes nothing of how a sound inside it is judged.
struct ShareWindows {
  ShareWindows(uint64_t start, std::size_t bytes)
      : from(start),
        got(bytes),
        lead(static_cast<std::size_t>((kWindow - from % kWindow) % kWindow)),
        count(lead == 0 ? (got + kWindow - 1) / kWindow
                        : 1 + (got > lead ? (got - lead + kWindow - 1) / kWindow : 0)) {}

  const uint64_t from;
  const std::size_t got;
  const std::size_t lead;
  const std::size_t count;

  std::size_t Offset(std::size_t i) const {
    return lead == 0 ? i * kWindow : (i == 0 ? 0 : lead + (i - 1) * kWindow);
  }
  uint64_t Start(std::size_t i) const { return from + Offset(i); }
  std::size_t Size(std::size_t i) const {
    const std::size_t whole = lead != 0 && i == 0 ? lead : kWindow;
    return std::min<std::size_t>(whole, got - std::min(got, Offset(i))) / kPeriod * kPeriod;
  }
};

// The mean tone of a run of windows.
struct ToneMean {
  double level = 0;
  double bright = 0;
  std::size_t windows = 0;

  void Add(const Tone& t) {
    ++windows;
    level += (t.level - level) / static_cast<double>(windows);
    bright += (t.bright - bright) / static_cast<double>(windows);
  }
  void Add(const ToneMean& m) {
    const auto all = static_cast<double>(windows + m.windows);
    if (all == 0) return;
    level = (level * static_cast<double>(windows) + m.level * static_cast<double>(m.windows)) / all;
    bright =
        (bright * static_cast<double>(windows) + m.bright * static_cast<double>(m.windows)) / all;
    windows += m.windows;
  }
};

// Whether a sound followed is still the same sound: sounds of one reading
// laid end to end fit it throughout, and only their tone tells them apart.
// After a dip (a fade, a pause, a gap), the sound that comes back is
// weighed against the one before it over a few windows; much louder or
// softer and much brighter or duller both, and it is another sound. A
// pause inside one recording comes back in the tone it left.
class ToneWatch {
 public:
  explicit ToneWatch(const ScanTuning& tuning) : tuning_(tuning) {}

  // A window that fits the reading as silence or a quiet passage (`deep`),
  // or sound far below the sound's level. Those between the windows heard
  // after a dip leave them be: a voice comes back between quiet passages.
  void Dip(bool deep) {
    if (dipped_) {
      deep_ = deep_ || deep;
    } else if (before_.windows >= tuning_.leastToneWindows) {
      deep_ = deep;
      dipped_ = true;
      after_ = {};
    }
  }

  // A window heard as sound, at `at`, of tone t. True when the windows
  // since the dip are another sound, which starts at CutAt().
  bool Heard(const Tone& t, uint64_t at) {
    if (!dipped_) {
      if (before_.windows >= tuning_.leastToneWindows &&
          t.level < before_.level - tuning_.dipOctaves) {
        Dip(false);
      } else {
        before_.Add(t);
        return false;
      }
    }
    // Sound comes back in windows in a row above the dip, or not yet.
    if (t.level < before_.level - tuning_.dipOctaves) {
      after_ = {};
      return false;
    }
    if (after_.windows == 0) cutAt_ = at;
    after_.Add(t);
    if (after_.windows < tuning_.toneWindows) return false;
    if (deep_ && std::abs(after_.level - before_.level) >= tuning_.toneLevelChange &&
        std::abs(after_.bright - before_.bright) >= tuning_.toneBrightChange) {
      before_ = after_;
      dipped_ = false;
      deep_ = false;
      return true;
    }
    before_.Add(after_);
    dipped_ = false;
    deep_ = false;
    return false;
  }

  uint64_t CutAt() const { return cutAt_; }
  double Level() const { return before_.level; }
  // Whether t is near the tone of the sound so far: sound that comes back
  // so after a silence is the same sound in the same reading.
  bool Familiar(const Tone& t) const {
    return before_.windows >= tuning_.leastToneWindows &&
           std::abs(t.level - before_.level) < tuning_.familiarLevel &&
           std::abs(t.bright - before_.bright) < tuning_.familiarBright;
  }

  void Reset() {
    before_ = {};
    after_ = {};
    dipped_ = false;
    deep_ = false;
    cutAt_ = 0;
  }

 private:
  const ScanTuning& tuning_;
  ToneMean before_;
  ToneMean after_;
  bool dipped_ = false;
  bool deep_ = false;
  uint64_t cutAt_ = 0;
};

// One share's walk over its windows: the sound open, if any, and what
// was found before it.
struct ShareRun {
  ShareRun(const Scan& s, const ShareWindows& w, const ByteReader& r, std::vector<uint8_t>& b,
           uint64_t begin, uint64_t end)
      : scan(s),
        windows(w),
        reader(r),
        buffer(b),
        tuning(s.request.tuning),
        shareBegin(begin),
        shareEnd(end),
        probeEvery(tuning.probeWindows),
        tone(tuning) {}

  const Scan& scan;
  const ShareWindows& windows;
  const ByteReader& reader;
  std::vector<uint8_t>& buffer;
  const ScanTuning& tuning;
  const uint64_t shareBegin;
  const uint64_t shareEnd;

  std::vector<Found> found;
  bool open = false;
  Found current;
  std::size_t bad = 0;
  uint64_t silent = 0;
  // Where the sound ended before the last long silence, and the windows
  // heard since it.
  uint64_t endBeforeSilence = 0;
  std::size_t heardSinceSilence = 0;
  std::size_t sinceProbe = 0;
  // Windows between two probes of a stretch the guesser stays unsure of:
  // twice as many after each, so that a long sound it never grows sure of
  // costs a few probes, not one every few kilobytes.
  std::size_t probeEvery;
  // Probes in a row that heard nothing in windows that may be sound.
  std::size_t failedProbes = 0;
  ToneWatch tone;

  const uint8_t* Data(std::size_t i) const { return buffer.data() + windows.Offset(i); }

  void Close() {
    open = false;
    Found f = current;
    f.openStart = f.begin <= shareBegin;
    // Cut off before the share, it is the share before's to tell.
    f.startsAnew = f.startsAnew && f.begin >= shareBegin;
    f.begin = std::max(f.begin, shareBegin);
    f.openEnd = f.end >= shareEnd;
    f.end = std::min(f.end, shareEnd);
    if (f.end > f.begin) found.push_back(f);
  }

  // Looks for a sound from window i; the windows past i it used up.
  std::size_t TryOpen(std::size_t i);
  // The guesser may hear an integer sound with the wrong sign when what
  // it weighed holds a little of what is around: the window test, which
  // reads each window's top bytes, tells the sign.
  void MendSign(std::size_t i, std::size_t run);
  // Whether tuning.startLooks half-windows in a row from window i's
  // first (which may be sound) may be sound, `run` windows' first halves
  // from i's on known to.
  bool StartsHere(std::size_t i, std::size_t run) const;
  // Whether every whole window of [i, i + run) holds a table or a gradient.
  bool AllMade(std::size_t i, std::size_t run) const {
    for (std::size_t k = i; k < i + run; ++k) {
      if (windows.Size(k) != kWindow ||
          !LooksMade(Data(k), kWindow, tuning, MadeKinds{true, false}))
        return false;
    }
    return true;
  }
  // Follows the open sound through window i; whether to go back to look
  // for the next sound two windows earlier.
  bool Follow(std::size_t i);
  // One window heard after a long silence, then bytes that do not fit:
  // the edge of what follows the sound (silence and other bytes, which
  // together may look like noise), not sound. The sound ended before the
  // silence.
  void EndBeforeEdge() {
    if (heardSinceSilence == 1 && endBeforeSilence > current.begin) current.end = endBeforeSilence;
  }
  // Sound heard again at `at`: probed anew, it may be another sound.
  void Reprobe(uint64_t at);
  // The sound ends where the tone watch says the next of its reading
  // starts; the next is followed on from there to window i's end.
  void Cut(std::size_t i);
  // The first sub-window from about `at` heard as sound near `level`.
  uint64_t SoundStart(uint64_t at, double level) const;
};

std::size_t ShareRun::TryOpen(std::size_t i) {
  const std::size_t size = windows.Size(i);
  const uint64_t at = windows.Start(i);
  // Half a window tells whether a sound may be here; the probe and the
  // edges look closer.
  if (size < 2 * kPeriod || !MaySound(Look(Data(i), size / 2 / kPeriod * kPeriod))) {
    failedProbes = 0;
    return 0;
  }
  // The first window may hold what comes before the sound, which could
  // mislead the guesser: it looks from the next one on, and the edge is
  // found under the reading afterwards.
  // It takes only the windows that may be sound too, so that a short
  // sound is not drowned in what follows it.
  // Where probes in a row heard nothing, though the window test kept
  // finding sound, the next looks at twice as many windows, and comes
  // twice as late: the guesser hears more in more samples (wide samples
  // in two channels above all), and bytes that only look like sound cost
  // fewer probes. A sound among them is followed back to its start once
  // a probe hears it.
  const std::size_t span = tuning.probeWindows
                           << std::min<std::size_t>(failedProbes, tuning.mostProbeBackoff);
  std::size_t run = 1;
  while (run < span && i + run < windows.count && windows.Size(i + run) == kWindow &&
         MaySound(Look(Data(i + run), kWindow / 2))) {
    ++run;
  }
  // One look alone that may be sound is most often chance in bytes that
  // are none (most probes found nothing): the guesser is asked only after
  // several half-windows in a row that may be sound.
  if (!StartsHere(i, run)) return 0;
  const uint64_t from = run >= 3 ? at + size : at;
  const uint64_t count = std::min<uint64_t>(
      std::max<std::size_t>(run >= 3 ? run - 1 : run, tuning.leastProbeWindows) * kWindow,
      scan.end - from);
  if (!scan.Probe(reader, from, count, tuning.followScore, &current.reading,
                  &current.readingStart)) {
    // Not sound, or not from here on: a sound that starts in what the
    // probe took is found from later windows, and its edge after.
    ++failedProbes;
    // Tables and gradients look like slow sound to the window test and
    // held most of the probes that heard nothing: past a run of them the
    // next probe starts after all of it.
    if (AllMade(i, run)) return run - 1;
    return std::min(run, span * tuning.failedSkip / 4) - 1;
  }
  MendSign(i, run);
  open = true;
  failedProbes = 0;
  sinceProbe = 0;
  probeEvery = tuning.probeWindows;
  current.begin = at;
  current.end = at + size;
  current.startsAnew = false;
  bad = 0;
  silent = 0;
  endBeforeSilence = 0;
  heardSinceSilence = 0;
  tone.Reset();
  return 0;
}

bool ShareRun::StartsHere(std::size_t i, std::size_t run) const {
  const std::size_t half = windows.Size(i) / 2 / kPeriod * kPeriod;
  std::size_t looks = 1;
  for (std::size_t k = i; looks < tuning.startLooks && k < windows.count; ++k) {
    // The second half of window k, then the first of the next.
    const std::size_t size = windows.Size(k);
    const std::size_t first = k == i ? half : size / 2 / kPeriod * kPeriod;
    if (size - first < kPeriod || !MaySound(Look(Data(k) + first, size - first))) break;
    ++looks;
    if (looks >= tuning.startLooks) break;
    if (k + 1 - i >= run) break;
    ++looks;
  }
  return looks >= tuning.startLooks;
}

void ShareRun::MendSign(std::size_t i, std::size_t run) {
  const SampleEncoding e = current.reading.layout.encoding;
  if ((e != SampleEncoding::kSigned && e != SampleEncoding::kUnsigned) || run < 2) return;
  const std::size_t k = i + 1;
  const WindowLook next = Look(Data(k), windows.Size(k));
  const ReadingLanes lanes = LanesOf(current.reading, windows.Start(k), current.readingStart);
  if (Judge(next, lanes) == Verdict::kOther) {
    ReadingLanes flipped = lanes;
    flipped.encoding =
        e == SampleEncoding::kSigned ? SampleEncoding::kUnsigned : SampleEncoding::kSigned;
    if (Judge(next, flipped) == Verdict::kSound) {
      current.reading.layout.encoding = flipped.encoding;
    }
  }
}

void ShareRun::Reprobe(uint64_t at) {
  sinceProbe = 0;
  Found next;
  const uint64_t count = std::min<uint64_t>(tuning.probeWindows * kWindow, scan.end - at);
  const bool sure =
      scan.Probe(reader, at, count, kLikelyAudio, &next.reading, &next.readingStart, &current);
  if (!sure) probeEvery *= 2;
  if (sure) {
    if (!SameTrack(next, current) && current.reading.score >= kLikelyAudio) {
      Close();
      open = true;
      current = next;
      current.begin = at;
      endBeforeSilence = 0;
      tone.Reset();
    } else if (!SameTrack(next, current)) {
      // The stretch so far was misread, most likely: the sure reading
      // takes it over, and the edges are found under it.
      current.reading = next.reading;
      current.readingStart = next.readingStart;
    } else {
      current.reading.score = next.reading.score;
    }
  }
}

bool ShareRun::Follow(std::size_t i) {
  const std::size_t size = windows.Size(i);
  const uint8_t* data = Data(i);
  const uint64_t at = windows.Start(i);
  const WindowLook look = Look(data, size);
  bool made = false;
  const ReadingLanes lanes = LanesOf(current.reading, at, current.readingStart);
  Verdict v = JudgeBytes(
      data, size, look, tuning, lanes,
      FollowedKinds(data, size, at, current.reading.layout, current.readingStart), &made);
  if (v != Verdict::kOther && v != Verdict::kSilent &&
      DustUnder(data, size, at, current.reading.layout, current.readingStart)) {
    made = true;
    v = Verdict::kOther;
  }
  const Tone heard = ToneOf(look, lanes);
  // Sound after a long silence may be the next sound, in a reading of its
  // own, unless it comes back in the tone it left.
  const bool reprobe = silent >= kReprobeAfter && !tone.Familiar(heard);
  if (v == Verdict::kSound && tone.Heard(heard, at)) {
    Cut(i);
  } else if (v == Verdict::kQuiet || v == Verdict::kStill || v == Verdict::kSilent) {
    tone.Dip(true);
  }
  switch (v) {
    case Verdict::kSound:
    case Verdict::kQuiet:
      // Sound after a pause may be the next sound, in a reading of its
      // own; only a likely one takes over.
      // So may sound followed in a reading the guesser was unsure of: it
      // is probed again now and then until it is sure.
      ++sinceProbe;
      if (silent >= kReprobeAfter) {
        endBeforeSilence = current.end;
        heardSinceSilence = 0;
      }
      ++heardSinceSilence;
      if (reprobe || (current.reading.score < kLikelyAudio && sinceProbe >= probeEvery)) {
        Reprobe(at);
      }
      current.end = at + size;
      bad = 0;
      silent = 0;
      break;
    case Verdict::kStill:
    case Verdict::kSilent:
      silent += size;
      if (silent > tuning.longestSilentBlocks * BlockOf(current.reading)) Close();
      break;
    case Verdict::kOther:
      // Text is never part of a sound: without it, a sound cut short by a
      // little text would run on into whatever follows. Nor are tables,
      // tiles and gradients, however short.
      if (look.text || made) {
        EndBeforeEdge();
        Close();
      } else if (++bad >= 2) {
        EndBeforeEdge();
        Close();
        // The first window that did not fit may start the next sound.
        return true;
      }
      break;
  }
  return false;
}

void ShareRun::Cut(std::size_t i) {
  const uint64_t cut = SoundStart(tone.CutAt(), tone.Level());
  Found next;
  next.reading = current.reading;
  next.readingStart = current.readingStart;
  next.begin = cut;
  next.end = windows.Start(i) + windows.Size(i);
  next.startsAnew = true;
  current.end = cut;
  Close();
  open = true;
  current = next;
  endBeforeSilence = 0;
}

uint64_t ShareRun::SoundStart(uint64_t at, double level) const {
  const uint64_t least = std::max(windows.from, current.begin + kSubWindow);
  const uint64_t bufferEnd = windows.from + windows.got;
  uint64_t p = std::max(least, at >= kWindow ? at - kWindow : 0);
  for (; p + kSubWindow <= std::min(bufferEnd, at + kWindow); p += kSubWindow) {
    const WindowLook look = Look(buffer.data() + (p - windows.from), kSubWindow);
    const ReadingLanes lanes = LanesOf(current.reading, p, current.readingStart);
    if (Judge(look, lanes) == Verdict::kSound &&
        ToneOf(look, lanes).level >= level - tuning.dipOctaves) {
      return p;
    }
  }
  return std::max(at, least);
}

}  // namespace

std::vector<Found> Scan::RunShare(uint64_t shareBegin, uint64_t shareEnd,
                                  std::vector<uint8_t>& buffer,
                                  std::vector<FileHeader>* ownHeaders) const {
  const uint64_t from = shareBegin - std::min<uint64_t>(kLeadIn, shareBegin - request.begin);
  const auto want = static_cast<std::size_t>(shareEnd - from);
  // A few bytes past the share, so that a header's mark that starts in it
  // is seen whole.
  const auto slack = static_cast<std::size_t>(std::min<uint64_t>(kMarkSlack, end - shareEnd));
  const std::size_t withSlack = read(buffer.data(), want + slack, from);
  const std::size_t got = std::min(withSlack, want);
  const ByteReader reader = Buffered(buffer, from, withSlack);
  const std::vector<FileHeader> headers = FindHeaders(buffer.data(), withSlack, from, reader, end);
  for (const FileHeader& h : headers) {
    if (h.at >= shareBegin) ownHeaders->push_back(h);
  }
  std::size_t nextHeader = 0;
  const ShareWindows windows(from, got);
  ShareRun run(*this, windows, reader, buffer, shareBegin, shareEnd);
  for (std::size_t i = 0; i < windows.count; ++i) {
    if (stop.stop_requested()) return {};
    const std::size_t size = windows.Size(i);
    if (size == 0 && i > 0) break;
    const uint64_t at = windows.Start(i);
    while (nextHeader < headers.size() && headers[nextHeader].at < at) ++nextHeader;
    if (run.open && nextHeader < headers.size() && headers[nextHeader].at < at + size) {
      // The sound ends where the next file starts; what follows the
      // header is probed afresh, and its edge found under its own reading.
      run.current.end = std::max(run.current.begin, headers[nextHeader].at);
      run.Close();
      continue;
    }
    if (!run.open) {
      i += run.TryOpen(i);
    } else if (run.Follow(i)) {
      i -= 2;
    }
  }
  if (run.open) run.Close();
  return std::move(run.found);
}

bool Scan::MadeBetween(uint64_t from, uint64_t to, const SampleLayout& layout,
                       uint64_t readingStart) const {
  std::array<uint8_t, kWindow> bytes{};
  for (uint64_t at = from; at < to; at += kWindow) {
    const uint64_t start = std::min(at, to > kWindow ? to - kWindow : 0);
    const std::size_t n = read(bytes.data(), kWindow, std::max(start, from));
    const std::size_t used =
        static_cast<std::size_t>(std::min<uint64_t>(n, to - std::max(start, from)));
    if (used >= kSubWindow &&
        LooksMade(bytes.data(), used, request.tuning,
                  KindsFor(bytes.data(), used, std::max(start, from), layout, readingStart))) {
      return true;
    }
  }
  return false;
}

Verdict Scan::JudgeAt(uint64_t at, const Found& f, std::vector<uint8_t>& buffer) const {
  const std::size_t got = read(buffer.data(), kSubWindow, at);
  if (got < kSubWindow) return Verdict::kOther;
  const Verdict v = Judge(Look(buffer.data(), kSubWindow), LanesOf(f.reading, at, f.readingStart));
  if (v == Verdict::kStill &&
      DustUnder(buffer.data(), kSubWindow, at, f.reading.layout, f.readingStart)) {
    return Verdict::kOther;
  }
  if (v != Verdict::kSound && v != Verdict::kQuiet) return v;
  // Tables and gradients show over a whole window about the sub-window:
  // a sub-window of sound alone may move one way throughout.
  std::array<uint8_t, kWindow> wide{};
  const uint64_t from = at - std::min<uint64_t>(at, (kWindow - kSubWindow) / 2);
  const std::size_t n = read(wide.data(), kWindow, from);
  // The table test over the sub-window and those beside it, so that an
  // edge stops at a table's start.
  const uint64_t near = at - std::min<uint64_t>(at, kSubWindow);
  // Tiles show over the sub-window itself; sound beside them would hide
  // them in a wider look.
  const MadeKinds kinds = FollowedKinds(wide.data(), n, from, f.reading.layout, f.readingStart);
  const bool made =
      (kinds.tiles && LooksLikeTiles(buffer.data(), kSubWindow, request.tuning)) ||
      (n == kWindow && ((kinds.tables && LooksLikeTable(wide.data() + (near - from), 3 * kSubWindow,
                                                        request.tuning)) ||
                        (kinds.ramps && LooksLikeRamp(wide.data(), n, request.tuning))));
  return made || DustUnder(buffer.data(), kSubWindow, at, f.reading.layout, f.readingStart)
             ? Verdict::kOther
             : v;
}

bool Scan::Fits(Verdict v) {
  return v == Verdict::kSound || v == Verdict::kQuiet || v == Verdict::kStill;
}

namespace {

// Never across a file's header: the samples of the file before end at
// it, and the next file's start after it. A stretch found from the
// window that holds a header starts after that header.
void KeepOffHeaders(Found& f, uint64_t& floor, uint64_t& ceiling,
                    const std::vector<FileHeader>& headers) {
  const auto inside = std::lower_bound(headers.begin(), headers.end(), f.begin,
                                       [](const FileHeader& h, uint64_t at) { return h.at < at; });
  if (inside != headers.end() && inside->at < f.end && inside->at - f.begin < kWindow) {
    f.begin = std::min(inside->data, f.end);
  }
  auto after = std::upper_bound(headers.begin(), headers.end(), f.begin,
                                [](uint64_t at, const FileHeader& h) { return at < h.at; });
  if (after != headers.begin()) {
    const FileHeader& before = *std::prev(after);
    floor = std::max(floor, before.data);
    if (f.begin < before.data) f.begin = std::min(before.data, f.end);
  }
  if (after != headers.end()) {
    ceiling = std::min(ceiling, after->at);
    f.end = std::min(f.end, std::max(f.begin, after->at));
  }
}

// A sub-window heard as sound or a quiet passage, not merely still.
bool Heard(const Scan& scan, uint64_t at, const Found& f, std::vector<uint8_t>& buffer) {
  const Verdict v = scan.JudgeAt(at, f, buffer);
  return v == Verdict::kSound || v == Verdict::kQuiet;
}

// Moves the start out through what fits the reading, as far as `floor`.
void WidenBegin(const Scan& scan, Found& f, uint64_t floor, bool coded,
                std::vector<uint8_t>& buffer) {
  const ScanTuning& tuning = scan.request.tuning;
  uint64_t moved = 0;
  while (f.begin >= floor + kSubWindow && moved < tuning.longestQuietEdge) {
    if (Scan::Fits(scan.JudgeAt(f.begin - kSubWindow, f, buffer))) {
      f.begin -= kSubWindow;
      moved += kSubWindow;
      continue;
    }
    // A loud burst of noise-like G.711 sound looks like random bytes to
    // a sub-window: the edge goes across it to sound heard beyond, three
    // sub-windows of it in a row. (Under other readings the test tells
    // such bursts from random bytes already.)
    if (!coded) break;
    uint64_t across = 0;
    for (uint64_t k = 2; k <= tuning.longestBurst + 1 && f.begin >= floor + (k + 2) * kSubWindow;
         ++k) {
      if (Heard(scan, f.begin - k * kSubWindow, f, buffer) &&
          Heard(scan, f.begin - (k + 1) * kSubWindow, f, buffer) &&
          Heard(scan, f.begin - (k + 2) * kSubWindow, f, buffer)) {
        across = (k + 2) * kSubWindow;
        break;
      }
    }
    if (across == 0) break;
    f.begin -= across;
    moved += across;
  }
}

// Moves the end out the same way, as far as `ceiling`.
void WidenEnd(const Scan& scan, Found& f, uint64_t ceiling, bool coded,
              std::vector<uint8_t>& buffer) {
  const ScanTuning& tuning = scan.request.tuning;
  uint64_t moved = 0;
  while (f.end + kSubWindow <= ceiling && moved < tuning.longestQuietEdge) {
    if (Scan::Fits(scan.JudgeAt(f.end, f, buffer))) {
      f.end += kSubWindow;
      moved += kSubWindow;
      continue;
    }
    if (!coded) break;
    uint64_t across = 0;
    for (uint64_t k = 2; k <= tuning.longestBurst + 1 && f.end + (k + 2) * kSubWindow <= ceiling;
         ++k) {
      if (Heard(scan, f.end + (k - 1) * kSubWindow, f, buffer) &&
          Heard(scan, f.end + k * kSubWindow, f, buffer) &&
          Heard(scan, f.end + (k + 1) * kSubWindow, f, buffer)) {
        across = (k + 2) * kSubWindow;
        break;
      }
    }
    if (across == 0) break;
    f.end += across;
    moved += across;
  }
}

// Moves both edges in past sub-windows that do not fit the reading.
void TrimEdges(const Scan& scan, Found& f, std::vector<uint8_t>& buffer) {
  while (f.end - f.begin > 2 * kSubWindow && !Scan::Fits(scan.JudgeAt(f.begin, f, buffer))) {
    f.begin += kSubWindow;
  }
  while (f.end - f.begin > 2 * kSubWindow &&
         !Scan::Fits(scan.JudgeAt(f.end - kSubWindow, f, buffer))) {
    f.end -= kSubWindow;
  }
}

}  // namespace

void Scan::Refine(Found& f, uint64_t floor, uint64_t ceiling,
                  const std::vector<FileHeader>& headers, std::vector<uint8_t>& buffer) const {
  KeepOffHeaders(f, floor, ceiling, headers);
  const bool coded = Coded(f.reading.layout.encoding);
  WidenBegin(*this, f, floor, coded, buffer);
  WidenEnd(*this, f, ceiling, coded, buffer);
  TrimEdges(*this, f, buffer);
}

bool Scan::JudgeSpread(uint64_t from, uint64_t count, const Found& f, FormatGuess* reading,
                       uint64_t* start) const {
  const ScanTuning& tuning = request.tuning;
  const uint64_t pieces = std::max<uint64_t>(2, tuning.judgedPieces);
  const uint64_t piece = tuning.judgedSample / pieces / kPeriod * kPeriod;
  if (count <= pieces * piece || piece == 0) {
    return Probe(read, from, count, tuning.leastKeptScore, reading, start, &f);
  }
  const uint64_t step = (count - piece) / (pieces - 1) / kPeriod * kPeriod;
  const ByteReader spread = SpreadOver(read, from, step, piece);
  return Probe(spread, from, pieces * piece, tuning.leastKeptScore, reading, start, &f);
}

bool Scan::Finish(Found& f, SoundRegion* region) const {
  if (f.end - f.begin < kSubWindow) return false;
  FormatGuess reading;
  uint64_t start = 0;
  // Judged inside its edges, which may hold a few bytes of what is around,
  // on a bounded sample spread over all of it: the guesser's measures settle
  // long before a long sound ends, the score is the whole region's, not its
  // loudest stretch's, and the time stays that of a short sound.
  const uint64_t length = f.end - f.begin;
  const uint64_t margin = std::min<uint64_t>(kSubWindow, length / 8);
  const uint64_t from = f.begin + margin;
  const uint64_t inner = length - 2 * margin;
  bool heard = JudgeSpread(from, inner, f, &reading, &start);
  // What the first pass followed past a sound's end can drown it for the
  // guesser: the middle half, then, which holds the sound alone. Only where
  // the whole was heard as hardly any sound, so that a sound is judged once.
  if ((!heard || reading.score < request.tuning.keepScore) && inner >= 4 * kWindow) {
    FormatGuess middle;
    uint64_t middleStart = 0;
    if (JudgeSpread(from + inner / 4, inner / 2, f, &middle, &middleStart) &&
        (!heard || middle.score > reading.score)) {
      heard = true;
      reading = middle;
      start = middleStart;
    }
  }
  if (!heard) return false;
  // A low score stands when the whole stretch was followed in the very
  // reading the guesser puts first.
  Found judged;
  judged.reading = reading;
  judged.readingStart = start;
  if (reading.score < request.tuning.keepScore &&
      (f.end - f.begin < request.tuning.longFollowed || !SameTrack(judged, f))) {
    return false;
  }
  const auto block = static_cast<uint64_t>(reading.layout.bytes() * reading.channels);
  // The first whole block from the edge.
  start -= (start - f.begin) / block * block;
  region->offset = start;
  region->count = (f.end - start) / block * block;
  region->reading = reading;
  return region->count >= request.minLength && region->count > 0;
}

}  // namespace scanning
