#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dsound/output_backend.h"

namespace {

// SDL's sample format for ours. 24-bit samples travel as 32-bit ones, since
// SDL has no packed 24-bit format.
SDL_AudioFormat SdlFormat(WORD bitsPerSample) {
  switch (bitsPerSample) {
    case 8:
      return AUDIO_U8;
    case 16:
      return AUDIO_S16LSB;
    default:
      return AUDIO_S32LSB;
  }
}

constexpr DWORD kMinPeriodFrames = 16;
constexpr DWORD kMaxPeriodFrames = 32768;  // the most SDL's 16-bit field takes

// On a PulseAudio server the stream's buffer on the server, not SDL's
// period, decides how often the server and SDL's thread wake: SDL asks for a
// buffer of one period, which libpulse replaces by PULSE_LATENCY_MSEC when
// that is set. So there the buffer is large and the period short: SDL's
// thread lingers two periods when the device closes, and the server plays
// on what it holds until then, so a short period is what makes Stop quick.
// The buffer stays a small part of the ring (the first chunk is a fifth of
// it), so the output never takes more at Listen than the feed has written.
constexpr DWORD kServerBufferMs = 250;
constexpr DWORD kServerBufferRingDivisor = 10;
constexpr char kServerBufferVariable[] = "PULSE_LATENCY_MSEC";

// Milliseconds of buffer on a PulseAudio server for `format`.
DWORD ServerBufferMs(const WAVEFORMATEX& format, DWORD ringBytes) {
  if (ringBytes == 0 || format.nAvgBytesPerSec == 0) return kServerBufferMs;
  const uint64_t ringMs = uint64_t{ringBytes} * 1000 / format.nAvgBytesPerSec;
  return static_cast<DWORD>(
      std::clamp<uint64_t>(ringMs / kServerBufferRingDivisor, 1, kServerBufferMs));
}

// The power of two at or above a fraction of a second of frames: 50 ms
// (4096 frames at 44,100 Hz) where each period is a wakeup of the device,
// 5 ms (256 frames) where the server's buffer takes that part. Never more
// than an eighth of the ring, so that at the highest rates, where the ring
// lasts 171 ms, the feed always has several periods of room.
Uint16 PeriodFrames(const WAVEFORMATEX& format, DWORD ringBytes, bool serverBuffered) {
  const DWORD wanted = std::max<DWORD>(format.nSamplesPerSec / (serverBuffered ? 200 : 20), 1);
  DWORD frames = kMinPeriodFrames;
  while (frames < wanted && frames < kMaxPeriodFrames) frames *= 2;
  if (ringBytes != 0 && format.nBlockAlign != 0) {
    const DWORD most = ringBytes / format.nBlockAlign / 8;
    while (frames > kMinPeriodFrames && frames > most) frames /= 2;
  }
  return static_cast<Uint16>(frames);
}

class SdlOutput final : public dsound::OutputBackend {
 public:
  SdlOutput() = default;
  ~SdlOutput() override {
    Close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlOutput(const SdlOutput&) = delete;
  SdlOutput& operator=(const SdlOutput&) = delete;

  HRESULT Open(const WAVEFORMATEX& format, DWORD ringBytes, dsound::PullSource* source) override {
    Close();
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool pulse = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
    serverBytes_ = 0;
    if (pulse) {
      DWORD ms = UserServerBufferMs();
      if (ms == 0) {
        ms = ServerBufferMs(format, ringBytes);
        // Read by libpulse when SDL connects the stream, on this thread.
        setenv(kServerBufferVariable, std::to_string(ms).c_str(), 1);
      }
      serverBytes_ = uint64_t{ms} * format.nAvgBytesPerSec / 1000;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(format.nSamplesPerSec);
    wanted.format = SdlFormat(format.wBitsPerSample);
    wanted.channels = static_cast<Uint8>(format.nChannels);
    wanted.samples = PeriodFrames(format, ringBytes, pulse);
    wanted.callback = &SdlOutput::Callback;
    wanted.userdata = this;
    source_ = source;
    widen_ = format.wBitsPerSample == 24;
    // Room for one period of packed samples, made before the device's thread starts.
    if (widen_) packed_.assign(std::size_t{wanted.samples} * wanted.channels * 3, 0);
    SDL_AudioSpec obtained{};
    lastCallback_.store(kNoCallback);
    // No allowed changes: SDL converts to whatever the hardware needs.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) return DSERR_NODRIVER;
    periodFrames_ = obtained.samples != 0 ? obtained.samples : wanted.samples;
    rate_ = format.nSamplesPerSec;
    frameBytes_ = format.nBlockAlign;
    return DS_OK;
  }

  void Close() override {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }

  void SetPaused(bool paused) override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  }

  bool Lost() override {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
  }

  // SDL2 has no latency query. What the callback last handed over plays out
  // over the period that follows, behind about one period the device still
  // holds and, on a PulseAudio server, behind the buffer asked of it: so
  // that buffer, one period, plus the part of the last one not yet due.
  // Errs high by up to a period and the server's refill step rather than
  // ever running ahead of the sound.
  DWORD LatencyBytes() override {
    if (device_ == 0) return 0;
    const int64_t last = lastCallback_.load();
    if (last == kNoCallback) return 0;
    // Past a second the last period is long played; the clamp keeps the
    // product below.
    const int64_t elapsedNs = std::clamp<int64_t>(Now() - last, 0, 1000000000);
    const uint64_t elapsedFrames = static_cast<uint64_t>(elapsedNs) * rate_ / 1000000000u;
    const uint64_t pending = periodFrames_ - std::min<uint64_t>(elapsedFrames, periodFrames_);
    return static_cast<DWORD>(serverBytes_ + (periodFrames_ + pending) * frameBytes_);
  }

 private:
  static constexpr int64_t kNoCallback = -1;

  // A buffer size the user gave libpulse before the program started; 0: none.
  static DWORD UserServerBufferMs() {
    static const DWORD user = [] {
      const char* text = std::getenv(kServerBufferVariable);
      if (text == nullptr) return DWORD{0};
      char* end = nullptr;
      const unsigned long ms = std::strtoul(text, &end, 10);
      return end != text && *end == '\0' && ms > 0 && ms < 60000 ? static_cast<DWORD>(ms)
                                                                 : DWORD{0};
    }();
    return user;
  }

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  static void SDLCALL Callback(void* userdata, Uint8* stream, int len) {
    auto* output = static_cast<SdlOutput*>(userdata);
    // Before the pull: once a byte has been taken, its time is known.
    output->lastCallback_.store(Now());
    output->Fill(stream, static_cast<std::size_t>(len));
  }

  void Fill(uint8_t* out, std::size_t bytes) {
    if (!widen_) {
      source_->Pull(out, bytes);
      return;
    }
    // Each 3-byte sample becomes the top three bytes of a 32-bit one.
    std::size_t samples = bytes / 4;
    std::size_t perPass = packed_.size() / 3;
    while (samples > 0 && perPass > 0) {
      std::size_t now = std::min(samples, perPass);
      source_->Pull(packed_.data(), now * 3);
      for (std::size_t i = 0; i < now; ++i) {
        out[0] = 0;
        std::memcpy(out + 1, packed_.data() + i * 3, 3);
        out += 4;
      }
      samples -= now;
    }
    std::memset(out, 0, bytes % 4 + samples * 4);
  }

  SDL_AudioDeviceID device_ = 0;
  dsound::PullSource* source_ = nullptr;
  // When the callback last ran (steady clock, ns); read by LatencyBytes.
  std::atomic<int64_t> lastCallback_{kNoCallback};
  uint64_t periodFrames_ = 0;
  // The buffer asked of a PulseAudio server, in bytes; 0 elsewhere.
  uint64_t serverBytes_ = 0;
  uint64_t rate_ = 0;
  uint64_t frameBytes_ = 0;
  bool widen_ = false;
  std::vector<uint8_t> packed_;
};

}  // namespace

namespace dsound {

// Named in the backend table.
std::unique_ptr<OutputBackend> MakeSdlOutput(HRESULT* result);

std::unique_ptr<OutputBackend> MakeSdlOutput(HRESULT* result) {
  // SDL would otherwise catch SIGINT and SIGTERM for quit events nobody
  // reads; the program handles its signals itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The name the sound server's mixer shows for our stream.
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "MIRVO");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *result = DSERR_NODRIVER;
    return nullptr;
  }
  *result = DS_OK;
  return std::make_unique<SdlOutput>();
}

}  // namespace dsound
