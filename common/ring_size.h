#pragma once

#include <cstdint>

// Size of the looping playback buffer, whatever the format.
inline constexpr uint32_t kRingSize = 2097152;
