#pragma once

// RIFF/WAVE, its big-endian twin RIFX and the 64-bit RF64: PCM, IEEE float,
// mu-law and A-law, plain or in the extensible form.

#include <optional>

#include "source/stated_sound.h"

std::optional<StatedFile> ParseRiffWave(const ByteReader& read, uint64_t at, uint64_t end);

// Where the samples of the RIFF or RIFX WAVE header at `at` start, from the
// bytes at hand alone (`left` of them): its data chunk, walked to as far as
// they reach, or else the end of the plain 44-byte header. For a header
// whose sizes may not hold, which still marks where one file ends.
std::size_t WaveSamplesStart(const uint8_t* at, std::size_t left);
