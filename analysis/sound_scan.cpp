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
#include "analysis/scan_follow.h"
#include "analysis/scan_window.h"
#include "analysis/stated_regions.h"
#include "analysis/worker_fan_out.h"
#include "source/riff_wave_parser.h"
#include "source/stated_sound.h"

namespace {

using scanning::BlockOf;
using scanning::FileHeader;
using scanning::Found;
using scanning::kLeadIn;
using scanning::kMarkSlack;
using scanning::kShare;
using scanning::kSubWindow;
using scanning::SameTrack;
using scanning::Scan;
using scanning::Verdict;

// Reports of the scan, at most this often.
constexpr auto kReportInterval = std::chrono::milliseconds(30);

// Two channels one sample later are the same samples with the channels
// swapped, which nothing in the bytes tells apart: one reading still.
bool SameReading(const SoundRegion& a, const SoundRegion& b) {
  const auto sample = static_cast<uint64_t>(a.reading.layout.bytes());
  return a.reading.layout == b.reading.layout && a.reading.channels == b.reading.channels &&
         a.offset % sample == b.offset % sample;
}

// What the first pass hands over: the stretches followed, stitched across
// the shares in file order, and the sound headers met, in file order.
struct FirstPass {
  std::vector<Found> stitched;
  std::vector<FileHeader> headers;
  int workers = 1;
};

// The first pass: shares handed out in order, stitched in order as they
// come back, so that only the few in flight wait. Progress is reported from
// the calling thread.
FirstPass FollowShares(const Scan& scan, const ScanProgress& progress) {
  const SoundScanRequest& request = scan.request;
  // Shares lie on whole multiples of kShare in the file, as windows do.
  const uint64_t base = request.begin / kShare * kShare;
  const uint64_t shares = (scan.end - base + kShare - 1) / kShare;
  const auto shareStart = [&](uint64_t i) { return std::max(request.begin, base + i * kShare); };
  FirstPass pass;
  // Each worker holds one share.
  pass.workers = WorkerCount(request.threads, shares);
  std::mutex lock;
  std::condition_variable changed;
  std::map<uint64_t, std::vector<Found>> waiting;
  TaskQueue tasks(shares, scan.stop);
  int running = pass.workers;
  uint64_t stitchedShares = 0;
  const auto stitch = [&] {
    for (auto it = waiting.find(stitchedShares); it != waiting.end();
         it = waiting.find(stitchedShares)) {
      for (const Found& f : it->second) {
        if (!pass.stitched.empty()) {
          Found& last = pass.stitched.back();
          if (last.openEnd && f.openStart && !f.startsAnew && last.end == f.begin &&
              last.reading.layout == f.reading.layout) {
            last.end = f.end;
            last.openEnd = f.openEnd;
            continue;
          }
        }
        pass.stitched.push_back(f);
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
      pass.headers.insert(pass.headers.end(), own.begin(), own.end());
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
      if (scan.stop.stop_requested()) continue;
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
  FanOut(pass.workers, work, stitchAndReport);
  std::sort(pass.headers.begin(), pass.headers.end(),
            [](const FileHeader& a, const FileHeader& b) { return a.at < b.at; });
  return pass;
}

// The second pass over stretch i: its edges and reading.
std::optional<SoundRegion> FinishStretch(const Scan& scan, const FirstPass& pass, std::size_t i,
                                         std::vector<uint8_t>& buffer) {
  const std::vector<Found>& stitched = pass.stitched;
  Found f = stitched[i];
  // Out to the neighbours' far edges only: a neighbour may turn out to be
  // no sound at all.
  // Nor across the start of a sound that follows another of its reading.
  const uint64_t floor =
      f.startsAnew ? f.begin : (i > 0 ? stitched[i - 1].begin : scan.request.begin);
  const uint64_t ceiling =
      i + 1 < stitched.size()
          ? (stitched[i + 1].startsAnew ? stitched[i + 1].begin : stitched[i + 1].end)
          : scan.end;
  scan.Refine(f, floor, ceiling, pass.headers, buffer);
  SoundRegion region;
  const bool kept = scan.Finish(f, &region);
  if (kept && !SameTrack(f, Found{0, 0, region.reading, region.offset})) {
    // Followed in one reading and heard in another: the edges stopped where
    // the bytes no longer fit the one followed, which may lie well inside
    // the sound (a G.711 sound followed as the other law). They are found
    // again under the reading heard.
    Found heard = f;
    heard.reading = region.reading;
    heard.readingStart = region.offset;
    scan.Refine(heard, floor, ceiling, pass.headers, buffer);
    SoundRegion again;
    if (scan.Finish(heard, &again) && SameTrack(heard, Found{0, 0, again.reading, again.offset}) &&
        again.reading.channels == region.reading.channels) {
      region = again;
    }
  }
  if (kept) return region;
  if (f.begin != stitched[i].begin || f.end != stitched[i].end) {
    // The edges may have gone out through bytes that only look still under
    // this reading (the zero padding of another sound of wide samples,
    // stored the other way round), which drowns the sound for the guesser:
    // the stretch as followed, then.
    Found followed = stitched[i];
    if (scan.Finish(followed, &region)) return region;
  }
  return std::nullopt;
}

std::vector<std::optional<SoundRegion>> FinishStretches(const Scan& scan, const FirstPass& pass) {
  std::vector<std::optional<SoundRegion>> finished(pass.stitched.size());
  TaskQueue finishing(pass.stitched.size(), scan.stop);
  FanOut(
      WorkerCount(pass.workers, pass.stitched.size()),
      [&](int) {
        std::vector<uint8_t> buffer(kSubWindow);
        for (uint64_t i = 0; finishing.Take(&i);)
          finished[i] = FinishStretch(scan, pass, i, buffer);
      },
      // Every finisher at worker priority; the caller only waits.
      [] {});
  return finished;
}

// Whether region, the next after last, is part of the same sound: one
// reading with only silence or quiet between, no file's header between.
bool JoinsLast(const Scan& scan, const SoundRegion& last, const SoundRegion& region,
               const std::vector<FileHeader>& headers, std::vector<uint8_t>& buffer) {
  const ScanTuning& tuning = scan.request.tuning;
  const uint64_t lastEnd = last.offset + last.count;
  const uint64_t block = BlockOf(last.reading);
  const auto header = std::upper_bound(headers.begin(), headers.end(), last.offset,
                                       [](uint64_t at, const FileHeader& h) { return at < h.at; });
  const bool fileBetween = header != headers.end() && header->at < region.offset;
  if (fileBetween || !SameReading(last, region)) return false;
  if (region.offset <= lastEnd) return true;
  // A click or a burst too short to be anything else, unless the bytes
  // between are a table, tiles or a gradient.
  if (region.offset - lastEnd <= tuning.shortestGap)
    return !scan.MadeBetween(lastEnd, region.offset, last.reading.layout.encoding);
  if (region.offset - lastEnd > tuning.longestSilentBlocks * block) return false;
  Found gap;
  gap.reading = last.reading;
  gap.readingStart = last.offset;
  bool join = true;
  for (uint64_t at = lastEnd; at + kSubWindow <= region.offset && join; at += kSubWindow) {
    join = scan.JudgeAt(at, gap, buffer) != Verdict::kOther;
  }
  if (join) return true;
  // Recordings cut together leave a stretch between them that the window
  // test may not follow (a loud burst, a noisy breath): it is one sound when
  // the guesser hears the gap in the very same reading.
  const uint64_t count = region.offset - lastEnd;
  const std::vector<FormatGuess> heard = GuessFormats(scan.read, lastEnd, count, 1, tuning.guess);
  if (heard.empty() || heard.front().score < tuning.keepScore) return false;
  SoundRegion between;
  between.offset = lastEnd + heard.front().alignment;
  between.reading = heard.front();
  Found a;
  a.reading = last.reading;
  a.readingStart = last.offset;
  Found b;
  b.reading = between.reading;
  b.readingStart = between.offset;
  return SameTrack(a, b) && between.reading.channels == last.reading.channels;
}

// Neighbours of one reading with only silence or quiet between are one; a
// region that grew into the next of another reading gives way to it.
// A sound the follower heard start anew after another of its reading is
// never joined to the one before.
std::vector<SoundRegion> JoinNeighbours(const Scan& scan, const FirstPass& pass,
                                        const std::vector<std::optional<SoundRegion>>& finished) {
  std::vector<SoundRegion> regions;
  std::vector<uint8_t> buffer(kSubWindow);
  for (std::size_t i = 0; i < finished.size(); ++i) {
    if (!finished[i]) continue;
    SoundRegion region = *finished[i];
    if (!regions.empty()) {
      SoundRegion& last = regions.back();
      const uint64_t lastEnd = last.offset + last.count;
      const uint64_t end = region.offset + region.count;
      if (!pass.stitched[i].startsAnew && JoinsLast(scan, last, region, pass.headers, buffer)) {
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
        if (region.count < scan.request.minLength || region.count == 0) continue;
      }
    }
    regions.push_back(region);
  }
  return regions;
}

}  // namespace

std::vector<SoundRegion> ScanForSounds(const SoundScanRequest& request, const ByteReader& read,
                                       std::stop_token stop, const ScanProgress& progress) {
  if (request.streams) return ScanBesideStreams(request, read, stop, progress);
  if (request.length == 0) {
    if (progress) progress(0, 0);
    return {};
  }
  const Scan scan{request, read, stop, request.begin + request.length};
  FirstPass pass = FollowShares(scan, progress);
  if (stop.stop_requested()) return {};
  const std::vector<std::optional<SoundRegion>> finished = FinishStretches(scan, pass);
  if (stop.stop_requested()) return {};
  std::vector<SoundRegion> regions = JoinNeighbours(scan, pass, finished);
  std::vector<StatedFile> files;
  std::vector<uint64_t> marks;
  for (FileHeader& h : pass.headers) {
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
