#pragma once

// Failures no output device could cause, scripted for the program's calls:
// a stand-in device and buffers that fail the scripted call and hand every
// other one to the layer's own objects. The sound system gets its device
// through it in every test (ResetSharedRecords installs it). Faults a device
// can cause (none there, a refused open, a loss) are the manual output's:
// platform/dsound/manual_output.h. Also here: a look at a buffer's state,
// whether it is the layer's own or the stand-in's.

#include <cstdint>
#include <vector>

#include "platform/dsound/direct_sound.h"

namespace dsound_manual {

enum class Fault {
  Create,              // creating the device
  CooperativeLevel,    // IDirectSound8::SetCooperativeLevel
  CreatePrimary,       // CreateSoundBuffer with DSBCAPS_PRIMARYBUFFER
  SetFormat,           // IDirectSoundBuffer::SetFormat
  CreateSecondary,     // CreateSoundBuffer for a secondary buffer
  Lock,                // IDirectSoundBuffer::Lock
  GetCurrentPosition,  // IDirectSoundBuffer::GetCurrentPosition
};

// The next `times` calls of that operation fail with result, through devices
// made by CreateDevice and the buffers they make.
void FailNext(Fault fault, HRESULT result, int times = 1);
// ClearFaults also sets the count of LockedBytes back to 0.
void ClearFaults();
// The bytes asked of Lock through the stand-in's buffers since then.
uint64_t LockedBytes();

// DirectSoundCreate8 behind the stand-in; the signature of a DeviceFactory.
HRESULT CreateDevice(const GUID* device, IDirectSound8** directSound, void* outer);

// Inspection of a buffer of the layer, directly or through the stand-in.
bool IsPlaying(IDirectSoundBuffer* buffer);
std::vector<uint8_t> RingContents(IDirectSoundBuffer* buffer);
// How often Play and Restore were called on it.
int PlayCalls(IDirectSoundBuffer* buffer);
int RestoreCalls(IDirectSoundBuffer* buffer);
// The layer's buffers created and not yet released, primary buffers included.
int LiveBuffers();

}  // namespace dsound_manual
