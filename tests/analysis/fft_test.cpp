#include "analysis/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {

std::vector<Complex> Noise(std::size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  std::vector<Complex> a(n);
  for (Complex& x : a) x = Complex(normal(random), normal(random));
  return a;
}

// The definition, term by term.
std::vector<Complex> SlowDft(const std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  std::vector<Complex> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t t = 0; t < n; ++t) {
      const double angle = (inverse ? 2 : -2) * std::numbers::pi * static_cast<double>(k * t % n) /
                           static_cast<double>(n);
      out[k] += a[t] * std::polar(1.0, angle);
    }
  }
  return out;
}

class FftSize : public testing::TestWithParam<std::size_t> {};

TEST_P(FftSize, AgreesWithTheDefinitionBothWays) {
  for (const bool inverse : {false, true}) {
    const std::vector<Complex> input = Noise(GetParam(), 3);
    std::vector<Complex> fast = input;
    Fft(fast, inverse);
    const std::vector<Complex> slow = SlowDft(input, inverse);
    for (std::size_t k = 0; k < input.size(); ++k) {
      EXPECT_NEAR(fast[k].real(), slow[k].real(), 1e-9) << "bin " << k << " inverse " << inverse;
      EXPECT_NEAR(fast[k].imag(), slow[k].imag(), 1e-9) << "bin " << k << " inverse " << inverse;
    }
  }
}

// Radix 2 with each block's twiddles made by the recurrence as it goes: the
// transform's values, bit for bit, that every spectral measure was tuned on.
void PlainRadix2(std::vector<Complex>& a, bool inverse) {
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

// Sizes in turn and both directions, so that the twiddles kept for one size
// never serve another.
TEST_P(FftSize, IsThePlainRadix2BitForBit) {
  for (const std::size_t n : {GetParam(), GetParam() * 2, GetParam()}) {
    for (const bool inverse : {false, true, false}) {
      const std::vector<Complex> input = Noise(n, 11);
      std::vector<Complex> fast = input;
      Fft(fast, inverse);
      std::vector<Complex> plain = input;
      PlainRadix2(plain, inverse);
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(fast[k].real(), plain[k].real()) << "size " << n << " bin " << k;
        ASSERT_EQ(fast[k].imag(), plain[k].imag()) << "size " << n << " bin " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSize, testing::Values(1, 2, 4, 8, 64, 256, 4096));

TEST(Fft, RoundTripScalesBySize) {
  const std::vector<Complex> input = Noise(2048, 5);
  std::vector<Complex> a = input;
  Fft(a, false);
  Fft(a, true);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].real(), 2048 * input[i].real(), 1e-7);
    EXPECT_NEAR(a[i].imag(), 2048 * input[i].imag(), 1e-7);
  }
}

TEST(Fft, ToneLandsInItsBin) {
  std::vector<Complex> a(512);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = std::cos(2 * std::numbers::pi * 37 * static_cast<double>(i) / 512.0);
  }
  Fft(a, false);
  EXPECT_NEAR(std::abs(a[37]), 256, 1e-6);
  EXPECT_NEAR(std::abs(a[512 - 37]), 256, 1e-6);
  EXPECT_NEAR(std::abs(a[36]), 0, 1e-6);
}

}  // namespace
