#pragma once

#include <cstdint>

#include "common/sample_encoding.h"

// The PCM format that "Listen" took from the dialog. One process-wide
// instance; the dump's header and the sound device both read it.
struct PlaybackFormat {
  int32_t channels = 2;
  int32_t bitsPerSample = 16;
  int32_t samplesPerSecond = 44100;
  // How the bytes are read; pcm is the reading of every earlier version.
  SampleEncoding encoding = SampleEncoding::kPcm;
  ByteOrder byteOrder = ByteOrder::kLittle;
};

// The reading those fields give.
inline SampleLayout LayoutOf(const PlaybackFormat& format) {
  return ResolveLayout(format.encoding, format.bitsPerSample, format.byteOrder);
}

extern PlaybackFormat g_playbackFormat;

// Back to the start-up defaults; tests call it between cases.
void ResetPlaybackFormat();
