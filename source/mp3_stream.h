#pragma once

// MPEG audio layer III: a chain of frames whose headers agree on version,
// layer, rate and mono or not, each where the one before it ends; an ID3v2
// tag may stand before the first, APE and ID3v1 tags after the last, and the
// first frame may be a Xing/Info (LAME) or VBRI frame that holds no sound
// but counts the frames.

#include <cstdint>
#include <optional>

#include "source/compressed_stream.h"

// The stream whose ID3v2 tag or first frame starts at position, or nothing
// when no chain of frames starts there.
std::optional<CompressedStream> ParseMp3Stream(StreamBytes& bytes, uint64_t position);

// The length of the ID3v2 tag at p (10 bytes at least), footer included;
// 0 when there is none.
uint64_t Id3v2Length(const uint8_t* p);
