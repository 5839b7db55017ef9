#pragma once

// SoundFont 2 banks: every sample of the shdr table is a sound of its own,
// with its rate and name, inside the one smpl chunk that holds them all.

#include <optional>

#include "source/stated_sound.h"

std::optional<StatedFile> ParseSoundFont(const ByteReader& read, uint64_t at, uint64_t end);
