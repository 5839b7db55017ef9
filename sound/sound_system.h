#pragma once

#include <cstdint>
#include <string>

#include "platform/dsound/direct_sound.h"

// The window the sound system records as the owner of its error boxes; to
// the sound layer an opaque handle.
using OwnerWindow = HWND;

// Everything the sound layer owns. One process-wide instance.
struct SoundSystem {
  IDirectSound8* device = nullptr;
  OwnerWindow ownerWindow = nullptr;  // owner of every error box
  // The record the device was given, with room for the extension that
  // carries the readings no format tag names.
  WAVEFORMATEXTENSIBLE deviceFormat{};
  IDirectSoundBuffer* primaryBuffer = nullptr;
  DSBUFFERDESC primaryDescription{};
  IDirectSoundBuffer* slotTable[1] = {nullptr};
  // Ready slots, 0 or 1; 0 also means the sound system is not up.
  int32_t slotCount = 0;
};

extern SoundSystem g_soundSystem;

// Brings the device up for window and applies the PlaybackFormat. 1 or 0.
int S_InitSoundSystem(OwnerWindow window);

// Applies the PlaybackFormat to the device and replaces the streaming buffer
// in slot 0. 1 or 0. An encoding other than pcm at a width it does not exist
// in is refused with a message that says which do, and nothing is asked of
// the device.
int S_SetWaveFormat();

// The sentence for a DirectSound result; never null.
const char* S_ErrorText(HRESULT result);

// Where S_InitSoundSystem gets its device: DirectSoundCreate8, unless a test
// puts a stand-in in between. Null puts DirectSoundCreate8 back.
using DeviceFactory = HRESULT (*)(const GUID* device, IDirectSound8** directSound, void* outer);
void SetDeviceFactory(DeviceFactory factory);

// For a player without a play head: the output buffers about 2 s where it
// can, from the next device on.
void S_UseDeepOutputBuffer();

// Which sound server the last connection went to and why it failed
// ("the sound server unix:/run/x/native: Connection refused"); empty when it
// succeeded or none was tried.
std::string S_SoundServerFailure();

// For the programs users run: the output only tests can play is refused.
void S_RefuseTestOutputs();

// For tests: releases everything and returns to the state at process start.
void ResetSoundSystem();
