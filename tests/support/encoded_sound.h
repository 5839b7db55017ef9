#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "source/compressed_stream.h"

// Sound made by libsndfile's own encoders (Ogg Vorbis and Opus, FLAC, MP3),
// so that the tests need no encoding program: two tones and a little hiss,
// written to path and read back as the file's bytes. Empty when this
// libsndfile cannot write the codec.
std::vector<uint8_t> EncodeTestSound(Codec codec, int channels, int rate, double seconds,
                                     const std::string& path);

// A whole file decoded by libsndfile, interleaved; empty when it cannot.
struct DecodedSound {
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;
};
DecodedSound DecodeWithLibsndfile(const std::string& path);

// An ID3v2.3 tag holding one title frame, as taggers put before MP3 frames.
std::vector<uint8_t> Id3v2Tag(const std::string& title);
// The 128 bytes of an ID3v1 tag, as taggers put after the last frame.
std::vector<uint8_t> Id3v1Tag(const std::string& title);
