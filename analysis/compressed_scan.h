#pragma once

// Finds the compressed sound streams of a range by their framing: a quick
// look at every byte for the marks that begin them ("OggS", "fLaC", "ID3",
// an MPEG frame sync), then the framing parsers of the source layer follow
// each chain of pages or frames to its end.

#include <cstdint>
#include <stop_token>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/sound_scan.h"
#include "source/compressed_stream.h"

// The streams of [begin, begin + length) in file order, none overlapping:
// where one is found the look goes on after its end. Pieces of the range
// are looked at side by side on workers (threads of them; 0: one a core).
// A stop ends it between two blocks, with what it had found.
std::vector<CompressedStream> FindCompressedStreams(const ByteReader& read, uint64_t begin,
                                                    uint64_t length, std::stop_token stop,
                                                    int threads = 0);

// A stream as a region of the scan.
SoundRegion StreamRegion(const CompressedStream& stream);

// ScanForSounds with streams: the streams found whole, the samples scanned
// in the bytes between them only, all in file order.
std::vector<SoundRegion> ScanBesideStreams(const SoundScanRequest& request, const ByteReader& read,
                                           std::stop_token stop, const ScanProgress& progress);
