#include "sound/streaming.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/ring_size.h"
#include "common/show_error.h"
#include "platform/dsound/wave_format.h"
#include "sound/sound_system.h"
#include "source/raw_source.h"

StreamState g_streamState;

namespace {

// Byte counts are compared with the real value, so 419,430 is below the limit
// and 419,431 at it.
constexpr double kFeedFraction = 0.2;
constexpr double kFeedLimit = kRingSize * kFeedFraction;
constexpr uint32_t kChunkClamp = static_cast<uint32_t>(kFeedLimit);

// The buffer behind a slot number, or null while the sound system is not up.
IDirectSoundBuffer* SlotBuffer(int32_t slot) {
  if (slot < 0 || slot >= g_soundSystem.slotCount) return nullptr;
  return g_soundSystem.slotTable[slot];
}

struct LockedRegions {
  LPVOID first = nullptr;
  DWORD firstBytes = 0;
  LPVOID second = nullptr;
  DWORD secondBytes = 0;
};

// A lost buffer gets one Restore and one more try; that try decides.
bool LockRing(IDirectSoundBuffer* buffer, uint32_t offset, uint32_t bytes, LockedRegions* regions) {
  auto lock = [&] {
    return buffer->Lock(offset, bytes, &regions->first, &regions->firstBytes, &regions->second,
                        &regions->secondBytes, 0);
  };
  HRESULT result = lock();
  if (result == DSERR_BUFFERLOST) {
    buffer->Restore();
    result = lock();
  }
  return SUCCEEDED(result);
}

uint32_t RingDistance(uint32_t from, uint32_t to) {
  return to >= from ? to - from : kRingSize - from + to;
}

// Ends the stream where it is: the ring is not touched, so feedPos still
// marks the end of what was fed.
void StopStream(IDirectSoundBuffer* buffer) {
  StreamState& stream = g_streamState;
  stream.cursorWasBehind = 0;
  stream.streamPos = 0;
  buffer->Stop();
  stream.playState = 0;
  CloseRawSource();
  stream.forceStop = 0;
}

// Behind the last byte the ring still holds whatever it held before; the
// device plays on past the end until the tick that stops it, so that stretch
// must be silent. Bytes still queued ahead of the cursor are never touched.
void SilenceBehindEnd(IDirectSoundBuffer* buffer) {
  const StreamState& stream = g_streamState;
  uint64_t room = kRingSize;
  if (stream.bytesFed > stream.cursorAdvance) {
    const uint64_t queued = stream.bytesFed - stream.cursorAdvance;
    room = queued < kRingSize ? kRingSize - queued : 0;
  }
  const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(kChunkClamp, room));
  if (bytes == 0) return;

  LockedRegions regions;
  if (!LockRing(buffer, stream.feedPos, bytes, &regions)) return;
  const uint8_t silence = dsound::SilenceByte(g_soundSystem.deviceFormat);
  if (regions.first != nullptr) std::memset(regions.first, silence, regions.firstBytes);
  if (regions.second != nullptr) std::memset(regions.second, silence, regions.secondBytes);
  buffer->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes);
}

}  // namespace

namespace {

using RangeOpener = int (*)(const char*, std::unique_ptr<WaveHeader>&, int64_t, int64_t);

void StartStream(const char* path, int32_t slot, int64_t offset, int64_t count, RangeOpener open) {
  IDirectSoundBuffer* buffer = SlotBuffer(slot);
  if (buffer == nullptr) {
    ShowError("S_StartStreamingSound call without initializing sound system.");
    return;
  }
  StreamState& stream = g_streamState;
  // Unloaded before the file is tried: a tick inside the open's error box
  // finds nothing to play.
  stream.header.reset();
  if (!open(path, stream.header, offset, count)) return;

  // A buffer that still plays goes on from offset 0 until the first chunk
  // lands there.
  buffer->SetCurrentPosition(0);
  if (FAILED(buffer->GetPlayPosition64(&stream.playedAtStart, nullptr))) stream.playedAtStart = 0;
  stream.streamPos = 0;
  stream.playState = 1;
  stream.lastCursor = 0;
  stream.feedPos = 0;
  stream.lastChunk = 0;
  stream.cursorWasBehind = 0;
  stream.cursorAdvance = 0;
  stream.prevCursor = 0;
  stream.bytesFed = 0;
  stream.feedEnded = false;
}

}  // namespace

void S_StartStreamingSound(const char* path, int32_t slot, int32_t offset, int32_t count) {
  StartStream(path, slot, offset, count,
              [](const char* p, std::unique_ptr<WaveHeader>& h, int64_t o, int64_t c) {
                return OpenRawSource(p, h, static_cast<int32_t>(o), static_cast<int32_t>(c));
              });
}

void S_StartStreamingRange(const char* path, int32_t slot, int64_t offset, int64_t count) {
  StartStream(path, slot, offset, count, OpenRawSourceRange);
}

void S_UpdateStreamingSound(int32_t slot) {
  StreamState& stream = g_streamState;
  IDirectSoundBuffer* buffer = SlotBuffer(slot);
  if (buffer == nullptr || !stream.header || stream.playState == 0) return;

  // A cursor that cannot be read has not moved.
  DWORD cursor = stream.prevCursor;
  if (FAILED(buffer->GetCurrentPosition(nullptr, &cursor))) cursor = stream.prevCursor;
  const uint32_t w = cursor;
  stream.cursorAdvance += RingDistance(stream.prevCursor, w);
  stream.prevCursor = w;

  // From the selection, not the header: a command-line range may not fit its
  // 32-bit size field.
  const uint64_t end = static_cast<uint64_t>(g_sourceSelection.startOffset) +
                       static_cast<uint64_t>(g_sourceSelection.byteCount);
  const bool allFed = stream.streamPos >= end || stream.feedEnded;
  // The end phase's sighting of the cursor behind the end is still recorded,
  // but no longer decides the stop: a sampled cursor misses ends near the
  // edges of the ring.
  const uint32_t sinceFill = RingDistance(stream.lastCursor, w);
  if (stream.forceStop || (allFed && sinceFill >= stream.lastChunk)) {
    if (w < stream.feedPos) stream.cursorWasBehind = 1;
  }
  // Once every byte is fed, the output has taken them all when the cursor
  // has advanced as far as the feed, wherever that lies in the ring.
  if (stream.forceStop || (allFed && stream.cursorAdvance >= stream.bytesFed)) {
    StopStream(buffer);
    return;
  }

  if (stream.feedEnded) return;

  // The plain difference, not the distance around the ring: while the feed
  // has wrapped and the cursor has not, nothing is fed.
  const uint32_t gap = w < stream.feedPos ? stream.feedPos - w : w - stream.feedPos;
  if (gap >= kFeedLimit && stream.playState == 2) return;

  const auto startOffset = static_cast<uint64_t>(g_sourceSelection.startOffset);
  if (stream.streamPos < startOffset) stream.streamPos = startOffset;
  stream.lastCursor = w;
  const uint64_t left = end - stream.streamPos;
  uint32_t length = left >= kFeedLimit ? kChunkClamp : static_cast<uint32_t>(left);
  stream.lastChunk = length;

  std::optional<RawChunk> chunk = ReadRawChunk(stream.streamPos, length);
  if (!chunk) {
    // The stream ends where the feed had to stop: what is queued plays out,
    // followed by silence, and a later tick stops it as at the end of the data.
    stream.feedEnded = true;
    if (stream.bytesFed == 0) {
      StopStream(buffer);
    } else {
      SilenceBehindEnd(buffer);
    }
    return;
  }
  S_PlayRawData(chunk->data(), length, slot);
  chunk.reset();
  stream.streamPos += length;
  stream.bytesFed += length;

  // Before Play, so that even a selection shorter than one output period is
  // followed by silence from its first pull.
  if (length > 0 && stream.streamPos >= end) SilenceBehindEnd(buffer);

  if (stream.playState != 2) {
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    stream.playState = 2;
  }
}

std::optional<uint64_t> S_HeardFilePosition(int32_t slot) {
  const StreamState& stream = g_streamState;
  IDirectSoundBuffer* buffer = SlotBuffer(slot);
  if (buffer == nullptr || !stream.header || stream.playState == 0) return std::nullopt;
  uint64_t taken = 0;
  DWORD latency = 0;
  if (FAILED(buffer->GetPlayPosition64(&taken, &latency))) return std::nullopt;
  uint64_t played = taken > stream.playedAtStart ? taken - stream.playedAtStart : 0;
  played = played > latency ? played - latency : 0;
  // Past the last byte fed the output plays silence, not the file.
  played = std::min(played, stream.bytesFed);
  return static_cast<uint64_t>(g_sourceSelection.startOffset) + played;
}

void S_PlayRawData(const uint8_t* data, uint32_t len, int32_t slot) {
  IDirectSoundBuffer* buffer = SlotBuffer(slot);
  if (buffer == nullptr) {
    ShowError("S_PlayRawData call without initializing sound system.");
    return;
  }
  StreamState& stream = g_streamState;
  LockedRegions regions;
  const bool locked = LockRing(buffer, stream.feedPos, len, &regions);
  // A dropped chunk still takes its place in the ring, so the next one lands
  // where it belongs.
  stream.feedPos += len;
  if (stream.feedPos >= kRingSize) stream.feedPos -= kRingSize;
  if (!locked) return;

  const uint32_t first = std::min<uint32_t>(regions.firstBytes, len);
  if (first > 0) std::memcpy(regions.first, data, first);
  if (len > first && regions.second != nullptr) {
    std::memcpy(regions.second, data + first, std::min<uint32_t>(regions.secondBytes, len - first));
  }
  buffer->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes);
}

void S_ForceStopStreamingSound(int32_t slot) {
  g_streamState.forceStop = 1;
  S_UpdateStreamingSound(slot);
  g_streamState.forceStop = 0;
}

void StreamTimerProc(HWND /*window*/, uint32_t /*message*/, uintptr_t /*timerId*/,
                     uint32_t /*time*/) {
  S_UpdateStreamingSound(0);
}

void ResetStreamState() {
  g_streamState = StreamState{};
}
