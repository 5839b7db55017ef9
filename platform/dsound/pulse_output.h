#pragma once

// The output on the sound server's own client library (libpulse), which
// PulseAudio serves, and PipeWire through pipewire-pulse.

#include <memory>
#include <string>

#include "platform/dsound/output_backend.h"

namespace dsound {

// The readings a PulseAudio server takes as they are: unsigned 8-bit,
// signed 16, 24 (packed) and 32-bit and 32-bit float in either order, mu-law
// and A-law. No signed 8-bit and no unsigned wider samples.
bool TakenByPulse(const SampleLayout& layout);

// Who answers on the sound server's socket, if anyone.
enum class SoundServer { kNone, kPulseAudio, kPipeWire };

// Who a server is by the name it gives itself.
SoundServer ServerNamed(const char* serverName);

// Asks the default server (PULSE_SERVER, the client configuration, the
// user's runtime folder) who it is; never starts one. Takes a few
// milliseconds when one answers; a busy one, whose socket takes no more
// connections for now, is tried again for up to 5 seconds, and one that
// takes the connection and then says nothing is given 5 seconds.
SoundServer ProbeSoundServer();

// Which server the last connection of this process went to and why it
// failed ("the sound server unix:/run/x/native: Connection refused"); empty
// when it succeeded or none was tried.
std::string SoundServerFailure();

// Null with *result DSERR_NODRIVER when no server answers.
std::unique_ptr<OutputBackend> MakePulseOutput(HRESULT* result);

// Asks the default server who it is, as ProbeSoundServer does, on the
// connection of a pulse output made for the question: that output when
// the server is PulseAudio, so that playing there takes one connection;
// null otherwise, *found saying who answered, if anyone.
std::unique_ptr<OutputBackend> MakeServerOutput(SoundServer* found, HRESULT* result);

}  // namespace dsound
