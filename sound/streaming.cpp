#include "sound/streaming.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "common/ring_size.h"
#include "common/sample_encoding.h"
#include "common/show_error.h"
#include "platform/dsound/wave_format.h"
#include "sound/sound_system.h"
#include "source/compressed_decoder.h"
#include "source/file_io.h"
#include "source/raw_source.h"

StreamState g_streamState;

namespace {

StreamClock g_streamClock;

std::chrono::steady_clock::time_point Now() {
  return g_streamClock ? g_streamClock() : std::chrono::steady_clock::now();
}

}  // namespace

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

uint32_t RingOffset(uint64_t position) {
  return static_cast<uint32_t>(position % kRingSize);
}

// How the device reads the samples: what their silence is.
SampleLayout DeviceLayout() {
  return dsound::LayoutOfFormat(g_soundSystem.deviceFormat);
}

// Writes silence over [from, from + bytes) of the stream's count; bytes is at
// most the ring's size and lies behind the cursor or beyond the fed data.
bool WriteSilence(IDirectSoundBuffer* buffer, uint64_t from, uint64_t bytes) {
  if (bytes == 0) return true;
  LockedRegions regions;
  if (!LockRing(buffer, RingOffset(from), static_cast<uint32_t>(bytes), &regions)) return false;
  // The stream's count starts on a sample, so it gives the pattern's phase.
  const SampleLayout layout = DeviceLayout();
  if (regions.first != nullptr) {
    FillSilence(static_cast<uint8_t*>(regions.first), regions.firstBytes, layout, from);
  }
  if (regions.second != nullptr) {
    FillSilence(static_cast<uint8_t*>(regions.second), regions.secondBytes, layout,
                from + regions.firstBytes);
  }
  buffer->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes);
  return true;
}

// The looping ring replays whatever it held once the cursor runs past the
// fed data: after a stall of the ticks, behind the end, in place of a dropped
// chunk. So everything but the queued bytes is kept silent: after each fill,
// the stretch the output has played since the last one becomes silence.
void SilenceBeyondFeed(IDirectSoundBuffer* buffer) {
  StreamState& stream = g_streamState;
  const uint64_t from = std::max({stream.silentEnd, stream.feedEnd, stream.cursorAdvance});
  const uint64_t until = stream.cursorAdvance + kRingSize;
  if (from >= until) return;
  if (WriteSilence(buffer, from, until - from)) stream.silentEnd = until;
}

bool UniformSilence(const SilencePattern& silence) {
  return std::all_of(silence.bytes, silence.bytes + silence.size,
                     [&silence](uint8_t b) { return b == silence.bytes[0]; });
}

// A silence of more than one byte value (unsigned samples wider than 8 bits)
// does not fit the read's one fill byte: whatever lies beyond the end of the file
// now gets the whole pattern, in step with the samples of the selection. The
// bytes read are never replaced: a file that tells no end (a pipe, a device,
// a /proc file, whose status shows 0 bytes) ends where its read came back short.
void SilenceBeyondEndOfFile(RawChunk* chunk, uint64_t position, uint32_t read,
                            const SampleLayout& layout) {
  struct stat info {};
  uint64_t end = 0;
  // Only a regular file's status gives its length.
  if (CurrentFileIo().FileStatus(g_sourceSelection.descriptor, &info) == 0 &&
      S_ISREG(info.st_mode)) {
    end = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
  }
  const uint64_t from = std::max({end, position, position + read});
  if (from >= position + chunk->size()) return;
  const auto start = static_cast<uint64_t>(g_sourceSelection.startOffset);
  FillSilence(chunk->data() + (from - position), chunk->size() - (from - position), layout,
              from - std::min(from, start));
}

// Frames the output may take in one pull: the first chunk after a stall
// lands this far ahead of the cursor, so the output cannot have passed its
// start before it is written.
constexpr uint64_t kResumeMarginFrames = 4096;

// The output ran past the fed data while no tick came: the bytes it took
// were silence, and the feed goes on just ahead of the cursor with the next
// byte of the file, rather than behind it, where it would be heard a lap
// later and the bytes in between lost. The gap keeps the stream's frames in
// line with the output's.
void ResumeAtCursor(IDirectSoundBuffer* buffer, DWORD latency) {
  StreamState& stream = g_streamState;
  const uint64_t block = std::max<uint64_t>(1, g_soundSystem.deviceFormat.nBlockAlign);
  const uint64_t margin = std::max<uint64_t>(latency, kResumeMarginFrames * block);
  uint64_t gap = stream.cursorAdvance + margin - stream.feedEnd;
  gap += (block - gap % block) % block;
  const uint64_t target = stream.feedEnd + gap;
  // Between the cursor and the new start the ring may still hold sound from
  // a lap before.
  const uint64_t from = std::max(stream.silentEnd, stream.cursorAdvance);
  if (from < target) WriteSilence(buffer, from, target - from);
  stream.silentEnd = std::max(stream.silentEnd, target);
  stream.feedEnd = target;
  stream.feedPos = RingOffset(target);
}

// A lost output is tried again this often, and a stream whose output stays
// away this long ends: often enough to catch a sound server that restarts,
// rarely enough not to keep a failing reopen busy.
constexpr auto kRestoreInterval = std::chrono::milliseconds(250);
constexpr auto kLostOutputGrace = std::chrono::seconds(5);

// Whether the output is there, after a Restore if it was lost and a try is
// due. The loss shows in the status, so it is seen at once, whatever is queued
// and whether or not anything pulls.
bool OutputPresent(IDirectSoundBuffer* buffer) {
  StreamState& stream = g_streamState;
  DWORD status = 0;
  if (FAILED(buffer->GetStatus(&status)) || (status & DSBSTATUS_BUFFERLOST) == 0) {
    stream.lostSince.reset();
    return true;
  }
  const auto now = Now();
  if (!stream.lostSince) {
    stream.lostSince = now;
    stream.lastRestore = now - kRestoreInterval;
  }
  if (now - stream.lastRestore < kRestoreInterval) return false;
  stream.lastRestore = now;
  if (FAILED(buffer->Restore())) return false;
  stream.lostSince.reset();
  return true;
}

}  // namespace

namespace {

using RangeOpener = std::function<int(const char*, std::unique_ptr<WaveHeader>&, int64_t, int64_t)>;

void StartStream(const char* path, int32_t slot, int64_t offset, int64_t count,
                 const RangeOpener& open) {
  IDirectSoundBuffer* buffer = SlotBuffer(slot);
  StreamState& stream = g_streamState;
  stream.playedOut = false;
  stream.outputLost = false;
  if (buffer == nullptr) {
    // A stream that cannot play holds no file: the one before this start
    // (whose format was just refused, or whose device went) is unloaded and
    // its source closed, before the box, whose ticks then find nothing.
    if (g_soundSystem.slotTable[0] != nullptr) g_soundSystem.slotTable[0]->Stop();
    stream.header.reset();
    stream.playState = 0;
    stream.streamPos = 0;
    stream.cursorWasBehind = 0;
    CloseRawSource();
    ShowError("S_StartStreamingSound call without initializing sound system.");
    return;
  }
  // Unloaded before the file is tried: a tick inside the open's error box
  // finds nothing to play.
  stream.header.reset();
  if (!open(path, stream.header, offset, count)) {
    // Nothing would end a stream before it that still plays: with no stream
    // loaded, neither ticks nor Stop reach the buffer, and its ring would
    // loop for ever.
    buffer->Stop();
    stream.playState = 0;
    return;
  }

  // A buffer that still plays goes on from offset 0 until the first chunk
  // lands there.
  buffer->SetCurrentPosition(0);
  uint64_t taken = 0;
  if (FAILED(buffer->GetPlayPosition64(&taken, nullptr))) taken = 0;
  // The count at ring offset 0, even if a playing buffer moved on since.
  stream.takenAtStart = taken - RingOffset(taken);
  stream.feedEnd = 0;
  // A buffer nothing has written into yet is silence all round: the feed
  // then writes only as far as the range needs, and the output's laps
  // silence the rest as they go.
  bool untouched = false;
  stream.silentEnd =
      SUCCEEDED(buffer->GetUntouched(&untouched)) && untouched ? uint64_t{kRingSize} : 0;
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
  stream.unreadBytes = 0;
  stream.lostSince.reset();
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

void S_StartStreamingDecoded(const char* path, int32_t slot, int64_t offset, int64_t count,
                             uint64_t fromPcmByte) {
  StartStream(path, slot, offset, count,
              [fromPcmByte](const char* p, std::unique_ptr<WaveHeader>& h, int64_t o, int64_t c) {
                return OpenDecodedSourceRange(p, h, o, c, fromPcmByte);
              });
}

void S_UpdateStreamingSound(int32_t slot) {
  StreamState& stream = g_streamState;
  IDirectSoundBuffer* buffer = SlotBuffer(slot);
  if (buffer == nullptr || !stream.header || stream.playState == 0) return;

  if (!stream.forceStop && !OutputPresent(buffer)) {
    // No message: the output may come back. If it does not, the stream
    // ends, and whoever plays it says why.
    if (Now() - *stream.lostSince >= kLostOutputGrace) {
      StopStream(buffer);
      stream.outputLost = true;
    }
    return;
  }

  // A cursor that cannot be read has not moved. The ring offset serves the
  // feed test; the output's 64-bit count serves the accounting.
  DWORD cursor = 0;
  uint64_t taken = 0;
  DWORD latency = 0;
  if (SUCCEEDED(buffer->GetCurrentPosition(nullptr, &cursor)) &&
      SUCCEEDED(buffer->GetPlayPosition64(&taken, &latency)) && taken >= stream.takenAtStart) {
    stream.prevCursor = cursor;
    stream.cursorAdvance = std::max(stream.cursorAdvance, taken - stream.takenAtStart);
  } else {
    latency = 0;
  }
  const uint32_t w = stream.prevCursor;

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
  // Once every byte is fed, the stream ends when the output has played out
  // as far as the feed went, however many laps it took since the last tick.
  const uint64_t heard = stream.cursorAdvance > latency ? stream.cursorAdvance - latency : 0;
  if (stream.forceStop || (allFed && heard >= stream.feedEnd)) {
    stream.playedOut = !stream.forceStop;
    StopStream(buffer);
    return;
  }

  if (stream.feedEnded) return;

  const bool resumed = !allFed && stream.cursorAdvance > stream.feedEnd;
  if (resumed) ResumeAtCursor(buffer, latency);

  // The plain difference, not the distance around the ring: while the feed
  // has wrapped and the cursor has not, nothing is fed. Unless the queue runs
  // short: after a stall the feed restarts anywhere in the ring, and waiting
  // for the cursor to wrap could starve the output.
  const uint32_t gap = w < stream.feedPos ? stream.feedPos - w : w - stream.feedPos;
  const uint64_t queued =
      stream.feedEnd > stream.cursorAdvance ? stream.feedEnd - stream.cursorAdvance : 0;
  if (!resumed && gap >= kFeedLimit && queued >= kFeedLimit && stream.playState == 2) return;

  const auto startOffset = static_cast<uint64_t>(g_sourceSelection.startOffset);
  if (stream.streamPos < startOffset) stream.streamPos = startOffset;
  stream.lastCursor = w;
  const uint64_t left = end - stream.streamPos;
  uint32_t length = left >= kFeedLimit ? kChunkClamp : static_cast<uint32_t>(left);
  stream.lastChunk = length;

  // A source that shrank since it was opened reads short: the rest of the
  // chunk is played as silence, as behind the end.
  const SampleLayout layout = DeviceLayout();
  const SilencePattern silence = SilenceOf(layout);
  uint32_t read = length;
  std::optional<RawChunk> chunk = ReadRawChunk(stream.streamPos, length, silence.bytes[0], &read);
  if (chunk) stream.unreadBytes += length - read;
  if (chunk && !chunk->empty() && !UniformSilence(silence)) {
    SilenceBeyondEndOfFile(&*chunk, stream.streamPos, read, layout);
  }
  if (!chunk) {
    // The stream ends where the feed had to stop: what is queued plays out,
    // followed by silence, and a later tick stops it as at the end of the data.
    stream.feedEnded = true;
    if (stream.bytesFed == 0) {
      StopStream(buffer);
    } else {
      SilenceBeyondFeed(buffer);
    }
    return;
  }
  S_PlayRawData(chunk->data(), length, slot);
  chunk.reset();
  stream.streamPos += length;
  stream.bytesFed += length;
  stream.feedEnd += length;

  // Before Play, so that even a selection shorter than one output period is
  // followed by silence from its first pull.
  SilenceBeyondFeed(buffer);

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
  uint64_t heard = taken > stream.takenAtStart ? taken - stream.takenAtStart : 0;
  heard = heard > latency ? heard - latency : 0;
  // The count includes the silence the feed put in after stalls; past the
  // last byte fed the output plays silence, not the file.
  const uint64_t skipped = stream.feedEnd > stream.bytesFed ? stream.feedEnd - stream.bytesFed : 0;
  heard = heard > skipped ? heard - skipped : 0;
  heard = std::min(heard, stream.bytesFed);
  return static_cast<uint64_t>(g_sourceSelection.startOffset) + heard;
}

std::optional<uint64_t> S_PlayedOutFilePosition() {
  const StreamState& stream = g_streamState;
  if (!stream.playedOut || !stream.header || stream.playState != 0) return std::nullopt;
  return static_cast<uint64_t>(g_sourceSelection.startOffset) + stream.bytesFed;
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

bool S_IsStreaming(int32_t slot) {
  return SlotBuffer(slot) != nullptr && g_streamState.header && g_streamState.playState != 0;
}

int S_StreamTickIntervalMs() {
  // A chunk is fed when the queue has fallen to about one chunk, so a tick
  // every quarter of a chunk's time keeps it topped up even when some come
  // late. Never faster than the platform's shortest timer; never so slow
  // that a stop at the end or a lost output waits long: a quarter of a
  // second, which is also how often the output is tried again after a loss
  // and how often a play head that follows the ticks can move.
  constexpr int kShortestMs = 10;
  constexpr int kLongestMs = 250;
  const uint64_t bytesPerSecond = g_soundSystem.deviceFormat.nAvgBytesPerSec;
  if (bytesPerSecond == 0) return kLongestMs;
  const uint64_t chunkMs = uint64_t{kChunkClamp} * 1000 / bytesPerSecond;
  return static_cast<int>(std::clamp<uint64_t>(chunkMs / 4, kShortestMs, kLongestMs));
}

std::chrono::milliseconds S_StreamRestFor(int32_t slot) {
  using std::chrono::milliseconds;
  constexpr milliseconds kShortest(10);
  constexpr milliseconds kLongest(2000);
  const StreamState& stream = g_streamState;
  IDirectSoundBuffer* buffer = SlotBuffer(slot);
  if (buffer == nullptr || !stream.header || stream.playState == 0) return milliseconds(0);
  if (stream.lostSince || stream.playState != 2) {
    return std::min(milliseconds(S_StreamTickIntervalMs()), kRestoreInterval);
  }
  const uint64_t bytesPerSecond = g_soundSystem.deviceFormat.nAvgBytesPerSec;
  uint64_t taken = 0;
  DWORD latency = 0;
  if (bytesPerSecond == 0 || FAILED(buffer->GetPlayPosition64(&taken, &latency))) {
    return milliseconds(S_StreamTickIntervalMs());
  }
  const uint64_t played = taken > stream.takenAtStart ? taken - stream.takenAtStart : 0;
  const uint64_t queued = stream.feedEnd > played ? stream.feedEnd - played : 0;
  const uint64_t end = static_cast<uint64_t>(g_sourceSelection.startOffset) +
                       static_cast<uint64_t>(g_sourceSelection.byteCount);
  const bool allFed = stream.streamPos >= end || stream.feedEnded;
  uint64_t bytes = 0;
  if (allFed) {
    // Until the last byte is heard: the output plays `latency` bytes behind
    // what it took, and may have taken silence past the end. The latency
    // errs late, so the pump that wakes then finds the stream over.
    const uint64_t heardEnd = stream.feedEnd + latency;
    bytes = heardEnd > played ? heardEnd - played : 0;
  } else {
    // Until the queue is an eighth of a chunk below the feed's mark, so that
    // the pump then feeds at once, with most of a chunk still queued.
    const auto mark = static_cast<uint64_t>(kFeedLimit);
    bytes = queued > mark ? queued - mark + mark / 8 : 0;
  }
  const auto rest = milliseconds(bytes * 1000 / bytesPerSecond);
  return std::clamp(rest, kShortest, kLongest);
}

void StreamTimerProc(HWND /*window*/, uint32_t /*message*/, uintptr_t /*timerId*/,
                     uint32_t /*time*/) {
  S_UpdateStreamingSound(0);
}

void SetStreamClock(StreamClock clock) {
  g_streamClock = std::move(clock);
}

void ResetStreamState() {
  g_streamState = StreamState{};
  g_streamClock = nullptr;
}
