#include "analysis/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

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
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    const double stepRe = std::cos(angle);
    const double stepIm = std::sin(angle);
    for (std::size_t i = 0; i < n; i += len) {
      double wRe = 1;
      double wIm = 0;
      for (std::size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k];
        const Complex x = a[i + k + len / 2];
        const Complex v(x.real() * wRe - x.imag() * wIm, x.real() * wIm + x.imag() * wRe);
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        const double next = wRe * stepRe - wIm * stepIm;
        wIm = wRe * stepIm + wIm * stepRe;
        wRe = next;
      }
    }
  }
}
