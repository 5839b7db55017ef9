#pragma once

// Which PCM formats the layer plays, and what silence means in each.

#include <cstdint>

#include "platform/dsound/direct_sound.h"

namespace dsound {

// PCM, 1 to 8 channels, 8 (unsigned), 16, 24 or 32 (signed) bits, a block
// align and byte rate that agree with them, 100 to 384,000 frames a second.
bool IsPlayableFormat(const WAVEFORMATEX& format);

// The byte that fills a silent stretch: unsigned 8-bit samples centre on 0x80.
uint8_t SilenceByte(const WAVEFORMATEX& format);

// Same channels, sample size and rate: the output can play one as the other.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b);

// What the device is opened in before anyone asks for a format.
WAVEFORMATEX DefaultOutputFormat();

}  // namespace dsound
