#include "cli/play_command.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cli/auto_rate.h"
#include "cli/exit_status.h"
#include "cli/progress_line.h"
#include "cli/range_note.h"
#include "common/interrupt.h"
#include "common/playback_format.h"
#include "common/show_error.h"
#include "sound/sound_system.h"
#include "sound/streaming.h"
#include "source/compressed_decoder.h"
#include "source/raw_source.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStatusInterval = std::chrono::milliseconds(250);
// Waiting for the output to play out what it has taken never takes longer.
constexpr auto kLongestTail = std::chrono::seconds(2);

// The sound layer records an owner window for its error boxes; the command
// line has none, and any non-null value stands for it.
int g_noWindow;

struct PlayHead {
  uint64_t taken = 0;
  uint64_t latency = 0;
};

PlayHead ReadPlayHead() {
  PlayHead head;
  IDirectSoundBuffer* buffer = g_soundSystem.slotTable[0];
  DWORD latency = 0;
  if (buffer != nullptr && SUCCEEDED(buffer->GetPlayPosition64(&head.taken, &latency))) {
    head.latency = latency;
  }
  return head;
}

PlayTickWait g_tickWait;

// A signal ends the wait at once, not at the next tick.
void WaitForTick(Clock::time_point due) {
  if (g_tickWait) {
    g_tickWait(due);
  } else {
    WaitForInterrupt(due);
  }
}

// Releases the device, so that the output is closed before the process ends.
void CloseSound() {
  CloseRawSource();
  ResetSoundSystem();
}

}  // namespace

int RunPlay(const CommandLine& line) {
  // A stream's own headers give its rate.
  if (line.autoRate && !line.codec) return RunWithAutoRate(line, RunPlay);
  g_playbackFormat = line.format;
  S_UseDeepOutputBuffer();
  if (line.codec) {
    // The device takes the decoded sound's format, which the stream tells.
    int channels = 0;
    uint32_t rate = 0;
    if (!ProbeDecodedFormat(line.file.c_str(), line.offset, line.count, &channels, &rate)) {
      return InterruptRequested() ? InterruptedStatus() : kExitFailed;
    }
    g_playbackFormat = PlaybackFormat{channels, 16, static_cast<int32_t>(rate),
                                      SampleEncoding::kSigned, ByteOrder::kLittle};
  }
  // The format goes to the device as it comes up: a refusal is reported there.
  if (S_InitSoundSystem(&g_noWindow) != 1 || g_soundSystem.slotCount == 0) {
    const std::string server = S_SoundServerFailure();
    if (!server.empty()) ShowError("Tried %s.", server.c_str());
    CloseSound();
    return InterruptRequested() ? InterruptedStatus() : kExitFailed;
  }
  if (line.codec) {
    S_StartStreamingDecoded(line.file.c_str(), 0, line.offset, line.count);
  } else {
    S_StartStreamingRange(line.file.c_str(), 0, line.offset, line.count);
  }
  if (!S_IsStreaming(0)) {
    CloseSound();
    return InterruptRequested() ? InterruptedStatus() : kExitFailed;
  }
  // A decoded stream's positions are those of its sound, from 0.
  if (!line.codec) NoteMovedOffset(line);

  // No play head to keep true here: the output buffers deep, and the loop
  // wakes only when the stream needs its pump (a chunk due, the end to be
  // heard, a lost output to try again), or the status line its redraw.
  const auto first = static_cast<uint64_t>(g_sourceSelection.startOffset);
  const auto total = static_cast<uint64_t>(g_sourceSelection.byteCount);
  const uint32_t bytesPerSecond = g_soundSystem.deviceFormat.nAvgBytesPerSec;
  const bool showing = WantsProgress(line.quiet);
  StatusLine status(showing);
  // The engine's heard position, as the dialog's play head shows it: past
  // the output's latency and any stall's silence. Once the stream is over,
  // its end if it played out, or else where it was last heard.
  uint64_t heard = 0;
  // A decoded stream's byte is the heard sound's share of its bytes in the file.
  const std::shared_ptr<DecodedStream> decoded = g_sourceSelection.decoded;
  const auto fileByte = [&] {
    if (!decoded || total == 0) return first + heard;
    const double share = static_cast<double>(heard) / static_cast<double>(total);
    return decoded->Offset() + static_cast<uint64_t>(share * static_cast<double>(decoded->Count()));
  };
  auto showStatus = [&] {
    std::optional<uint64_t> at = S_HeardFilePosition(0);
    if (!at) at = S_PlayedOutFilePosition();
    if (at) heard = std::min(*at > first ? *at - first : 0, total);
    status.Show(PlayStatusText(fileByte(), heard, total, bytesPerSecond));
  };

  Clock::time_point nextStatus = Clock::now();
  while (S_IsStreaming(0)) {
    if (InterruptRequested()) {
      S_ForceStopStreamingSound(0);
      status.Finish();
      CloseSound();
      return InterruptedStatus();
    }
    S_UpdateStreamingSound(0);
    const Clock::time_point now = Clock::now();
    if (showing && now >= nextStatus) {
      showStatus();
      nextStatus = now + kStatusInterval;
    }
    Clock::time_point due = now + S_StreamRestFor(0);
    if (showing) due = std::min(due, nextStatus);
    WaitForTick(due);
  }
  // Every byte is taken; what the output still holds plays out before it closes.
  const PlayHead head = ReadPlayHead();
  if (!g_streamState.outputLost && bytesPerSecond > 0 && head.latency > 0) {
    const auto tail = std::min<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(head.latency) / bytesPerSecond)),
        kLongestTail);
    WaitForInterrupt(Clock::now() + tail);
  }
  showStatus();
  status.Finish();
  // The engine played silence for what it could not read, as the dialog
  // does; here the run failed, and the status says so.
  const bool readShort = g_streamState.unreadBytes > 0;
  const bool lost = g_streamState.outputLost;
  CloseSound();
  if (InterruptRequested()) return InterruptedStatus();
  if (lost) {
    ShowError(
        "The sound server went away while playing %s (or the output's device was removed), and "
        "did not come back within 5 seconds; the rest was not played.",
        line.file.c_str());
    return kExitFailed;
  }
  if (readShort) {
    ShowError(
        "Reading the source failed while playing %s; silence was played for what could not be "
        "read.",
        line.file.c_str());
    return kExitFailed;
  }
  return kExitDone;
}

void SetPlayTickWait(PlayTickWait wait) {
  g_tickWait = std::move(wait);
}
