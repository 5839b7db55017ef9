#include "analysis/stated_regions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace {

// The most of a stated sound the guesser weighs to check its reading.
constexpr uint64_t kLongestChecked = 64 * 1024;
// A stated reading whose score stays below this is not what the bytes hold
// (a guesser's score for sound in its own reading lies far above it, for
// sound in another reading or for no sound at all near 0).
constexpr double kLeastStatedScore = 0.2;

// The rates a bare header states, and how far before a sound heard it is
// looked for: the ear's start may come late after a quiet beginning.
constexpr std::array<uint32_t, 11> kStandardRates{8000,  11025, 12000, 16000, 22050, 24000,
                                                  32000, 44100, 48000, 88200, 96000};
constexpr uint64_t kRateHeaderLookBack = 512;
constexpr uint64_t kRateHeaderLookAhead = 256;
// The length field lies this close to the rate field (in whole 16-bit
// steps), and the samples start this soon after the later of the two.
constexpr std::size_t kFieldsGap = 4;
constexpr uint64_t kSamplesAfterFields = 8;
// How far the sound heard may start and end from where the header says:
// the edges heard lie on sub-windows of a couple of hundred bytes. Any
// looser, and chance values in the bytes before a sound would pass for a
// header.
constexpr uint64_t kStartSlack = 256;
// The ear starts late after a quiet beginning (an effect's attack), by as
// much as the header is looked for before it; the length must match all
// the same.
constexpr uint64_t kLateStartSlack = kRateHeaderLookBack;
constexpr uint64_t kEndSlack = 512;
// A stated length shorter than this is too likely a chance match (and the
// ear finds no shorter sound either).
constexpr uint64_t kShortestStated = kDefaultMinSoundLength;
// What tells whether sound goes on past a stated end: the guesser over
// this much, at this score, looked for in these steps as far as the ear
// joins sounds across other bytes.
constexpr uint64_t kHeardLook = 1024;
// The ear may hear a header and a little before it as part of its sound,
// as far as its edges are found to (a couple of hundred bytes), not more.
constexpr uint64_t kHeardBeforeHeader = 192;
// Before a header near the start of the range, fewer bytes tell.
constexpr uint64_t kLeastHeardLook = 64;
constexpr double kHeardScore = 0.1;
constexpr uint64_t kHeardStep = 256;
constexpr uint64_t kLongestJoined = 8192;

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

// Whether a header of one design stands a few bytes after `at`: the fields
// found may follow other fields of the header (a format code) that were
// not looked for.
template <typename Check>
bool FollowsWithin(uint64_t at, const Check& check) {
  for (uint64_t extra = 0; extra <= kSamplesAfterFields; ++extra) {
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

// The part of `region` from `from` to `to`, on whole blocks of its own
// phase; none when too short to be kept.
std::optional<SoundRegion> Part(const SoundRegion& region, uint64_t from, uint64_t to,
                                uint64_t minLength) {
  const uint64_t block = BlockOf(region.reading);
  from = std::max(from, region.offset);
  to = std::min(to, region.offset + region.count);
  if (to <= from) return std::nullopt;
  const uint64_t start = region.offset + (from - region.offset + block - 1) / block * block;
  if (start >= to) return std::nullopt;
  SoundRegion part = region;
  part.offset = start;
  part.count = (to - start) / block * block;
  if (part.count == 0 || part.count < minLength) return std::nullopt;
  return part;
}

// What of the heard regions lies outside [from, to).
std::vector<SoundRegion> Outside(const std::vector<SoundRegion>& regions, uint64_t from,
                                 uint64_t to, uint64_t minLength) {
  std::vector<SoundRegion> kept;
  for (const SoundRegion& r : regions) {
    if (r.offset + r.count <= from || r.offset >= to) {
      kept.push_back(r);
      continue;
    }
    if (auto before = Part(r, r.offset, from, minLength)) kept.push_back(*before);
    if (auto after = Part(r, to, r.offset + r.count, minLength)) kept.push_back(*after);
  }
  return kept;
}

// Whether the bytes from `at` (up to `to`) sound in the reading.
bool Heard(const ByteReader& read, const FormatGuess& reading, uint64_t at, uint64_t to,
           uint64_t least = kHeardLook / 2) {
  const uint64_t block = BlockOf(reading);
  const uint64_t length = std::min<uint64_t>(kHeardLook, to - at) / block * block;
  if (length < least) return false;
  const std::vector<FormatGuess> guesses =
      GuessFormatsAmong(read, at, length, {CandidateReading{reading.layout, 0}}, 2);
  for (const FormatGuess& g : guesses) {
    if (g.channels == reading.channels && g.score >= kHeardScore) return true;
  }
  return false;
}

// Where sound in the reading starts again after `at`, before `to`: what
// the ear joined across a short stretch of other bytes.
uint64_t NextHeard(const ByteReader& read, const FormatGuess& reading, uint64_t at, uint64_t to) {
  const uint64_t block = BlockOf(reading);
  for (uint64_t x = at; x < to && x - at <= kLongestJoined; x += kHeardStep / block * block) {
    if (Heard(read, reading, x, to)) return x;
  }
  return at;
}

}  // namespace

std::string_view RegionSourceName(RegionSource source) {
  return source == RegionSource::kHeader ? "header" : "sound";
}

bool SoundsAsStated(const ByteReader& read, const StatedFile& file) {
  const auto longest = std::max_element(
      file.sounds.begin(), file.sounds.end(),
      [](const StatedSound& a, const StatedSound& b) { return a.count < b.count; });
  if (longest == file.sounds.end()) return false;
  const auto block = static_cast<uint64_t>(longest->layout.bytes() * longest->channels);
  const uint64_t length = std::min(longest->count, kLongestChecked) / block * block;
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
  return best >= kLeastStatedScore;
}

std::optional<SoundRegion> RateLengthHeaderOf(const SoundRegion& region, const ByteReader& read,
                                              uint64_t begin, uint64_t end, uint64_t follows) {
  const uint64_t heardEnd = region.offset + region.count;
  const uint64_t from =
      std::max(begin, region.offset - std::min(region.offset, kRateHeaderLookBack));
  const uint64_t to = std::min(end, region.offset + kRateHeaderLookAhead);
  if (to <= from) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(to - from));
  bytes.resize(read(bytes.data(), bytes.size(), from));
  const uint64_t block = BlockOf(region.reading);
  const auto sample = static_cast<uint64_t>(region.reading.layout.bytes());
  const auto near = [](uint64_t a, uint64_t b, uint64_t slack) {
    return (a > b ? a - b : b - a) <= slack;
  };
  // The same two fields at the same places before the samples that follow:
  // sounds stored one after another, each behind a header of one design.
  // The next header stands at `next`, its fields and samples as far from
  // its start as this one's, and states a sound that fits; `more` headers
  // after it must follow the same way (or the range end where its sound
  // does).
  struct Design {
    uint64_t rateAt;
    int rateWidth;
    uint64_t lengthAt;
    int lengthWidth;
    bool big;
    uint64_t samplesAt;
    uint64_t unit;
  };
  const std::function<bool(uint64_t, const Design&, int)> headerFollows =
      [&](uint64_t next, const Design& design, int more) {
        std::array<uint8_t, 4> field{};
        const auto rw = static_cast<std::size_t>(design.rateWidth);
        const auto lw = static_cast<std::size_t>(design.lengthWidth);
        if (read(field.data(), rw, next + design.rateAt) != rw) return false;
        const uint64_t rate = Field(field.data(), design.rateWidth, design.big);
        if (std::find(kStandardRates.begin(), kStandardRates.end(), rate) == kStandardRates.end()) {
          return false;
        }
        if (read(field.data(), lw, next + design.lengthAt) != lw) return false;
        const uint64_t length = Field(field.data(), design.lengthWidth, design.big) * design.unit;
        const uint64_t samples = next + design.samplesAt;
        if (length < kShortestStated || samples > end || length > end - samples) return false;
        if (more == 0 || samples + length + kSamplesAfterFields >= end) return true;
        return FollowsWithin(samples + length, [&](uint64_t after) {
          return headerFollows(after, design, more - 1);
        });
      };
  std::optional<SoundRegion> best;
  uint64_t bestDistance = UINT64_MAX;
  for (std::size_t p = 0; p + 2 <= bytes.size(); ++p) {
    for (const int rateWidth : {2, 4}) {
      const auto rw = static_cast<std::size_t>(rateWidth);
      if (p + rw > bytes.size()) continue;
      for (const bool big : {false, true}) {
        const uint64_t rate = Field(bytes.data() + p, rateWidth, big);
        if (std::find(kStandardRates.begin(), kStandardRates.end(), rate) == kStandardRates.end() ||
            HalfOfWider(bytes, p, rateWidth, big)) {
          continue;
        }
        for (const int lengthWidth : {2, 4}) {
          const auto lw = static_cast<std::size_t>(lengthWidth);
          for (std::size_t gap = 0; gap <= kFieldsGap; gap += 2) {
            for (const bool lengthFirst : {false, true}) {
              if (lengthFirst && p < lw + gap) continue;
              const std::size_t q = lengthFirst ? p - lw - gap : p + rw + gap;
              if (q + lw > bytes.size()) continue;
              const uint64_t stated = Field(bytes.data() + q, lengthWidth, big);
              if (stated == 0 || HalfOfWider(bytes, q, lengthWidth, big)) continue;
              const uint64_t headerStart = from + std::min(p, q);
              const uint64_t fieldsEnd = from + std::max(p + rw, q + lw);
              for (uint64_t d = fieldsEnd; d <= fieldsEnd + kSamplesAfterFields; ++d) {
                // The samples keep the phase of the blocks heard, and start
                // about where they were heard to, or a little before.
                const bool startFits = d < region.offset ? region.offset - d <= kLateStartSlack
                                                         : d - region.offset <= kStartSlack;
                if ((d % sample) != (region.offset % sample) || !startFits) {
                  continue;
                }
                bool taken = false;
                for (const uint64_t unit : {uint64_t{1}, sample, block}) {
                  const uint64_t length = stated * unit;
                  // A count of samples that is no whole number of the
                  // frames heard states one channel: two channels heard in
                  // a mono sound are the same samples paired.
                  const bool mono = length % block != 0;
                  if (length < kShortestStated || length % sample != 0 ||
                      (mono && unit != sample) || d > end || length > end - d) {
                    continue;
                  }
                  // Its length is the sound's: heard to end there, or the
                  // next sound's header of the same design stands there.
                  // (That the sound stops there though the ear went on, as
                  // the guesser tells over a short look, is too often
                  // wrong.)
                  // The ear loses a quiet ending more easily than it
                  // runs on.
                  const bool ends = near(d + length, heardEnd, kEndSlack) ||
                                    (d + length > heardEnd &&
                                     d + length - heardEnd <= std::max(kEndSlack, length / 8));
                  const bool inside = !ends && d + length < heardEnd;
                  // A 16-bit length is borne out by two headers after it.
                  const Design design{
                      from + p - headerStart, rateWidth, from + q - headerStart, lengthWidth, big,
                      d - headerStart,        unit};
                  const bool chained =
                      inside && FollowsWithin(d + length, [&](uint64_t next) {
                        return headerFollows(next, design, lengthWidth == 2 ? 1 : 0);
                      });
                  // A 16-bit length near a heard end turns up by chance in
                  // the bytes before a sound one time in a few dozen; one
                  // that the next header of the same design bears out does
                  // not.
                  if (lengthWidth == 2 && !chained) continue;
                  if (!ends && !chained) continue;
                  // A header stands between sounds, not inside one: what
                  // comes before it does not sound in the reading, unless
                  // it is the sound a header before it stated.
                  // (The bytes between a stated end and the next sound
                  // heard were found not to sound already.)
                  const bool afterStated = follows != kNoStatedEnd && headerStart >= follows &&
                                           headerStart - follows <= kLongestJoined + kHeardLook;
                  if (!afterStated && region.offset + kHeardBeforeHeader < headerStart) {
                    continue;
                  }
                  if (!afterStated && headerStart >= begin + block) {
                    // The bytes before the header, on the phase of the
                    // samples, as many as there are up to a look's worth.
                    const uint64_t room = std::min(kHeardLook, headerStart - begin);
                    const uint64_t back = (d - (headerStart - room) + block - 1) / block * block;
                    if (d - back >= begin &&
                        Heard(read, region.reading, d - back, headerStart, kLeastHeardLook)) {
                      continue;
                    }
                  }
                  taken = true;
                  const uint64_t distance =
                      region.offset > d ? region.offset - d : d - region.offset;
                  if (distance >= bestDistance) continue;
                  SoundRegion found = region;
                  found.offset = d;
                  found.count = length;
                  found.reading.score = 1;
                  found.reading.alignment = 0;
                  if (mono) found.reading.channels = 1;
                  found.source = RegionSource::kHeader;
                  found.statedRate = static_cast<uint32_t>(rate);
                  found.name.clear();
                  best = found;
                  bestDistance = distance;
                }
                // The samples start right after the fields where they can.
                if (taken) break;
              }
            }
          }
        }
      }
    }
  }
  return best;
}

std::vector<SoundRegion> WithStatedSounds(const std::vector<SoundRegion>& heard,
                                          const std::vector<StatedFile>& files,
                                          const std::vector<uint64_t>& marks,
                                          const ByteReader& read, const SoundScanRequest& request) {
  std::vector<SoundRegion> regions = heard;
  std::vector<SoundRegion> stated;
  uint64_t taken = 0;  // the end of the last file taken
  std::vector<uint64_t> takenEnds;
  for (const StatedFile& file : files) {
    // A header inside a file already taken is part of its samples.
    if (file.at < taken || !SoundsAsStated(read, file)) continue;
    taken = file.end;
    takenEnds.push_back(file.end);
    regions = Outside(regions, file.at, file.end, request.minLength);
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
  // Sounds heard behind a bare header of a rate and a length; what was
  // heard past the header's length is looked at again, as it may be the
  // next sound behind a header of its own.
  const uint64_t end = request.begin + request.length;
  std::vector<SoundRegion> pending(regions.rbegin(), regions.rend());
  regions.clear();
  uint64_t statedEnd = kNoStatedEnd;
  while (!pending.empty()) {
    SoundRegion r = pending.back();
    pending.pop_back();
    // A header of a known kind that was not taken is not read as a bare
    // one either.
    const auto mark = std::lower_bound(marks.begin(), marks.end(),
                                       r.offset - std::min(r.offset, kRateHeaderLookBack));
    const bool known = mark != marks.end() && *mark < r.offset + kRateHeaderLookAhead;
    std::optional<SoundRegion> header;
    if (r.source == RegionSource::kSound && !known) {
      // A bare header may follow a file a header described as well.
      uint64_t follows = statedEnd;
      const auto after =
          std::upper_bound(takenEnds.begin(), takenEnds.end(), r.offset + kRateHeaderLookAhead);
      if (after != takenEnds.begin() && (follows == kNoStatedEnd || *std::prev(after) > follows)) {
        follows = *std::prev(after);
      }
      header = RateLengthHeaderOf(r, read, request.begin, end, follows);
    }
    if (!header) {
      regions.push_back(r);
      continue;
    }
    if (auto before = Part(r, r.offset, header->offset, request.minLength)) {
      regions.push_back(*before);
    }
    stated.push_back(*header);
    // What was heard beyond it, and the next regions it covers.
    const uint64_t headerEnd = header->offset + header->count;
    statedEnd = headerEnd;
    std::vector<SoundRegion> rest;
    if (headerEnd < r.offset + r.count) {
      const uint64_t next = NextHeard(read, r.reading, headerEnd, r.offset + r.count);
      if (auto after = Part(r, next, r.offset + r.count, request.minLength)) {
        rest.push_back(*after);
      }
    }
    while (!pending.empty() && pending.back().offset < headerEnd) {
      if (auto after = Part(pending.back(), headerEnd, UINT64_MAX, request.minLength)) {
        rest.push_back(*after);
      }
      pending.pop_back();
    }
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) pending.push_back(*it);
  }
  // A bare header's sound may reach into what was heard before it.
  for (const SoundRegion& h : stated) {
    regions = Outside(regions, h.offset, h.offset + h.count, request.minLength);
  }
  regions.insert(regions.end(), stated.begin(), stated.end());
  std::stable_sort(regions.begin(), regions.end(),
                   [](const SoundRegion& a, const SoundRegion& b) { return a.offset < b.offset; });
  return regions;
}
