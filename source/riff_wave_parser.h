#pragma once

// RIFF/WAVE, its big-endian twin RIFX and the 64-bit RF64: PCM, IEEE float,
// mu-law and A-law, plain or in the extensible form.

#include <optional>

#include "source/stated_sound.h"

std::optional<StatedFile> ParseRiffWave(const ByteReader& read, uint64_t at, uint64_t end);
