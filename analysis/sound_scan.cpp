#include "analysis/sound_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "analysis/byte_measures.h"
#include "analysis/compressed_scan.h"
#include "analysis/scan_window.h"
#include "analysis/stated_regions.h"
#include "analysis/worker_fan_out.h"
#include "source/riff_wave_parser.h"
#include "source/stated_sound.h"

namespace {

using scanning::Judge;
using scanning::kPeriod;
using scanning::kSubWindow;
using scanning::kWindow;
using scanning::LanesOf;
using scanning::Look;
using scanning::MaySound;
using scanning::ReadingLanes;
using scanning::Verdict;
using scanning::WindowLook;

// One worker's share at a time, and the windows before it it reads again to
// know whether a sound is already going on where its share starts.
constexpr std::size_t kShare = kWindow * 512;  // 768 KiB
constexpr std::size_t kLeadIn = kWindow * 16;
// The longest mark of a sound header.
constexpr std::size_t kMarkSlack = 32;
constexpr auto kReportInterval = std::chrono::milliseconds(30);

// Exact silence after which sound is probed again.
constexpr uint64_t kReprobeAfter = 2 * kWindow;
// A long stretch's candidates are first weighed over a few pieces of it,
// each as long as one of the guesser's own looks and a whole number of
// kPeriod from the stretch's start (so that every reading keeps its
// alignment); only the best few are then weighed over all of it. Shorter
// stretches than kSpreadStep a piece are weighed in full at once.
constexpr uint64_t kSpreadPiece = kPeriod * 96;
constexpr uint64_t kSpreadStep = 2 * kSpreadPiece;

uint64_t BlockOf(const FormatGuess& reading) {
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
};

// Two readings that follow the same samples: one layout, samples starting
// on the same bytes (the channels may be told apart later).
bool SameTrack(const Found& a, const Found& b) {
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

struct Scan {
  const SoundScanRequest& request;
  const ByteReader& read;
  std::stop_token stop;
  uint64_t end = 0;

  // Reads through the share's buffer where it holds the bytes.
  ByteReader Buffered(const std::vector<uint8_t>& buffer, uint64_t from, std::size_t size) const {
    return [this, &buffer, from, size](uint8_t* out, std::size_t n, uint64_t pos) -> std::size_t {
      if (pos >= from && pos + n <= from + size) {
        std::memcpy(out, buffer.data() + (pos - from), n);
        return n;
      }
      return read(out, n, pos);
    };
  }

  // Whether a candidate, its alignment from `from`, is the reading followed.
  static bool IsFollowed(const CandidateReading& each, uint64_t from, const Found& followed) {
    const auto sample = static_cast<uint64_t>(each.layout.bytes());
    return followed.reading.layout == each.layout &&
           followed.readingStart % sample == (from + each.alignment) % sample;
  }

  // The readings of [from, from + count) worth the guesser's weighing,
  // alignments from `from`: those that sound in at least half as many of a
  // few windows spread over it as the reading that sounds in most (a wrong
  // reading may sound in a few by chance: a quiet passage, a lane shared
  // with the right one); failing any, those it fits as a quiet passage. The
  // guesser's weighing is nearly all of the scan's time, and the windows
  // rule out most readings at a fraction of its cost. `keep`, the reading
  // followed so far, is always weighed.
  std::vector<CandidateReading> Candidates(const ByteReader& reader, uint64_t from, uint64_t count,
                                           const Found* keep) const {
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
      if (kept || (most > 0 ? 2 * sounds[r] >= most || quietThroughout : fits[r])) {
        chosen.push_back(each);
      }
    }
    return chosen;
  }

  // The best reading of [from, from + count), and where its samples start.
  // Over a long stretch the candidates are first weighed over a few pieces
  // of it, and only the few best of them over all the guesser looks at.
  bool Probe(const ByteReader& reader, uint64_t from, uint64_t count, double least,
             FormatGuess* reading, uint64_t* readingStart, const Found* keep = nullptr) const {
    std::vector<CandidateReading> candidates = Candidates(reader, from, count, keep);
    if (count >= request.tuning.firstWeighedPieces * kSpreadStep &&
        candidates.size() > request.tuning.finalists) {
      const uint64_t step = count / request.tuning.firstWeighedPieces / kPeriod * kPeriod;
      const ByteReader pieces = [&reader, from, step](uint8_t* out, std::size_t n,
                                                      uint64_t pos) -> std::size_t {
        std::size_t done = 0;
        while (done < n) {
          const uint64_t v = pos + done - from;
          const uint64_t inPiece = v % kSpreadPiece;
          const auto want =
              static_cast<std::size_t>(std::min<uint64_t>(n - done, kSpreadPiece - inPiece));
          const std::size_t got =
              reader(out + done, want, from + v / kSpreadPiece * step + inPiece);
          done += got;
          if (got < want) break;
        }
        return done;
      };
      const std::vector<FormatGuess> first =
          GuessFormatsAmong(pieces, from, request.tuning.firstWeighedPieces * kSpreadPiece,
                            candidates, candidates.size() * 2);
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
    const std::vector<FormatGuess> guesses = GuessFormatsAmong(reader, from, count, candidates, 1);
    if (guesses.empty() || guesses.front().score < least) return false;
    *reading = guesses.front();
    *readingStart = from + reading->alignment;
    reading->alignment = 0;
    return true;
  }

  // [shareBegin, shareEnd), within one kShare of the file's own.
  std::vector<Found> RunShare(uint64_t shareBegin, uint64_t shareEnd, std::vector<uint8_t>& buffer,
                              std::vector<FileHeader>* ownHeaders) const {
    std::vector<Found> found;
    const uint64_t from = shareBegin - std::min<uint64_t>(kLeadIn, shareBegin - request.begin);
    const auto want = static_cast<std::size_t>(shareEnd - from);
    // A few bytes past the share, so that a header's mark that starts in it
    // is seen whole.
    const auto slack = static_cast<std::size_t>(std::min<uint64_t>(kMarkSlack, end - shareEnd));
    const std::size_t withSlack = read(buffer.data(), want + slack, from);
    const std::size_t got = std::min(withSlack, want);
    const ByteReader reader = Buffered(buffer, from, withSlack);
    const std::vector<FileHeader> headers =
        FindHeaders(buffer.data(), withSlack, from, reader, end);
    for (const FileHeader& h : headers) {
      if (h.at >= shareBegin) ownHeaders->push_back(h);
    }
    std::size_t nextHeader = 0;
    // Windows lie on whole multiples of kWindow in the file, after a
    // shorter first one where the range starts between them: where the
    // range starts then changes nothing of how a sound inside it is judged.
    const auto lead = static_cast<std::size_t>((kWindow - from % kWindow) % kWindow);
    const auto windowOffset = [&](std::size_t i) -> std::size_t {
      return lead == 0 ? i * kWindow : (i == 0 ? 0 : lead + (i - 1) * kWindow);
    };
    const std::size_t windows = lead == 0
                                    ? (got + kWindow - 1) / kWindow
                                    : 1 + (got > lead ? (got - lead + kWindow - 1) / kWindow : 0);
    const auto windowStart = [&](std::size_t i) { return from + windowOffset(i); };
    const auto windowSize = [&](std::size_t i) {
      const std::size_t whole = lead != 0 && i == 0 ? lead : kWindow;
      return std::min<std::size_t>(whole, got - std::min(got, windowOffset(i))) / kPeriod * kPeriod;
    };

    bool open = false;
    Found current;
    std::size_t bad = 0;
    uint64_t silent = 0;
    std::size_t sinceProbe = 0;
    // Windows between two probes of a stretch the guesser stays unsure of:
    // twice as many after each, so that a long sound it never grows sure of
    // costs a few probes, not one every few kilobytes.
    std::size_t probeEvery = request.tuning.probeWindows;
    // Probes in a row that heard nothing in windows that may be sound.
    std::size_t failedProbes = 0;
    const auto close = [&] {
      open = false;
      Found f = current;
      f.openStart = f.begin <= shareBegin;
      f.begin = std::max(f.begin, shareBegin);
      f.openEnd = f.end >= shareEnd;
      f.end = std::min(f.end, shareEnd);
      if (f.end > f.begin) found.push_back(f);
    };
    for (std::size_t i = 0; i < windows; ++i) {
      if (stop.stop_requested()) return {};
      const std::size_t size = windowSize(i);
      if (size == 0 && i > 0) break;
      const uint8_t* data = buffer.data() + windowOffset(i);
      const uint64_t at = windowStart(i);
      while (nextHeader < headers.size() && headers[nextHeader].at < at) ++nextHeader;
      if (open && nextHeader < headers.size() && headers[nextHeader].at < at + size) {
        // The sound ends where the next file starts; what follows the
        // header is probed afresh, and its edge found under its own reading.
        current.end = std::max(current.begin, headers[nextHeader].at);
        close();
        continue;
      }
      if (!open) {
        // Half a window tells whether a sound may be here; the probe and
        // the edges look closer.
        if (size < 2 * kPeriod || !MaySound(Look(data, size / 2 / kPeriod * kPeriod))) {
          failedProbes = 0;
          continue;
        }
        // The first window may hold what comes before the sound, which
        // could mislead the guesser: it looks from the next one on, and the
        // edge is found under the reading afterwards.
        // It takes only the windows that may be sound too, so that a short
        // sound is not drowned in what follows it.
        // Where probes in a row heard nothing, though the window test kept
        // finding sound, the next looks at twice as many windows, and
        // comes twice as late: the guesser hears more in more samples
        // (wide samples in two channels above all), and bytes that only look
        // like sound cost fewer probes. A sound among them is followed back
        // to its start once a probe hears it.
        const std::size_t span = request.tuning.probeWindows << std::min<std::size_t>(
                                     failedProbes, request.tuning.mostProbeBackoff);
        std::size_t run = 1;
        while (run < span && i + run < windows && windowSize(i + run) == kWindow &&
               MaySound(Look(buffer.data() + windowOffset(i + run), kWindow / 2))) {
          ++run;
        }
        const uint64_t from = run >= 3 ? at + size : at;
        const uint64_t count = std::min<uint64_t>(
            std::max<std::size_t>(run >= 3 ? run - 1 : run, request.tuning.leastProbeWindows) *
                kWindow,
            end - from);
        if (!Probe(reader, from, count, request.tuning.followScore, &current.reading,
                   &current.readingStart)) {
          // Not sound, or not from here on: a sound that starts in what the
          // probe took is found from later windows, and its edge after.
          ++failedProbes;
          i += std::min(run, span / 2) - 1;
          continue;
        }
        // The guesser may hear an integer sound with the wrong sign when
        // what it weighed holds a little of what is around: the window
        // test, which reads each window's top bytes, tells the sign.
        if (const SampleEncoding e = current.reading.layout.encoding;
            (e == SampleEncoding::kSigned || e == SampleEncoding::kUnsigned) && run >= 2) {
          const std::size_t k = i + 1;
          const WindowLook next = Look(buffer.data() + windowOffset(k), windowSize(k));
          const ReadingLanes lanes = LanesOf(current.reading, windowStart(k), current.readingStart);
          if (Judge(next, lanes) == Verdict::kOther) {
            ReadingLanes flipped = lanes;
            flipped.encoding =
                e == SampleEncoding::kSigned ? SampleEncoding::kUnsigned : SampleEncoding::kSigned;
            if (Judge(next, flipped) == Verdict::kSound) {
              current.reading.layout.encoding = flipped.encoding;
            }
          }
        }
        open = true;
        failedProbes = 0;
        sinceProbe = 0;
        probeEvery = request.tuning.probeWindows;
        current.begin = at;
        current.end = at + size;
        bad = 0;
        silent = 0;
        continue;
      }
      const WindowLook look = Look(data, size);
      switch (Judge(look, LanesOf(current.reading, at, current.readingStart))) {
        case Verdict::kSound:
        case Verdict::kQuiet:
          // Sound after a pause may be the next sound, in a reading of its
          // own; only a likely one takes over.
          // So may sound followed in a reading the guesser was unsure of:
          // it is probed again now and then until it is sure.
          ++sinceProbe;
          if (silent >= kReprobeAfter ||
              (current.reading.score < kLikelyAudio && sinceProbe >= probeEvery)) {
            sinceProbe = 0;
            Found next;
            const uint64_t count =
                std::min<uint64_t>(request.tuning.probeWindows * kWindow, end - at);
            const bool sure =
                Probe(reader, at, count, kLikelyAudio, &next.reading, &next.readingStart, &current);
            if (!sure) probeEvery *= 2;
            if (sure) {
              if (!SameTrack(next, current) && current.reading.score >= kLikelyAudio) {
                close();
                open = true;
                current = next;
                current.begin = at;
              } else if (!SameTrack(next, current)) {
                // The stretch so far was misread, most likely: the sure
                // reading takes it over, and the edges are found under it.
                current.reading = next.reading;
                current.readingStart = next.readingStart;
              } else {
                current.reading.score = next.reading.score;
              }
            }
          }
          current.end = at + size;
          bad = 0;
          silent = 0;
          break;
        case Verdict::kStill:
        case Verdict::kSilent:
          silent += size;
          if (silent > request.tuning.longestSilentBlocks * BlockOf(current.reading)) close();
          break;
        case Verdict::kOther:
          // Text is never part of a sound: without it, a sound cut short
          // by a little text would run on into whatever follows.
          if (look.text) {
            close();
          } else if (++bad >= 2) {
            close();
            // The first window that did not fit may start the next sound.
            i -= 2;
          }
          break;
      }
    }
    if (open) close();
    return found;
  }

  Verdict JudgeAt(uint64_t at, const Found& f, std::vector<uint8_t>& buffer) const {
    const std::size_t got = read(buffer.data(), kSubWindow, at);
    if (got < kSubWindow) return Verdict::kOther;
    return Judge(Look(buffer.data(), kSubWindow), LanesOf(f.reading, at, f.readingStart));
  }

  // The edges go out through the quietest passages too, but never through
  // bytes that hold one value: those are the same as what may lie around.
  static bool Fits(Verdict v) {
    return v == Verdict::kSound || v == Verdict::kQuiet || v == Verdict::kStill;
  }

  // Moves the edges to a sub-window: out through sound and quiet passages,
  // in past what does not fit the reading.
  void Refine(Found& f, uint64_t floor, uint64_t ceiling, const std::vector<FileHeader>& headers,
              std::vector<uint8_t>& buffer) const {
    // Never across a file's header: the samples of the file before end at
    // it, and the next file's start after it. A stretch found from the
    // window that holds a header starts after that header.
    const auto inside =
        std::lower_bound(headers.begin(), headers.end(), f.begin,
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
    const bool coded = f.reading.layout.encoding == SampleEncoding::kMuLaw ||
                       f.reading.layout.encoding == SampleEncoding::kALaw;
    // A sub-window heard as sound or a quiet passage, not merely still.
    const auto heard = [&](uint64_t at) {
      const Verdict v = JudgeAt(at, f, buffer);
      return v == Verdict::kSound || v == Verdict::kQuiet;
    };
    uint64_t moved = 0;
    while (f.begin >= floor + kSubWindow && moved < request.tuning.longestQuietEdge) {
      if (Fits(JudgeAt(f.begin - kSubWindow, f, buffer))) {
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
      for (uint64_t k = 2;
           k <= request.tuning.longestBurst + 1 && f.begin >= floor + (k + 2) * kSubWindow; ++k) {
        if (heard(f.begin - k * kSubWindow) && heard(f.begin - (k + 1) * kSubWindow) &&
            heard(f.begin - (k + 2) * kSubWindow)) {
          across = (k + 2) * kSubWindow;
          break;
        }
      }
      if (across == 0) break;
      f.begin -= across;
      moved += across;
    }
    moved = 0;
    while (f.end + kSubWindow <= ceiling && moved < request.tuning.longestQuietEdge) {
      if (Fits(JudgeAt(f.end, f, buffer))) {
        f.end += kSubWindow;
        moved += kSubWindow;
        continue;
      }
      if (!coded) break;
      uint64_t across = 0;
      for (uint64_t k = 2;
           k <= request.tuning.longestBurst + 1 && f.end + (k + 2) * kSubWindow <= ceiling; ++k) {
        if (heard(f.end + (k - 1) * kSubWindow) && heard(f.end + k * kSubWindow) &&
            heard(f.end + (k + 1) * kSubWindow)) {
          across = (k + 2) * kSubWindow;
          break;
        }
      }
      if (across == 0) break;
      f.end += across;
      moved += across;
    }
    while (f.end - f.begin > 2 * kSubWindow && !Fits(JudgeAt(f.begin, f, buffer))) {
      f.begin += kSubWindow;
    }
    while (f.end - f.begin > 2 * kSubWindow && !Fits(JudgeAt(f.end - kSubWindow, f, buffer))) {
      f.end -= kSubWindow;
    }
  }

  // The region's reading and score over the whole of it.
  bool Finish(Found& f, SoundRegion* region) const {
    if (f.end - f.begin < kSubWindow) return false;
    FormatGuess reading;
    uint64_t start = 0;
    // Judged inside its edges, which may hold a few bytes of what is around,
    // over at most a bounded stretch from its middle: the guesser's measures
    // settle long before that, and the time stays that of a short sound.
    const uint64_t length = f.end - f.begin;
    const uint64_t margin = std::min<uint64_t>(kSubWindow, length / 8);
    const uint64_t sample = std::min(length - 2 * margin, request.tuning.longestJudged);
    const uint64_t from = f.begin + (length - sample) / 2;
    bool heard = Probe(read, from, sample, request.tuning.leastKeptScore, &reading, &start, &f);
    // What the first pass followed past a sound's end can drown it for the
    // guesser: the middle half, then, which holds the sound alone.
    if ((!heard || reading.score < request.tuning.keepScore) && sample >= 4 * kWindow) {
      FormatGuess inner;
      uint64_t innerStart = 0;
      if (Probe(read, from + sample / 4, sample / 2, request.tuning.leastKeptScore, &inner,
                &innerStart, &f) &&
          (!heard || inner.score > reading.score)) {
        heard = true;
        reading = inner;
        start = innerStart;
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
};

// Two channels one sample later are the same samples with the channels
// swapped, which nothing in the bytes tells apart: one reading still.
bool SameReading(const SoundRegion& a, const SoundRegion& b) {
  const auto sample = static_cast<uint64_t>(a.reading.layout.bytes());
  return a.reading.layout == b.reading.layout && a.reading.channels == b.reading.channels &&
         a.offset % sample == b.offset % sample;
}

}  // namespace

std::vector<SoundRegion> ScanForSounds(const SoundScanRequest& request, const ByteReader& read,
                                       std::stop_token stop, const ScanProgress& progress) {
  if (request.streams) return ScanBesideStreams(request, read, stop, progress);
  std::vector<SoundRegion> regions;
  if (request.length == 0) {
    if (progress) progress(0, 0);
    return regions;
  }
  Scan scan{request, read, stop, request.begin + request.length};
  // Shares lie on whole multiples of kShare in the file, as windows do.
  const uint64_t base = request.begin / kShare * kShare;
  const uint64_t shares = (scan.end - base + kShare - 1) / kShare;
  const auto shareStart = [&](uint64_t i) { return std::max(request.begin, base + i * kShare); };
  // Each worker holds one share.
  const int workers = WorkerCount(request.threads, shares);

  // The first pass: shares handed out in order, stitched in order as they
  // come back, so that only the few in flight wait.
  std::mutex lock;
  std::condition_variable changed;
  std::map<uint64_t, std::vector<Found>> waiting;
  std::vector<FileHeader> headers;
  TaskQueue tasks(shares, stop);
  int running = workers;
  std::vector<Found> stitched;
  uint64_t stitchedShares = 0;
  const auto stitch = [&] {
    for (auto it = waiting.find(stitchedShares); it != waiting.end();
         it = waiting.find(stitchedShares)) {
      for (const Found& f : it->second) {
        if (!stitched.empty()) {
          Found& last = stitched.back();
          if (last.openEnd && f.openStart && last.end == f.begin &&
              last.reading.layout == f.reading.layout) {
            last.end = f.end;
            last.openEnd = f.openEnd;
            continue;
          }
        }
        stitched.push_back(f);
      }
      waiting.erase(it);
      ++stitchedShares;
    }
  };
  const auto work = [&](int) {
    std::vector<uint8_t> buffer(kShare + kLeadIn + kMarkSlack);
    for (uint64_t i = 0; tasks.Take(&i);) {
      std::vector<FileHeader> own;
      std::vector<Found> found =
          scan.RunShare(shareStart(i), std::min(scan.end, base + (i + 1) * kShare), buffer, &own);
      const std::lock_guard<std::mutex> guard(lock);
      waiting.emplace(i, std::move(found));
      headers.insert(headers.end(), own.begin(), own.end());
      changed.notify_all();
    }
    const std::lock_guard<std::mutex> guard(lock);
    --running;
    changed.notify_all();
  };
  const auto stitchAndReport = [&] {
    auto lastReport = std::chrono::steady_clock::now() - kReportInterval;
    std::unique_lock<std::mutex> guard(lock);
    while (running > 0) {
      changed.wait_for(guard, kReportInterval);
      if (stop.stop_requested()) continue;
      stitch();
      const auto now = std::chrono::steady_clock::now();
      if (progress && now - lastReport >= kReportInterval) {
        lastReport = now;
        const uint64_t done =
            std::min(request.length - 1, shareStart(stitchedShares) - request.begin);
        guard.unlock();
        progress(done, request.length);
        guard.lock();
      }
    }
    stitch();
  };
  FanOut(workers, work, stitchAndReport);
  if (stop.stop_requested()) return {};
  std::sort(headers.begin(), headers.end(),
            [](const FileHeader& a, const FileHeader& b) { return a.at < b.at; });

  // The second pass: each stretch's edges and reading.
  std::vector<std::optional<SoundRegion>> finished(stitched.size());
  {
    TaskQueue finishing(stitched.size(), stop);
    const int finishers = WorkerCount(workers, stitched.size());
    FanOut(
        finishers,
        [&](int) {
          std::vector<uint8_t> buffer(kSubWindow);
          for (uint64_t i = 0; finishing.Take(&i);) {
            Found f = stitched[i];
            // Out to the neighbours' far edges only: a neighbour may turn out
            // to be no sound at all.
            const uint64_t floor = i > 0 ? stitched[i - 1].begin : request.begin;
            const uint64_t ceiling = i + 1 < stitched.size() ? stitched[i + 1].end : scan.end;
            scan.Refine(f, floor, ceiling, headers, buffer);
            SoundRegion region;
            const bool kept = scan.Finish(f, &region);
            if (kept && !SameTrack(f, Found{0, 0, region.reading, region.offset})) {
              // Followed in one reading and heard in another: the edges
              // stopped where the bytes no longer fit the one followed, which
              // may lie well inside the sound (a G.711 sound followed as the
              // other law). They are found again under the reading heard.
              Found heard = f;
              heard.reading = region.reading;
              heard.readingStart = region.offset;
              scan.Refine(heard, floor, ceiling, headers, buffer);
              SoundRegion again;
              if (scan.Finish(heard, &again) &&
                  SameTrack(heard, Found{0, 0, again.reading, again.offset}) &&
                  again.reading.channels == region.reading.channels) {
                region = again;
              }
            }
            if (kept) {
              finished[i] = region;
            } else if (f.begin != stitched[i].begin || f.end != stitched[i].end) {
              // The edges may have gone out through bytes that only look
              // still under this reading (the zero padding of another sound
              // of wide samples, stored the other way round), which drowns
              // the sound for the guesser: the stretch as followed, then.
              Found followed = stitched[i];
              if (scan.Finish(followed, &region)) finished[i] = region;
            }
          }
        },
        // Every finisher at worker priority; the caller only waits.
        [] {});
  }
  if (stop.stop_requested()) return {};

  // Neighbours of one reading with only silence or quiet between are one;
  // a region that grew into the next of another reading gives way to it.
  std::vector<uint8_t> buffer(kSubWindow);
  for (const auto& each : finished) {
    if (!each) continue;
    SoundRegion region = *each;
    if (!regions.empty()) {
      SoundRegion& last = regions.back();
      const uint64_t lastEnd = last.offset + last.count;
      const uint64_t end = region.offset + region.count;
      const uint64_t block = BlockOf(last.reading);
      bool join = false;
      const auto header =
          std::upper_bound(headers.begin(), headers.end(), last.offset,
                           [](uint64_t at, const FileHeader& h) { return at < h.at; });
      const bool fileBetween = header != headers.end() && header->at < region.offset;
      if (fileBetween) {
        join = false;
      } else if (SameReading(last, region) && region.offset <= lastEnd) {
        join = true;
      } else if (SameReading(last, region) &&
                 region.offset - lastEnd <= request.tuning.shortestGap) {
        // A click or a burst too short to be anything else.
        join = true;
      } else if (SameReading(last, region) &&
                 region.offset - lastEnd <= request.tuning.longestSilentBlocks * block) {
        Found gap;
        gap.reading = last.reading;
        gap.readingStart = last.offset;
        join = true;
        for (uint64_t at = lastEnd; at + kSubWindow <= region.offset && join; at += kSubWindow) {
          join = scan.JudgeAt(at, gap, buffer) != Verdict::kOther;
        }
        // Recordings cut together leave a stretch between them that the
        // window test may not follow (a loud burst, a noisy breath): it is
        // one sound when the guesser hears the gap in the very same reading.
        if (!join) {
          const uint64_t count = region.offset - lastEnd;
          const std::vector<FormatGuess> heard = GuessFormats(read, lastEnd, count, 1);
          if (!heard.empty() && heard.front().score >= request.tuning.keepScore) {
            SoundRegion between;
            between.offset = lastEnd + heard.front().alignment;
            between.reading = heard.front();
            Found a;
            a.reading = last.reading;
            a.readingStart = last.offset;
            Found b;
            b.reading = between.reading;
            b.readingStart = between.offset;
            join = SameTrack(a, b) && between.reading.channels == last.reading.channels;
          }
        }
      }
      if (join) {
        const double weight =
            static_cast<double>(last.count) / static_cast<double>(last.count + region.count);
        last.reading.score = weight * last.reading.score + (1 - weight) * region.reading.score;
        last.count = std::max(lastEnd, end) - last.offset;
        continue;
      }
      if (region.offset < lastEnd) {
        if (end <= lastEnd) continue;
        const uint64_t own = BlockOf(region.reading);
        const uint64_t skip = (lastEnd - region.offset + own - 1) / own * own;
        region.offset += skip;
        region.count = region.count > skip ? region.count - skip : 0;
        if (region.count < request.minLength || region.count == 0) continue;
      }
    }
    regions.push_back(region);
  }
  std::vector<StatedFile> files;
  std::vector<uint64_t> marks;
  for (FileHeader& h : headers) {
    marks.push_back(h.at);
    if (h.stated) files.push_back(std::move(*h.stated));
  }
  regions = WithStatedSounds(regions, files, marks, read, request);
  if (progress) progress(request.length, request.length);
  return regions;
}

std::vector<RateEstimate> EstimateSoundRates(const ByteReader& read,
                                             const std::vector<SoundRegion>& sounds,
                                             const std::stop_token& stop,
                                             const ScanProgress& progress) {
  std::vector<RateRanking> rates(sounds.size());
  if (sounds.empty()) return {};
  TaskQueue tasks(sounds.size(), stop);
  std::size_t done = 0;
  std::mutex lock;
  const std::size_t step = std::max<std::size_t>(1, sounds.size() / 100);
  // An estimate reads a few hundred kilobytes: once a stop is asked for,
  // its reads give nothing, so it ends at its next read, and what it made
  // of the bytes it had is no answer.
  const ByteReader stoppable = [&read, &stop](uint8_t* buffer, std::size_t size,
                                              uint64_t position) {
    return stop.stop_requested() ? std::size_t{0} : read(buffer, size, position);
  };
  // Each estimate takes a few milliseconds, and a large file holds
  // thousands of sounds: side by side.
  const auto work = [&](int) {
    for (uint64_t i = 0; tasks.Take(&i);) {
      const SoundRegion& sound = sounds[i];
      // A stream's headers say its rate, as a sound's header may.
      if (sound.stream) {
        rates[i] = StatedRanking(static_cast<int32_t>(sound.stream->rate));
      } else if (sound.statedRate > 0) {
        rates[i] = StatedRanking(static_cast<int32_t>(sound.statedRate));
      } else {
        rates[i] = RankRates(stoppable, sound.offset, sound.count, sound.reading.layout,
                             sound.reading.channels);
      }
      if (stop.stop_requested()) {
        rates[i] = RateRanking{};
        break;
      }
      const std::lock_guard<std::mutex> guard(lock);
      ++done;
      if (progress && (done % step == 0 || done == sounds.size())) progress(done, sounds.size());
    }
  };
  FanOut(WorkerCount(0, sounds.size()), work);
  if (!stop.stop_requested()) RankByNeighbours(rates);
  std::vector<RateEstimate> offered;
  offered.reserve(rates.size());
  for (const RateRanking& ranking : rates) offered.push_back(Offered(ranking));
  return offered;
}
