#include "analysis/stated_regions.h"

#include <algorithm>
#include <array>
#include <optional>

#include "analysis/region_parts.h"

namespace {

// The rates a bare header states.
constexpr std::array<uint32_t, 11> kStandardRates{8000,  11025, 12000, 16000, 22050, 24000,
                                                  32000, 44100, 48000, 88200, 96000};
// A stated length shorter than this is too likely a chance match (and the
// ear finds no shorter sound either).
constexpr uint64_t kShortestStated = kDefaultMinSoundLength;

bool IsStandardRate(uint64_t rate) {
  return std::find(kStandardRates.begin(), kStandardRates.end(), rate) != kStandardRates.end();
}

uint64_t BlockOf(const FormatGuess& reading) {
  return static_cast<uint64_t>(reading.layout.bytes() * reading.channels);
}

uint64_t Field(const uint8_t* at, int width, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const int k = big ? i : width - 1 - i;
    v = v << 8 | at[k];
  }
  return v;
}

uint64_t Distance(uint64_t a, uint64_t b) {
  return a > b ? a - b : b - a;
}

// Whether a header of one design stands a few bytes after `at`: the fields
// found may follow other fields of the header (a format code) that were
// not looked for.
template <typename Check>
bool FollowsWithin(uint64_t at, const StatedTuning& tuning, const Check& check) {
  for (uint64_t extra = 0; extra <= tuning.samplesAfterFields; ++extra) {
    if (check(at + extra)) return true;
  }
  return false;
}

// Whether the 16-bit field at p is the low half of a 32-bit one (its other
// half zero): the wider field is then the one read.
bool HalfOfWider(const std::vector<uint8_t>& bytes, std::size_t p, int width, bool big) {
  if (width != 2) return false;
  if (big) return p >= 2 && bytes[p - 2] == 0 && bytes[p - 1] == 0;
  return p + 4 <= bytes.size() && bytes[p + 2] == 0 && bytes[p + 3] == 0;
}

// What of the heard regions lies outside [from, to).
std::vector<SoundRegion> Outside(const std::vector<SoundRegion>& regions, uint64_t from,
                                 uint64_t to, const ByteReader& read,
                                 const SoundScanRequest& request) {
  std::vector<SoundRegion> kept;
  for (const SoundRegion& r : regions) {
    if (r.offset + r.count <= from || r.offset >= to) {
      kept.push_back(r);
      continue;
    }
    if (auto before = RegionPart(r, r.offset, from, read, request)) kept.push_back(*before);
    if (auto after = RegionPart(r, to, r.offset + r.count, read, request)) kept.push_back(*after);
  }
  return kept;
}

// Whether the bytes from `at` (up to `to`) sound in the reading.
bool Heard(const ByteReader& read, const FormatGuess& reading, uint64_t at, uint64_t to,
           const StatedTuning& tuning, uint64_t least) {
  const uint64_t block = BlockOf(reading);
  const uint64_t length = std::min<uint64_t>(tuning.heardLook, to - at) / block * block;
  if (length < least) return false;
  const std::vector<FormatGuess> guesses =
      GuessFormatsAmong(read, at, length, {CandidateReading{reading.layout, 0}}, 2);
  for (const FormatGuess& g : guesses) {
    if (g.channels == reading.channels && g.score >= tuning.heardScore) return true;
  }
  return false;
}

// Where sound in the reading starts again after `at`, before `to`: what
// the ear joined across a short stretch of other bytes.
uint64_t NextHeard(const ByteReader& read, const FormatGuess& reading, uint64_t at, uint64_t to,
                   const StatedTuning& tuning) {
  const uint64_t block = BlockOf(reading);
  const uint64_t step = std::max<uint64_t>(tuning.heardStep / block, 1) * block;
  for (uint64_t x = at; x < to && x - at <= tuning.longestJoined; x += step) {
    if (Heard(read, reading, x, to, tuning, tuning.heardLook / 2)) return x;
  }
  return at;
}

// Where a bare header's fields lie from its start, and how its length
// counts: sounds stored one after another, each behind a header of one
// design, have the same two fields at the same places before their samples.
struct Design {
  uint64_t rateAt;
  int rateWidth;
  uint64_t lengthAt;
  int lengthWidth;
  bool big;
  uint64_t samplesAt;
  uint64_t unit;
};

// Whether the next header of `design` stands at `next` and states a sound
// that fits before `end`; `more` headers after it must follow the same way
// (or the range end where its sound does).
bool HeaderFollows(const ByteReader& read, uint64_t end, uint64_t next, const Design& design,
                   int more, const StatedTuning& tuning) {
  std::array<uint8_t, 4> field{};
  const auto rw = static_cast<std::size_t>(design.rateWidth);
  const auto lw = static_cast<std::size_t>(design.lengthWidth);
  if (read(field.data(), rw, next + design.rateAt) != rw) return false;
  if (!IsStandardRate(Field(field.data(), design.rateWidth, design.big))) return false;
  if (read(field.data(), lw, next + design.lengthAt) != lw) return false;
  const uint64_t length = Field(field.data(), design.lengthWidth, design.big) * design.unit;
  const uint64_t samples = next + design.samplesAt;
  if (length < kShortestStated || samples > end || length > end - samples) return false;
  if (more == 0 || samples + length + tuning.samplesAfterFields >= end) return true;
  return FollowsWithin(samples + length, tuning, [&](uint64_t after) {
    return HeaderFollows(read, end, after, design, more - 1, tuning);
  });
}

// A rate field and a length field near it, at p and q in the bytes looked at.
struct FieldPair {
  std::size_t p;
  int rateWidth;
  uint64_t rate;
  std::size_t q;
  int lengthWidth;
  uint64_t stated;
  bool big;
};

// The search for the bare header of the sound heard at `region`: every
// standard rate in the bytes about its start, every length field near
// each, every start of samples just after them; the one whose start lies
// nearest the start heard wins.
class BareHeaderSearch {
 public:
  BareHeaderSearch(const SoundRegion& region, const ByteReader& read, uint64_t begin, uint64_t end,
                   uint64_t follows, const StatedTuning& tuning)
      : region_(region),
        read_(read),
        begin_(begin),
        end_(end),
        follows_(follows),
        tuning_(tuning),
        from_(std::max(begin, region.offset - std::min(region.offset, tuning.lookBack))),
        block_(BlockOf(region.reading)),
        sample_(static_cast<uint64_t>(region.reading.layout.bytes())) {}

  std::optional<SoundRegion> Run() {
    const uint64_t to = std::min(end_, region_.offset + tuning_.lookAhead);
    if (to <= from_) return std::nullopt;
    bytes_.resize(static_cast<std::size_t>(to - from_));
    bytes_.resize(read_(bytes_.data(), bytes_.size(), from_));
    for (std::size_t p = 0; p + 2 <= bytes_.size(); ++p) {
      for (const int rateWidth : {2, 4}) {
        if (p + static_cast<std::size_t>(rateWidth) > bytes_.size()) continue;
        for (const bool big : {false, true}) {
          const uint64_t rate = Field(bytes_.data() + p, rateWidth, big);
          if (IsStandardRate(rate) && !HalfOfWider(bytes_, p, rateWidth, big)) {
            TryRate(p, rateWidth, rate, big);
          }
        }
      }
    }
    return best_;
  }

 private:
  // Every length field near the rate field at p.
  void TryRate(std::size_t p, int rateWidth, uint64_t rate, bool big) {
    const auto rw = static_cast<std::size_t>(rateWidth);
    for (const int lengthWidth : {2, 4}) {
      const auto lw = static_cast<std::size_t>(lengthWidth);
      for (std::size_t gap = 0; gap <= tuning_.fieldsGap; gap += 2) {
        for (const bool lengthFirst : {false, true}) {
          if (lengthFirst && p < lw + gap) continue;
          const std::size_t q = lengthFirst ? p - lw - gap : p + rw + gap;
          if (q + lw > bytes_.size()) continue;
          const uint64_t stated = Field(bytes_.data() + q, lengthWidth, big);
          if (stated == 0 || HalfOfWider(bytes_, q, lengthWidth, big)) continue;
          TryFields(FieldPair{p, rateWidth, rate, q, lengthWidth, stated, big});
        }
      }
    }
  }

  // Every start of samples just after the fields; the samples start right
  // after them where they can.
  void TryFields(const FieldPair& f) {
    const uint64_t fieldsEnd = from_ + std::max(f.p + static_cast<std::size_t>(f.rateWidth),
                                                f.q + static_cast<std::size_t>(f.lengthWidth));
    for (uint64_t d = fieldsEnd; d <= fieldsEnd + tuning_.samplesAfterFields; ++d) {
      // The samples keep the phase of the blocks heard, and start about
      // where they were heard to, or a little before.
      const bool startFits = d < region_.offset ? region_.offset - d <= tuning_.lookBack
                                                : d - region_.offset <= tuning_.startSlack;
      if ((d % sample_) != (region_.offset % sample_) || !startFits) continue;
      if (TryStart(f, d)) break;
    }
  }

  // The header's sound with its samples at d, counted in bytes, samples or
  // frames; whether one of them was taken.
  bool TryStart(const FieldPair& f, uint64_t d) {
    const uint64_t headerStart = from_ + std::min(f.p, f.q);
    const uint64_t heardEnd = region_.offset + region_.count;
    bool taken = false;
    for (const uint64_t unit : {uint64_t{1}, sample_, block_}) {
      const uint64_t length = f.stated * unit;
      // A count of samples that is no whole number of the frames heard
      // states one channel: two channels heard in a mono sound are the same
      // samples paired.
      const bool mono = length % block_ != 0;
      if (length < kShortestStated || length % sample_ != 0 || (mono && unit != sample_) ||
          d > end_ || length > end_ - d) {
        continue;
      }
      // Its length is the sound's: heard to end there (the ear loses a
      // quiet ending more easily than it runs on), or the next sound's
      // header of the same design stands there. (That the sound stops there
      // though the ear went on, as the guesser tells over a short look, is
      // too often wrong.)
      const bool ends = Distance(d + length, heardEnd) <= tuning_.endSlack ||
                        (d + length > heardEnd &&
                         d + length - heardEnd <= std::max(tuning_.endSlack, length / 8));
      const bool inside = !ends && d + length < heardEnd;
      const Design design{
          from_ + f.p - headerStart, f.rateWidth, from_ + f.q - headerStart, f.lengthWidth, f.big,
          d - headerStart,           unit};
      // A 16-bit length near a heard end turns up by chance in the bytes
      // before a sound one time in a few dozen; one that the next header of
      // the same design bears out (two of them after it) does not.
      const bool chained =
          inside && FollowsWithin(d + length, tuning_, [&](uint64_t next) {
            return HeaderFollows(read_, end_, next, design, f.lengthWidth == 2 ? 1 : 0, tuning_);
          });
      if ((f.lengthWidth == 2 && !chained) || (!ends && !chained)) continue;
      if (!StandsBetweenSounds(headerStart, d)) continue;
      taken = true;
      const uint64_t distance = Distance(region_.offset, d);
      if (distance >= bestDistance_) continue;
      SoundRegion found = region_;
      found.offset = d;
      found.count = length;
      found.reading.score = 1;
      found.reading.alignment = 0;
      if (mono) found.reading.channels = 1;
      found.source = RegionSource::kHeader;
      found.statedRate = static_cast<uint32_t>(f.rate);
      found.name.clear();
      best_ = found;
      bestDistance_ = distance;
    }
    return taken;
  }

  // A header stands between sounds, not inside one: what comes before it
  // does not sound in the reading, unless it is the sound a header before
  // it stated. (The bytes between a stated end and the next sound heard
  // were found not to sound already.)
  bool StandsBetweenSounds(uint64_t headerStart, uint64_t d) const {
    const bool afterStated = follows_ != kNoStatedEnd && headerStart >= follows_ &&
                             headerStart - follows_ <= tuning_.longestJoined + tuning_.heardLook;
    if (afterStated) return true;
    if (region_.offset + tuning_.heardBeforeHeader < headerStart) return false;
    if (headerStart < begin_ + block_) return true;
    // The bytes before the header, on the phase of the samples, as many as
    // there are up to a look's worth.
    const uint64_t room = std::min(tuning_.heardLook, headerStart - begin_);
    const uint64_t back = (d - (headerStart - room) + block_ - 1) / block_ * block_;
    return d - back < begin_ ||
           !Heard(read_, region_.reading, d - back, headerStart, tuning_, tuning_.leastHeardLook);
  }

  const SoundRegion& region_;
  const ByteReader& read_;
  uint64_t begin_;
  uint64_t end_;
  uint64_t follows_;
  const StatedTuning& tuning_;
  uint64_t from_;  // where the bytes looked at start
  uint64_t block_;
  uint64_t sample_;
  std::vector<uint8_t> bytes_;
  std::optional<SoundRegion> best_;
  uint64_t bestDistance_ = UINT64_MAX;
};

// The regions each file a header described gives, in `stated`, when its
// samples sound as stated; what was heard inside a file taken gives way.
// The ends of the files taken go to `takenEnds`, in order.
std::vector<SoundRegion> TakeStatedFiles(const std::vector<SoundRegion>& heard,
                                         const std::vector<StatedFile>& files,
                                         const ByteReader& read, const SoundScanRequest& request,
                                         std::vector<SoundRegion>& stated,
                                         std::vector<uint64_t>& takenEnds) {
  std::vector<SoundRegion> regions = heard;
  uint64_t taken = 0;  // the end of the last file taken
  for (const StatedFile& file : files) {
    // A header inside a file already taken is part of its samples.
    if (file.at < taken || !SoundsAsStated(read, file, request.tuning.stated)) continue;
    taken = file.end;
    takenEnds.push_back(file.end);
    regions = Outside(regions, file.at, file.end, read, request);
    for (const StatedSound& s : file.sounds) {
      SoundRegion region;
      region.offset = s.offset;
      region.count = s.count;
      region.reading.layout = s.layout;
      region.reading.channels = s.channels;
      region.reading.score = 1;
      region.source = RegionSource::kHeader;
      region.statedRate = s.rate;
      region.name = s.name;
      stated.push_back(region);
    }
  }
  return regions;
}

// The heard regions with those behind a bare header of a rate and a length
// taken out into `stated`; what was heard past the header's length is
// looked at again, as it may be the next sound behind a header of its own.
std::vector<SoundRegion> TakeBareHeaders(const std::vector<SoundRegion>& heard,
                                         const std::vector<uint64_t>& takenEnds,
                                         const std::vector<uint64_t>& marks, const ByteReader& read,
                                         const SoundScanRequest& request,
                                         std::vector<SoundRegion>& stated) {
  const StatedTuning& tuning = request.tuning.stated;
  const uint64_t end = request.begin + request.length;
  std::vector<SoundRegion> pending(heard.rbegin(), heard.rend());
  std::vector<SoundRegion> regions;
  uint64_t statedEnd = kNoStatedEnd;
  while (!pending.empty()) {
    SoundRegion r = pending.back();
    pending.pop_back();
    // A header of a known kind that was not taken is not read as a bare
    // one either.
    const auto mark = std::lower_bound(marks.begin(), marks.end(),
                                       r.offset - std::min(r.offset, tuning.lookBack));
    const bool known = mark != marks.end() && *mark < r.offset + tuning.lookAhead;
    std::optional<SoundRegion> header;
    if (r.source == RegionSource::kSound && !known) {
      // A bare header may follow a file a header described as well.
      uint64_t follows = statedEnd;
      const auto after =
          std::upper_bound(takenEnds.begin(), takenEnds.end(), r.offset + tuning.lookAhead);
      if (after != takenEnds.begin() && (follows == kNoStatedEnd || *std::prev(after) > follows)) {
        follows = *std::prev(after);
      }
      header = RateLengthHeaderOf(r, read, request.begin, end, follows, tuning);
    }
    if (!header) {
      regions.push_back(r);
      continue;
    }
    if (auto before = RegionPart(r, r.offset, header->offset, read, request))
      regions.push_back(*before);
    stated.push_back(*header);
    // What was heard beyond it, and the next regions it covers.
    const uint64_t headerEnd = header->offset + header->count;
    statedEnd = headerEnd;
    std::vector<SoundRegion> rest;
    if (headerEnd < r.offset + r.count) {
      const uint64_t next = NextHeard(read, r.reading, headerEnd, r.offset + r.count, tuning);
      if (auto after = RegionPart(r, next, r.offset + r.count, read, request))
        rest.push_back(*after);
    }
    while (!pending.empty() && pending.back().offset < headerEnd) {
      if (auto after = RegionPart(pending.back(), headerEnd, UINT64_MAX, read, request)) {
        rest.push_back(*after);
      }
      pending.pop_back();
    }
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) pending.push_back(*it);
  }
  return regions;
}

}  // namespace

std::string_view RegionSourceName(RegionSource source) {
  return source == RegionSource::kHeader ? "header" : "sound";
}

bool SoundsAsStated(const ByteReader& read, const StatedFile& file, const StatedTuning& tuning) {
  const auto longest = std::max_element(
      file.sounds.begin(), file.sounds.end(),
      [](const StatedSound& a, const StatedSound& b) { return a.count < b.count; });
  if (longest == file.sounds.end()) return false;
  const auto block = static_cast<uint64_t>(longest->layout.bytes() * longest->channels);
  const uint64_t length = std::min(longest->count, tuning.longestChecked) / block * block;
  if (length == 0) return false;
  const uint64_t from = longest->offset + (longest->count - length) / 2 / block * block;
  const std::vector<FormatGuess> guesses =
      GuessFormatsAmong(read, from, length, {CandidateReading{longest->layout, 0}}, 2);
  // The guesser weighs one channel and two; more channels than two sound
  // as one channel or two of theirs would.
  double best = 0;
  for (const FormatGuess& g : guesses) {
    if (longest->channels <= 2 ? g.channels == longest->channels : true) {
      best = std::max(best, g.score);
    }
  }
  if (best >= tuning.leastStatedScore) return true;
  // A short or quiet sound the guesser is unsure of in any reading is
  // taken as stated where no other reading sounds better than the stated
  // one: the bytes do not gainsay the header.
  const std::vector<FormatGuess> top = GuessFormats(read, from, length, 1);
  return best > 0 && !top.empty() && top.front().layout == longest->layout &&
         (longest->channels > 2 || top.front().channels == longest->channels) &&
         top.front().alignment % static_cast<uint32_t>(longest->layout.bytes()) == 0;
}

std::optional<SoundRegion> RateLengthHeaderOf(const SoundRegion& region, const ByteReader& read,
                                              uint64_t begin, uint64_t end, uint64_t follows,
                                              const StatedTuning& tuning) {
  return BareHeaderSearch(region, read, begin, end, follows, tuning).Run();
}

std::vector<SoundRegion> WithStatedSounds(const std::vector<SoundRegion>& heard,
                                          const std::vector<StatedFile>& files,
                                          const std::vector<uint64_t>& marks,
                                          const ByteReader& read, const SoundScanRequest& request) {
  std::vector<SoundRegion> stated;
  std::vector<uint64_t> takenEnds;
  // A region heard that ran on into a table of records ends where it starts.
  std::vector<SoundRegion> regions = TakeStatedFiles(WithoutRecordEnds(heard, read, request), files,
                                                     read, request, stated, takenEnds);
  regions = TakeBareHeaders(regions, takenEnds, marks, read, request, stated);
  // A bare header's sound may reach into what was heard before it.
  for (const SoundRegion& h : stated) {
    regions = Outside(regions, h.offset, h.offset + h.count, read, request);
  }
  regions.insert(regions.end(), stated.begin(), stated.end());
  std::stable_sort(regions.begin(), regions.end(),
                   [](const SoundRegion& a, const SoundRegion& b) { return a.offset < b.offset; });
  return regions;
}
