#pragma once

// Ogg: a chain of pages, each checked by its CRC-32, carrying logical
// streams that each have a serial number of their own; a stream's first
// page (beginning of stream) names its codec in the identification header.

#include <cstdint>
#include <optional>

#include "source/compressed_stream.h"

// The page's CRC-32 as Ogg computes it (the CRC field taken as zeros).
uint32_t OggPageCrc(const uint8_t* page, std::size_t length);

// The Ogg stream whose first page starts at position: its logical streams'
// first pages, then every page until each has ended (a new beginning page
// after that starts another stream), or until the bytes stop being pages
// of it. Nothing when no audio codec is named or no chain is there.
std::optional<CompressedStream> ParseOggStream(StreamBytes& bytes, uint64_t position);
