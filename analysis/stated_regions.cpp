#include "analysis/stated_regions.h"

#include <algorithm>
#include <array>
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
constexpr uint64_t kEndSlack = 512;
// A stated length shorter than this is too likely a chance match.
constexpr uint64_t kShortestStated = 512;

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
                                              uint64_t begin, uint64_t end) {
  const uint64_t from =
      std::max(begin, region.offset - std::min(region.offset, kRateHeaderLookBack));
  const uint64_t to = std::min(end, region.offset + kRateHeaderLookAhead);
  if (to <= from) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(to - from));
  bytes.resize(read(bytes.data(), bytes.size(), from));
  const uint64_t block = BlockOf(region.reading);
  const auto sample = static_cast<uint64_t>(region.reading.layout.bytes());
  const uint64_t heardEnd = region.offset + region.count;
  const auto near = [](uint64_t a, uint64_t b, uint64_t slack) {
    return (a > b ? a - b : b - a) <= slack;
  };
  // The same two fields at the same places before the samples that follow:
  // sounds stored one after another, each behind a header of one design.
  const auto headerFollows = [&](uint64_t next, uint64_t rateAt, int rateWidth, uint64_t lengthAt,
                                 int lengthWidth, bool big) {
    std::array<uint8_t, 4> field{};
    if (read(field.data(), static_cast<std::size_t>(rateWidth), next + rateAt) !=
        static_cast<std::size_t>(rateWidth)) {
      return false;
    }
    const uint64_t rate = Field(field.data(), rateWidth, big);
    if (std::find(kStandardRates.begin(), kStandardRates.end(), rate) == kStandardRates.end()) {
      return false;
    }
    if (read(field.data(), static_cast<std::size_t>(lengthWidth), next + lengthAt) !=
        static_cast<std::size_t>(lengthWidth)) {
      return false;
    }
    return Field(field.data(), lengthWidth, big) != 0;
  };
  std::optional<SoundRegion> best;
  uint64_t bestDistance = UINT64_MAX;
  for (std::size_t p = 0; p + 2 <= bytes.size(); ++p) {
    for (const int rateWidth : {2, 4}) {
      const auto rw = static_cast<std::size_t>(rateWidth);
      if (p + rw > bytes.size()) continue;
      for (const bool big : {false, true}) {
        const uint64_t rate = Field(bytes.data() + p, rateWidth, big);
        if (std::find(kStandardRates.begin(), kStandardRates.end(), rate) == kStandardRates.end()) {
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
              if (stated == 0) continue;
              const uint64_t headerStart = from + std::min(p, q);
              const uint64_t fieldsEnd = from + std::max(p + rw, q + lw);
              for (uint64_t d = fieldsEnd; d <= fieldsEnd + kSamplesAfterFields; ++d) {
                // The samples keep the phase of the blocks heard, and start
                // about where they were heard to.
                if ((d % block) != (region.offset % block) ||
                    !near(d, region.offset, kStartSlack)) {
                  continue;
                }
                for (const uint64_t unit : {uint64_t{1}, sample, block}) {
                  const uint64_t length = stated * unit;
                  if (length < kShortestStated || length % block != 0 || d > end ||
                      length > end - d) {
                    continue;
                  }
                  // Its length is the sound's: heard to end there, or the
                  // next sound's header of the same design stands there.
                  const bool ends = near(d + length, heardEnd, kEndSlack);
                  const bool chained = !ends && d + length < heardEnd &&
                                       headerFollows(d + length, from + p - headerStart, rateWidth,
                                                     from + q - headerStart, lengthWidth, big);
                  if (!ends && !chained) continue;
                  const uint64_t distance =
                      region.offset > d ? region.offset - d : d - region.offset;
                  if (distance >= bestDistance) continue;
                  SoundRegion found = region;
                  found.offset = d;
                  found.count = length;
                  found.reading.score = 1;
                  found.reading.alignment = 0;
                  found.source = RegionSource::kHeader;
                  found.statedRate = static_cast<uint32_t>(rate);
                  found.name.clear();
                  best = found;
                  bestDistance = distance;
                }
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
                                          const ByteReader& read, const SoundScanRequest& request) {
  std::vector<SoundRegion> regions = heard;
  std::vector<SoundRegion> stated;
  uint64_t taken = 0;  // the end of the last file taken
  for (const StatedFile& file : files) {
    // A header inside a file already taken is part of its samples.
    if (file.at < taken || !SoundsAsStated(read, file)) continue;
    taken = file.end;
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
  while (!pending.empty()) {
    SoundRegion r = pending.back();
    pending.pop_back();
    const std::optional<SoundRegion> header = r.source == RegionSource::kSound
                                                  ? RateLengthHeaderOf(r, read, request.begin, end)
                                                  : std::nullopt;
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
    std::vector<SoundRegion> rest;
    if (auto after = Part(r, headerEnd, r.offset + r.count, request.minLength)) {
      rest.push_back(*after);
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
