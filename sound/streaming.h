#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dsound/direct_sound.h"
#include "source/wave_header.h"

// The streaming engine's state. One process-wide instance.
struct StreamState {
  std::unique_ptr<WaveHeader> header;  // null: no stream loaded
  uint64_t streamPos = 0;              // file offset of the next byte to feed
  int32_t playState = 0;               // 0 idle, 1 armed, 2 playing
  uint32_t lastCursor = 0;             // write cursor at the last fill
  int32_t cursorWasBehind = 0;
  uint32_t feedPos = 0;    // ring offset of the next chunk
  uint32_t lastChunk = 0;  // length of the last chunk fed
  int32_t forceStop = 0;
  // The end is found by counting, not by sampling where the cursor is: the
  // bytes the output has taken since the start (its own 64-bit position, so
  // laps are never lost), the ring offset it was last seen at, and the bytes
  // fed since the start.
  uint64_t cursorAdvance = 0;
  uint32_t prevCursor = 0;
  uint64_t bytesFed = 0;
  // In the same count as cursorAdvance: where the fed data ends (bytesFed
  // plus the silence of any stall the feed skipped over), and how far the
  // ring is known to hold silence beyond it. takenAtStart is the output's
  // position the count starts from.
  uint64_t feedEnd = 0;
  uint64_t silentEnd = 0;
  uint64_t takenAtStart = 0;
  // No more chunk could be read: what was fed is the whole stream.
  bool feedEnded = false;
  // The last stream ended by playing out everything it fed, not by a stop.
  bool playedOut = false;
  // The last stream ended because its output went away (its server
  // stopped, its device was removed) and did not come back in time.
  bool outputLost = false;
  // Bytes of the range that read short (the source shrank, or a read
  // failed) and were fed as silence in their place.
  uint64_t unreadBytes = 0;
  // While the output is lost: since when, and when Restore was last tried.
  std::optional<std::chrono::steady_clock::time_point> lostSince;
  std::chrono::steady_clock::time_point lastRestore{};
};

extern StreamState g_streamState;

void S_StartStreamingSound(const char* path, int32_t slot, int32_t offset, int32_t count);
// The same for a range anywhere in a file of any size (the command line's).
void S_StartStreamingRange(const char* path, int32_t slot, int64_t offset, int64_t count);
// The same for a compressed stream in the range, played decoded from the
// byte fromPcmByte of its PCM on: positions and counts are then those of
// its PCM (see OpenDecodedSourceRange), and the device must already have
// the stream's format.
void S_StartStreamingDecoded(const char* path, int32_t slot, int64_t offset, int64_t count,
                             uint64_t fromPcmByte = 0);
void S_UpdateStreamingSound(int32_t slot);
// The file offset of the byte at the speaker now (the output's play position
// less its latency), or nothing while no stream is loaded.
std::optional<uint64_t> S_HeardFilePosition(int32_t slot);
// Once a stream has played out every byte it fed, where it ended: the file
// offset just past them. Nothing while one plays, after a stop, or before
// the first.
std::optional<uint64_t> S_PlayedOutFilePosition();
void S_PlayRawData(const uint8_t* data, uint32_t len, int32_t slot);

// The forced stop of "Stop", "Dump" and the closing dialog: forceStop raised
// around one pump call, so a loaded stream stops at once. No timer tick ever
// sees the flag raised.
void S_ForceStopStreamingSound(int32_t slot);

// Whether slot has a stream loaded that is not idle: the only time the
// stream timer needs to run.
bool S_IsStreaming(int32_t slot);

// How often, in milliseconds, the stream wants its pump called in the format
// the sound system was last given: rarely at low byte rates, often at high
// ones, and always a small part of one chunk's playing time, so the feed
// never falls behind.
int S_StreamTickIntervalMs();

// How long the stream's pump may rest now, for a player that wakes only
// when needed rather than on every tick: until the queue has fallen just
// below where the next chunk is due, or, once every byte is fed, until
// the output should have played it out; while the output is lost, until the
// next try to restore it. At least 10 ms, at most 2 s; 0 when no stream plays.
std::chrono::milliseconds S_StreamRestFor(int32_t slot);

// The stream timer's callback; its arguments are ignored.
void StreamTimerProc(HWND window, uint32_t message, uintptr_t timerId, uint32_t time);

// The clock a lost output's time is measured by; null: the steady clock.
// For tests, which move time by hand. ResetStreamState puts the steady clock back.
using StreamClock = std::function<std::chrono::steady_clock::time_point()>;
void SetStreamClock(StreamClock clock);

// For tests: back to the state at process start.
void ResetStreamState();
