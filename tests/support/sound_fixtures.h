#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A 440 Hz / 660 Hz stereo tone of `frames` frames at `rate`, as signed
// 16-bit big-endian samples, after `lead` bytes (0x5A) that belong to no
// sample: a reading the guesser must find with its byte order and start.
std::vector<uint8_t> BigEndianStereoTone(std::size_t lead, std::size_t frames, double rate);
