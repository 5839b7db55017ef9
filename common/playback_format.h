#pragma once

#include <cstdint>

// The PCM format that "Listen" took from the dialog. One process-wide
// instance; the dump's header and the sound device both read it.
struct PlaybackFormat {
  int32_t channels = 2;
  int32_t bitsPerSample = 16;
  int32_t samplesPerSecond = 44100;
};

extern PlaybackFormat g_playbackFormat;

// Back to the start-up defaults; tests call it between cases.
void ResetPlaybackFormat();
