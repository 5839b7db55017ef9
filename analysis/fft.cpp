#include "analysis/fft.h"

#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

// The twiddles of every stage of one size and direction, stage after stage
// (the stage of length len from len / 2 - 1 on). Each stage's are made by
// the one recurrence from its first angle, so every block of the stage
// takes the same values it always took; kept per thread, for each size.
const std::vector<Complex>& Twiddles(std::size_t n, bool inverse) {
  thread_local std::array<std::vector<Complex>, 2 * 64> tables;
  const auto log2n = static_cast<std::size_t>(std::countr_zero(n));
  std::vector<Complex>& table = tables[2 * log2n + (inverse ? 1 : 0)];
  if (!table.empty() || n < 2) return table;
  table.resize(n - 1);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    const double stepRe = std::cos(angle);
    const double stepIm = std::sin(angle);
    double wRe = 1;
    double wIm = 0;
    Complex* w = table.data() + len / 2 - 1;
    for (std::size_t k = 0; k < len / 2; ++k) {
      w[k] = Complex(wRe, wIm);
      const double next = wRe * stepRe - wIm * stepIm;
      wIm = wRe * stepIm + wIm * stepRe;
      wRe = next;
    }
  }
  return table;
}

}  // namespace

// The products are written out: std::complex's own checks for infinities
// cost more than the transform.
void Fft(std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  if (n < 2) return;
  const std::vector<Complex>& twiddles = Twiddles(n, inverse);
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const Complex* w = twiddles.data() + len / 2 - 1;
    const std::size_t half = len / 2;
    for (std::size_t i = 0; i < n; i += len) {
      Complex* lo = a.data() + i;
      Complex* hi = lo + half;
      for (std::size_t k = 0; k < half; ++k) {
        const double wRe = w[k].real();
        const double wIm = w[k].imag();
        const Complex u = lo[k];
        const Complex x = hi[k];
        const Complex v(x.real() * wRe - x.imag() * wIm, x.real() * wIm + x.imag() * wRe);
        lo[k] = Complex(u.real() + v.real(), u.imag() + v.imag());
        hi[k] = Complex(u.real() - v.real(), u.imag() - v.imag());
      }
    }
  }
}
