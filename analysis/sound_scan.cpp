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

#include "analysis/stated_regions.h"
#include "analysis/worker_fan_out.h"
#include "source/riff_wave_parser.h"
#include "source/stated_sound.h"

namespace {

// Every block of a reading (1 to 16 bytes) divides this, so each window
// starts on the same phase of every reading's blocks.
constexpr std::size_t kPeriod = 48;
// What the first pass judges at a time; region edges are then found to a
// sub-window.
constexpr std::size_t kWindow = kPeriod * 32;  // 1,536
constexpr std::size_t kSubWindow = kPeriod * 4;
// One worker's share at a time, and the windows before it it reads again to
// know whether a sound is already going on where its share starts.
constexpr std::size_t kShare = kWindow * 512;  // 768 KiB
constexpr std::size_t kLeadIn = kWindow * 16;
// The longest mark of a sound header.
constexpr std::size_t kMarkSlack = 32;
constexpr auto kReportInterval = std::chrono::milliseconds(30);

// The guesser's look at where a sound may start: enough for it to tell the
// readings apart, short enough not to drown a short sound in what follows
// it, and cheap.
constexpr std::size_t kProbeWindows = 4;
// Fewer windows leave the guesser too little to tell the readings apart.
constexpr std::size_t kLeastProbeWindows = 2;
// Failed probes in a row double the windows probed up to this many times.
constexpr std::size_t kMostProbeBackoff = 2;
// Windows the readings to weigh are screened by.
constexpr uint64_t kScreenWindows = 12;
// Bytes between two regions of one reading that are taken for part of one
// sound, whatever they hold.
constexpr uint64_t kShortestGap = 4096;
// Exact silence after which sound is probed again.
constexpr uint64_t kReprobeAfter = 2 * kWindow;
// A probe scored this well is followed; the whole stretch is judged later.
constexpr double kFollowScore = 0.1;
// A stretch followed that far is kept when the guesser's score over all of
// it reaches this.
constexpr double kKeepScore = 0.1;
// Or this, when the stretch was this long and followed in the reading the
// guesser puts first.
constexpr double kLeastKeptScore = 0.01;
constexpr uint64_t kLongFollowed = 4 * 1024;
// The most of a region the guesser weighs for its reading and score.
constexpr uint64_t kLongestJudged = 256 * 1024;
// A long stretch's candidates are first weighed over a few pieces of it,
// each as long as one of the guesser's own looks and a whole number of
// kPeriod from the stretch's start (so that every reading keeps its
// alignment); only the best few are then weighed over all of it. Shorter
// stretches than kSpreadStep a piece are weighed in full at once.
constexpr uint64_t kSpreadPiece = kPeriod * 96;
constexpr uint64_t kSpreadStep = 2 * kSpreadPiece;
constexpr uint64_t kFirstWeighedPieces = 2;
constexpr std::size_t kFinalists = 4;
// Exact silence inside a sound, at most, in blocks of its reading;
// longer, and what follows is another sound. Two regions of one reading this
// close, with only silence or quiet between, are one sound.
constexpr uint64_t kLongestSilentBlocks = 32768;
// Sub-windows of a burst an edge goes across.
constexpr uint64_t kLongestBurst = 6;
// How far an edge is followed through quiet passages.
constexpr uint64_t kLongestQuietEdge = 1024 * 1024;

// Block sizes of every reading, mono and stereo.
constexpr std::array<int, 7> kStrides{1, 2, 3, 4, 6, 8, 16};
constexpr int kLaneCount = 1 + 2 + 3 + 4 + 6 + 8 + 16;

constexpr int LaneBase(std::size_t strideIndex) {
  int base = 0;
  for (std::size_t i = 0; i < strideIndex; ++i) base += kStrides[i];
  return base;
}

int StrideIndex(int stride) {
  for (std::size_t i = 0; i < kStrides.size(); ++i) {
    if (kStrides[i] == stride) return static_cast<int>(i);
  }
  return -1;
}

// One byte lane: the bytes at one phase of one stride, as the top byte of
// one channel's samples would be.
struct Lane {
  float smooth = 10;        // mean square neighbour difference over twice the variance
  float variance = 0;       // the smaller of the variances as signed and as unsigned bytes
  float powerSigned = 0;    // mean square of the bytes as signed values
  float powerUnsigned = 0;  // and as offsets from 128
  float spread = 0;         // variance as unsigned bytes
  float signedSpread = 0;   // and as signed bytes
  // The byte less its top bit, as the top of a float's exponent: its mean
  // and variance.
  float exponent = 0;
  float exponentVariance = 10000;
  // The same over the bytes whose exponent is not 0 (float zeros and the
  // tiniest values left out), and their share: quiet float sound holds
  // exact zeros among small values.
  float heardExponent = 0;
  float heardExponentVariance = 10000;
  float heardShare = 0;
};

// The G.711 lanes: the codes in value order, then the same measures.
struct CodedLane {
  float smooth = 10;
  float variance = 0;
  float power = 0;
};

struct WindowLook {
  uint64_t at = 0;        // where the window starts, when that is needed
  bool constant = false;  // one byte value throughout
  bool text = false;
  std::array<Lane, kLaneCount> lanes;
  // mu-law then A-law, at stride 1 and at stride 2 phases 0 and 1.
  std::array<CodedLane, 6> coded;

  const Lane& At(int stride, int phase) const {
    return lanes[static_cast<std::size_t>(LaneBase(static_cast<std::size_t>(StrideIndex(stride))) +
                                          phase)];
  }
};

// Share of printable bytes from which a window is text, as the map has it.
constexpr double kTextShare = 0.97;

CodedLane CodedFrom(double pairs, double sum, double squares, double jumps) {
  CodedLane lane;
  const double n = pairs + 1;
  if (pairs <= 0) return lane;
  const double mean = sum / n;
  lane.variance = static_cast<float>(std::max(0.0, squares / n - mean * mean));
  lane.power = static_cast<float>(squares / n);
  if (lane.variance > 0.25F) {
    lane.smooth = static_cast<float>(jumps / (2 * pairs * lane.variance));
  }
  return lane;
}

// size is a whole number of kPeriod. Every byte passes through here: where
// the processor has wider vectors, a copy for them is chosen at load. Not
// under ThreadSanitizer: the loader picks the copy before its runtime is up,
// and the program crashes at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
WindowLook
Look(const uint8_t* data, std::size_t size) {
  WindowLook look;
  std::array<int32_t, kPeriod> sum{};
  std::array<int32_t, kPeriod> squares{};
  std::array<int32_t, kPeriod> flippedSum{};
  std::array<int32_t, kPeriod> flippedSquares{};
  std::array<int32_t, kPeriod> lowSum{};
  std::array<int32_t, kPeriod> lowSquares{};
  std::array<int32_t, kPeriod> nonzero{};
  std::array<std::array<int32_t, kPeriod>, kStrides.size()> jumps{};
  for (std::size_t base = 0; base < size; base += kPeriod) {
    const uint8_t* p = data + base;
    for (std::size_t k = 0; k < kPeriod; ++k) {
      const int32_t b = p[k];
      const int32_t f = b ^ 0x80;
      const int32_t e = b & 0x7F;
      sum[k] += b;
      squares[k] += b * b;
      flippedSum[k] += f;
      flippedSquares[k] += f * f;
      lowSum[k] += e;
      lowSquares[k] += e * e;
      nonzero[k] += static_cast<int32_t>(e != 0);
    }
  }
  int32_t printable = 0;
  uint8_t lo = 255;
  uint8_t hi = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    const bool shown = static_cast<uint8_t>(b - 0x20) < 0x5F;
    const bool space = static_cast<uint8_t>(b - 0x09) < 2 || b == '\r';
    printable += static_cast<int32_t>(shown | space);
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  }
  // Differences wrap: as signed or as unsigned bytes alike, a top byte
  // that moves a step across its wrap moves a step.
  for (std::size_t s = 0; s < kStrides.size(); ++s) {
    const auto stride = static_cast<std::size_t>(kStrides[s]);
    auto& out = jumps[s];
    for (std::size_t k = stride; k < kPeriod; ++k) {
      const auto d = static_cast<int8_t>(data[k] - data[k - stride]);
      out[k] += d * d;
    }
    for (std::size_t base = kPeriod; base < size; base += kPeriod) {
      const uint8_t* p = data + base;
      for (std::size_t k = 0; k < kPeriod; ++k) {
        const auto d = static_cast<int8_t>(static_cast<uint8_t>(p[k] - p[k - stride]));
        out[k] += static_cast<int32_t>(d) * d;
      }
    }
  }
  look.constant = lo == hi;
  look.text = static_cast<double>(printable) >= kTextShare * static_cast<double>(size);
  const double perPosition = static_cast<double>(size / kPeriod);
  for (std::size_t s = 0; s < kStrides.size(); ++s) {
    const int stride = kStrides[s];
    for (int phase = 0; phase < stride; ++phase) {
      double n = 0;
      double sb = 0;
      double qb = 0;
      double sf = 0;
      double qf = 0;
      double j = 0;
      double se = 0;
      double qe = 0;
      double nz = 0;
      for (auto k = static_cast<std::size_t>(phase); k < kPeriod;
           k += static_cast<std::size_t>(stride)) {
        n += perPosition;
        sb += sum[k];
        qb += squares[k];
        sf += flippedSum[k];
        qf += flippedSquares[k];
        j += jumps[s][k];
        se += lowSum[k];
        qe += lowSquares[k];
        nz += nonzero[k];
      }
      Lane& lane = look.lanes[static_cast<std::size_t>(LaneBase(s) + phase)];
      const double mb = sb / n;
      const double mf = sf / n;
      const double vb = std::max(0.0, qb / n - mb * mb);
      const double vf = std::max(0.0, qf / n - mf * mf);
      lane.spread = static_cast<float>(vb);
      lane.signedSpread = static_cast<float>(vf);
      lane.exponent = static_cast<float>(se / n);
      lane.exponentVariance = static_cast<float>(std::max(0.0, qe / n - (se / n) * (se / n)));
      if (nz > 0) {
        lane.heardExponent = static_cast<float>(se / nz);
        lane.heardExponentVariance =
            static_cast<float>(std::max(0.0, qe / nz - (se / nz) * (se / nz)));
        lane.heardShare = static_cast<float>(nz / n);
      }
      lane.variance = static_cast<float>(std::min(vb, vf));
      // As signed bytes, b ^ 0x80 less 128; as unsigned, b less 128.
      lane.powerSigned = static_cast<float>(qf / n - 256 * mf + 16384);
      lane.powerUnsigned = static_cast<float>(qb / n - 256 * mb + 16384);
      const double pairs = n - perPosition;  // the first sample of each lane has no neighbour
      if (lane.variance > 0.25F && pairs > 0) {
        lane.smooth = static_cast<float>(j / (2 * pairs * lane.variance));
      }
    }
  }
  // G.711 codes are not in value order: they are put in it first.
  std::array<int8_t, kWindow> ordered{};
  for (int law = 0; law < 2; ++law) {
    const std::size_t n = std::min(size, kWindow);
    // mu-law: 0x80 the loudest positive code down to 0xFF, +0; 0x7F, -0, down
    // to 0x00, the loudest negative. A-law: the same after flipping every
    // other bit, with the sign bit set for positive values.
    if (law == 0) {
      for (std::size_t i = 0; i < n; ++i) {
        const int b = data[i];
        ordered[i] = static_cast<int8_t>(b >= 128 ? 255 - b : b - 127);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const int c = data[i] ^ 0x55;
        ordered[i] = static_cast<int8_t>(c >= 128 ? c - 128 : -c);
      }
    }
    int32_t s[2] = {};
    int32_t q[2] = {};
    int32_t j1 = 0;
    int32_t j2[2] = {};
    for (std::size_t i = 0; i < n; i += 2) {
      const int32_t a = ordered[i];
      const int32_t b = ordered[i + 1];
      s[0] += a;
      s[1] += b;
      q[0] += a * a;
      q[1] += b * b;
      j1 += (b - a) * (b - a);
    }
    for (std::size_t i = 2; i < n; i += 2) {
      const int32_t a = ordered[i] - ordered[i - 1];
      const int32_t c = ordered[i] - ordered[i - 2];
      const int32_t d = ordered[i + 1] - ordered[i - 1];
      j1 += a * a;
      j2[0] += c * c;
      j2[1] += d * d;
    }
    const auto count = static_cast<double>(n);
    const auto base = static_cast<std::size_t>(law * 3);
    look.coded[base] = CodedFrom(count - 1, s[0] + s[1], q[0] + q[1], j1);
    for (int p = 0; p < 2; ++p) {
      look.coded[base + 1 + static_cast<std::size_t>(p)] =
          CodedFrom(count / 2 - 1, s[p], q[p], j2[p]);
    }
  }
  return look;
}

// How a window looks under one reading.
// kStill: top bytes that hold silence over lower bytes that move, the
// quietest passages of a sound (a fade, a low hum, samples of few bits).
enum class Verdict { kSound, kQuiet, kStill, kSilent, kOther };

// A window is sound-like in some reading: a lane that moves smoothly, or
// one that crowds about the middle above a byte that looks random (sound
// that is nearly noise, such as a cymbal).
constexpr float kSmoothLane = 0.2F;
constexpr float kFollowSmooth = 0.4F;
constexpr float kLeastPower = 9;
constexpr float kMostCrowdPower = 1600;
// Under a reading already found, louder sound still stays clear of the
// power of random bytes (5,461, a uniform spread over the byte).
constexpr float kMostFollowedPower = 3500;
constexpr float kSecondByteSpread = 3000;
constexpr float kRandomSpread = 4000;
// A lane varying this many times more under the reading's sign than under
// the other is not read with the right sign.
constexpr float kWrongSign = 2;
// Top bytes this close to silence are a quiet passage; G.711 codes spend
// more of their steps near silence.
constexpr float kQuietPower = 16;
constexpr float kQuietCodedPower = 900;
// Float samples of sound keep their exponents within a few steps, in the
// range of values below 1 and well above the smallest.
constexpr float kFloatExponentLow = 0x30;
constexpr float kFloatExponentHigh = 0x40;
constexpr float kFloatExponentVariance = 150;

// Quiet float samples have small exponents, of many sizes; exact zeros
// among them have none.
constexpr float kFloatQuietExponent = 0x3C;
constexpr float kFloatQuietVariance = 900;

bool FloatQuiet(const Lane& lane) {
  return lane.exponent < kFloatQuietExponent && lane.exponentVariance < kFloatQuietVariance;
}

// Within a sound already found, a float lane may keep one top byte (a
// loud stretch of one sign).
bool FloatLike(const Lane& lane, bool moving = true) {
  return (!moving || lane.variance >= 1) && lane.exponentVariance <= kFloatExponentVariance &&
         lane.exponent >= kFloatExponentLow && lane.exponent < kFloatExponentHigh;
}
bool HeardFloatLike(const Lane& lane) {
  return lane.heardShare > 0 && lane.heardExponentVariance <= kFloatExponentVariance &&
         lane.heardExponent >= kFloatExponentLow && lane.heardExponent < kFloatExponentHigh;
}

// Neighbours of noise-like sound differ about as much as any two of its
// samples; more than that is not one stream of samples.
constexpr float kBroadbandSmooth = 3.0F;

bool MaySound(const WindowLook& look) {
  if (look.constant || look.text) return false;
  for (std::size_t s = 0; s < kStrides.size(); ++s) {
    const int stride = kStrides[s];
    for (int p = 0; p < stride; ++p) {
      const Lane& lane = look.lanes[static_cast<std::size_t>(LaneBase(s) + p)];
      if (lane.variance < 1) continue;
      if (lane.smooth <= kSmoothLane) return true;
      if (stride >= 4 && FloatLike(lane)) return true;
      if (stride == 1) continue;
      const float power = std::min(lane.powerSigned, lane.powerUnsigned);
      if (power < kLeastPower || power > kMostCrowdPower) continue;
      const Lane& below = look.lanes[static_cast<std::size_t>(LaneBase(s) + (p + 1) % stride)];
      const Lane& above =
          look.lanes[static_cast<std::size_t>(LaneBase(s) + (p + stride - 1) % stride)];
      if (below.spread >= kRandomSpread || above.spread >= kRandomSpread) return true;
    }
  }
  for (const CodedLane& lane : look.coded) {
    if (lane.variance >= 1 && lane.smooth <= kSmoothLane) return true;
  }
  return false;
}

// Where each channel's top byte sits in a window that starts `relative`
// bytes after the reading's first sample.
struct ReadingLanes {
  int stride = 1;
  std::array<int, 2> phases{};
  int second = 0;  // from the top byte to the one below it; 0 for one-byte samples
  int channels = 1;
  SampleEncoding encoding = SampleEncoding::kSigned;
};

ReadingLanes LanesOf(const FormatGuess& reading, uint64_t windowStart, uint64_t readingStart) {
  ReadingLanes lanes;
  const int bytes = reading.layout.bytes();
  lanes.stride = bytes * reading.channels;
  lanes.channels = reading.channels;
  lanes.encoding = reading.layout.encoding;
  const bool little = reading.layout.order == ByteOrder::kLittle;
  const int top = little ? bytes - 1 : 0;
  lanes.second = bytes == 1 ? 0 : (little ? -1 : 1);
  const auto block = static_cast<uint64_t>(lanes.stride);
  // The window's first byte is this far into a block.
  const auto into = static_cast<int>((windowStart + block - readingStart % block) % block);
  for (int c = 0; c < reading.channels && c < 2; ++c) {
    lanes.phases[static_cast<std::size_t>(c)] =
        ((c * bytes + top - into) % lanes.stride + lanes.stride) % lanes.stride;
  }
  return lanes;
}

Verdict Judge(const WindowLook& look, const ReadingLanes& lanes) {
  if (look.constant) return Verdict::kSilent;
  if (look.text) return Verdict::kOther;
  const bool coded =
      lanes.encoding == SampleEncoding::kMuLaw || lanes.encoding == SampleEncoding::kALaw;
  const bool isFloat = lanes.encoding == SampleEncoding::kFloat;
  bool still = true;
  bool quiet = true;
  for (int c = 0; c < lanes.channels && c < 2; ++c) {
    const int phase = lanes.phases[static_cast<std::size_t>(c)];
    float smooth = 10;
    float variance = 0;
    float power = 0;
    bool floatLike = false;
    bool floatQuiet = false;
    if (coded) {
      const std::size_t base = lanes.encoding == SampleEncoding::kMuLaw ? 0 : 3;
      const CodedLane& lane =
          look.coded[base + (lanes.stride == 1 ? 0 : 1 + static_cast<std::size_t>(phase))];
      smooth = lane.smooth;
      variance = lane.variance;
      power = lane.power;
    } else {
      const Lane& lane = look.At(lanes.stride, phase);
      smooth = lane.smooth;
      variance = lane.variance;
      power = lanes.encoding == SampleEncoding::kUnsigned ? lane.powerUnsigned : lane.powerSigned;
      // Integer sound swings about its middle: the other sign reads it
      // from the far ends of the range, and varies far more.
      const bool isSigned = lanes.encoding == SampleEncoding::kSigned;
      if (!isFloat) {
        const float own = isSigned ? lane.signedSpread : lane.spread;
        const float other = isSigned ? lane.spread : lane.signedSpread;
        if (own > kWrongSign * other + kLeastPower) {
          quiet = false;
          still = false;
          continue;
        }
      }
      // Exact zeros among float sound change the exponents' spread, not
      // those of the values heard.
      const bool heardLike = HeardFloatLike(lane);
      floatLike = isFloat && (FloatLike(lane, false) || (heardLike && lane.heardShare >= 0.25F));
      floatQuiet = isFloat && (FloatQuiet(lane) || heardLike ||
                               (lane.heardExponent < kFloatQuietExponent &&
                                lane.heardExponentVariance < kFloatQuietVariance));
    }
    if (variance >= 0.25F) still = false;
    // A float's top byte holds its exponent, never near 0 while it sounds.
    if (isFloat ? !floatQuiet : power > (coded ? kQuietCodedPower : kQuietPower)) quiet = false;
    if ((variance >= 1 && smooth <= kFollowSmooth) || floatLike) return Verdict::kSound;
    // Broadband sound keeps crowding about the middle.
    // Broadband sound keeps crowding about the middle, over a second byte
    // that spreads over all its values.
    const bool secondSpread =
        lanes.second == 0 ||
        look.At(lanes.stride, (phase + lanes.second + lanes.stride) % lanes.stride).spread >=
            kSecondByteSpread;
    if (!isFloat && variance >= 1 && power >= kLeastPower && power <= kMostFollowedPower &&
        smooth <= kBroadbandSmooth && secondSpread) {
      return Verdict::kSound;
    }
  }
  // Float silence is all zero bits: a top byte that holds one value over
  // lower bytes that move is no passage of a float sound (the zero low
  // bytes of floats made from 16-bit samples, stored the other way round).
  if (isFloat && still) return Verdict::kOther;
  if (quiet) return still ? Verdict::kStill : Verdict::kQuiet;
  // A top byte that holds one value, off the middle: a slow stretch, or a
  // held level; as long as silence may last.
  if (still) return Verdict::kSilent;
  return Verdict::kOther;
}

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
    const uint64_t windows = std::min<uint64_t>(kScreenWindows, count / size);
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
    if (count >= kFirstWeighedPieces * kSpreadStep && candidates.size() > kFinalists) {
      const uint64_t step = count / kFirstWeighedPieces / kPeriod * kPeriod;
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
      const std::vector<FormatGuess> first = GuessFormatsAmong(
          pieces, from, kFirstWeighedPieces * kSpreadPiece, candidates, candidates.size() * 2);
      std::vector<CandidateReading> finalists;
      for (const FormatGuess& each : first) {
        const CandidateReading c{each.layout, each.alignment};
        if (std::find(finalists.begin(), finalists.end(), c) == finalists.end()) {
          finalists.push_back(c);
        }
        if (finalists.size() == kFinalists) break;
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
    std::size_t probeEvery = kProbeWindows;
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
        const std::size_t span = kProbeWindows
                                 << std::min<std::size_t>(failedProbes, kMostProbeBackoff);
        std::size_t run = 1;
        while (run < span && i + run < windows && windowSize(i + run) == kWindow &&
               MaySound(Look(buffer.data() + windowOffset(i + run), kWindow / 2))) {
          ++run;
        }
        const uint64_t from = run >= 3 ? at + size : at;
        const uint64_t count = std::min<uint64_t>(
            std::max<std::size_t>(run >= 3 ? run - 1 : run, kLeastProbeWindows) * kWindow,
            end - from);
        if (!Probe(reader, from, count, kFollowScore, &current.reading, &current.readingStart)) {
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
        probeEvery = kProbeWindows;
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
            const uint64_t count = std::min<uint64_t>(kProbeWindows * kWindow, end - at);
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
          if (silent > kLongestSilentBlocks * BlockOf(current.reading)) close();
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
    while (f.begin >= floor + kSubWindow && moved < kLongestQuietEdge) {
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
      for (uint64_t k = 2; k <= kLongestBurst + 1 && f.begin >= floor + (k + 2) * kSubWindow; ++k) {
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
    while (f.end + kSubWindow <= ceiling && moved < kLongestQuietEdge) {
      if (Fits(JudgeAt(f.end, f, buffer))) {
        f.end += kSubWindow;
        moved += kSubWindow;
        continue;
      }
      if (!coded) break;
      uint64_t across = 0;
      for (uint64_t k = 2; k <= kLongestBurst + 1 && f.end + (k + 2) * kSubWindow <= ceiling; ++k) {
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
    const uint64_t sample = std::min(length - 2 * margin, kLongestJudged);
    const uint64_t from = f.begin + (length - sample) / 2;
    bool heard = Probe(read, from, sample, kLeastKeptScore, &reading, &start, &f);
    // What the first pass followed past a sound's end can drown it for the
    // guesser: the middle half, then, which holds the sound alone.
    if ((!heard || reading.score < kKeepScore) && sample >= 4 * kWindow) {
      FormatGuess inner;
      uint64_t innerStart = 0;
      if (Probe(read, from + sample / 4, sample / 2, kLeastKeptScore, &inner, &innerStart, &f) &&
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
    if (reading.score < kKeepScore && (f.end - f.begin < kLongFollowed || !SameTrack(judged, f))) {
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
      } else if (SameReading(last, region) && region.offset - lastEnd <= kShortestGap) {
        // A click or a burst too short to be anything else.
        join = true;
      } else if (SameReading(last, region) &&
                 region.offset - lastEnd <= kLongestSilentBlocks * block) {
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
          if (!heard.empty() && heard.front().score >= kKeepScore) {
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

RangeGuess GuessRange(const ByteReader& read, uint64_t start, uint64_t count,
                      std::size_t maxResults, std::stop_token stop) {
  constexpr uint64_t kEdgeSlack = 1024;
  constexpr uint64_t kShortestNarrowed = 16 * 1024;
  RangeGuess guess;
  guess.start = start;
  guess.count = count;
  if (count > 0 && count <= kLongestScannedGuess) {
    SoundScanRequest request;
    request.begin = start;
    request.length = count;
    const std::vector<SoundRegion> regions = ScanForSounds(request, read, stop);
    const auto longest = std::max_element(
        regions.begin(), regions.end(),
        [](const SoundRegion& a, const SoundRegion& b) { return a.count < b.count; });
    // Shorter stretches turn up in programs and fonts too (tables that
    // move smoothly): the whole range is guessed then, as it always was.
    if (longest != regions.end() && longest->count >= kShortestNarrowed &&
        (longest->offset > start + kEdgeSlack ||
         longest->offset + longest->count + kEdgeSlack < start + count)) {
      guess.start = longest->offset;
      guess.count = longest->count;
      guess.narrowed = true;
    }
  }
  if (!guess.narrowed) {
    if (count > 0) guess.guesses = GuessFormats(read, start, count, maxResults);
    return guess;
  }
  // Inside the sound's edges, which may hold a few bytes of what is around
  // it; the alignments are then told from the sound's start again.
  const uint64_t margin = std::min<uint64_t>(kSubWindow, guess.count / 8);
  guess.guesses = GuessFormats(read, guess.start + margin, guess.count - 2 * margin, maxResults);
  for (FormatGuess& each : guess.guesses) {
    const auto sample = static_cast<uint64_t>(each.layout.bytes());
    const uint64_t step =
        each.channels == 2 ? sample : sample * static_cast<uint64_t>(each.channels);
    each.alignment = static_cast<uint32_t>((margin + each.alignment) % step);
  }
  return guess;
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
  // Each estimate takes a few milliseconds, and a large file holds
  // thousands of sounds: side by side.
  const auto work = [&](int) {
    for (uint64_t i = 0; tasks.Take(&i);) {
      const SoundRegion& sound = sounds[i];
      rates[i] = sound.statedRate > 0 ? StatedRanking(static_cast<int32_t>(sound.statedRate))
                                      : RankRates(read, sound.offset, sound.count,
                                                  sound.reading.layout, sound.reading.channels);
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
