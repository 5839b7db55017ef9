#pragma once

// Creative Voice files: each 8- or 16-bit PCM block (and G.711 block of the
// newer form) is one sound.

#include <optional>

#include "source/stated_sound.h"

std::optional<StatedFile> ParseVoc(const ByteReader& read, uint64_t at, uint64_t end);
