/*
 * Plays audio with no device and no thread of its own: time passes only when a caller runs
 * Advance. The layer's side opens, pauses and closes outputs through the backend interface, while
 * the control functions script faults and read results; both meet in one process-wide state behind
 * one mutex. An opened output joins a list there, and Advance has the last in that list pull from
 * its source, then records the bytes. That mutex is not recursive and is held during the pull, so
 * a source must not call back into an output or a control function from Pull.
 */
#include "platform/dsound/manual_output.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dsound/immortal.h"
#include "platform/dsound/output_backend.h"
#include "platform/dsound/sdl_output.h"
#include "platform/dsound/wave_format.h"

namespace {

class ManualOutput;

struct ScriptedOpenFailure {
  HRESULT result = DS_OK;
  int times = 0;
};

// The state of the hand-played output. Advance pulls with the lock held, so
// closing an output waits for a pull under way, as an audio thread's would.
struct ManualState {
  std::mutex mutex;
  bool noDevice = false;
  ScriptedOpenFailure openFailure;
  bool pulledWhileLost = true;
  DWORD latency = 0;
  bool takesLikeSdl = false;
  int opens = 0;
  dsound::FrameFormat lastFormat;
  // Bytes played since the last open: silence of more than one byte a
  // sample stays in step with the samples before it.
  uint64_t sinceOpen = 0;
  std::vector<uint8_t> played;
  // Open outputs, oldest first; Advance plays the newest.
  std::vector<ManualOutput*> open;
};

// Built on first use and never destroyed, so an output destroyed during process exit can still
// lock the mutex and leave the list.
ManualState& State() {
  static dsound::Immortal<ManualState> state;
  return state.value;
}

class ManualOutput final : public dsound::OutputBackend {
 public:
  ManualOutput() = default;
  // The list holds raw pointers, so an output has to leave it before its memory goes.
  ~ManualOutput() override { Close(); }
  ManualOutput(const ManualOutput&) = delete;
  ManualOutput& operator=(const ManualOutput&) = delete;

  HRESULT Open(const dsound::FrameFormat& format, DWORD /*ringBytes*/,
               dsound::PullSource* source) override {
    // Has to come before the lock, since Close takes the same mutex. It also means that an open
    // which fails below leaves the output closed, and one that succeeds moves it to the end of the
    // list.
    Close();
    std::lock_guard lock(State().mutex);
    // Tested ahead of the scripted failure, so opens refused here use up none of its count.
    if (State().noDevice) return DSERR_NODRIVER;
    ScriptedOpenFailure& failure = State().openFailure;
    if (failure.times > 0) {
      --failure.times;
      return failure.result;
    }
    if (!TakesLocked(format.layout)) return DSERR_BADFORMAT;
    format_ = format;
    source_ = source;
    paused_ = true;
    lost_ = false;
    State().open.push_back(this);
    State().lastFormat = format;
    State().sinceOpen = 0;
    ++State().opens;
    return DS_OK;
  }

  bool Takes(const SampleLayout& layout) override {
    std::lock_guard lock(State().mutex);
    return TakesLocked(layout);
  }

  void Close() override {
    std::lock_guard lock(State().mutex);
    auto& open = State().open;
    // Does nothing when the output is not in the list, which makes repeated closes harmless.
    // source_ keeps its old value, but Play is reached only through the list.
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }

  void SetPaused(bool paused) override {
    std::lock_guard lock(State().mutex);
    paused_ = paused;
  }

  bool Lost() override {
    std::lock_guard lock(State().mutex);
    // lost_ survives a close, so the list decides whether it still counts.
    return IsOpenLocked() && lost_;
  }

  DWORD LatencyBytes() override {
    std::lock_guard lock(State().mutex);
    return IsOpenLocked() ? State().latency : 0;
  }

  // With the state's lock held from here on.
  void Play(uint8_t* out, std::size_t bytes) {
    // Open leaves paused_ true, so nothing is pulled before SetPaused(false).
    const bool pulls = !paused_ && (!lost_ || State().pulledWhileLost);
    // A lost output that still pulls does so to move the source on; the silence below then
    // overwrites what it got.
    if (pulls) source_->Pull(out, bytes);
    // What a lost device takes, no one hears.
    if (!pulls || lost_) ::FillSilence(out, bytes, format_.layout, State().sinceOpen);
  }
  void MarkLost() { lost_ = true; }
  void ClearLost() { lost_ = false; }
  const dsound::FrameFormat& format() const { return format_; }

 private:
  static bool TakesLocked(const SampleLayout& layout) {
    return !State().takesLikeSdl || dsound::TakenBySdl(layout);
  }

  bool IsOpenLocked() const {
    const auto& open = State().open;
    return std::find(open.begin(), open.end(), this) != open.end();
  }

  dsound::FrameFormat format_;
  dsound::PullSource* source_ = nullptr;
  bool paused_ = true;
  bool lost_ = false;
};

}  // namespace

namespace dsound {

// Named in the backend table.
std::unique_ptr<OutputBackend> MakeManualOutput(HRESULT* result);

// Succeeds even while no device is scripted; that shows only when Open is called.
std::unique_ptr<OutputBackend> MakeManualOutput(HRESULT* result) {
  *result = DS_OK;
  return std::make_unique<ManualOutput>();
}

}  // namespace dsound

namespace dsound_manual {

void ResetManualOutput() {
  std::lock_guard lock(State().mutex);
  ManualState& state = State();
  state.noDevice = false;
  state.openFailure = {};
  state.pulledWhileLost = true;
  state.latency = 0;
  state.takesLikeSdl = false;
  state.opens = 0;
  state.played.clear();
  // Outputs stay open through a reset, in their format and pause state; only their loss is undone.
  for (ManualOutput* output : state.open) output->ClearLost();
}

void SetNoDevice(bool noDevice) {
  std::lock_guard lock(State().mutex);
  State().noDevice = noDevice;
}

void FailNextOpen(HRESULT result, int times) {
  std::lock_guard lock(State().mutex);
  // Replaces whatever was left of an earlier script. With times 2, two opens fail and the third
  // goes on to the format check; zero or less cancels the script.
  State().openFailure = ScriptedOpenFailure{result, std::max(times, 0)};
}

void LoseDevice() {
  std::lock_guard lock(State().mutex);
  for (ManualOutput* output : State().open) output->MarkLost();
}

void SetPulledWhileLost(bool pulled) {
  std::lock_guard lock(State().mutex);
  State().pulledWhileLost = pulled;
}

void SetLatency(DWORD bytes) {
  std::lock_guard lock(State().mutex);
  State().latency = bytes;
}

void SetTakesLikeSdl(bool likeSdl) {
  std::lock_guard lock(State().mutex);
  State().takesLikeSdl = likeSdl;
}

std::vector<uint8_t> Advance(std::size_t bytes) {
  std::lock_guard lock(State().mutex);
  // A closed output is silent in the format it last played.
  std::vector<uint8_t> out(bytes);
  ::FillSilence(out.data(), bytes, State().lastFormat.layout, State().sinceOpen);
  if (!State().open.empty()) State().open.back()->Play(out.data(), bytes);
  // Moved on only after both silence fills, which need the offset of this block's first byte.
  // After Advance(4) with 24-bit samples the next block starts at 4 % 3 = 1, the second byte of a
  // sample.
  State().sinceOpen += bytes;
  State().played.insert(State().played.end(), out.begin(), out.end());
  return out;
}

const std::vector<uint8_t>& Played() {
  std::lock_guard lock(State().mutex);
  return State().played;
}

void ClearPlayed() {
  std::lock_guard lock(State().mutex);
  State().played.clear();
}

bool OutputOpen() {
  std::lock_guard lock(State().mutex);
  return !State().open.empty();
}

namespace {

const dsound::FrameFormat& CurrentFormatLocked() {
  // The two can differ: when the newest output closes and an older one is still open, the older
  // one's format is given, as that is the one Advance now plays.
  return State().open.empty() ? State().lastFormat : State().open.back()->format();
}

}  // namespace

WAVEFORMATEX OutputFormat() {
  std::lock_guard lock(State().mutex);
  const dsound::FrameFormat& format = CurrentFormatLocked();
  return dsound::MakeWaveFormat(format.channels, format.samplesPerSec, format.layout);
}

SampleLayout OutputLayout() {
  std::lock_guard lock(State().mutex);
  return CurrentFormatLocked().layout;
}

int OpenCalls() {
  std::lock_guard lock(State().mutex);
  return State().opens;
}

}  // namespace dsound_manual
