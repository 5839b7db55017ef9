#include "platform/dsound/direct_sound.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dsound/backend_registry.h"
#include "platform/dsound/buffer_snapshot.h"
#include "platform/dsound/immortal.h"
#include "platform/dsound/output_backend.h"
#include "platform/dsound/sample_conversion.h"
#include "platform/dsound/wave_format.h"

// How the layer plays:
// - A secondary buffer is a byte ring. The play position is a 64-bit count of
//   the bytes the output has taken from it; it only grows, and only its value
//   modulo the ring size is ever shown. The write cursor is that ring offset
//   as well: every byte before it has left the ring, so writing at or past it
//   is safe. The play cursor reports the same offset.
// - The program writes into a staging copy of the ring that Lock hands out;
//   Unlock copies the regions into the ring under the device's guard, a
//   short slice per hold, so the output's thread never waits behind a whole
//   chunk. The output's thread reads only the ring, under the same guard, so
//   a write where the device is reading never races.
// - One buffer plays at a time: the one started last. Starting another stops
//   the one that played.
// - The output is open only while a buffer plays: Play opens it, in the
//   buffer's format, and the stop or release of the last playing buffer
//   closes it, which also drops what the device still held. At rest the
//   program costs the sound server nothing. Creating the device and setting
//   a new format open the device once and close it again, so a missing
//   device or a refused format still shows where the program asks.
// - A lost output shows at the next Lock, and at Play, which only records
//   the play then. Restore reopens the default device in the output's format;
//   the buffers keep their rings, positions and playing state, so a playing
//   buffer plays on. SetFormat opens the device afresh and so ends a loss too.
// - The device's state lives as long as the device or any of its buffers:
//   buffers outlive a released device and go on working.
// - A reading the output does not take as it is (each backend says which it
//   takes) is converted on the output's thread as it is pulled, into buffers
//   made when the output opens: the ring and everything above it keep the
//   program's own bytes, and the output is opened in the converted form.

namespace {

using dsound::BufferSnapshot;
using dsound::FrameFormat;

constexpr DWORD kMinBufferBytes = 4;
constexpr DWORD kMaxBufferBytes = 0x0FFFFFFF;
constexpr DWORD kHighestLevel = 4;
// The most Unlock copies per hold of the guard the output's thread takes:
// a few microseconds of copying.
constexpr std::size_t kCommitSlice = 16384;
// Samples converted per pass on the output's thread.
constexpr std::size_t kConvertSamples = 4096;
// The ring a check opens the output for: a period of well under a
// millisecond, since closing waits out the period the output sleeps in.
constexpr DWORD kCheckRingBytes = 512;

class SoundBuffer;

// A buffer's bytes, silent from the start. Their memory comes zeroed from
// the system and untouched: where silence is all zero bytes, as it is for
// most readings, a large ring costs no page and no clearing until it is
// written or played.
class SilentBytes {
 public:
  SilentBytes() = default;  // none: the primary buffer's
  SilentBytes(std::size_t size, const SampleLayout& layout) : size_(size) {
    void* memory = mmap(nullptr, std::max<std::size_t>(size_, 1), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(memory);
    const SilencePattern silence = SilenceOf(layout);
    if (std::any_of(silence.bytes, silence.bytes + silence.size,
                    [](uint8_t b) { return b != 0; })) {
      ::FillSilence(data_, size_, layout);
    }
  }
  ~SilentBytes() {
    if (data_ != nullptr) munmap(data_, std::max<std::size_t>(size_, 1));
  }
  SilentBytes(const SilentBytes&) = delete;
  SilentBytes& operator=(const SilentBytes&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
  uint8_t* data_ = nullptr;
};

// The output of one device and the state it mixes from.
class DeviceCore final : public dsound::PullSource {
 public:
  explicit DeviceCore(std::unique_ptr<dsound::OutputBackend> backend)
      : backend_(std::move(backend)) {}
  ~DeviceCore() { backend_->Close(); }
  DeviceCore(const DeviceCore&) = delete;
  DeviceCore& operator=(const DeviceCore&) = delete;

  DWORD level() const { return level_; }
  void set_level(DWORD level) { level_ = level; }

  // Opens the output in `format` for a ring of ringBytes unless it is open
  // in that format already. Paused, unless a buffer is playing.
  HRESULT UseFormat(const FrameFormat& format, DWORD ringBytes) {
    if (open_ && !Lost() && format == format_) return DS_OK;
    return Reopen(format, ringBytes);
  }

  HRESULT Reopen(const FrameFormat& format, DWORD ringBytes) {
    FrameFormat device;
    HRESULT hr = Prepare(format, &device);
    if (FAILED(hr)) return hr;
    // The ring in frames is the same length on the device's side.
    const DWORD deviceRing = static_cast<DWORD>(uint64_t{ringBytes} / sourceBlock_ * deviceBlock_);
    hr = backend_->Open(device, deviceRing, this);
    if (FAILED(hr)) return hr;
    open_ = true;
    lost_ = false;
    format_ = format;
    ringBytes_ = ringBytes;
    Checked(format);
    if (HasCurrent()) backend_->SetPaused(false);
    return DS_OK;
  }

  // What SetFormat does: while a buffer plays, the output follows the new
  // format at once; at rest the device is only asked whether it takes it,
  // and asked again only for a format it has not taken yet.
  HRESULT ApplyFormat(const FrameFormat& format) {
    if (HasCurrent()) return UseFormat(format, ringBytes_);
    if (!Lost() && checked_ && format == checkedFormat_) {
      format_ = format;
      return DS_OK;
    }
    return Check(format);
  }

  // Asks the output whether the device opens in `format`, which it may
  // answer by opening and closing it. As for a small ring, so that the
  // period is short: closing waits for the output's thread, which may be
  // sleeping out a whole period. Only while no buffer plays.
  HRESULT Check(const FrameFormat& format) {
    FrameFormat device;
    HRESULT hr = Prepare(format, &device);
    if (FAILED(hr)) return hr;
    const DWORD deviceRing =
        static_cast<DWORD>(uint64_t{kCheckRingBytes} / sourceBlock_ * deviceBlock_);
    hr = backend_->Check(device, deviceRing, this);
    if (FAILED(hr)) return hr;
    lost_ = false;
    format_ = format;
    ringBytes_ = kCheckRingBytes;
    Checked(format);
    return DS_OK;
  }

  HRESULT Restore() {
    if (!Lost()) return DS_OK;
    if (HasCurrent()) return Reopen(format_, ringBytes_);
    return Check(format_);
  }

  // Closes the output once no buffer plays.
  void Idle() {
    if (!open_ || HasCurrent()) return;
    Lost();  // a loss outlives the close, until Restore or a new format
    backend_->Close();
    open_ = false;
  }

  void set_format_after_restore(const FrameFormat& format, DWORD ringBytes) {
    format_ = format;
    ringBytes_ = ringBytes;
  }

  bool Lost() {
    if (!lost_ && open_ && backend_->Lost()) lost_ = true;
    return lost_;
  }

  void Resume() {
    if (open_) backend_->SetPaused(false);
  }

  // The output's latency, when `buffer` is what it plays, in the buffer's
  // bytes: the same frames, rounded up.
  DWORD LatencyFor(const SoundBuffer* buffer) {
    if (!open_) return 0;
    {
      std::lock_guard lock(guard_);
      if (current_ != buffer) return 0;
    }
    const uint64_t device = backend_->LatencyBytes();
    if (deviceBlock_ == sourceBlock_) return static_cast<DWORD>(device);
    return static_cast<DWORD>((device * sourceBlock_ + deviceBlock_ - 1) / deviceBlock_);
  }

  // The buffer the output plays; read and set only with guard() held.
  std::mutex& guard() { return guard_; }
  SoundBuffer* current() const { return current_; }
  void set_current(SoundBuffer* buffer) { current_ = buffer; }

  void Pull(uint8_t* out, std::size_t bytes) override;

 private:
  // Fills `bytes` bytes in the buffers' own reading: the playing buffer's,
  // then silence.
  void Render(uint8_t* out, std::size_t bytes);

  // Closes the output and sets up what converts `format` into the reading
  // the output takes (the output's thread is gone, so that can change);
  // *device: the same frames in that reading.
  HRESULT Prepare(const FrameFormat& format, FrameFormat* device) {
    backend_->Close();
    open_ = false;
    const std::optional<SampleLayout> taken = dsound::DeviceLayoutFor(
        format.layout, [this](const SampleLayout& layout) { return backend_->Takes(layout); });
    if (!taken) return DSERR_BADFORMAT;
    *device = format;
    device->layout = *taken;
    converter_.Set(format.layout, *taken);
    try {
      if (converter_.converts()) {
        scratch_.assign(kConvertSamples * static_cast<std::size_t>(format.layout.bytes()), 0);
      }
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    carrySize_ = 0;
    carryAt_ = 0;
    sourceBlock_ = format.blockAlign();
    deviceBlock_ = device->blockAlign();
    std::lock_guard lock(guard_);
    sourceLayout_ = format.layout;
    pulled_ = 0;
    return DS_OK;
  }

  bool HasCurrent() {
    std::lock_guard lock(guard_);
    return current_ != nullptr;
  }

  void Checked(const FrameFormat& format) {
    checked_ = true;
    checkedFormat_ = format;
  }

  std::unique_ptr<dsound::OutputBackend> backend_;
  DWORD level_ = 0;
  bool open_ = false;
  bool lost_ = false;
  // The format the output is open in, or is to be reopened in after a loss,
  // and the size of the ring it plays from.
  FrameFormat format_;
  DWORD ringBytes_ = 0;
  // The last format the device was opened in.
  bool checked_ = false;
  FrameFormat checkedFormat_;

  // How the output's bytes are made from the buffers'; used by the output's
  // thread while it is open, and changed only while it is closed. A device
  // sample that a pull cut in two waits in carry_ for the next one.
  dsound::SampleConverter converter_;
  std::vector<uint8_t> scratch_;
  std::array<uint8_t, 8> carry_{};
  std::size_t carrySize_ = 0;
  std::size_t carryAt_ = 0;
  DWORD sourceBlock_ = 4;
  DWORD deviceBlock_ = 4;

  std::mutex guard_;
  SoundBuffer* current_ = nullptr;
  // The buffers' reading, for the silence that follows them, and the bytes
  // pulled in it since the output opened, for the phase of that silence.
  SampleLayout sourceLayout_;
  uint64_t pulled_ = 0;
};

void DestroyBuffer(IDirectSoundBuffer* buffer);

class SoundBuffer final : public IDirectSoundBuffer {
 public:
  // The primary buffer: no ring of its own, only the device's format.
  explicit SoundBuffer(std::shared_ptr<DeviceCore> core) : core_(std::move(core)), primary_(true) {}

  SoundBuffer(std::shared_ptr<DeviceCore> core, const FrameFormat& format, DWORD bytes)
      : core_(std::move(core)),
        primary_(false),
        format_(format),
        staging_(bytes, format.layout),
        ring_(bytes, format.layout) {}

  ~SoundBuffer() {
    {
      std::lock_guard lock(core_->guard());
      if (core_->current() == this) core_->set_current(nullptr);
    }
    core_->Idle();
  }
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  ULONG AddRef() override { return ++refs_; }

  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) DestroyBuffer(this);
    return left;
  }

  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
    if (primary_) return DSERR_INVALIDCALL;
    DWORD offset;
    {
      std::lock_guard lock(core_->guard());
      offset = RingOffset(playPos_);
    }
    if (playCursor != nullptr) *playCursor = offset;
    if (writeCursor != nullptr) *writeCursor = offset;
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD newPosition) override {
    if (primary_) return DSERR_INVALIDCALL;
    if (newPosition >= Size()) return DSERR_INVALIDPARAM;
    std::lock_guard lock(core_->guard());
    // Forward to the next count at that offset, so the count keeps growing.
    uint64_t moved = playPos_ - RingOffset(playPos_) + newPosition;
    if (moved < playPos_) moved += Size();
    playPos_ = moved;
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* status) override {
    if (status == nullptr) return DSERR_INVALIDPARAM;
    *status = 0;
    if (primary_) return DS_OK;
    if (core_->Lost()) *status |= DSBSTATUS_BUFFERLOST;
    std::lock_guard lock(core_->guard());
    if (playing_) *status |= DSBSTATUS_PLAYING;
    if (playing_ && looping_) *status |= DSBSTATUS_LOOPING;
    return DS_OK;
  }

  HRESULT GetPlayPosition64(uint64_t* taken, DWORD* latencyBytes) override {
    if (primary_) return DSERR_INVALIDCALL;
    if (taken == nullptr) return DSERR_INVALIDPARAM;
    {
      std::lock_guard lock(core_->guard());
      *taken = playPos_;
    }
    // Nothing not yet taken can be on its way out.
    if (latencyBytes != nullptr) {
      *latencyBytes = static_cast<DWORD>(std::min<uint64_t>(core_->LatencyFor(this), *taken));
    }
    return DS_OK;
  }

  HRESULT GetUntouched(bool* untouched) override {
    if (primary_) return DSERR_INVALIDCALL;
    if (untouched == nullptr) return DSERR_INVALIDPARAM;
    *untouched = !touched_;
    return DS_OK;
  }

  HRESULT Play(DWORD /*reserved*/, DWORD /*priority*/, DWORD flags) override {
    if (primary_) return DSERR_INVALIDCALL;
    ++playCalls_;
    // On a lost output the play is only recorded: Restore reopens the output
    // in this buffer's format, and it is heard from then on.
    bool lost = core_->Lost();
    if (lost) {
      core_->set_format_after_restore(format_, Size());
    } else {
      HRESULT hr = core_->UseFormat(format_, Size());
      if (FAILED(hr)) return hr;
    }
    {
      std::lock_guard lock(core_->guard());
      SoundBuffer* previous = core_->current();
      if (previous != nullptr && previous != this) previous->playing_ = false;
      core_->set_current(this);
      playing_ = true;
      looping_ = (flags & DSBPLAY_LOOPING) != 0;
    }
    if (lost) return DSERR_BUFFERLOST;
    core_->Resume();
    return DS_OK;
  }

  HRESULT Stop() override {
    if (primary_) return DS_OK;
    {
      std::lock_guard lock(core_->guard());
      StopLocked();
    }
    core_->Idle();
    return DS_OK;
  }

  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1, LPVOID* region2,
               DWORD* bytes2, DWORD flags) override {
    if (primary_) return DSERR_INVALIDCALL;
    if (region1 == nullptr || bytes1 == nullptr || flags != 0) return DSERR_INVALIDPARAM;
    if (offset >= Size() || bytes == 0 || bytes > Size()) return DSERR_INVALIDPARAM;
    DWORD first = std::min(bytes, Size() - offset);
    DWORD second = bytes - first;
    if (second != 0 && (region2 == nullptr || bytes2 == nullptr)) return DSERR_INVALIDPARAM;
    if (core_->Lost()) return DSERR_BUFFERLOST;
    *region1 = staging_.data() + offset;
    *bytes1 = first;
    if (region2 != nullptr) *region2 = second != 0 ? staging_.data() : nullptr;
    if (bytes2 != nullptr) *bytes2 = second;
    return DS_OK;
  }

  HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) override {
    if (primary_) return DSERR_INVALIDCALL;
    std::size_t offset1 = 0;
    std::size_t offset2 = 0;
    if (!InStaging(region1, bytes1, &offset1) || !InStaging(region2, bytes2, &offset2)) {
      return DSERR_INVALIDPARAM;
    }
    Commit(offset1, bytes1);
    Commit(offset2, bytes2);
    if (bytes1 != 0 || bytes2 != 0) touched_ = true;
    return DS_OK;
  }

  HRESULT Restore() override {
    ++restoreCalls_;
    return core_->Restore();
  }

  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    if (!primary_) return DSERR_INVALIDCALL;
    if (format == nullptr) return DSERR_INVALIDPARAM;
    if (core_->level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    const std::optional<FrameFormat> frame = dsound::ReadPlayableFormat(*format);
    if (!frame) return DSERR_BADFORMAT;
    HRESULT hr = core_->ApplyFormat(*frame);
    if (SUCCEEDED(hr)) format_ = *frame;
    return hr;
  }

  // Runs on the output's thread with the guard held: copies, nothing else.
  // Returns how many bytes came from the ring; a buffer played without
  // looping stops at the end of the ring.
  std::size_t RenderLocked(uint8_t* out, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes && playing_) {
      DWORD offset = RingOffset(playPos_);
      std::size_t run = std::min<std::size_t>(bytes - done, Size() - offset);
      std::memcpy(out + done, ring_.data() + offset, run);
      playPos_ += run;
      done += run;
      if (!looping_ && RingOffset(playPos_) == 0) StopLocked();
    }
    return done;
  }

  void Snapshot(BufferSnapshot* snapshot) {
    std::lock_guard lock(core_->guard());
    snapshot->playing = playing_;
    snapshot->ring.assign(ring_.data(), ring_.data() + ring_.size());
    snapshot->playCalls = playCalls_;
    snapshot->restoreCalls = restoreCalls_;
  }

 private:
  DWORD Size() const { return static_cast<DWORD>(ring_.size()); }
  DWORD RingOffset(uint64_t position) const {
    return Size() == 0 ? 0 : static_cast<DWORD>(position % Size());
  }

  void Commit(std::size_t offset, std::size_t bytes) {
    for (std::size_t done = 0; done < bytes; done += kCommitSlice) {
      const std::size_t slice = std::min(kCommitSlice, bytes - done);
      std::lock_guard lock(core_->guard());
      std::memcpy(ring_.data() + offset + done, staging_.data() + offset + done, slice);
    }
  }

  void StopLocked() {
    playing_ = false;
    if (core_->current() == this) core_->set_current(nullptr);
  }

  // A null region of 0 bytes is allowed; anything else must lie in the
  // staging copy that Lock handed out.
  bool InStaging(LPVOID region, DWORD bytes, std::size_t* offset) const {
    if (region == nullptr) return bytes == 0;
    auto address = reinterpret_cast<uintptr_t>(region);
    auto begin = reinterpret_cast<uintptr_t>(staging_.data());
    if (address < begin || address - begin > staging_.size()) return false;
    *offset = address - begin;
    return bytes <= staging_.size() - *offset;
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<DeviceCore> core_;
  const bool primary_;
  FrameFormat format_;
  int playCalls_ = 0;
  int restoreCalls_ = 0;
  SilentBytes staging_;   // the program's side, handed out by Lock
  bool touched_ = false;  // an Unlock has written into the ring

  // Guarded by the device's guard.
  SilentBytes ring_;
  uint64_t playPos_ = 0;
  bool playing_ = false;
  bool looping_ = false;
};

void DeviceCore::Render(uint8_t* out, std::size_t bytes) {
  std::lock_guard lock(guard_);
  std::size_t done = current_ != nullptr ? current_->RenderLocked(out, bytes) : 0;
  // In step with the samples as the output counts them from its opening.
  ::FillSilence(out + done, bytes - done, sourceLayout_, pulled_ + done);
  pulled_ += bytes;
}

void DeviceCore::Pull(uint8_t* out, std::size_t bytes) {
  if (!converter_.converts()) {
    Render(out, bytes);
    return;
  }
  const auto inBytes = static_cast<std::size_t>(converter_.from().bytes());
  const auto outBytes = static_cast<std::size_t>(converter_.to().bytes());
  std::size_t done = 0;
  while (done < bytes) {
    if (carryAt_ < carrySize_) {
      const std::size_t part = std::min(carrySize_ - carryAt_, bytes - done);
      std::memcpy(out + done, carry_.data() + carryAt_, part);
      carryAt_ += part;
      done += part;
      continue;
    }
    const std::size_t samples = std::min((bytes - done) / outBytes, kConvertSamples);
    if (samples == 0) {
      // Less than one device sample wanted: make one, hand out its start.
      Render(scratch_.data(), inBytes);
      converter_.Convert(scratch_.data(), carry_.data(), 1);
      carrySize_ = outBytes;
      carryAt_ = 0;
      continue;
    }
    Render(scratch_.data(), samples * inBytes);
    converter_.Convert(scratch_.data(), out + done, samples);
    done += samples * outBytes;
  }
}

class Device final : public IDirectSound8 {
 public:
  explicit Device(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
    if (window == nullptr || level < DSSCL_NORMAL || level > kHighestLevel) {
      return DSERR_INVALIDPARAM;
    }
    core_->set_level(level);
    return DS_OK;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                            void* outer) override;

 private:
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<DeviceCore> core_;
};

// Every object handed out is owned here until its last reference goes.
struct Registry {
  std::mutex mutex;
  std::map<IDirectSoundBuffer*, std::unique_ptr<SoundBuffer>> buffers;
  std::map<IDirectSound8*, std::unique_ptr<Device>> devices;
};

Registry& Objects() {
  static dsound::Immortal<Registry> registry;
  return registry.value;
}

IDirectSoundBuffer* Adopt(std::unique_ptr<SoundBuffer> buffer) {
  IDirectSoundBuffer* handle = buffer.get();
  std::lock_guard lock(Objects().mutex);
  Objects().buffers.emplace(handle, std::move(buffer));
  return handle;
}

IDirectSound8* Adopt(std::unique_ptr<Device> device) {
  IDirectSound8* handle = device.get();
  std::lock_guard lock(Objects().mutex);
  Objects().devices.emplace(handle, std::move(device));
  return handle;
}

template <typename Handle, typename Object>
void Destroy(std::map<Handle*, std::unique_ptr<Object>>& objects, Handle* handle) {
  std::unique_ptr<Object> doomed;
  {
    std::lock_guard lock(Objects().mutex);
    auto it = objects.find(handle);
    if (it == objects.end()) return;
    doomed = std::move(it->second);
    objects.erase(it);
  }
  // Outside the registry's lock: the last object of a device closes its output.
}

void DestroyBuffer(IDirectSoundBuffer* buffer) {
  Destroy(Objects().buffers, buffer);
}

ULONG Device::Release() {
  ULONG left = --refs_;
  if (left == 0) Destroy(Objects().devices, static_cast<IDirectSound8*>(this));
  return left;
}

HRESULT Device::CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                                  void* outer) {
  if (buffer != nullptr) *buffer = nullptr;
  if (description == nullptr || buffer == nullptr) return DSERR_INVALIDPARAM;
  bool primary = (description->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  if (description->dwSize != kDSBufferDescSize) return DSERR_INVALIDPARAM;
  if (primary) {
    if (description->dwBufferBytes != 0 || description->lpwfxFormat != nullptr) {
      return DSERR_INVALIDPARAM;
    }
    *buffer = Adopt(std::make_unique<SoundBuffer>(core_));
    return DS_OK;
  }
  if (description->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
  const std::optional<FrameFormat> format = dsound::ReadPlayableFormat(*description->lpwfxFormat);
  if (!format) return DSERR_BADFORMAT;
  if (description->dwBufferBytes < kMinBufferBytes ||
      description->dwBufferBytes > kMaxBufferBytes) {
    return DSERR_INVALIDPARAM;
  }
  try {
    *buffer = Adopt(std::make_unique<SoundBuffer>(core_, *format, description->dwBufferBytes));
  } catch (const std::bad_alloc&) {
    return DSERR_OUTOFMEMORY;
  }
  return DS_OK;
}

}  // namespace

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** directSound, void* outer) {
  if (directSound == nullptr) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  // Only the default playback device exists here.
  if (device != nullptr) return DSERR_NODRIVER;

  HRESULT hr = DSERR_NODRIVER;
  std::unique_ptr<dsound::OutputBackend> backend = dsound::MakeDefaultOutput(&hr);
  if (backend == nullptr) return hr;
  auto core = std::make_shared<DeviceCore>(std::move(backend));
  // A device that cannot be opened in the plainest format is no device.
  hr = core->Check(*dsound::ReadPlayableFormat(dsound::DefaultOutputFormat()));
  if (FAILED(hr)) return DSERR_NODRIVER;
  *directSound = Adopt(std::make_unique<Device>(std::move(core)));
  return DS_OK;
}

HRESULT CoInitialize(void* /*reserved*/) {
  return DS_OK;
}

namespace dsound {

bool SnapshotBuffer(IDirectSoundBuffer* buffer, BufferSnapshot* snapshot) {
  SoundBuffer* found = nullptr;
  {
    std::lock_guard lock(Objects().mutex);
    auto it = Objects().buffers.find(buffer);
    if (it == Objects().buffers.end()) return false;
    found = it->second.get();
  }
  found->Snapshot(snapshot);
  return true;
}

int LiveBufferCount() {
  std::lock_guard lock(Objects().mutex);
  return static_cast<int>(Objects().buffers.size());
}

}  // namespace dsound
