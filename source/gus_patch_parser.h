#pragma once

// Gravis UltraSound patches: each wave sample of the patch's layers is a
// sound of its own, with its rate and name.

#include <optional>

#include "source/stated_sound.h"

std::optional<StatedFile> ParseGusPatch(const ByteReader& read, uint64_t at, uint64_t end);
