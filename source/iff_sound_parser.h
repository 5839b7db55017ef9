#pragma once

// The IFF forms of sound: AIFF, AIFF-C (uncompressed, sowt, fl32, fl64,
// ulaw, alaw) and 8SVX (uncompressed 8-bit samples).

#include <optional>

#include "source/stated_sound.h"

std::optional<StatedFile> ParseIffSound(const ByteReader& read, uint64_t at, uint64_t end);

// An 80-bit IEEE extended number (AIFF's sample rate) as a whole number of
// hertz, rounded; 0 for what is no rate (negative, infinite, out of range).
uint32_t ExtendedToRate(const uint8_t* at);
