#include "sound/sound_system.h"

#include <string_view>

#include "common/playback_format.h"
#include "common/ring_size.h"
#include "common/sample_encoding.h"
#include "common/show_error.h"
#include "platform/dsound/backend_registry.h"
#include "platform/dsound/wave_format.h"

SoundSystem g_soundSystem;

namespace {

// Not null at any time: SetDeviceFactory swaps null for the default, so S_InitSoundSystem calls
// through it without a test.
DeviceFactory g_deviceFactory = &DirectSoundCreate8;

// For pcm nothing is validated here: the device's refusal is the only check,
// so the fields take the low bits of whatever the dialog stored. The other
// encodings are validated first; their record says which reading it is.
WAVEFORMATEXTENSIBLE DeviceFormatFor(const PlaybackFormat& format) {
  // The casts keep the low bits only: 65,538 channels would become 2.
  const auto channels = static_cast<WORD>(format.channels);
  const auto bits = static_cast<WORD>(format.bitsPerSample);
  const auto rate = static_cast<DWORD>(format.samplesPerSecond);
  if (format.encoding != SampleEncoding::kPcm) {
    return dsound::MakeWaveFormat(channels, rate, LayoutOf(format));
  }
  // Zeroing the whole record also clears the extension, which the plain PCM form leaves unused.
  WAVEFORMATEXTENSIBLE device{};
  device.wFormatTag = WAVE_FORMAT_PCM;
  device.nChannels = channels;
  device.nSamplesPerSec = rate;
  // The shift rounds down to whole bytes: 16 bits in 2 channels give 2 * 2 = 4 bytes a frame,
  // while 12 bits would count as 1 byte a sample. At 44,100 frames a second, 4 bytes a frame make
  // a byte rate of 176,400.
  device.nBlockAlign = static_cast<WORD>((bits >> 3) * channels);
  device.nAvgBytesPerSec = static_cast<DWORD>(device.nBlockAlign) * rate;
  device.wBitsPerSample = bits;
  // Tells readers that no extension follows, so they stop at the basic record.
  device.cbSize = 0;
  return device;
}

}  // namespace

// Each step needs the one before it. After a later failure the device stays stored, and
// ResetSoundSystem can still release it.
int S_InitSoundSystem(OwnerWindow window) {
  SoundSystem& sound = g_soundSystem;
  IDirectSound8* device = nullptr;
  HRESULT result = g_deviceFactory(nullptr, &device, nullptr);
  if (FAILED(result)) {
    ShowError("DirectSound failed to initialize. (creating, err result %s)", S_ErrorText(result));
    return 0;
  }
  // Stored before the steps that can still fail, so the device has an owner whichever of them
  // returns early.
  sound.device = device;
  // Only now: the box of a failed creation has no owner.
  sound.ownerWindow = window;
  CoInitialize(nullptr);

  // DirectSound wants a primary buffer described with zero bytes and no format; its format is set
  // afterwards through SetFormat. The description is kept because S_SetWaveFormat starts the
  // streaming buffer's from a copy.
  sound.primaryDescription = DSBUFFERDESC{};
  sound.primaryDescription.dwSize = kDSBufferDescSize;
  sound.primaryDescription.dwFlags = DSBCAPS_PRIMARYBUFFER;
  sound.primaryDescription.dwBufferBytes = 0;
  sound.primaryDescription.dwReserved = 0;
  sound.primaryDescription.lpwfxFormat = nullptr;
  sound.primaryDescription.guid3DAlgorithm = DS3DALG_DEFAULT;

  // Priority level is what allows SetFormat on the primary buffer; at the normal level that call
  // is refused.
  result = sound.device->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (FAILED(result)) {
    ShowError("DirectSound failed to set coop level. (err result %s)", S_ErrorText(result));
    return 0;
  }

  IDirectSoundBuffer* primary = nullptr;
  result = sound.device->CreateSoundBuffer(&sound.primaryDescription, &primary, nullptr);
  if (FAILED(result)) {
    ShowError("DirectSound failed to create a sound buffer. (err result %s)", S_ErrorText(result));
    return 0;
  }
  sound.primaryBuffer = primary;
  // A refused format makes the whole start return 0, yet device and primary buffer stay, so a
  // later S_SetWaveFormat with another format can succeed without a new start.
  return S_SetWaveFormat();
}

int S_SetWaveFormat() {
  SoundSystem& sound = g_soundSystem;
  const PlaybackFormat& format = g_playbackFormat;
  if (format.encoding != SampleEncoding::kPcm &&
      !IsValidEncoding(format.encoding, format.bitsPerSample)) {
    // Down as for a refused format, before the box; with or without a device,
    // what was typed is what the box is about.
    sound.slotCount = 0;
    if (sound.slotTable[0] != nullptr) sound.slotTable[0]->Stop();
    // A string_view need not end in a null character, so the message takes its length through
    // %.*s.
    const std::string_view name = EncodingName(format.encoding);
    ShowError("MIRVO cannot read %.*s samples of %d bits: it reads %s.",
              static_cast<int>(name.size()), name.data(), format.bitsPerSample,
              kEncodingCombinations);
    return 0;
  }

  // Without a device or a primary buffer there is nothing to apply the format
  // to; the slot count stays 0, so the start that follows refuses by itself.
  if (sound.device == nullptr || sound.primaryBuffer == nullptr) return 0;

  // Kept in the shared state because the streaming code reads its block align, byte rate and
  // silence from here. It is overwritten before the device has agreed, so after a refusal it
  // describes the refused format.
  sound.deviceFormat = DeviceFormatFor(format);
  HRESULT result = sound.primaryBuffer->SetFormat(&sound.deviceFormat);
  if (FAILED(result)) {
    // The stream timer ticks inside the error box: it must already find the
    // system down. The old buffer stays, but silent: with the slot count 0
    // not even "Stop" could reach it any more.
    sound.slotCount = 0;
    if (sound.slotTable[0] != nullptr) sound.slotTable[0]->Stop();
    ShowError("DirectSound failed to set wave format on primary buffer. (err result %s)",
              S_ErrorText(result));
    return 0;
  }

  // The copy brings the size and 3-D algorithm along; flags, byte count and format must all be
  // replaced, since the primary buffer's values do not suit a secondary one.
  DSBUFFERDESC streaming = sound.primaryDescription;
  // Global focus keeps the sound audible when another window is active. Volume, pan and frequency
  // can be changed later only if requested here.
  streaming.dwFlags =
      DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
  // The streaming code wraps its offsets at kRingSize, so the buffer must have exactly this size.
  streaming.dwBufferBytes = kRingSize;
  streaming.lpwfxFormat = &sound.deviceFormat;

  // The pointer is cleared along with the release: if the creation below fails, a later stream
  // start still looks at slot 0 and would otherwise call Stop on a released buffer.
  if (sound.slotTable[0] != nullptr) {
    sound.slotTable[0]->Release();
    sound.slotTable[0] = nullptr;
  }
  IDirectSoundBuffer* buffer = nullptr;
  result = sound.device->CreateSoundBuffer(&streaming, &buffer, nullptr);
  if (FAILED(result)) {
    // The count may still be 1 from the previous format, whose buffer is already gone.
    sound.slotCount = 0;
    ShowError("DirectSound failed to create secondary sound buffer. (err result %s)",
              S_ErrorText(result));
    return 0;
  }
  sound.slotTable[0] = buffer;
  // Only from here on does the streaming code get the buffer.
  sound.slotCount = 1;
  return 1;
}

// Returns string literals, so callers can pass the result straight to a %s and must not free it.
// The first two codes count as success, so a caller that tests FAILED first does not get their
// sentences.
const char* S_ErrorText(HRESULT result) {
  switch (result) {
    case DS_NO_VIRTUALIZATION:
      return "The buffer was created, but another 3-D algorithm was substituted.";
    case DS_INCOMPLETE:
      return "The method succeeded, but not all the optional effects were obtained.";
    case DSERR_UNSUPPORTED:
      return "The function called is not supported at this time.";
    case DSERR_NOINTERFACE:
      return "The requested COM interface is not available.";
    case DSERR_GENERIC:
      return "An undetermined error occurred inside the DirectSound subsystem.";
    case DSERR_NOAGGREGATION:
      return "The object does not support aggregation.";
    case DSERR_ACCESSDENIED:
      return "The request failed because access was denied.";
    case DSERR_OUTOFMEMORY:
      return "The DirectSound subsystem could not allocate sufficient memory to complete the "
             "caller's request.";
    case DSERR_INVALIDPARAM:
      return "An invalid parameter was passed to the returning function.";
    case DSERR_ALLOCATED:
      return "The request failed because resources, such as a priority level, were already in use "
             "by another caller.";
    case DSERR_CONTROLUNAVAIL:
      return "The buffer control (volume, pan, and so on) requested by the caller is not "
             "available. Controls must be specified when the buffer is created, using the dwFlags "
             "member of DSBUFFERDESC.";
    case DSERR_INVALIDCALL:
      return "This function is not valid for the current state of this object.";
    case DSERR_PRIOLEVELNEEDED:
      return "A cooperative level of DSSCL_PRIORITY or higher is required.";
    case DSERR_BADFORMAT:
      return "The specified wave format is not supported.";
    case DSERR_NODRIVER:
      return "No sound driver is available for use, or the given GUID is not a valid DirectSound "
             "device ID.";
    case DSERR_ALREADYINITIALIZED:
      return "The object is already initialized.";
    case DSERR_BUFFERLOST:
      return "The buffer memory has been lost and must be restored.";
    case DSERR_OTHERAPPHASPRIO:
      return "Another application has a higher priority level, preventing this call from "
             "succeeding.";
    case DSERR_UNINITIALIZED:
      return "The Initialize method has not been called or has not been called successfully before "
             "other methods were called.";
    case DSERR_BUFFERTOOSMALL:
      return "The buffer size is not great enough to enable effects processing.";
    case DSERR_SENDLOOP:
      return "A circular loop of send effects was detected.";
    case DSERR_BADSENDBUFFERGUID:
      return "The GUID specified in an audiopath file does not match a valid mix-in buffer.";
    case DSERR_FXUNAVAILABLE:
      return "The effects requested could not be found on the system, or they are in the wrong "
             "order or in the wrong location; for example, an effect expected in hardware was "
             "found in software.";
    case DSERR_OBJECTNOTFOUND:
      return "The requested object was not found.";
    default:
      // Catches every code not listed, plain success included, which keeps the result from being
      // null.
      return "Sorry, pal, no idea.";
  }
}

// Takes effect at the next S_InitSoundSystem; a device already open is left alone.
void SetDeviceFactory(DeviceFactory factory) {
  g_deviceFactory = factory != nullptr ? factory : &DirectSoundCreate8;
}

void S_UseDeepOutputBuffer() {
  dsound::UseDeepOutputBuffers(true);
}

std::string S_SoundServerFailure() {
  return dsound::SoundServerFailureText();
}

void S_RefuseTestOutputs() {
  dsound::RefuseTestOutputs();
}

// Leaves the device factory and the stream's own state as they are; those have their own setters.
void ResetSoundSystem() {
  SoundSystem& sound = g_soundSystem;
  // Buffers go before the device that made them. Each pointer is tested because a start may have
  // stopped at any stage.
  if (sound.slotTable[0] != nullptr) sound.slotTable[0]->Release();
  if (sound.primaryBuffer != nullptr) sound.primaryBuffer->Release();
  if (sound.device != nullptr) sound.device->Release();
  // Clears the released pointers and the slot count, so a second call finds nothing to release.
  sound = SoundSystem{};
}
