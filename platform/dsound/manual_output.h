#pragma once

// The manual output backend: a first-class output in which the caller plays
// the device by hand. Advancing the output by n bytes takes n bytes from the
// playing buffer exactly as the real output's thread would, moves its write
// cursor and records what was heard. What a real device can do to the layer
// can be scripted here: no device, a refused open, a loss, a latency.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sample_encoding.h"
#include "platform/dsound/direct_sound.h"

namespace dsound_manual {

// Back to the start: no scripted faults, no loss, nothing recorded, pulled
// while lost, no latency, every reading taken as it is, no opens counted.
void ResetManualOutput();

// No output device: every open fails with DSERR_NODRIVER (so device creation,
// Play and Restore do) until it is set back to false or reset.
void SetNoDevice(bool noDevice);

// The next `times` opens of the output fail with `result`, as a device that
// refuses a format does with DSERR_BADFORMAT.
void FailNextOpen(HRESULT result, int times = 1);

// The open output goes away: it reports itself lost, so the next Lock gives
// DSERR_BUFFERLOST, until the output is opened again (Restore does).
void LoseDevice();

// Whether a lost output goes on taking bytes from the ring, unheard, as SDL's
// does after a loss (the default), or takes nothing.
void SetPulledWhileLost(bool pulled);

// What the open output reports as its latency, in bytes.
void SetLatency(DWORD bytes);

// Whether the output takes only what SDL's takes as it is, so that the layer
// converts the rest as it does for SDL (true), or every reading as it is
// (false, the default). Applies from the next open.
void SetTakesLikeSdl(bool likeSdl);

// Plays `bytes` bytes of output: from the playing buffer, silence when none
// plays or the output is closed or lost. The bytes are the ring's own, 24-bit
// samples included, unless the output takes only what SDL's takes: then they
// are what the layer made of them. Returns them; they are appended to
// Played() too.
std::vector<uint8_t> Advance(std::size_t bytes);

// Everything heard since the last reset or ClearPlayed().
const std::vector<uint8_t>& Played();
void ClearPlayed();

// Whether an output is open now; the format it is, or was last, opened in
// (as the layer's record of it, and as the reading of its samples); how many
// opens succeeded since the last reset.
bool OutputOpen();
WAVEFORMATEX OutputFormat();
SampleLayout OutputLayout();
int OpenCalls();

}  // namespace dsound_manual
