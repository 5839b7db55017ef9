#pragma once

// The manual output backend: a first-class output in which the caller plays
// the device by hand. Advancing the output by n bytes takes n bytes from the
// playing buffer exactly as the real output's thread would, moves its write
// cursor and records what was played. Failures can be scripted.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dsound/direct_sound.h"

namespace dsound_manual {

// DirectSoundCreate8 creates devices on the manual output from now on.
void UseManualOutput();
// Back to the SDL output (the default).
void UseSdlOutput();
// Clears scripted faults, the capture and the lost-device state.
void ResetManualOutput();

enum class Fault {
  Create,              // DirectSoundCreate8
  CooperativeLevel,    // IDirectSound8::SetCooperativeLevel
  CreatePrimary,       // CreateSoundBuffer with DSBCAPS_PRIMARYBUFFER
  SetFormat,           // IDirectSoundBuffer::SetFormat
  CreateSecondary,     // CreateSoundBuffer for a secondary buffer
  Lock,                // IDirectSoundBuffer::Lock
  GetCurrentPosition,  // IDirectSoundBuffer::GetCurrentPosition
};

// The next `times` calls of that operation fail with result.
void FailNext(Fault fault, HRESULT result, int times = 1);

// No output device: DirectSoundCreate8 fails with DSERR_NODRIVER until reset.
void SetNoDevice(bool noDevice);

// The output device goes away: the next Lock gives DSERR_BUFFERLOST until
// Restore reopens the output. Until then nothing is taken from the ring.
void LoseDevice();

// Plays `bytes` bytes of output: from the playing buffer, silence when none
// plays or the output is lost. The bytes are the ring's own, 24-bit samples
// included. Returns them; they are appended to Played() too.
std::vector<uint8_t> Advance(std::size_t bytes);

// Everything played since the last reset or ClearPlayed().
const std::vector<uint8_t>& Played();
void ClearPlayed();

// Whether an output is open, and in which format.
bool OutputOpen();
WAVEFORMATEX OutputFormat();

// Inspection of a buffer made by this layer.
bool IsPlaying(IDirectSoundBuffer* buffer);
std::vector<uint8_t> RingContents(IDirectSoundBuffer* buffer);
// How often Play and Restore were called on it.
int PlayCalls(IDirectSoundBuffer* buffer);
int RestoreCalls(IDirectSoundBuffer* buffer);
// Buffers created and not yet released, primary buffers included.
int LiveBuffers();

}  // namespace dsound_manual
