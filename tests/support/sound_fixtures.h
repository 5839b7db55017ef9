#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A 440 Hz / 660 Hz stereo tone of `frames` frames at `rate`, as signed
// 16-bit big-endian samples, after `lead` bytes (0x5A) that belong to no
// sample: a reading the guesser must find with its byte order and start.
std::vector<uint8_t> BigEndianStereoTone(std::size_t lead, std::size_t frames, double rate);

// Speech as a source-filter model makes it: a pulse train about `pitch`
// hertz, falling over each phrase and moved a little from phrase to phrase,
// softened as the glottis softens it, through five formants that move from
// syllable to syllable over a voice's ranges, radiated from the lips (a
// difference), with a hiss for every fourth syllable and a pause for every
// fifth. `seconds` long at `rate`.
std::vector<float> VoicedSpeech(double rate, double pitch, double seconds, unsigned seed);

// Plucked notes of the A = 440 Hz semitone grid, a quarter second apiece,
// `seconds` long at `rate`: a sound whose rate the estimator can tell.
std::vector<double> PluckedTune(double rate, double seconds);

// Level data of a game: rows of tiles drawn from a few small values, the
// common ones in runs, as a tile map holds them; `bytes` long, the same for
// one `seed`.
std::vector<uint8_t> TileMap(std::size_t bytes, unsigned seed);

// `frames` of a two-second voice at 8,000 Hz (its pitch moved by `seed`),
// at 0.6 of full scale, as signed 16-bit little-endian mono.
std::vector<uint8_t> VoiceS16At8k(std::size_t frames, unsigned seed);
