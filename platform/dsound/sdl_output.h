#pragma once

// The output on SDL2's audio, for systems without a sound server and for
// SDL's dummy and disk drivers.

#include <memory>
#include <string_view>

#include "common/sample_encoding.h"
#include "platform/dsound/output_backend.h"

namespace dsound {

// The readings SDL2 takes as they are: unsigned and signed 8-bit, unsigned
// and signed 16-bit, signed 32-bit and 32-bit float, in either order. The
// manual output takes the same when a test asks.
bool TakenBySdl(const SampleLayout& layout);

// The SDL output on SDL's driver of that name (its name in SDL_AUDIODRIVER
// still wins); empty: the one SDL_AUDIODRIVER names, else the first of SDL's
// that starts. Null with *result DSERR_NODRIVER when SDL's audio cannot start.
std::unique_ptr<OutputBackend> MakeSdlOutputOn(std::string_view driver, HRESULT* result);

}  // namespace dsound
