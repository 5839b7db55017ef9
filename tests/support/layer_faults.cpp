#include "support/layer_faults.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/dsound/buffer_snapshot.h"
#include "platform/dsound/immortal.h"

namespace dsound_manual {

namespace {

struct ScriptedFault {
  HRESULT result = DS_OK;
  int times = 0;
};

class FaultyBuffer;
class FaultyDevice;

struct Faults {
  std::mutex mutex;
  std::map<Fault, ScriptedFault> scripted;
  std::map<IDirectSoundBuffer*, std::unique_ptr<FaultyBuffer>> buffers;
  std::map<IDirectSound8*, std::unique_ptr<FaultyDevice>> devices;
  uint64_t lockedBytes = 0;
};

Faults& State() {
  // Never destroyed: buffers the program keeps may outlive every other static.
  static dsound::Immortal<Faults> state;
  return state.value;
}

// Uses up one scripted failure, or returns false and leaves result untouched. After
// FailNext(Fault::Lock, hr, 2) the count goes 2, 1, then the entry is erased, and the third Lock
// reaches the inner buffer. The mutex is released on return, so inner calls run without it.
bool Take(Fault fault, HRESULT* result) {
  std::lock_guard lock(State().mutex);
  auto it = State().scripted.find(fault);
  if (it == State().scripted.end() || it->second.times <= 0) return false;
  *result = it->second.result;
  if (--it->second.times == 0) State().scripted.erase(it);
  return true;
}

template <typename Handle, typename Object>
void Forget(std::map<Handle*, std::unique_ptr<Object>>& objects, Handle* handle) {
  // Declared before the lock so that it is destroyed after it: the wrapper is deleted with the
  // mutex already free.
  std::unique_ptr<Object> doomed;
  std::lock_guard lock(State().mutex);
  auto it = objects.find(handle);
  if (it == objects.end()) return;
  doomed = std::move(it->second);
  objects.erase(it);
}

class FaultyBuffer final : public IDirectSoundBuffer {
 public:
  explicit FaultyBuffer(IDirectSoundBuffer* inner) : inner_(inner) {}

  IDirectSoundBuffer* inner() const { return inner_; }

  ULONG AddRef() override { return inner_->AddRef(); }
  ULONG Release() override {
    ULONG left = inner_->Release();
    if (left == 0) Forget(State().buffers, static_cast<IDirectSoundBuffer*>(this));
    return left;
  }
  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
    HRESULT scripted;
    if (Take(Fault::GetCurrentPosition, &scripted)) return scripted;
    return inner_->GetCurrentPosition(playCursor, writeCursor);
  }
  HRESULT SetCurrentPosition(DWORD newPosition) override {
    return inner_->SetCurrentPosition(newPosition);
  }
  HRESULT GetStatus(DWORD* status) override { return inner_->GetStatus(status); }
  HRESULT GetPlayPosition64(uint64_t* taken, DWORD* latencyBytes) override {
    return inner_->GetPlayPosition64(taken, latencyBytes);
  }
  HRESULT GetUntouched(bool* untouched) override { return inner_->GetUntouched(untouched); }
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
    return inner_->Play(reserved, priority, flags);
  }
  HRESULT Stop() override { return inner_->Stop(); }
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1, LPVOID* region2,
               DWORD* bytes2, DWORD flags) override {
    HRESULT scripted;
    if (Take(Fault::Lock, &scripted)) return scripted;
    {
      std::lock_guard lock(State().mutex);
      State().lockedBytes += bytes;
    }
    return inner_->Lock(offset, bytes, region1, bytes1, region2, bytes2, flags);
  }
  HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) override {
    return inner_->Unlock(region1, bytes1, region2, bytes2);
  }
  HRESULT Restore() override { return inner_->Restore(); }
  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    HRESULT scripted;
    if (Take(Fault::SetFormat, &scripted)) return scripted;
    return inner_->SetFormat(format);
  }

 private:
  // The wrapper keeps no count of its own: AddRef and Release go straight to this object, so its
  // count also decides how long the wrapper lives.
  IDirectSoundBuffer* inner_;
};

class FaultyDevice final : public IDirectSound8 {
 public:
  explicit FaultyDevice(IDirectSound8* inner) : inner_(inner) {}

  ULONG AddRef() override { return inner_->AddRef(); }
  ULONG Release() override {
    ULONG left = inner_->Release();
    if (left == 0) Forget(State().devices, static_cast<IDirectSound8*>(this));
    return left;
  }
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
    HRESULT scripted;
    if (Take(Fault::CooperativeLevel, &scripted)) return scripted;
    return inner_->SetCooperativeLevel(window, level);
  }
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                            void* outer) override {
    // Cleared before the fault check, so that a scripted failure also leaves the caller with null.
    if (buffer != nullptr) *buffer = nullptr;
    // A null description counts as a secondary buffer here, and is still passed on for the layer
    // to answer.
    const bool primary =
        description != nullptr && (description->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
    HRESULT scripted;
    if (Take(primary ? Fault::CreatePrimary : Fault::CreateSecondary, &scripted)) return scripted;
    IDirectSoundBuffer* inner = nullptr;
    HRESULT hr =
        inner_->CreateSoundBuffer(description, buffer != nullptr ? &inner : nullptr, outer);
    // A null buffer argument leaves inner null, so this return also keeps the store through buffer
    // below from being reached.
    if (FAILED(hr) || inner == nullptr) return hr;
    auto wrapped = std::make_unique<FaultyBuffer>(inner);
    *buffer = wrapped.get();
    std::lock_guard lock(State().mutex);
    // From here the map owns the wrapper; the caller holds only the bare pointer, which is also
    // the key.
    State().buffers.emplace(*buffer, std::move(wrapped));
    return hr;
  }

 private:
  IDirectSound8* inner_;
};

// The layer's own buffer behind `buffer`.
IDirectSoundBuffer* Unwrap(IDirectSoundBuffer* buffer) {
  std::lock_guard lock(State().mutex);
  auto it = State().buffers.find(buffer);
  // A pointer that is not in the map is taken to be the layer's own buffer and returned as it is.
  return it == State().buffers.end() ? buffer : it->second->inner();
}

dsound::BufferSnapshot Snapshot(IDirectSoundBuffer* buffer) {
  dsound::BufferSnapshot snapshot;
  dsound::SnapshotBuffer(Unwrap(buffer), &snapshot);
  return snapshot;
}

}  // namespace

void FailNext(Fault fault, HRESULT result, int times) {
  std::lock_guard lock(State().mutex);
  if (times <= 0) {
    State().scripted.erase(fault);
    return;
  }
  // Replaces an earlier script for the same operation instead of adding to it: two calls with
  // times 1 make one failure, not two.
  State().scripted[fault] = ScriptedFault{result, times};
}

void ClearFaults() {
  std::lock_guard lock(State().mutex);
  State().scripted.clear();
  State().lockedBytes = 0;
}

uint64_t LockedBytes() {
  std::lock_guard lock(State().mutex);
  return State().lockedBytes;
}

HRESULT CreateDevice(const GUID* device, IDirectSound8** directSound, void* outer) {
  if (directSound != nullptr) *directSound = nullptr;
  HRESULT scripted;
  // A scripted failure returns before DirectSoundCreate8 is called, so no device is made that
  // would need releasing.
  if (Take(Fault::Create, &scripted)) return scripted;
  IDirectSound8* inner = nullptr;
  HRESULT hr = DirectSoundCreate8(device, directSound != nullptr ? &inner : nullptr, outer);
  if (FAILED(hr) || inner == nullptr) return hr;
  auto wrapped = std::make_unique<FaultyDevice>(inner);
  *directSound = wrapped.get();
  std::lock_guard lock(State().mutex);
  State().devices.emplace(*directSound, std::move(wrapped));
  return hr;
}

bool IsPlaying(IDirectSoundBuffer* buffer) {
  dsound::BufferSnapshot snapshot;
  return dsound::SnapshotBuffer(Unwrap(buffer), &snapshot) && snapshot.playing;
}

std::vector<uint8_t> RingContents(IDirectSoundBuffer* buffer) {
  return Snapshot(buffer).ring;
}

int PlayCalls(IDirectSoundBuffer* buffer) {
  return Snapshot(buffer).playCalls;
}

int RestoreCalls(IDirectSoundBuffer* buffer) {
  return Snapshot(buffer).restoreCalls;
}

int LiveBuffers() {
  return dsound::LiveBufferCount();
}

}  // namespace dsound_manual
