#pragma once

#include <cstdint>
#include <vector>

#include "common/sample_encoding.h"

// Writes values in [-1, 1) as `layout` says: the inverse of DecodeSample
// (G.711 by the nearest code).
std::vector<uint8_t> EncodeSamples(const std::vector<double>& values, const SampleLayout& layout);
