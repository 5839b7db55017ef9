#pragma once

// The outputs the layer can play through, by name.

#include <memory>
#include <string_view>

#include "platform/dsound/output_backend.h"

namespace dsound {

// Chooses the output of every device that DirectSoundCreate8 makes, read
// afresh at each call; unset or empty means kDefaultBackend.
inline constexpr const char* kBackendVariable = "MIRVO_AUDIO_BACKEND";
inline constexpr std::string_view kDefaultBackend = "sdl";

// The backend of that name, or null with *result set: DSERR_NODRIVER for an
// unknown name or a backend that cannot start here, and for the tests'
// output after RefuseTestOutputs, which is also reported.
std::unique_ptr<OutputBackend> MakeOutputBackend(std::string_view name, HRESULT* result);

// The programs users run offer no output that never plays: the manual one
// plays only as far as a test moves it. Called first thing by their main().
void RefuseTestOutputs();

}  // namespace dsound
