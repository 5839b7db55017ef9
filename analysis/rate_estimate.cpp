#include "analysis/rate_estimate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "analysis/fft.h"

namespace {

// Samples in one look: long enough for a low voice's period at 48 kHz and
// for semitones above a few hundred hertz at any common rate.
constexpr std::size_t kLook = 2048;
constexpr std::size_t kBins = kLook / 2;
constexpr std::size_t kMostLooks = 12;
// The loudness every kHop frames, from kChunk frames each, over a stretch
// of a few seconds at any common rate: how fast the sound swells and fades.
constexpr std::size_t kHop = 256;
constexpr std::size_t kChunk = 16;
constexpr std::size_t kMostChunks = 1024;
constexpr std::size_t kFewestChunks = 128;
// Of the bytes an estimate may read, the loudness track's share; the looks
// take the rest.
constexpr std::size_t kMostChunkBytes = 16 * 1024;
constexpr std::size_t kMostLookBytes = kMostRateBytes - kMostChunkBytes;
// Fewer looks of sound than this tell nothing, unless the frames are so
// wide that the bytes allowed hold no more.
constexpr std::size_t kFewestLooks = 1;

constexpr double kPi = std::numbers::pi;

const std::vector<double>& Hann() {
  static const std::vector<double> window = [] {
    std::vector<double> w(kLook);
    for (std::size_t i = 0; i < kLook; ++i) {
      w[i] = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / kLook);
    }
    return w;
  }();
  return window;
}

// What one look shows, in fractions of the rate, before any rate is
// assumed: its power spectrum, its strongest partials and its period.
struct Look {
  std::vector<double> power;     // kBins + 1, Hann-windowed
  std::vector<double> partials;  // cycles per sample
  std::vector<double> periods;   // samples, of each half that is periodic
  double energy = 0;
  double glide = -1;  // octaves between the halves' periods; -1 unless both are periodic
};

// Partials that stand well above their neighbourhood, placed between bins.
std::vector<double> FindPartials(const std::vector<double>& power) {
  constexpr std::size_t kMostPartials = 12;
  constexpr std::size_t kLowestBin = 12;  // finer than a semitone at the common rates
  const double top = *std::max_element(power.begin() + 1, power.end());
  std::vector<std::pair<double, double>> found;  // power, place
  for (std::size_t k = kLowestBin; k + 6 < power.size(); ++k) {
    const double p = power[k];
    if (p < top * 1e-3) continue;
    bool peak = true;
    for (std::size_t d = 1; d <= 3 && peak; ++d) peak = p > power[k - d] && p >= power[k + d];
    if (!peak) continue;
    // A partial, not a bump of a smooth spectrum: well above the bins a few away.
    const double around = (power[k - 6] + power[k + 6] + power[k - 5] + power[k + 5]) / 4;
    if (p < 30 * around) continue;
    const double a = std::log(power[k - 1] + 1e-300);
    const double b = std::log(p);
    const double c = std::log(power[k + 1] + 1e-300);
    const double denom = a - 2 * b + c;
    const double shift = denom < 0 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
    found.emplace_back(p, (static_cast<double>(k) + shift) / kLook);
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x > y; });
  if (found.size() > kMostPartials) found.resize(kMostPartials);
  std::vector<double> places;
  for (const auto& f : found) places.push_back(f.second);
  return places;
}

// The transform size for a look of `size` samples whose first
// `size - longest - 1` are compared with the whole look up to `longest`
// lags on: no product of those wraps around a transform as long as the
// look.
std::size_t CorrelationSize(std::size_t size) {
  std::size_t n = 1;
  while (n < size) n <<= 1;
  return n;
}

// The spectrum of the cross-correlation of the look's first `window`
// samples with the whole look: both are real, so one transform of
// head + i * all carries the two.
std::vector<Complex> CrossSpectrum(std::span<const double> x, std::size_t window, std::size_t n) {
  std::vector<Complex> z(n);
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = Complex(i < window ? x[i] : 0.0, x[i]);
  Fft(z, false);
  std::vector<Complex> cross(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Complex zk = z[k];
    const Complex mirror = std::conj(z[(n - k) & (n - 1)]);
    const Complex head = 0.5 * (zk + mirror);
    const Complex all = Complex(0, -0.5) * (zk - mirror);
    cross[k] = all * std::conj(head);
  }
  return cross;
}

// The period, or 0 when the look is not clearly periodic, looking no
// further than `longest`: from the cumulative mean normalised difference
// of the look's first `size - longest` samples against themselves a lag
// later, given their cross-correlation with the look (`cross`, unscaled by
// the transform's size n). The deepest dip is the period or one of its
// multiples (a formant's ringing repeats only in part, and dips less): the
// shortest lag that dips nearly as deep wins, so that twice the period (an
// octave low) is not taken for it.
double PeriodFrom(std::span<const double> x, std::size_t longest, const std::vector<double>& cross,
                  std::size_t n) {
  constexpr std::size_t kShortest = 16;
  constexpr double kPeriodic = 0.4;       // the deepest dip's, for any period at all
  constexpr double kNearlyAsDeep = 0.08;  // a shorter lag's, to win over it
  const std::size_t size = x.size();
  const std::size_t window = size - longest - 1;
  // Energies of each window a lag later, from a running sum.
  std::vector<double> squares(size + 1);
  for (std::size_t i = 0; i < size; ++i) squares[i + 1] = squares[i] + x[i] * x[i];
  const double first = squares[window];
  if (first <= 0) return 0;
  std::vector<double> d(longest + 2, 1);
  double running = 0;
  for (std::size_t lag = 1; lag < d.size(); ++lag) {
    const double product = cross[lag] / static_cast<double>(n);
    const double later = squares[lag + window] - squares[lag];
    const double diff = std::max(0.0, first + later - 2 * product);
    running += diff;
    d[lag] = running > 0 ? diff * static_cast<double>(lag) / running : 1;
  }
  double least = kPeriodic;
  for (std::size_t lag = kShortest; lag <= longest; ++lag) least = std::min(least, d[lag]);
  if (least >= kPeriodic) return 0;
  std::size_t pick = 0;
  for (std::size_t lag = kShortest; lag <= longest && pick == 0; ++lag) {
    if (d[lag] <= least + kNearlyAsDeep && d[lag] <= d[lag - 1] && d[lag] <= d[lag + 1]) {
      pick = lag;
    }
  }
  if (pick == 0) return 0;
  const double denom = d[pick - 1] - 2 * d[pick] + d[pick + 1];
  const double shift = denom > 0 ? 0.5 * (d[pick - 1] - d[pick + 1]) / denom : 0.0;
  return static_cast<double>(pick) + std::clamp(shift, -0.5, 0.5);
}

bool PeriodFits(std::size_t size, std::size_t longest) {
  constexpr std::size_t kShortest = 16;
  return longest + 2 < size && longest > kShortest;
}

double FindPeriod(std::span<const double> x, std::size_t longest) {
  if (!PeriodFits(x.size(), longest)) return 0;
  const std::size_t n = CorrelationSize(x.size());
  std::vector<Complex> spectrum = CrossSpectrum(x, x.size() - longest - 1, n);
  Fft(spectrum, true);
  std::vector<double> cross(n);
  for (std::size_t k = 0; k < n; ++k) cross[k] = spectrum[k].real();
  return PeriodFrom(x, longest, cross, n);
}

// The periods of two looks of one size at once: their correlations are
// real, so one inverse transform of the first's spectrum + i * the
// second's gives both.
std::array<double, 2> FindPeriods(std::span<const double> a, std::span<const double> b,
                                  std::size_t longest) {
  if (!PeriodFits(a.size(), longest) || a.size() != b.size()) return {0, 0};
  const std::size_t n = CorrelationSize(a.size());
  const std::size_t window = a.size() - longest - 1;
  std::vector<Complex> both = CrossSpectrum(a, window, n);
  const std::vector<Complex> second = CrossSpectrum(b, window, n);
  for (std::size_t k = 0; k < n; ++k) both[k] += Complex(0, 1) * second[k];
  Fft(both, true);
  std::vector<double> crossA(n);
  std::vector<double> crossB(n);
  for (std::size_t k = 0; k < n; ++k) {
    crossA[k] = both[k].real();
    crossB[k] = both[k].imag();
  }
  return {PeriodFrom(a, longest, crossA, n), PeriodFrom(b, longest, crossB, n)};
}

// The look's samples less their mean, and its energy.
std::vector<double> Centred(std::span<const float> samples, double* energy) {
  std::vector<double> x(kLook);
  double mean = 0;
  for (float s : samples) mean += s;
  mean /= static_cast<double>(samples.size());
  *energy = 0;
  for (std::size_t i = 0; i < kLook; ++i) {
    x[i] = samples[i] - mean;
    *energy += x[i] * x[i];
  }
  return x;
}

std::vector<double> Halved(const std::vector<double>& x) {
  std::vector<double> halved(kLook / 2);
  for (std::size_t i = 0; i < halved.size(); ++i) halved[i] = 0.5 * (x[2 * i] + x[2 * i + 1]);
  return halved;
}

// Two looks at once (the second may be empty): the transforms of real
// samples pair up, one as the real and one as the imaginary part, which
// halves their cost.
std::vector<Look> MeasurePair(std::span<const float> first, std::span<const float> second) {
  const bool two = !second.empty();
  std::vector<Look> looks(two ? 2 : 1);
  std::vector<std::vector<double>> x{Centred(first, &looks[0].energy)};
  if (two) x.push_back(Centred(second, &looks[1].energy));
  std::vector<Complex> a(kLook);
  const std::vector<double>& w = Hann();
  for (std::size_t i = 0; i < kLook; ++i) a[i] = Complex(x[0][i] * w[i], two ? x[1][i] * w[i] : 0);
  Fft(a, false);
  for (Look& look : looks) look.power.resize(kBins + 1);
  for (std::size_t k = 0; k <= kBins; ++k) {
    const Complex z = a[k];
    const Complex mirror = std::conj(a[(kLook - k) & (kLook - 1)]);
    looks[0].power[k] = std::norm(0.5 * (z + mirror));
    if (two) looks[1].power[k] = std::norm(0.5 * (z - mirror));
  }
  for (Look& look : looks) look.partials = FindPartials(look.power);
  for (std::size_t l = 0; l < looks.size(); ++l) {
    // Halves: a voice's pitch glides too far over a whole look at low rates.
    const std::span<const double> all(x[l]);
    for (double period : FindPeriods(all.first(kLook / 2), all.subspan(kLook / 2), kLook / 4)) {
      if (period > 0) looks[l].periods.push_back(period);
    }
    if (looks[l].periods.size() == 2) {
      looks[l].glide = std::abs(std::log2(looks[l].periods[0] / looks[l].periods[1]));
    }
  }
  // A low voice at a high rate repeats too slowly for a half: the whole
  // look, out to a lag that leaves a little over a third of it to compare
  // (75 Hz at 96 kHz). Where the whole look repeats at a far longer lag
  // than a half did, the half's period was a formant's ringing. So long a
  // period is found as well at half the rate, in a quarter of the time.
  constexpr std::size_t kLongest = kLook * 5 / 16;
  const std::vector<double> halvedFirst = Halved(x[0]);
  std::array<double, 2> wholes{};
  if (two) {
    wholes = FindPeriods(halvedFirst, Halved(x[1]), kLongest);
  } else {
    wholes[0] = FindPeriod(halvedFirst, kLongest);
  }
  for (std::size_t l = 0; l < looks.size(); ++l) {
    const double whole = 2 * wholes[l];
    if (whole > 0 && (looks[l].periods.empty() || whole > 1.5 * looks[l].periods.front())) {
      looks[l].periods.assign(2, whole);
      looks[l].glide = -1;
    }
  }
  return looks;
}

// The part of the band that every common rate keeps: measures taken there
// compare across rates, and at a sound's own rate they show the sound, not
// how much of it the rate kept.
constexpr double kLowHertz = 60;
constexpr double kHighHertz = 3600;

// A voice's long-term spectrum, in decibels at third-octave centres, and
// how far one voice strays from it in each band: the shape, not the level,
// is compared. Low bands hold few of a voice's partials and stray most.
struct TemplateBand {
  double hertz;
  double decibels;
  double stray;
};
constexpr double kThirdOctaveLow = 0.8908987181403393;   // 2^(-1/6)
constexpr double kThirdOctaveHigh = 1.1224620483093730;  // 2^(1/6)
constexpr std::array kVoiceSpectrum{
    TemplateBand{125, 50.6, 4.0},  TemplateBand{160, 55.0, 5.2},  TemplateBand{200, 59.0, 3.0},
    TemplateBand{250, 60.6, 3.0},  TemplateBand{315, 58.6, 4.2},  TemplateBand{400, 61.0, 2.5},
    TemplateBand{500, 60.9, 2.2},  TemplateBand{630, 58.6, 2.4},  TemplateBand{800, 56.5, 2.1},
    TemplateBand{1000, 54.1, 2.3}, TemplateBand{1250, 52.0, 1.8}, TemplateBand{1600, 50.6, 1.5},
    TemplateBand{2000, 47.0, 1.7}, TemplateBand{2500, 47.2, 1.9}, TemplateBand{3150, 46.0, 1.6},
    TemplateBand{4000, 45.0, 2.2},
};
static_assert(kVoiceSpectrum.size() == kSpectrumBands);

// Everything the cues need, pooled over the looks.
struct Evidence {
  std::vector<double> spectrum;  // mean power per bin, Hann-windowed
  double edge = 1;               // where the spectrum ends, as a share of the band
  double floor = 0;              // the level of a white floor under the sound (quantisation)
  double peak = 0;               // the highest level
  std::vector<double> periods;
  std::vector<double> partials;
  std::vector<double> glides;
  std::vector<double> swells;  // the loudness track's spectrum, floor taken off
  double swellBin = 0;         // cycles per frame from one of its bins to the next
  double decayFrames = 0;      // from the loudest moment to 20 dB below it; 0: it never fell
  std::size_t looks = 0;
  std::size_t possibleLooks = kMostLooks;  // what the bytes allowed could hold
};

std::vector<double> Decibels(const std::vector<double>& power) {
  std::vector<double> db(power.size());
  for (std::size_t k = 0; k < power.size(); ++k) db[k] = 10 * std::log10(power[k] + 1e-30);
  return db;
}

// The share of the band where the spectrum falls steeply to a floor it
// keeps to the top: where a converter band-limited the sound. 1 when there
// is no such fall below the top of the band.
double FindEdge(const std::vector<double>& spectrum) {
  // Smooth a little, in power.
  std::vector<double> smooth(spectrum.size());
  constexpr std::size_t kSmooth = 4;
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    const std::size_t lo = k >= kSmooth ? k - kSmooth : 0;
    const std::size_t hi = std::min(spectrum.size() - 1, k + kSmooth);
    double sum = 0;
    for (std::size_t j = lo; j <= hi; ++j) sum += spectrum[j];
    smooth[k] = sum / static_cast<double>(hi - lo + 1);
  }
  const std::vector<double> db = Decibels(smooth);
  constexpr std::size_t kSpan = kBins / 32;
  constexpr double kFall = 25;  // decibels across the edge
  // Highest level from each bin to the top.
  std::vector<double> above(db.size());
  double most = -1e300;
  for (std::size_t k = db.size(); k-- > 0;) {
    most = std::max(most, db[k]);
    above[k] = most;
  }
  const double peak = above[1];
  double bestFall = 0;
  std::size_t best = 0;
  for (std::size_t k = kBins / 10; k + kSpan < kBins * 97 / 100; ++k) {
    double below = 0;
    for (std::size_t j = k - kSpan; j < k; ++j) below += db[j];
    below /= kSpan;
    // Only a fall to what stays low to the top, and from sound that is there.
    const double fall = below - above[k + kSpan];
    if (below < peak - 60) continue;
    if (fall > bestFall) {
      bestFall = fall;
      best = k;
    }
  }
  if (bestFall < kFall) return 1;
  // The edge is where the level has fallen halfway across.
  const double target = db[best] - bestFall / 2;
  std::size_t k = best;
  while (k + 1 < db.size() && db[k] > target) ++k;
  return static_cast<double>(k) / kBins;
}

// The spectrum of a loudness track taken every kHop frames: for speech,
// how fast it swells with its syllables and phrases. A chunk of a few frames
// catches a voice's period at some phase, which adds a white floor to the
// track's spectrum: that floor is taken off.
std::vector<double> FindSwells(const std::vector<float>& chunks, double* perBin) {
  const std::size_t n = chunks.size() / kChunk;
  if (n < kFewestChunks) return {};
  double mean = 0;
  for (float v : chunks) mean += v;
  mean /= static_cast<double>(chunks.size());
  std::vector<double> level(n);
  double loudest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < kChunk; ++j) {
      const double v = chunks[i * kChunk + j] - mean;
      sum += v * v;
    }
    level[i] = sum / kChunk;
    loudest = std::max(loudest, level[i]);
  }
  if (loudest <= 1e-12) return {};
  double average = 0;
  for (double& l : level) {
    // Pauses count alike however quiet: forty decibels down is silence.
    l = 10 * std::log10(l + loudest * 1e-4);
    average += l;
  }
  average /= static_cast<double>(n);
  std::size_t size = 1;
  while (size < 2 * n) size <<= 1;
  std::vector<Complex> a(size);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * (static_cast<double>(i) + 0.5) / n);
    a[i] = (level[i] - average) * w;
  }
  Fft(a, false);
  *perBin = 1.0 / (static_cast<double>(kHop) * static_cast<double>(size));
  std::vector<double> power(size / 2);
  for (std::size_t k = 1; k < size / 2; ++k) power[k] = std::norm(a[k]);
  std::vector<double> all(power.begin() + 2, power.end());
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  const double noise = all[all.size() / 2];
  for (double& p : power) p = std::max(0.0, p - 2 * noise);
  return power;
}

// How long the loudest moment of the loudness track takes to fall 20 dB,
// in frames: a struck or plucked sound dies away in a time of its own
// kind, whatever the rate it was stored at. 0 when it does not fall so far
// within the track.
double FindDecay(const std::vector<float>& chunks) {
  const std::size_t n = chunks.size() / kChunk;
  std::vector<double> level(n);
  std::size_t loudest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < kChunk; ++j) sum += chunks[i * kChunk + j] * chunks[i * kChunk + j];
    level[i] = sum;
    if (level[i] > level[loudest]) loudest = i;
  }
  if (n == 0 || level[loudest] <= 1e-12) return 0;
  // A chunk is a few frames, and catches a low partial near a crossing as
  // often as near a crest: the level has fallen only where it stays down
  // for a few hops on end.
  constexpr std::size_t kStaysDown = 6;
  std::size_t down = 0;
  for (std::size_t i = loudest + 1; i < n; ++i) {
    down = level[i] < level[loudest] * 0.01 ? down + 1 : 0;
    if (down == kStaysDown) return static_cast<double>((i + 1 - kStaysDown - loudest) * kHop);
  }
  return 0;
}

Evidence Gather(const std::vector<std::vector<float>>& pieces, const std::vector<float>& chunks) {
  Evidence evidence;
  evidence.swells = FindSwells(chunks, &evidence.swellBin);
  evidence.decayFrames = FindDecay(chunks);
  std::vector<std::span<const float>> spans;
  for (const auto& piece : pieces) {
    for (std::size_t at = 0; at + kLook <= piece.size(); at += kLook) {
      spans.push_back(std::span<const float>(piece).subspan(at, kLook));
    }
  }
  std::vector<Look> looks;
  for (std::size_t i = 0; i < spans.size(); i += 2) {
    const std::vector<Look> pair =
        MeasurePair(spans[i], i + 1 < spans.size() ? spans[i + 1] : std::span<const float>());
    looks.insert(looks.end(), pair.begin(), pair.end());
  }
  double loudest = 0;
  for (const Look& look : looks) loudest = std::max(loudest, look.energy);
  evidence.spectrum.assign(kBins + 1, 0);
  if (loudest <= 1e-12) return evidence;
  for (const Look& look : looks) {
    // Pauses carry only noise and would flatten the spectrum's top.
    if (look.energy < loudest * 1e-3) continue;
    ++evidence.looks;
    // Each look counts alike, loud or soft.
    for (std::size_t k = 0; k <= kBins; ++k) evidence.spectrum[k] += look.power[k] / look.energy;
    evidence.periods.insert(evidence.periods.end(), look.periods.begin(), look.periods.end());
    if (look.glide >= 0) evidence.glides.push_back(look.glide);
    evidence.partials.insert(evidence.partials.end(), look.partials.begin(), look.partials.end());
  }
  if (evidence.looks > 0) {
    evidence.edge = FindEdge(evidence.spectrum);
    // The floor: a low percentile of the top half of the band, where a
    // coarse quantiser's white noise shows.
    std::vector<double> top(evidence.spectrum.begin() + kBins / 2, evidence.spectrum.end());
    std::nth_element(top.begin(), top.begin() + top.size() / 10, top.end());
    evidence.floor = top[top.size() / 10];
    evidence.peak = *std::max_element(evidence.spectrum.begin(), evidence.spectrum.end());
  }
  return evidence;
}

// Upsampled sound ends where its first converter stopped, just below half
// of a common rate; sound at its own rate reaches nearly to the top.
double EdgeCue(const Evidence& e, double rate) {
  // Microphones and converters at 44.1 or 48 kHz end near 20 kHz: little
  // sound reaches far above, so a full band is seldom one of 96 kHz.
  constexpr double kHighestHeard = 24000;
  if (e.edge >= 0.88) return rate / 2 > kHighestHeard ? -2 : 0;
  const double hertz = e.edge * rate / 2;
  for (int32_t from : kCommonRates) {
    if (from >= rate) break;
    const double share = hertz / (from / 2.0);
    if (share >= 0.8 && share <= 1.05) return 1;
  }
  return -2;
}

// The levels of kVoiceSpectrum's bands as heard at this rate, in
// decibels; NaN from the first band the sound does not reach (within the
// converter's edge and the rate's band), and where a band is within the
// floor or below what any recording keeps.
BandLevels BandLevelsAt(const Evidence& e, double rate) {
  BandLevels levels;
  levels.fill(std::numeric_limits<double>::quiet_NaN());
  const double binHertz = rate / kLook;
  const double top = std::min(0.92, e.edge * 0.95) * rate / 2;
  for (std::size_t b = 0; b < kVoiceSpectrum.size(); ++b) {
    const double lo = kVoiceSpectrum[b].hertz * kThirdOctaveLow;
    const double hi = kVoiceSpectrum[b].hertz * kThirdOctaveHigh;
    if (hi > top) break;
    const double from = lo / binHertz;
    const double to = hi / binHertz;
    // Bins overlapping the band, each by its overlap.
    double sum = 0;
    double width = 0;
    for (auto k = static_cast<std::size_t>(std::max(1.0, std::floor(from + 0.5)));
         static_cast<double>(k) - 0.5 < to && k < e.spectrum.size(); ++k) {
      const double overlap = std::min(to, k + 0.5) - std::max(from, k - 0.5);
      if (overlap <= 0) continue;
      sum += overlap * std::max(0.0, e.spectrum[k] - e.floor);
      width += overlap;
    }
    if (width <= 0) continue;
    const double level = sum / width;
    if (level <= e.peak * 1e-7) continue;
    levels[b] = 10 * std::log10(level);
  }
  return levels;
}

// How well the spectrum's shape fits a voice's at this rate, as the spread
// of the differences in decibels. The same bands are compared at every rate,
// so that the spreads compare; a band the sound does not reach is left out.
bool VoiceFit(const Evidence& e, double rate, double* spread) {
  constexpr double kMostTilt = 3;  // decibels per octave
  const BandLevels levels = BandLevelsAt(e, rate);
  std::vector<double> diff;
  std::vector<double> weight;
  std::vector<double> octave;
  for (std::size_t b = 0; b < kVoiceSpectrum.size(); ++b) {
    if (std::isnan(levels[b])) continue;
    const TemplateBand& band = kVoiceSpectrum[b];
    diff.push_back(levels[b] - band.decibels);
    octave.push_back(std::log2(band.hertz / 1000));
    weight.push_back(1 / (band.stray * band.stray));
  }
  // Three in four of the bands: a sound in the lowest part of its band
  // fits a voice's few lowest bands well at a rate far too low.
  constexpr std::size_t kFewestBands = 12;
  if (diff.size() < kFewestBands) return false;
  // Level and tilt are free (loudness, microphone, effort): a weighted
  // straight line over octaves is taken out first.
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t b = 0; b < diff.size(); ++b) {
    sw += weight[b];
    sx += weight[b] * octave[b];
    sy += weight[b] * diff[b];
    sxx += weight[b] * octave[b] * octave[b];
    sxy += weight[b] * octave[b] * diff[b];
  }
  const double tilt =
      std::clamp((sw * sxy - sx * sy) / (sw * sxx - sx * sx), -kMostTilt, kMostTilt);
  const double offset = (sy - tilt * sx) / sw;
  double squares = 0;
  for (std::size_t b = 0; b < diff.size(); ++b) {
    const double d = diff[b] - offset - tilt * octave[b];
    squares += weight[b] * d * d;
  }
  // In units of a band's usual stray: about 1 for a voice at its rate.
  *spread = std::sqrt(squares / static_cast<double>(diff.size()));
  return true;
}

double VoiceCue(const Evidence& e, double rate) {
  double spread = 0;
  if (!VoiceFit(e, rate, &spread)) return -1.5;
  // Steep: the fit at a voice's own rate stands out from the fits a step
  // away by a fraction of a band's stray.
  constexpr double kSteep = 5;
  return std::clamp(kSteep * (1.6 - spread), -kSteep, kSteep);
}

// Tuned instruments' partials sit on the A = 440 Hz semitone grid: at the
// right rate their offsets from it gather near zero, at a rate a fraction of
// a semitone off they gather elsewhere.
double TuningCue(const Evidence& e, double rate) {
  double c = 0;
  double s = 0;
  double n = 0;
  for (double place : e.partials) {
    const double hertz = place * rate;
    if (hertz < 200 || hertz > 6000) continue;
    const double semitones = 12 * std::log2(hertz / 440);
    const double off = semitones - std::round(semitones);
    c += std::cos(2 * kPi * off);
    s += std::sin(2 * kPi * off);
    n += 1;
  }
  if (n < 8) return 0;
  // Rayleigh's test: how unlikely so tight a gathering is by chance.
  const double r = std::hypot(c, s) / n;
  const double z = n * r * r;
  if (z < 4) return 0;
  const double lean = std::cos(std::atan2(s, c));
  return std::clamp(z / 6, 0.0, 2.5) * lean;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// A voice's cues speak only for what sounds like a voice: a spectrum of a
// voice's shape at some rate, voiced often, at a voice's pitch there, and
// a pitch that glides rather than holds. (The tuning grid cannot tell: a
// voice's steady harmonics gather on it too.) An instrument's pitch or a
// drum's spectrum is not a voice's; nor is the spectrum of a single word,
// too short to be a voice's long-term one.
bool VoiceLike(const Evidence& e) {
  constexpr double kVoiceLike = 2.5;
  constexpr std::size_t kFewestVoiceLooks = 16;
  constexpr double kHeldGlide = 0.003;  // octaves between halves at 16 kHz
  constexpr double kMostHeld = 0.25;
  double bestSpread = 1e300;
  double bestRate = 0;
  for (int32_t rate : kCommonRates) {
    double spread = 0;
    if (VoiceFit(e, rate, &spread) && spread < bestSpread) {
      bestSpread = spread;
      bestRate = rate;
    }
  }
  // Three in four of the looks the bytes allowed, where they allow fewer.
  const std::size_t fewest = std::min(kFewestVoiceLooks, (e.possibleLooks * 3 + 3) / 4);
  if (bestSpread >= kVoiceLike || e.looks < fewest || e.periods.size() * 2 < e.looks) {
    return false;
  }
  const double pitch = bestRate / Median(e.periods);
  if (pitch < 60 || pitch > 400) return false;
  // A voice's pitch glides: a held note's does not, from one half of a look
  // to the next. Halves are shorter at higher rates, and glide less.
  double held = 0;
  const double heldGlide = kHeldGlide * 16000 / bestRate;
  for (double g : e.glides) held += g < heldGlide ? 1 : 0;
  return e.glides.empty() || held <= kMostHeld * static_cast<double>(e.glides.size());
}

// The levels with their mean over the bands heard taken out.
BandLevels LevelFree(BandLevels levels) {
  double sum = 0;
  double n = 0;
  for (double l : levels) {
    if (std::isnan(l)) continue;
    sum += l;
    n += 1;
  }
  for (double& l : levels) l -= n > 0 ? sum / n : 0;
  return levels;
}

ScaleMeasures MeasuresAt(const Evidence& e, double rate) {
  ScaleMeasures m;
  m.bands.fill(std::numeric_limits<double>::quiet_NaN());
  if (e.looks < std::min(kFewestLooks, e.possibleLooks) || e.looks == 0) return m;
  m.bands = LevelFree(BandLevelsAt(e, rate));
  if (e.periods.size() * 2 >= e.looks) m.pitch = rate / Median(e.periods);
  // The swells' centre, in octaves, from a phrase a second to syllables
  // faster than anyone speaks.
  double swellSum = 0;
  double swellOctaves = 0;
  for (std::size_t k = 1; k < e.swells.size(); ++k) {
    const double hertz = static_cast<double>(k) * e.swellBin * rate;
    if (hertz < 1 || hertz > 12) continue;
    swellSum += e.swells[k];
    swellOctaves += e.swells[k] * std::log2(hertz);
  }
  if (swellSum > 0) m.swell = std::exp2(swellOctaves / swellSum);
  m.decay = e.decayFrames / rate;
  const double binHertz = rate / kLook;
  const double top = std::min(kHighHertz, 0.95 * e.edge * rate / 2);
  double sum = 0;
  double moment = 0;
  std::vector<double> power;
  for (std::size_t k = 1; k < e.spectrum.size(); ++k) {
    const double hertz = static_cast<double>(k) * binHertz;
    if (hertz < kLowHertz) continue;
    if (hertz > top) break;
    const double p = std::max(0.0, e.spectrum[k] - e.floor);
    power.push_back(p);
    sum += p;
    moment += p * hertz;
  }
  if (sum <= e.peak * 1e-9) return m;
  m.centroid = moment / sum;
  double below = 0;
  for (std::size_t k = 0; k < power.size(); ++k) {
    below += power[k];
    if (below >= sum / 2) {
      m.median = std::ceil(kLowHertz / binHertz + static_cast<double>(k)) * binHertz;
      break;
    }
  }
  return m;
}

// The log-likelihood, up to a constant, of a measure at this rate; 0 for one
// not taken. Bounded below: one stray measure must not veto a rate alone.
double PriorCue(const RateScalePrior& prior, double hertz) {
  if (hertz <= 0) return 0;
  const double z = (std::log2(hertz) - prior.mean) / prior.spread;
  return std::max(-0.5 * z * z, -4.0);
}

// How the long-term spectrum fits that of sounds other than voices at
// this rate: the spread of the differences (level free) in units of each
// band's usual stray, about 1 at a sound's own rate; too few bands heard
// fit nothing.
double SpectrumCue(const Evidence& e, double rate, const RateTuning& tuning) {
  constexpr std::size_t kFewestBands = 12;
  const BandLevels levels = BandLevelsAt(e, rate);
  std::vector<double> diff;
  std::vector<double> weight;
  for (std::size_t b = 0; b < kSpectrumBands; ++b) {
    if (std::isnan(levels[b])) continue;
    diff.push_back(levels[b] - tuning.otherSpectrum[b]);
    weight.push_back(1 / (tuning.otherSpectrumStray[b] * tuning.otherSpectrumStray[b]));
  }
  if (diff.size() < kFewestBands) return -1.5;
  double sw = 0;
  double swd = 0;
  for (std::size_t b = 0; b < diff.size(); ++b) {
    sw += weight[b];
    swd += weight[b] * diff[b];
  }
  const double offset = swd / sw;
  double squares = 0;
  for (std::size_t b = 0; b < diff.size(); ++b) {
    squares += weight[b] * (diff[b] - offset) * (diff[b] - offset);
  }
  const double spread = std::sqrt(squares / static_cast<double>(diff.size()));
  return std::clamp(2 * (1.2 - spread), -4.0, 2.0);
}

// Cues, each a score in about -5 to 3 for one rate (0: says nothing), in
// the order of RateCues.
using CueScores = std::array<double, kRateCues>;

// `layout`: the reading the samples were decoded from; none for samples given.
CueScores CuesFor(const Evidence& e, std::size_t rateIndex, bool voice, const RateTuning& tuning,
                  const SampleLayout* layout) {
  const double rate = kCommonRates[rateIndex];
  const ScaleMeasures m = MeasuresAt(e, rate);
  const RateScalePriors& priors = voice ? tuning.voicePriors : tuning.otherPriors;
  CueScores cues{};
  cues[0] = EdgeCue(e, rate);
  if (voice) {
    cues[1] = VoiceCue(e, rate);
  } else {
    // A voice's harmonics gather on some grid whatever the rate: the
    // octaves and fifths of one pitch lie whole semitones apart.
    cues[2] = TuningCue(e, rate);
  }
  cues[3] = PriorCue(priors.pitch, m.pitch);
  cues[4] = PriorCue(priors.swell, m.swell);
  // A voice's brightness follows its microphone and effort more than its
  // scale: its spectrum's shape, tilt left free, speaks for it instead.
  if (!voice) cues[5] = PriorCue(priors.centroid, m.centroid);
  // A voice fades with its phrases, not as a struck sound dies away.
  if (!voice) cues[6] = PriorCue(priors.decay, m.decay);
  if (layout != nullptr) cues[7] = tuning.readingPriors[ReadingKindOf(*layout)][rateIndex];
  // A voice's long-term spectrum has a cue of its own.
  if (!voice) cues[8] = SpectrumCue(e, rate, tuning);
  return cues;
}

RateCues ScoreCues(const Evidence& e, const RateTuning& tuning, const SampleLayout* layout) {
  RateCues cues;
  if (e.looks < std::min(kFewestLooks, e.possibleLooks) || e.looks == 0) return cues;
  cues.voiceLike = VoiceLike(e);
  for (std::size_t i = 0; i < kCommonRates.size(); ++i) {
    cues.scores.push_back(CuesFor(e, i, cues.voiceLike, tuning, layout));
  }
  return cues;
}

RateConfidence WordFor(double lead, bool voice, const RateTuning& tuning) {
  if (lead >= (voice ? tuning.sureOfAVoice : tuning.sure)) return RateConfidence::kSure;
  if (lead >= (voice ? tuning.likelyOfAVoice : tuning.likely)) return RateConfidence::kLikely;
  return RateConfidence::kGuess;
}

// The first rate's share with those of the rates a twelfth or so from it:
// nearly the same answer.
double LeadOf(const std::vector<RateSuggestion>& ranked) {
  double lead = ranked[0].confidence;
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    const double ratio = static_cast<double>(ranked[i].rate) / ranked[0].rate;
    if (ratio > 1 / 1.1 && ratio < 1.1) lead += ranked[i].confidence;
  }
  return lead;
}

void SortByShare(std::vector<RateSuggestion>& rates) {
  std::stable_sort(rates.begin(), rates.end(),
                   [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
}

// `layout`: the reading the samples were decoded from; none for samples given.
// Every common rate with its share of the evidence, best first, weighing
// the cues whose flag is set.
std::vector<RateSuggestion> Shares(const RateCues& cues, const CueScores& weights,
                                   const std::array<bool, kRateCues>& weighed) {
  std::array<double, kCommonRates.size()> score{};
  double most = -1e300;
  for (std::size_t i = 0; i < kCommonRates.size(); ++i) {
    for (std::size_t c = 0; c < kRateCues; ++c) {
      if (weighed[c]) score[i] += weights[c] * cues.scores[i][c];
    }
    most = std::max(most, score[i]);
  }
  double sum = 0;
  std::array<double, kCommonRates.size()> weight{};
  for (std::size_t i = 0; i < score.size(); ++i) {
    weight[i] = std::exp(score[i] - most);
    sum += weight[i];
  }
  std::vector<RateSuggestion> rates;
  for (std::size_t i = 0; i < score.size(); ++i)
    rates.push_back({kCommonRates[i], weight[i] / sum});
  SortByShare(rates);
  return rates;
}

constexpr std::size_t kReadingCue = 7;

RateRanking Rank(const Evidence& e, const RateTuning& tuning, const SampleLayout* layout) {
  RateRanking ranking;
  const RateCues cues = ScoreCues(e, tuning, layout);
  if (cues.scores.empty()) return ranking;
  const bool voice = cues.voiceLike;
  const CueScores& weights = voice ? tuning.voiceWeights : tuning.otherWeights;
  std::array<bool, kRateCues> all;
  all.fill(true);
  ranking.rates = Shares(cues, weights, all);
  ranking.voiceLike = voice;
  ranking.lead = LeadOf(ranking.rates);
  ranking.confidence = WordFor(ranking.lead, voice, tuning);
  if (ranking.confidence == RateConfidence::kSure) {
    // Sure speaks of the sound: what its reading says of the rate ranks,
    // but the sound's own cues must be sure of that first rate alone.
    std::array<bool, kRateCues> ofTheSound = all;
    ofTheSound[kReadingCue] = false;
    const std::vector<RateSuggestion> alone = Shares(cues, weights, ofTheSound);
    if (alone[0].rate != ranking.rates[0].rate ||
        WordFor(LeadOf(alone), voice, tuning) != RateConfidence::kSure) {
      ranking.confidence = RateConfidence::kLikely;
    }
  }
  return ranking;
}

Evidence GatherSamples(std::span<const float> samples) {
  std::vector<std::vector<float>> pieces;
  const std::size_t looks = std::min(kMostLooks, samples.size() / kLook);
  if (looks == 0) return {};
  const std::size_t step = looks > 1 ? (samples.size() - kLook) / (looks - 1) : 0;
  for (std::size_t i = 0; i < looks; ++i) {
    const auto piece = samples.subspan(i * step, kLook);
    pieces.emplace_back(piece.begin(), piece.end());
  }
  std::vector<float> chunks;
  const std::size_t hops = std::min(kMostChunks, samples.size() / kHop);
  const std::size_t first = (samples.size() - hops * kHop) / 2;
  for (std::size_t i = 0; i < hops; ++i) {
    const auto chunk = samples.subspan(first + i * kHop, kChunk);
    chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  }
  return Gather(pieces, chunks);
}

// Decodes `frames` frames and mixes their channels into `out`; false when a
// sample is outside any sound's range (not this reading, or not sound).
bool DecodeMixed(const uint8_t* bytes, std::size_t frames, const SampleLayout& layout, int channels,
                 float* out) {
  const auto sampleBytes = static_cast<std::size_t>(layout.bytes());
  const auto width = static_cast<std::size_t>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < width; ++c) {
      const double v = DecodeSample(bytes + (f * width + c) * sampleBytes, layout);
      if (!std::isfinite(v) || std::abs(v) > 4) return false;
      sum += v;
    }
    out[f] = static_cast<float>(sum / channels);
  }
  return true;
}

Evidence GatherBytes(const ByteReader& read, uint64_t start, uint64_t count,
                     const SampleLayout& layout, int channels) {
  if (channels < 1 || layout.bytes() < 1) return {};
  const std::size_t sampleBytes = static_cast<std::size_t>(layout.bytes());
  const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
  const std::size_t lookBytes = frameBytes * kLook;
  const std::size_t possible = std::min(kMostLooks, kMostLookBytes / lookBytes);
  const std::size_t looks =
      static_cast<std::size_t>(std::min<uint64_t>(count / lookBytes, possible));
  if (looks == 0) return {};
  const uint64_t step = looks > 1 ? (count - lookBytes) / (looks - 1) / frameBytes * frameBytes : 0;
  std::vector<uint8_t> bytes(lookBytes);
  std::vector<std::vector<float>> pieces;
  for (std::size_t i = 0; i < looks; ++i) {
    if (read(bytes.data(), lookBytes, start + i * step) < lookBytes) break;
    std::vector<float> piece(kLook);
    if (DecodeMixed(bytes.data(), kLook, layout, channels, piece.data())) {
      pieces.push_back(std::move(piece));
    }
  }
  // The loudness track, from the middle of the region.
  const uint64_t hopBytes = frameBytes * kHop;
  const std::size_t hops = static_cast<std::size_t>(
      std::min<uint64_t>({count / hopBytes, kMostChunks, kMostChunkBytes / (frameBytes * kChunk)}));
  const uint64_t first = (count - hops * hopBytes) / 2 / frameBytes * frameBytes;
  std::vector<uint8_t> chunkBytes(frameBytes * kChunk);
  std::vector<float> chunks(hops * kChunk);
  for (std::size_t i = 0; i < hops; ++i) {
    // A hole in the track would read as a swell.
    if (read(chunkBytes.data(), chunkBytes.size(), start + first + i * hopBytes) <
            chunkBytes.size() ||
        !DecodeMixed(chunkBytes.data(), kChunk, layout, channels, chunks.data() + i * kChunk)) {
      chunks.clear();
      break;
    }
  }
  Evidence evidence = Gather(pieces, chunks);
  evidence.possibleLooks = possible;
  return evidence;
}

}  // namespace

RateRanking RankRates(const ByteReader& read, uint64_t start, uint64_t count,
                      const SampleLayout& layout, int channels, const RateTuning& tuning) {
  return Rank(GatherBytes(read, start, count, layout, channels), tuning, &layout);
}

RateCues ScoreRateCues(const ByteReader& read, uint64_t start, uint64_t count,
                       const SampleLayout& layout, int channels, const RateTuning& tuning) {
  return ScoreCues(GatherBytes(read, start, count, layout, channels), tuning, &layout);
}

RateEstimate Offered(const RateRanking& ranking) {
  RateEstimate offered;
  offered.confidence = ranking.confidence;
  offered.source = ranking.source;
  const std::size_t shown = std::min<std::size_t>(3, ranking.rates.size());
  offered.rates.assign(ranking.rates.begin(), ranking.rates.begin() + shown);
  return offered;
}

RateEstimate EstimateRates(const ByteReader& read, uint64_t start, uint64_t count,
                           const SampleLayout& layout, int channels, const RateTuning& tuning) {
  return Offered(RankRates(read, start, count, layout, channels, tuning));
}

RateEstimate EstimateRatesOfSamples(std::span<const float> samples, const RateTuning& tuning) {
  return Offered(Rank(GatherSamples(samples), tuning, nullptr));
}

RateRanking StatedRanking(int32_t rate) {
  RateRanking ranking;
  if (rate <= 0) return ranking;
  ranking.rates.push_back({rate, 1});
  ranking.lead = 1;
  ranking.confidence = RateConfidence::kSure;
  ranking.source = RateSource::kHeader;
  return ranking;
}

RateEstimate StatedRate(int32_t rate) {
  return Offered(StatedRanking(rate));
}

void RankByNeighbours(std::vector<RateRanking>& rankings, const RateTuning& tuning) {
  std::array<double, kCommonRates.size()> known{};
  double knownCount = 0;
  for (const RateRanking& r : rankings) {
    if (r.confidence != RateConfidence::kSure || r.rates.empty()) continue;
    const auto at = std::find(kCommonRates.begin(), kCommonRates.end(), r.rates[0].rate);
    // A stated rate off the common ones still says nothing of the others.
    if (at == kCommonRates.end()) continue;
    known[static_cast<std::size_t>(at - kCommonRates.begin())] += 1;
    knownCount += 1;
  }
  if (knownCount == 0) return;
  const double total = knownCount + tuning.neighbourPseudoCount * kCommonRates.size();
  for (RateRanking& r : rankings) {
    if (r.confidence == RateConfidence::kSure || r.rates.size() != kCommonRates.size()) continue;
    const int32_t before = r.rates[0].rate;
    double sum = 0;
    for (RateSuggestion& s : r.rates) {
      const auto i = static_cast<std::size_t>(
          std::find(kCommonRates.begin(), kCommonRates.end(), s.rate) - kCommonRates.begin());
      const double prior = (known[i] + tuning.neighbourPseudoCount) / total;
      s.confidence *= std::pow(prior, tuning.neighbourWeight);
      sum += s.confidence;
    }
    if (sum <= 0) continue;
    for (RateSuggestion& s : r.rates) s.confidence /= sum;
    SortByShare(r.rates);
    r.lead = LeadOf(r.rates);
    if (r.rates[0].rate == before) continue;
    r.source = RateSource::kNeighbours;
    // Never sure on the others' word alone.
    r.confidence = std::min(WordFor(r.lead, r.voiceLike, tuning), RateConfidence::kLikely);
  }
}

ScaleMeasures MeasureScale(const ByteReader& read, uint64_t start, uint64_t count,
                           const SampleLayout& layout, int channels, double rate) {
  const Evidence e = GatherBytes(read, start, count, layout, channels);
  ScaleMeasures m = MeasuresAt(e, rate);
  m.voiceLike = VoiceLike(e);
  return m;
}

std::size_t ReadingKindOf(const SampleLayout& layout) {
  if (layout.bits <= 8) return 0;
  if (layout.bits >= 24 || layout.encoding == SampleEncoding::kFloat) return 2;
  return 1;
}

const char* RateConfidenceWord(RateConfidence confidence) {
  switch (confidence) {
    case RateConfidence::kSure:
      return "sure";
    case RateConfidence::kLikely:
      return "likely";
    case RateConfidence::kGuess:
      return "a guess";
    case RateConfidence::kNone:
      break;
  }
  return "";
}

const char* RateConfidenceKey(RateConfidence confidence) {
  return confidence == RateConfidence::kGuess ? "guess" : RateConfidenceWord(confidence);
}

const char* RateSourceName(RateSource source) {
  switch (source) {
    case RateSource::kHeader:
      return "header";
    case RateSource::kNeighbours:
      return "neighbours";
    case RateSource::kSound:
      break;
  }
  return "sound";
}

std::string JoinedRates(const std::vector<RateSuggestion>& rates) {
  if (rates.empty()) return "-";
  std::string text;
  for (const RateSuggestion& r : rates) {
    if (!text.empty()) text += ',';
    text += std::to_string(r.rate);
  }
  return text;
}
