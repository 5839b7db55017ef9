#pragma once

// Sun/NeXT .snd (".snd", big-endian) and its little-endian form ("dns.").

#include <optional>

#include "source/stated_sound.h"

std::optional<StatedFile> ParseAu(const ByteReader& read, uint64_t at, uint64_t end);
