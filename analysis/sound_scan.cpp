#include "analysis/sound_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// Beside sound, each worker holds what the guesser weighs as well as its
// share's bytes (0.8 MB): ten shares' bytes at once keep fifteen workers
// within about 18 MB of a scan of 2 MB on 2 GiB of sound (eight: 16 MB,
// with a quarter of the workers' time waiting for a share).
constexpr int kSharesBesideSound = 10;

// A share's bytes are read in pieces of this size, with a look at the
// stop between them: a share is most of a megabyte.
constexpr std::size_t kReadPiece = std::size_t{64} << 10;

// Reads through read, a piece at a time, and nothing once a stop is asked
// for: what a stopped scan would make of the bytes is no answer anyway.
ByteReader Stoppable(const ByteReader& read, const std::stop_token& stop) {
  return [&read, stop](uint8_t* out, std::size_t n, uint64_t position) {
    std::size_t done = 0;
    while (done < n && !stop.stop_requested()) {
      const std::size_t want = std::min(kReadPiece, n - done);
      const std::size_t got = read(out + done, want, position + done);
      done += got;
      if (got < want) break;
    }
    return done;
  };
}

// A stretch followed, with what its second pass may look at: out to its
// neighbours' far edges only (a neighbour may turn out to be no sound at
// all), and the headers that bear on it.
struct Stretch {
  std::size_t index = 0;
  Found followed;
  uint64_t floor = 0;
  uint64_t ceiling = 0;
  std::vector<FileHeader> headers;
};

// The second pass over a stretch: its edges and reading.
std::optional<SoundRegion> FinishStretch(const Scan& scan, const Stretch& stretch,
                                         std::vector<uint8_t>& buffer) {
  Found f = stretch.followed;
  scan.Refine(f, stretch.floor, stretch.ceiling, stretch.headers, buffer);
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
    scan.Refine(heard, stretch.floor, stretch.ceiling, stretch.headers, buffer);
    SoundRegion again;
    if (scan.Finish(heard, &again) && SameTrack(heard, Found{0, 0, again.reading, again.offset}) &&
        again.reading.channels == region.reading.channels) {
      region = again;
    }
  }
  if (kept) return region;
  if (f.begin != stretch.followed.begin || f.end != stretch.followed.end) {
    // The edges may have gone out through bytes that only look still under
    // this reading (the zero padding of another sound of wide samples,
    // stored the other way round), which drowns the sound for the guesser:
    // the stretch as followed, then.
    Found followed = stretch.followed;
    if (scan.Finish(followed, &region)) return region;
  }
  return std::nullopt;
}

// Whether a file's header starts after `from` and before `to`; headers by
// their starts.
bool HeaderBetween(const std::vector<FileHeader>& headers, uint64_t from, uint64_t to) {
  const auto header = std::upper_bound(headers.begin(), headers.end(), from,
                                       [](uint64_t at, const FileHeader& h) { return at < h.at; });
  return header != headers.end() && header->at < to;
}

// Whether region, the next after last, is part of the same sound: one
// reading with only silence or quiet between, no file's header between.
bool JoinsLast(const Scan& scan, const SoundRegion& last, const SoundRegion& region,
               bool fileBetween, std::vector<uint8_t>& buffer) {
  const ScanTuning& tuning = scan.request.tuning;
  const uint64_t lastEnd = last.offset + last.count;
  const uint64_t block = BlockOf(last.reading);
  if (fileBetween || !SameReading(last, region)) return false;
  if (region.offset <= lastEnd) return true;
  // A click or a burst too short to be anything else, unless the bytes
  // between are a table, tiles or a gradient.
  if (region.offset - lastEnd <= tuning.shortestGap)
    return !scan.MadeBetween(lastEnd, region.offset, last.reading.layout, last.offset);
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

// Adds region after the last of regions: neighbours of one reading with
// only silence or quiet between are one (`joins`, from JoinsLast); a region
// that grew into the next of another reading gives way to it.
void Append(const Scan& scan, std::vector<SoundRegion>& regions, SoundRegion region, bool joins) {
  if (!regions.empty()) {
    SoundRegion& last = regions.back();
    const uint64_t lastEnd = last.offset + last.count;
    const uint64_t end = region.offset + region.count;
    if (joins) {
      const double weight =
          static_cast<double>(last.count) / static_cast<double>(last.count + region.count);
      last.reading.score = weight * last.reading.score + (1 - weight) * region.reading.score;
      last.count = std::max(lastEnd, end) - last.offset;
      return;
    }
    if (region.offset < lastEnd) {
      if (end <= lastEnd) return;
      const uint64_t own = BlockOf(region.reading);
      const uint64_t skip = (lastEnd - region.offset + own - 1) / own * own;
      region.offset += skip;
      region.count = region.count > skip ? region.count - skip : 0;
      if (region.count < scan.request.minLength || region.count == 0) return;
    }
  }
  regions.push_back(std::move(region));
}

// Whether JoinsLast would answer alike after a and after b: it reads no
// score.
bool SameForJoining(const SoundRegion& a, const SoundRegion& b) {
  return a.offset == b.offset && a.count == b.count && a.reading.layout == b.reading.layout &&
         a.reading.channels == b.reading.channels && a.reading.alignment == b.reading.alignment;
}

// The scan's one crew of workers. Each takes, first, a check of whether a
// region joins the one before it, then a stretch whose neighbours are
// known, then the next share; so a share's long sound never keeps the
// others waiting, and the last shares end beside the finishing of the
// first. Shares are stitched and regions joined in file order, whoever did
// them and whenever: the regions are the same on any number of workers.
// The check of a join is made ahead against the region before as found;
// where that grew by a join of its own, the check is made again.
class Crew {
 public:
  Crew(const Scan& scan, const ScanProgress& progress);

  // Runs the scan's two passes and the joins; false once a stop was asked.
  bool Run();

  std::vector<SoundRegion> regions;  // in file order, joined
  std::vector<FileHeader> headers;   // every one met, by their starts

 private:
  struct Check {
    std::size_t index = 0;
    SoundRegion last;
    SoundRegion region;
    bool fileBetween = false;
  };
  enum class Kind : uint8_t { kShare, kStretch, kCheck };
  struct Task {
    Kind kind = Kind::kShare;
    uint64_t share = 0;
    std::vector<uint8_t> buffer;  // the share's bytes
    Stretch stretch;
    Check check;
  };

  uint64_t ShareStart(uint64_t i) const {
    return std::max(scan_.request.begin, base_ + i * kShare);
  }
  uint64_t ShareEnd(uint64_t i) const { return std::min(scan_.end, base_ + (i + 1) * kShare); }
  bool Complete() const {
    return stitchedShares_ == shares_ && offered_ == stitched_.size() &&
           joinAt_ == stitched_.size();
  }
  bool HasTask() const {
    return !checks_.empty() || !stretches_.empty() ||
           (nextShare_ < shares_ && sharesOut_ < MostShares());
  }

  // Shares whose bytes may be held at once: every worker's while the
  // shares come back without sound, fewer where the workers weigh readings
  // too, as each then holds the guesser's own buffers besides.
  int MostShares() const {
    const bool nearSound = stitchedShares_ < soundAfter_ + static_cast<uint64_t>(workers_);
    return nearSound || !stretches_.empty() ? std::min(workers_, kSharesBesideSound) : workers_;
  }

  bool Take(Task* task);
  void Work();
  void Report();
  // With the lock held: what a task's result sets going.
  void ShareDone(uint64_t share, std::vector<Found> found, std::vector<FileHeader> own);
  void StretchDone(std::size_t index, std::optional<SoundRegion> region);
  void CheckDone(const Check& check, bool joins);
  void Stitch();
  void OfferStretches();
  void OfferChecks();
  void Offer(std::size_t index, const SoundRegion& last);
  void JoinInOrder();

  const Scan& scan_;
  const ScanProgress& progress_;
  // Shares lie on whole multiples of kShare in the file, as windows do.
  const uint64_t base_;
  const uint64_t shares_;

  std::mutex lock_;
  std::condition_variable_any changed_;
  uint64_t nextShare_ = 0;
  int sharesOut_ = 0;
  int workers_ = 1;
  // The last share stitched that held a stretch followed, plus one; 0: none
  // yet. Until a crew's worth of shares came back without any, sound is
  // near.
  uint64_t soundAfter_ = 0;
  std::vector<std::vector<uint8_t>> spareBuffers_;
  std::map<uint64_t, std::vector<Found>> waiting_;
  std::map<uint64_t, std::vector<FileHeader>> waitingHeaders_;
  uint64_t stitchedShares_ = 0;
  std::vector<Found> stitched_;
  std::size_t offered_ = 0;
  std::deque<Stretch> stretches_;
  // The stretches finished and not yet joined, by their numbers.
  std::map<std::size_t, std::optional<SoundRegion>> finished_;
  // The checks made ahead: up to where every stretch was finished, and
  // the last region found before there.
  std::size_t aheadAt_ = 0;
  std::optional<SoundRegion> aheadLast_;
  std::deque<Check> checks_;
  std::map<std::size_t, std::pair<SoundRegion, bool>> checked_;
  std::set<std::size_t> checking_;
  std::size_t joinAt_ = 0;
};

Crew::Crew(const Scan& scan, const ScanProgress& progress)
    : scan_(scan),
      progress_(progress),
      base_(scan.request.begin / kShare * kShare),
      shares_((scan.end - base_ + kShare - 1) / kShare) {}

bool Crew::Take(Task* task) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, scan_.stop, [this] { return Complete() || HasTask(); });
  if (scan_.stop.stop_requested() || Complete()) return false;
  if (!checks_.empty()) {
    task->kind = Kind::kCheck;
    task->check = std::move(checks_.front());
    checks_.pop_front();
  } else if (!stretches_.empty()) {
    task->kind = Kind::kStretch;
    task->stretch = std::move(stretches_.front());
    stretches_.pop_front();
  } else {
    task->kind = Kind::kShare;
    task->share = nextShare_++;
    ++sharesOut_;
    if (spareBuffers_.empty()) {
      task->buffer.resize(kShare + kLeadIn + kMarkSlack);
    } else {
      task->buffer = std::move(spareBuffers_.back());
      spareBuffers_.pop_back();
    }
  }
  return true;
}

void Crew::Work() {
  std::vector<uint8_t> buffer(kSubWindow);
  Task task;
  while (Take(&task)) {
    if (task.kind == Kind::kShare) {
      std::vector<FileHeader> own;
      std::vector<Found> found =
          scan_.RunShare(ShareStart(task.share), ShareEnd(task.share), task.buffer, &own);
      const std::lock_guard<std::mutex> guard(lock_);
      --sharesOut_;
      ShareDone(task.share, std::move(found), std::move(own));
      // Kept for the next share only while the shares held stay within
      // what may be held now: near sound, and once the last share is out,
      // a buffer kept would only add to what the scan holds.
      if (nextShare_ < shares_ &&
          sharesOut_ + static_cast<int>(spareBuffers_.size()) < MostShares()) {
        spareBuffers_.push_back(std::move(task.buffer));
      } else {
        task.buffer = std::vector<uint8_t>{};
      }
    } else if (task.kind == Kind::kStretch) {
      std::optional<SoundRegion> region = FinishStretch(scan_, task.stretch, buffer);
      const std::lock_guard<std::mutex> guard(lock_);
      StretchDone(task.stretch.index, std::move(region));
    } else {
      const Check& c = task.check;
      const bool joins = JoinsLast(scan_, c.last, c.region, c.fileBetween, buffer);
      const std::lock_guard<std::mutex> guard(lock_);
      CheckDone(c, joins);
    }
    changed_.notify_all();
  }
}

void Crew::Report() {
  const SoundScanRequest& request = scan_.request;
  auto lastReport = std::chrono::steady_clock::now() - kReportInterval;
  std::unique_lock<std::mutex> guard(lock_);
  while (!Complete() && !scan_.stop.stop_requested()) {
    changed_.wait_for(guard, scan_.stop, kReportInterval, [this] { return Complete(); });
    const auto now = std::chrono::steady_clock::now();
    if (progress_ && !scan_.stop.stop_requested() && now - lastReport >= kReportInterval) {
      lastReport = now;
      const uint64_t done =
          std::min(request.length - 1, ShareStart(stitchedShares_) - request.begin);
      guard.unlock();
      progress_(done, request.length);
      guard.lock();
    }
  }
}

void Crew::ShareDone(uint64_t share, std::vector<Found> found, std::vector<FileHeader> own) {
  // A mark in the bytes read past the share is the next share's own.
  std::erase_if(own, [&](const FileHeader& h) { return h.at >= ShareEnd(share); });
  std::stable_sort(own.begin(), own.end(),
                   [](const FileHeader& a, const FileHeader& b) { return a.at < b.at; });
  waiting_.emplace(share, std::move(found));
  waitingHeaders_.emplace(share, std::move(own));
  Stitch();
  OfferStretches();
}

void Crew::Stitch() {
  for (auto it = waiting_.find(stitchedShares_); it != waiting_.end();
       it = waiting_.find(stitchedShares_)) {
    if (!it->second.empty()) soundAfter_ = stitchedShares_ + 1;
    for (const Found& f : it->second) {
      if (!stitched_.empty()) {
        Found& last = stitched_.back();
        if (last.openEnd && f.openStart && !f.startsAnew && last.end == f.begin &&
            last.reading.layout == f.reading.layout) {
          last.end = f.end;
          last.openEnd = f.openEnd;
          continue;
        }
      }
      stitched_.push_back(f);
    }
    std::vector<FileHeader>& own = waitingHeaders_[stitchedShares_];
    headers.insert(headers.end(), std::make_move_iterator(own.begin()),
                   std::make_move_iterator(own.end()));
    waitingHeaders_.erase(stitchedShares_);
    waiting_.erase(it);
    ++stitchedShares_;
  }
}

void Crew::OfferStretches() {
  // The last stitched may still grow into the next share, and the one
  // before it reaches out to its far edge.
  const bool all = stitchedShares_ == shares_;
  const std::size_t settled =
      all ? stitched_.size() : stitched_.size() - std::min<std::size_t>(2, stitched_.size());
  const auto startOf = [](const FileHeader& h, uint64_t at) { return h.at < at; };
  for (; offered_ < settled; ++offered_) {
    const std::size_t i = offered_;
    Stretch s;
    s.index = i;
    s.followed = stitched_[i];
    // Nor across the start of a sound that follows another of its reading.
    s.floor = s.followed.startsAnew ? s.followed.begin
                                    : (i > 0 ? stitched_[i - 1].begin : scan_.request.begin);
    s.ceiling = i + 1 < stitched_.size()
                    ? (stitched_[i + 1].startsAnew ? stitched_[i + 1].begin : stitched_[i + 1].end)
                    : scan_.end;
    // The headers that can move its edges: the last before it and those
    // up to its ceiling. Every one before the ceiling was met already.
    auto from = std::lower_bound(headers.begin(), headers.end(), s.followed.begin, startOf);
    if (from != headers.begin()) --from;
    const auto to = std::lower_bound(from, headers.end(), s.ceiling, startOf);
    s.headers.assign(from, to);
    stretches_.push_back(std::move(s));
  }
}

void Crew::StretchDone(std::size_t index, std::optional<SoundRegion> region) {
  finished_[index] = std::move(region);
  OfferChecks();
  JoinInOrder();
}

void Crew::Offer(std::size_t index, const SoundRegion& last) {
  const SoundRegion& region = *finished_.at(index);
  checks_.push_back(Check{index, last, region, HeaderBetween(headers, last.offset, region.offset)});
  checking_.insert(index);
}

void Crew::OfferChecks() {
  for (auto it = finished_.find(aheadAt_); it != finished_.end(); it = finished_.find(++aheadAt_)) {
    if (!it->second) continue;
    if (aheadLast_ && !stitched_[aheadAt_].startsAnew) Offer(aheadAt_, *aheadLast_);
    aheadLast_ = it->second;
  }
}

void Crew::CheckDone(const Check& check, bool joins) {
  checking_.erase(check.index);
  checked_[check.index] = {check.last, joins};
  JoinInOrder();
}

void Crew::JoinInOrder() {
  for (auto each = finished_.find(joinAt_); each != finished_.end();
       each = finished_.find(joinAt_)) {
    bool joins = false;
    // A sound the follower heard start anew after another of its reading
    // is never joined to the one before.
    if (each->second && !regions.empty() && !stitched_[joinAt_].startsAnew) {
      if (checking_.contains(joinAt_)) return;
      const auto it = checked_.find(joinAt_);
      if (it == checked_.end() || !SameForJoining(it->second.first, regions.back())) {
        // The region before grew since the check was made.
        if (it != checked_.end()) checked_.erase(it);
        Offer(joinAt_, regions.back());
        return;
      }
      joins = it->second.second;
      checked_.erase(it);
    }
    if (each->second) Append(scan_, regions, std::move(*each->second), joins);
    finished_.erase(each);
    ++joinAt_;
  }
}

bool Crew::Run() {
  workers_ = WorkerCount(scan_.request.threads, shares_);
  FanOut(
      workers_, [this](int) { Work(); }, [this] { Report(); });
  return !scan_.stop.stop_requested();
}

}  // namespace

std::vector<SoundRegion> ScanForSounds(const SoundScanRequest& request, const ByteReader& read,
                                       std::stop_token stop, const ScanProgress& progress) {
  if (request.streams) return ScanBesideStreams(request, read, stop, progress);
  if (request.length == 0) {
    if (progress) progress(0, 0);
    return {};
  }
  const ByteReader stoppable = Stoppable(read, stop);
  const Scan scan{request, stoppable, stop, request.begin + request.length};
  std::vector<SoundRegion> regions;
  std::vector<StatedFile> files;
  std::vector<uint64_t> marks;
  {
    // The crew's share buffers and bookkeeping go before the stated sounds
    // are merged in, which copy the regions: both at once were the scan's
    // peak of memory.
    Crew crew(scan, progress);
    if (!crew.Run()) return {};
    regions = std::move(crew.regions);
    for (FileHeader& h : crew.headers) {
      marks.push_back(h.at);
      if (h.stated) files.push_back(std::move(*h.stated));
    }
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
