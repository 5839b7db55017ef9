#include "platform/dsound/manual_output.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dsound/layer_hooks.h"
#include "platform/dsound/output_backend.h"
#include "platform/dsound/wave_format.h"

namespace {

class ManualOutput;

struct ScriptedFault {
  HRESULT result = DS_OK;
  int times = 0;
};

// The state of the hand-played output. Advance pulls with the lock held, so
// closing an output waits for a pull under way, as an audio thread's would.
struct ManualState {
  std::mutex mutex;
  bool selected = false;
  bool noDevice = false;
  std::map<dsound_manual::Fault, ScriptedFault> faults;
  std::vector<uint8_t> played;
  // Open outputs, oldest first; Advance plays the newest.
  std::vector<ManualOutput*> open;
};

ManualState& State() {
  static dsound::Immortal<ManualState> state;
  return state.value;
}

class ManualOutput final : public dsound::OutputBackend {
 public:
  ManualOutput() = default;
  ~ManualOutput() override { Close(); }
  ManualOutput(const ManualOutput&) = delete;
  ManualOutput& operator=(const ManualOutput&) = delete;

  HRESULT Open(const WAVEFORMATEX& format, dsound::PullSource* source) override {
    Close();
    std::lock_guard lock(State().mutex);
    format_ = format;
    source_ = source;
    paused_ = true;
    lost_ = false;
    State().open.push_back(this);
    return DS_OK;
  }

  void Close() override {
    std::lock_guard lock(State().mutex);
    auto& open = State().open;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
  }

  void SetPaused(bool paused) override {
    std::lock_guard lock(State().mutex);
    paused_ = paused;
  }

  bool Lost() override {
    std::lock_guard lock(State().mutex);
    return lost_;
  }

  // With the state's lock held from here on.
  void Play(uint8_t* out, std::size_t bytes) {
    if (paused_ || lost_) {
      std::fill(out, out + bytes, dsound::SilenceByte(format_));
    } else {
      source_->Pull(out, bytes);
    }
  }
  void MarkLost() { lost_ = true; }
  void ClearLost() { lost_ = false; }
  const WAVEFORMATEX& format() const { return format_; }

 private:
  WAVEFORMATEX format_{};
  dsound::PullSource* source_ = nullptr;
  bool paused_ = true;
  bool lost_ = false;
};

}  // namespace

namespace dsound {

std::unique_ptr<OutputBackend> MakeManualOutput() {
  return std::make_unique<ManualOutput>();
}

bool ManualOutputSelected() {
  std::lock_guard lock(State().mutex);
  return State().selected;
}

bool ManualNoDevice() {
  std::lock_guard lock(State().mutex);
  return State().noDevice;
}

bool TakeManualFault(dsound_manual::Fault fault, HRESULT* result) {
  std::lock_guard lock(State().mutex);
  auto it = State().faults.find(fault);
  if (it == State().faults.end() || it->second.times <= 0) return false;
  *result = it->second.result;
  if (--it->second.times == 0) State().faults.erase(it);
  return true;
}

}  // namespace dsound

namespace dsound_manual {

void UseManualOutput() {
  std::lock_guard lock(State().mutex);
  State().selected = true;
}

void UseSdlOutput() {
  std::lock_guard lock(State().mutex);
  State().selected = false;
}

void ResetManualOutput() {
  std::lock_guard lock(State().mutex);
  State().faults.clear();
  State().noDevice = false;
  State().played.clear();
  for (ManualOutput* output : State().open) output->ClearLost();
}

void FailNext(Fault fault, HRESULT result, int times) {
  std::lock_guard lock(State().mutex);
  if (times <= 0) {
    State().faults.erase(fault);
    return;
  }
  State().faults[fault] = ScriptedFault{result, times};
}

void SetNoDevice(bool noDevice) {
  std::lock_guard lock(State().mutex);
  State().noDevice = noDevice;
}

void LoseDevice() {
  std::lock_guard lock(State().mutex);
  for (ManualOutput* output : State().open) output->MarkLost();
}

std::vector<uint8_t> Advance(std::size_t bytes) {
  std::vector<uint8_t> out(bytes, 0);
  std::lock_guard lock(State().mutex);
  if (!State().open.empty()) State().open.back()->Play(out.data(), bytes);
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

WAVEFORMATEX OutputFormat() {
  std::lock_guard lock(State().mutex);
  return State().open.empty() ? WAVEFORMATEX{} : State().open.back()->format();
}

bool IsPlaying(IDirectSoundBuffer* buffer) {
  dsound::BufferSnapshot snapshot;
  return dsound::SnapshotBuffer(buffer, &snapshot) && snapshot.playing;
}

std::vector<uint8_t> RingContents(IDirectSoundBuffer* buffer) {
  dsound::BufferSnapshot snapshot;
  dsound::SnapshotBuffer(buffer, &snapshot);
  return snapshot.ring;
}

int PlayCalls(IDirectSoundBuffer* buffer) {
  dsound::BufferSnapshot snapshot;
  dsound::SnapshotBuffer(buffer, &snapshot);
  return snapshot.playCalls;
}

int RestoreCalls(IDirectSoundBuffer* buffer) {
  dsound::BufferSnapshot snapshot;
  dsound::SnapshotBuffer(buffer, &snapshot);
  return snapshot.restoreCalls;
}

int LiveBuffers() {
  return dsound::LiveBufferCount();
}

}  // namespace dsound_manual
