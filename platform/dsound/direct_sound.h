#pragma once

// A DirectSound-style sound layer: the device, its primary buffer and
// looping secondary buffers, under the published names and values. Every
// declaration is our own; behaviour follows what the program needs of it.

#include <cstdint>

#include "common/sample_encoding.h"

using HRESULT = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using ULONG = uint32_t;
using LPVOID = void*;
using HWND = void*;  // opaque owner window handle

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline constexpr GUID GUID_NULL{};
inline constexpr GUID DS3DALG_DEFAULT{};

inline constexpr HRESULT MakeHResult(uint32_t value) {
  return static_cast<HRESULT>(value);
}

inline constexpr HRESULT DS_OK = 0;
inline constexpr HRESULT DS_NO_VIRTUALIZATION = MakeHResult(0x0878000A);
inline constexpr HRESULT DS_INCOMPLETE = MakeHResult(0x08780014);
inline constexpr HRESULT DSERR_UNSUPPORTED = MakeHResult(0x80004001);
inline constexpr HRESULT DSERR_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT DSERR_GENERIC = MakeHResult(0x80004005);
inline constexpr HRESULT DSERR_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT DSERR_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HRESULT DSERR_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT DSERR_INVALIDPARAM = MakeHResult(0x80070057);
inline constexpr HRESULT DSERR_ALLOCATED = MakeHResult(0x8878000A);
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = MakeHResult(0x8878001E);
inline constexpr HRESULT DSERR_INVALIDCALL = MakeHResult(0x88780032);
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = MakeHResult(0x88780046);
inline constexpr HRESULT DSERR_BADFORMAT = MakeHResult(0x88780064);
inline constexpr HRESULT DSERR_NODRIVER = MakeHResult(0x88780078);
inline constexpr HRESULT DSERR_ALREADYINITIALIZED = MakeHResult(0x88780082);
inline constexpr HRESULT DSERR_BUFFERLOST = MakeHResult(0x88780096);
inline constexpr HRESULT DSERR_OTHERAPPHASPRIO = MakeHResult(0x887800A0);
inline constexpr HRESULT DSERR_UNINITIALIZED = MakeHResult(0x887800AA);
inline constexpr HRESULT DSERR_BUFFERTOOSMALL = MakeHResult(0x887800B4);
inline constexpr HRESULT DSERR_DS8_REQUIRED = MakeHResult(0x887800BE);
inline constexpr HRESULT DSERR_SENDLOOP = MakeHResult(0x887800C8);
inline constexpr HRESULT DSERR_BADSENDBUFFERGUID = MakeHResult(0x887800D2);
inline constexpr HRESULT DSERR_FXUNAVAILABLE = MakeHResult(0x887800DC);
inline constexpr HRESULT DSERR_OBJECTNOTFOUND = MakeHResult(0x88781161);

inline constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
inline constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}

inline constexpr WORD WAVE_FORMAT_PCM = kWaveTagPcm;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = kWaveTagFloat;
inline constexpr WORD WAVE_FORMAT_ALAW = kWaveTagALaw;
inline constexpr WORD WAVE_FORMAT_MULAW = kWaveTagMuLaw;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

// How a record says what its samples are:
// - tag 1 (PCM): unsigned at 8 bits, signed little-endian at 16, 24 and 32;
// - tag 3 (IEEE float): 32 or 64 bits, little-endian;
// - tag 6 (A-law), tag 7 (mu-law): 8 bits;
// - WAVE_FORMAT_EXTENSIBLE with cbSize 22: the record below, whose SubFormat
//   is one of the layer's own readings (dsound::ReadingSubFormat): Data2 the
//   encoding, Data3 the byte order. It carries what no tag says: signed 8-bit,
//   unsigned wider samples, anything big-endian. wValidBitsPerSample equals
//   wBitsPerSample; dwChannelMask is 0.
// The caller passes the WAVEFORMATEX at the head of the record; cbSize says
// the rest is there.
struct WAVEFORMATEXTENSIBLE : WAVEFORMATEX {
  WORD wValidBitsPerSample;
  DWORD dwChannelMask;
  GUID SubFormat;
};
inline constexpr WORD kExtensibleSize = 22;

inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
inline constexpr DWORD DSBCAPS_STATIC = 0x00000002;
inline constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;

inline constexpr DWORD DSBPLAY_LOOPING = 0x00000001;

inline constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
inline constexpr DWORD DSBSTATUS_BUFFERLOST = 0x00000002;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;

// The record size the description's dwSize must carry: the full published
// record, guid3DAlgorithm included, as a 32-bit build lays it out.
inline constexpr DWORD kDSBufferDescSize = 36;

struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;
};

class IDirectSoundBuffer {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // Ring offsets: either output may be null. Both give the offset up to which
  // the output has taken bytes from the ring; writing at or past it is safe.
  virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
  virtual HRESULT SetCurrentPosition(DWORD newPosition) = 0;
  // DSBSTATUS_* flags: playing, looping, and whether the output is lost, so a
  // caller can tell a loss without waiting for its next Lock.
  virtual HRESULT GetStatus(DWORD* status) = 0;
  // Our own addition: the 64-bit count of bytes the output has taken from
  // this buffer. It only grows (SetCurrentPosition moves it forward to the
  // next count at the new offset), and modulo the ring size it is the write
  // cursor. *latencyBytes, when not null, receives how many of those bytes
  // the output has taken but not yet played out (its estimate; 0 if unknown).
  virtual HRESULT GetPlayPosition64(uint64_t* taken, DWORD* latencyBytes) = 0;
  // Our own addition: *untouched is whether nothing has been written into
  // the ring since the buffer was made, so that it still holds silence in
  // its own format everywhere.
  virtual HRESULT GetUntouched(bool* untouched) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  // One region, or two when offset + bytes runs past the end of the ring (the
  // second from offset 0).
  virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1, LPVOID* region2,
                       DWORD* bytes2, DWORD flags) = 0;
  virtual HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) = 0;
  virtual HRESULT Restore() = 0;
  // On the primary buffer only.
  virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};

class IDirectSound8 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                                    void* outer) = 0;

 protected:
  ~IDirectSound8() = default;
};

// device null: the default playback device. outer must be null.
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** directSound, void* outer);

// Nothing to initialise here; kept so the start-up sequence reads as it should.
HRESULT CoInitialize(void* reserved);
