#pragma once

// The discrete Fourier transform every spectral measure of the analysis
// layer shares.

#include <complex>
#include <vector>

using Complex = std::complex<double>;

// In place, radix 2: a.size() must be a power of two (0 and 1 are left as
// they are). `inverse` transforms back without the 1/n, so a round trip
// multiplies by a.size().
void Fft(std::vector<Complex>& a, bool inverse);
