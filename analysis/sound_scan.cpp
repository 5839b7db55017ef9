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

std::vector<std::vector<RateSuggestion>> EstimateSoundRates(const ByteReader& read,
                                                            const std::vector<SoundRegion>& sounds,
                                                            const std::stop_token& stop,
                                                            const ScanProgress& progress) {
  std::vector<std::vector<RateSuggestion>> rates(sounds.size());
  if (sounds.empty()) return rates;
  TaskQueue tasks(sounds.size(), stop);
  std::size_t done = 0;
  std::mutex lock;
  const std::size_t step = std::max<std::size_t>(1, sounds.size() / 100);
  // Each estimate takes a few milliseconds, and a large file holds
  // thousands of sounds: side by side.
  const auto work = [&](int) {
    for (uint64_t i = 0; tasks.Take(&i);) {
      const SoundRegion& sound = sounds[i];
      // A stream's headers say its rate.
      rates[i] = sound.stream
                     ? std::vector<RateSuggestion>{{static_cast<int32_t>(sound.stream->rate), 1.0}}
                     : EstimateRates(read, sound.offset, sound.count, sound.reading.layout,
                                     sound.reading.channels);
      const std::lock_guard<std::mutex> guard(lock);
      ++done;
      if (progress && (done % step == 0 || done == sounds.size())) progress(done, sounds.size());
    }
  };
  FanOut(WorkerCount(0, sounds.size()), work);
  return rates;
}
