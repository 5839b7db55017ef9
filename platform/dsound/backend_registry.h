#pragma once

// The outputs the layer can play through, by name.

#include <memory>
#include <string>
#include <string_view>

#include "platform/dsound/output_backend.h"

namespace dsound {

// Chooses the output of every device that DirectSoundCreate8 makes, read
// afresh at each call; unset or empty: the output ChooseOutput picks.
inline constexpr const char* kBackendVariable = "MIRVO_AUDIO_BACKEND";

// The backend of that name, or null with *result set: DSERR_NODRIVER for an
// unknown name or a backend that cannot start here, and for the tests'
// output after RefuseTestOutputs, which is also reported.
std::unique_ptr<OutputBackend> MakeOutputBackend(std::string_view name, HRESULT* result);

// An output as a backend name and, for SDL's, the driver it asks SDL for
// (empty: SDL's own choice); byServer when the server that answered chose it.
struct OutputChoice {
  std::string backend;
  std::string sdlDriver;
  bool byServer = false;
  friend bool operator==(const OutputChoice&, const OutputChoice&) = default;
};

// The output a device gets now: the one MIRVO_AUDIO_BACKEND names; SDL when
// SDL_AUDIODRIVER names one of its drivers; else by the sound server that
// answers: PipeWire (through pipewire-pulse) gets SDL's PipeWire driver, its
// own protocol; PulseAudio gets `pulse`; with none, SDL as it picks.
OutputChoice ChooseOutput();

// The backend of ChooseOutput's choice, made at less cost: where the
// server is asked, the pulse output that asked plays there.
std::unique_ptr<OutputBackend> MakeDefaultOutput(HRESULT* result);

// The backend for a choice, or null with *result set. One that the server
// chose and that cannot start falls back to SDL's own choice.
std::unique_ptr<OutputBackend> MakeChosenOutput(const OutputChoice& choice, HRESULT* result);

// Outputs opened from now on buffer deep (about 2 s) where they can, for a
// player with no play head to keep true and no Stop button: fewer wakeups
// for it and for the server. A stop still silences them at once.
void UseDeepOutputBuffers(bool deep);

// Which sound server the last connection of this process went to and why
// it failed; empty when it succeeded or none was tried.
std::string SoundServerFailureText();

// The programs users run offer no output that never plays: the manual one
// plays only as far as a test moves it. Called first thing by their main().
void RefuseTestOutputs();

}  // namespace dsound
