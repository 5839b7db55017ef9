#include "platform/dsound/sdl_output.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "common/interrupt.h"
#include "common/loaded_symbol.h"

namespace {

// SDL2 is loaded when its output is first made, not linked: a program that
// plays on the sound server's own output, or plays nothing, then loads none
// of SDL and of the window-system libraries SDL pulls in (X11, Wayland,
// DRM), a good part of its start. SDL's headers give the types and values.
struct SdlLibrary {
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_ResetHint) ResetHint = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver = nullptr;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus = nullptr;
};

// The library's soname, as the package that ships it names it.
constexpr char kSdlLibrary[] = "libSDL2-2.0.so.0";

// Loaded once, and kept for the process: its audio thread may outlive any
// one output. Null when the library or one of its functions is missing.
const SdlLibrary* Sdl() {
  static const SdlLibrary* const loaded = []() -> const SdlLibrary* {
    void* library = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static SdlLibrary sdl;
    SymbolBinder bind(library);
    bind(sdl.SetHint, "SDL_SetHint");
    bind(sdl.ResetHint, "SDL_ResetHint");
    bind(sdl.InitSubSystem, "SDL_InitSubSystem");
    bind(sdl.QuitSubSystem, "SDL_QuitSubSystem");
    bind(sdl.GetCurrentAudioDriver, "SDL_GetCurrentAudioDriver");
    bind(sdl.OpenAudioDevice, "SDL_OpenAudioDevice");
    bind(sdl.CloseAudioDevice, "SDL_CloseAudioDevice");
    bind(sdl.PauseAudioDevice, "SDL_PauseAudioDevice");
    bind(sdl.GetAudioDeviceStatus, "SDL_GetAudioDeviceStatus");
    return bind.Complete() ? &sdl : nullptr;
  }();
  return loaded;
}

// SDL's sample format for one of the readings it takes (TakenBySdl); 0 for
// any other. The layer widens 24-bit samples before they come here, since
// SDL has no packed 24-bit format.
SDL_AudioFormat SdlFormat(const SampleLayout& layout) {
  const bool little = layout.order == ByteOrder::kLittle;
  switch (layout.encoding) {
    case SampleEncoding::kUnsigned:
      if (layout.bits == 8) return AUDIO_U8;
      if (layout.bits == 16) return little ? AUDIO_U16LSB : AUDIO_U16MSB;
      return 0;
    case SampleEncoding::kSigned:
      if (layout.bits == 8) return AUDIO_S8;
      if (layout.bits == 16) return little ? AUDIO_S16LSB : AUDIO_S16MSB;
      if (layout.bits == 32) return little ? AUDIO_S32LSB : AUDIO_S32MSB;
      return 0;
    case SampleEncoding::kFloat:
      if (layout.bits == 32) return little ? AUDIO_F32LSB : AUDIO_F32MSB;
      return 0;
    case SampleEncoding::kPcm:
    case SampleEncoding::kMuLaw:
    case SampleEncoding::kALaw:
      return 0;
  }
  return 0;
}

constexpr DWORD kMinPeriodFrames = 16;
constexpr DWORD kMaxPeriodFrames = 32768;  // the most SDL's 16-bit field takes

// On a PulseAudio server SDL asks for a buffer of one period, unless the
// user set PULSE_LATENCY_MSEC, which libpulse then takes instead. With such a
// buffer the server's buffer, not SDL's period, decides how often the
// server and SDL's thread wake; SDL's thread lingers two periods when the
// device closes, and the server plays on what it holds until then, so there
// a short period is what makes Stop quick. The variable is only ever read:
// set here it would stay in the process and override the buffer of every
// libpulse stream after it.
constexpr char kServerBufferVariable[] = "PULSE_LATENCY_MSEC";

uint64_t BytesPerSecond(const dsound::FrameFormat& format) {
  return uint64_t{format.samplesPerSec} * format.blockAlign();
}

// The power of two at or above a fraction of a second of frames: 50 ms
// (4096 frames at 44,100 Hz) where each period is a wakeup of the device,
// 5 ms (256 frames) where a server's buffer the user chose takes that part. Never more
// than an eighth of the ring, so that at the highest rates, where the ring
// lasts 171 ms, the feed always has several periods of room.
Uint16 PeriodFrames(const dsound::FrameFormat& format, DWORD ringBytes, bool serverBuffered) {
  const DWORD wanted = std::max<DWORD>(format.samplesPerSec / (serverBuffered ? 200 : 20), 1);
  DWORD frames = kMinPeriodFrames;
  while (frames < wanted && frames < kMaxPeriodFrames) frames *= 2;
  if (ringBytes != 0 && format.blockAlign() != 0) {
    const DWORD most = ringBytes / format.blockAlign() / 8;
    while (frames > kMinPeriodFrames && frames > most) frames /= 2;
  }
  return static_cast<Uint16>(frames);
}

class SdlOutput final : public dsound::OutputBackend {
 public:
  explicit SdlOutput(const SdlLibrary* sdl) : sdl_(sdl) {}
  ~SdlOutput() override {
    Close();
    // Quitting would close, and wait for, a device left to the process's end.
    if (!abandoned_) sdl_->QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlOutput(const SdlOutput&) = delete;
  SdlOutput& operator=(const SdlOutput&) = delete;

  HRESULT Open(const dsound::FrameFormat& format, DWORD ringBytes,
               dsound::PullSource* source) override {
    Close();
    const char* driver = sdl_->GetCurrentAudioDriver();
    const bool pulse = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
    const bool serverBuffered = pulse && UserServerBufferMs() != 0;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(format.samplesPerSec);
    wanted.format = SdlFormat(format.layout);
    if (wanted.format == 0) return DSERR_BADFORMAT;
    wanted.channels = static_cast<Uint8>(format.channels);
    wanted.samples = PeriodFrames(format, ringBytes, serverBuffered);
    wanted.callback = &SdlOutput::Callback;
    wanted.userdata = this;
    source_ = source;
    SDL_AudioSpec obtained{};
    lastCallback_.store(kNoCallback);
    // No allowed changes: SDL converts to whatever the hardware needs.
    device_ = sdl_->OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) return DSERR_NODRIVER;
    periodFrames_ = obtained.samples != 0 ? obtained.samples : wanted.samples;
    // The server holds the user's buffer, or about one period of SDL's own.
    serverBytes_ = 0;
    if (serverBuffered) {
      serverBytes_ = uint64_t{UserServerBufferMs()} * BytesPerSecond(format) / 1000;
    } else if (pulse) {
      serverBytes_ = periodFrames_ * format.blockAlign();
    }
    rate_ = format.samplesPerSec;
    frameBytes_ = format.blockAlign();
    return DS_OK;
  }

  bool Takes(const SampleLayout& layout) override { return SdlFormat(layout) != 0; }

  // Closing waits for SDL's thread, which first sleeps out two periods. A
  // program that a signal is ending does not wait: the device falls silent
  // (SDL calls back no more once it is paused) and goes with the process.
  void Close() override {
    if (device_ == 0) return;
    if (InterruptRequested()) {
      sdl_->PauseAudioDevice(device_, 1);
      abandoned_ = true;
    } else {
      sdl_->CloseAudioDevice(device_);
    }
    device_ = 0;
  }

  void SetPaused(bool paused) override {
    if (device_ != 0) sdl_->PauseAudioDevice(device_, paused ? 1 : 0);
  }

  bool Lost() override {
    return device_ != 0 && sdl_->GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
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
    output->source_->Pull(stream, static_cast<std::size_t>(len));
  }

  const SdlLibrary* const sdl_;
  SDL_AudioDeviceID device_ = 0;
  bool abandoned_ = false;  // a device silenced and left open for the process's end
  dsound::PullSource* source_ = nullptr;
  // When the callback last ran (steady clock, ns); read by LatencyBytes.
  std::atomic<int64_t> lastCallback_{kNoCallback};
  uint64_t periodFrames_ = 0;
  // What a PulseAudio server holds, in bytes; 0 elsewhere.
  uint64_t serverBytes_ = 0;
  uint64_t rate_ = 0;
  uint64_t frameBytes_ = 0;
};

}  // namespace

namespace dsound {

bool TakenBySdl(const SampleLayout& layout) {
  return SdlFormat(layout) != 0;
}

std::unique_ptr<OutputBackend> MakeSdlOutputOn(std::string_view driver, HRESULT* result) {
  const SdlLibrary* sdl_ = Sdl();
  if (sdl_ == nullptr) {
    *result = DSERR_NODRIVER;
    return nullptr;
  }
  // SDL would otherwise catch SIGINT and SIGTERM for quit events nobody
  // reads; the program handles its signals itself.
  sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The name the sound server's mixer shows for our stream.
  sdl_->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "MIRVO");
  // A hint of default priority: SDL_AUDIODRIVER, where set, still decides.
  // Only read when SDL's audio starts, not while another output holds it.
  if (driver.empty()) {
    sdl_->ResetHint(SDL_HINT_AUDIODRIVER);
  } else {
    sdl_->SetHint(SDL_HINT_AUDIODRIVER, std::string(driver).c_str());
  }
  if (sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *result = DSERR_NODRIVER;
    return nullptr;
  }
  *result = DS_OK;
  return std::make_unique<SdlOutput>(sdl_);
}

// Named in the backend table.
std::unique_ptr<OutputBackend> MakeSdlOutput(HRESULT* result);

std::unique_ptr<OutputBackend> MakeSdlOutput(HRESULT* result) {
  return MakeSdlOutputOn({}, result);
}

}  // namespace dsound
