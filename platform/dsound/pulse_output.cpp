#include "platform/dsound/pulse_output.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/loaded_symbol.h"

// How this output plays:
// - One threaded mainloop per output, started when the output is made; its
//   thread is the output's thread of the backend contract, and the source is
//   pulled there, under the mainloop's lock. The context stays connected
//   while the output lives, which costs nothing at rest; a stream exists only
//   from Open to Close.
// - The stream asks for a buffer of 250 ms refilled 50 ms at a time, starts
//   playing on its first frame, and lets the server keep its own latency
//   (tlength less two refills): fewer wakeups for the server and for us than
//   any shorter buffer. Close drops the stream, and what it still held is
//   never heard.
// - A paused stream is corked and pulls nothing, although the server goes on
//   asking for bytes until its buffer is full; on resume the output fills
//   what the server asked for itself, then uncorks.
// - A context or stream that fails (the server stopped, the sink removed)
//   marks the output lost at once. A failed context cannot be used again:
//   the next Open connects a new one.

namespace {

// libpulse is loaded when a server is first asked for, not linked: a
// program that plays nothing, or plays through SDL, then loads none of it
// nor of what it pulls in (X11, sndfile and its codecs, D-Bus). Its headers
// give the types and values.
#define MIRVO_PULSE_FUNCTIONS(X)      \
  X(pa_channel_map_init_extend)       \
  X(pa_context_connect)               \
  X(pa_context_disconnect)            \
  X(pa_context_errno)                 \
  X(pa_context_get_server)            \
  X(pa_context_get_server_info)       \
  X(pa_context_get_sink_info_by_name) \
  X(pa_context_get_state)             \
  X(pa_context_new)                   \
  X(pa_context_rttime_new)            \
  X(pa_context_set_state_callback)    \
  X(pa_context_unref)                 \
  X(pa_frame_size)                    \
  X(pa_operation_cancel)              \
  X(pa_operation_get_state)           \
  X(pa_operation_unref)               \
  X(pa_rtclock_now)                   \
  X(pa_sample_spec_valid)             \
  X(pa_stream_begin_write)            \
  X(pa_stream_cancel_write)           \
  X(pa_stream_connect_playback)       \
  X(pa_stream_cork)                   \
  X(pa_stream_disconnect)             \
  X(pa_stream_flush)                  \
  X(pa_stream_get_latency)            \
  X(pa_stream_get_state)              \
  X(pa_stream_new)                    \
  X(pa_stream_set_state_callback)     \
  X(pa_stream_set_write_callback)     \
  X(pa_stream_unref)                  \
  X(pa_stream_update_timing_info)     \
  X(pa_stream_writable_size)          \
  X(pa_stream_write)                  \
  X(pa_strerror)                      \
  X(pa_threaded_mainloop_free)        \
  X(pa_threaded_mainloop_get_api)     \
  X(pa_threaded_mainloop_lock)        \
  X(pa_threaded_mainloop_new)         \
  X(pa_threaded_mainloop_set_name)    \
  X(pa_threaded_mainloop_signal)      \
  X(pa_threaded_mainloop_start)       \
  X(pa_threaded_mainloop_stop)        \
  X(pa_threaded_mainloop_unlock)      \
  X(pa_threaded_mainloop_wait)

struct PulseLibrary {
#define MIRVO_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
  MIRVO_PULSE_FUNCTIONS(MIRVO_PULSE_MEMBER)
#undef MIRVO_PULSE_MEMBER
};

// The library's soname, as the package that ships it names it.
constexpr char kPulseLibrary[] = "libpulse.so.0";

// Loaded once and kept for the process; null when the library or one of
// its functions is missing.
const PulseLibrary* LoadPulse() {
  static const PulseLibrary* const loaded = []() -> const PulseLibrary* {
    void* library = dlopen(kPulseLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static PulseLibrary pulse;
    SymbolBinder bind(library);
#define MIRVO_PULSE_BIND(name) bind(pulse.name, #name);
    MIRVO_PULSE_FUNCTIONS(MIRVO_PULSE_BIND)
#undef MIRVO_PULSE_BIND
    return bind.Complete() ? &pulse : nullptr;
  }();
  return loaded;
}

// Only called once LoadPulse has succeeded: every way in checks it first.
const PulseLibrary& Pa() {
  return *LoadPulse();
}

constexpr char kName[] = "MIRVO";
constexpr uint64_t kBufferMs = 250;
constexpr uint64_t kRefillsPerBuffer = 5;
// The buffer stays a small part of the ring (the first chunk is a fifth of
// it), so the output never takes more at Listen than the feed has written.
constexpr uint64_t kBufferRingDivisor = 10;
// A deep buffer, for a player without a play head: the server's sink then
// keeps a latency of the buffer less two refills, and both sides wake about
// once a second. Still less than the first chunk.
constexpr uint64_t kDeepBufferMs = 2000;
constexpr uint64_t kDeepRefillsPerBuffer = 4;
constexpr uint64_t kDeepBufferRingDivisor = 6;
// What the server's timing, interpolated between its updates, may be short
// of the truth: the latency is reported this much longer, so that a position
// derived from it stays behind the sound, and the end of a stream is not
// cut off before it has played.
constexpr uint64_t kLatencyMarginMs = 10;
// How long a deep stream's fetched timing serves, interpolated, before the
// next look fetches it again: far less than the margin can drift by.
constexpr pa_usec_t kFreshTiming = 100 * PA_USEC_PER_MSEC;
// How long a server that took the connection may take to answer before it
// counts as hanging. A busy one (dozens of players starting at once) answers
// well within it.
constexpr pa_usec_t kConnectPatience = 5000 * PA_USEC_PER_MSEC;
// A server whose socket has no room for one more connection yet is busy,
// not absent: the connection is tried again, less often each time, this long.
constexpr auto kBusyPatience = std::chrono::seconds(5);
constexpr auto kFirstRetry = std::chrono::milliseconds(2);
constexpr auto kLongestRetry = std::chrono::milliseconds(100);

// Why the last connection to a server failed, for the person who asked.
std::mutex g_failureGuard;
std::string g_lastFailure;

void RecordFailure(pa_context* context, const char* reason) {
  const char* server = context != nullptr ? Pa().pa_context_get_server(context) : nullptr;
  const char* named = std::getenv("PULSE_SERVER");
  std::string text = "the sound server ";
  if (server != nullptr) {
    text += server;
  } else if (named != nullptr && *named != '\0') {
    text += named;
  } else {
    text += "of this session";
  }
  text += ": ";
  text += reason;
  std::lock_guard lock(g_failureGuard);
  g_lastFailure = std::move(text);
}

void RecordSuccess() {
  std::lock_guard lock(g_failureGuard);
  g_lastFailure.clear();
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* user = getpwuid(getuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// The client library's configuration folder, as it finds it.
std::string ClientConfigFolder() {
  const char* named = std::getenv("PULSE_CONFIG_PATH");
  if (named != nullptr && *named != '\0') return named;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::string(config) + "/pulse";
  const std::string home = HomeFolder();
  return home.empty() ? "" : home + "/.config/pulse";
}

bool Exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

// The client library loads its cookie as a connection is made and, finding
// none, writes a new one, with the folders it lives in, into the user's
// configuration folder. A cookie made so is random and known to no server
// (a server that wants one has made it first), so what a connection made
// there is removed once the connection is done with it: no run leaves a file
// in the home folder.
class CookieLeftovers {
 public:
  CookieLeftovers() {
    const std::string folder = ClientConfigFolder();
    if (folder.empty()) return;
    const std::size_t slash = folder.find_last_of('/');
    paths_ = {folder + "/cookie", folder,
              slash == 0 || slash == std::string::npos ? std::string() : folder.substr(0, slash)};
    for (std::size_t i = 0; i < paths_.size(); ++i) existed_[i] = Exists(paths_[i]);
  }
  ~CookieLeftovers() {
    if (paths_.empty() || existed_[0] || !Exists(paths_[0])) return;
    unlink(paths_[0].c_str());
    // Folders only while empty: rmdir refuses any other.
    for (std::size_t i = 1; i < paths_.size(); ++i) {
      if (!existed_[i] && !paths_[i].empty()) rmdir(paths_[i].c_str());
    }
  }
  CookieLeftovers(const CookieLeftovers&) = delete;
  CookieLeftovers& operator=(const CookieLeftovers&) = delete;

 private:
  std::vector<std::string> paths_;
  std::array<bool, 3> existed_{};
};

// The sockets a connection goes to, where they are local paths: PULSE_SERVER's,
// or the session's own.
std::vector<std::string> ServerSockets() {
  std::vector<std::string> sockets;
  const char* named = std::getenv("PULSE_SERVER");
  if (named != nullptr && *named != '\0') {
    std::string list = named;
    std::size_t at = 0;
    while (at < list.size()) {
      std::size_t end = list.find(' ', at);
      if (end == std::string::npos) end = list.size();
      std::string entry = list.substr(at, end - at);
      // An entry may name the host it is for: {host}unix:/path.
      if (!entry.empty() && entry[0] == '{') {
        const std::size_t close = entry.find('}');
        entry = close == std::string::npos ? "" : entry.substr(close + 1);
      }
      if (entry.rfind("unix:", 0) == 0) entry = entry.substr(5);
      if (!entry.empty() && entry[0] == '/') sockets.push_back(entry);
      at = end + 1;
    }
    return sockets;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    sockets.push_back(std::string(runtime) + "/pulse/native");
  }
  return sockets;
}

// Whether a server listens on one of those sockets and has no room for
// another connection yet, which a refused connection cannot tell from no
// server at all. A connection that gets in is closed at once.
bool ServerBusy() {
  for (const std::string& path : ServerSockets()) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) continue;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = errno;
    close(fd);
    if (result == 0 || error == EAGAIN || error == EINPROGRESS) return true;
  }
  return false;
}

enum class Attempt { kReady, kRefused, kFailed };

// Makes connections with `attempt` until one is ready, or one fails in a
// way that waiting does not mend, or a busy server stays busy too long.
template <typename Try>
bool ConnectPatiently(Try attempt) {
  const auto giveUp = std::chrono::steady_clock::now() + kBusyPatience;
  auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
  for (;;) {
    const Attempt result = attempt();
    if (result == Attempt::kReady) return true;
    if (result != Attempt::kRefused || std::chrono::steady_clock::now() + pause >= giveUp ||
        !ServerBusy()) {
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause =
        std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetry));
  }
}

// How a connection attempt ended, its failure recorded.
Attempt Outcome(pa_context* context, bool timedOut) {
  const pa_context_state_t state = Pa().pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    RecordSuccess();
    return Attempt::kReady;
  }
  if (timedOut && PA_CONTEXT_IS_GOOD(state)) {
    RecordFailure(context, "it took the connection but did not answer within 5 seconds");
    return Attempt::kFailed;
  }
  const int error = Pa().pa_context_errno(context);
  RecordFailure(context, Pa().pa_strerror(error));
  return error == PA_ERR_CONNECTIONREFUSED ? Attempt::kRefused : Attempt::kFailed;
}

pa_sample_format_t PulseFormat(const SampleLayout& layout) {
  const bool little = layout.order == ByteOrder::kLittle;
  switch (layout.encoding) {
    case SampleEncoding::kUnsigned:
      return layout.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_INVALID;
    case SampleEncoding::kSigned:
      if (layout.bits == 16) return little ? PA_SAMPLE_S16LE : PA_SAMPLE_S16BE;
      if (layout.bits == 24) return little ? PA_SAMPLE_S24LE : PA_SAMPLE_S24BE;
      if (layout.bits == 32) return little ? PA_SAMPLE_S32LE : PA_SAMPLE_S32BE;
      return PA_SAMPLE_INVALID;
    case SampleEncoding::kFloat:
      if (layout.bits == 32) return little ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_FLOAT32BE;
      return PA_SAMPLE_INVALID;
    case SampleEncoding::kMuLaw:
      return PA_SAMPLE_ULAW;
    case SampleEncoding::kALaw:
      return PA_SAMPLE_ALAW;
    case SampleEncoding::kPcm:
      return PA_SAMPLE_INVALID;
  }
  return PA_SAMPLE_INVALID;
}

// Whole frames, at least one.
uint32_t WholeFrames(uint64_t bytes, uint32_t frame) {
  return static_cast<uint32_t>(std::max<uint64_t>(frame, bytes - bytes % frame));
}

class PulseOutput final : public dsound::OutputBackend {
 public:
  explicit PulseOutput(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {}
  ~PulseOutput() override {
    Pa().pa_threaded_mainloop_lock(mainloop_);
    CloseLocked();
    DropContextLocked();
    Pa().pa_threaded_mainloop_unlock(mainloop_);
    Pa().pa_threaded_mainloop_stop(mainloop_);
    Pa().pa_threaded_mainloop_free(mainloop_);
  }
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Connects the context; false when no server answers.
  bool Start() {
    Pa().pa_threaded_mainloop_lock(mainloop_);
    const bool connected = ConnectLocked();
    Pa().pa_threaded_mainloop_unlock(mainloop_);
    return connected;
  }

  HRESULT Open(const dsound::FrameFormat& format, DWORD ringBytes,
               dsound::PullSource* source) override {
    Close();
    pa_sample_spec sample{};
    pa_channel_map map{};
    if (!SpecFor(format, &sample, &map)) return DSERR_BADFORMAT;
    const uint32_t frame = format.blockAlign();
    const bool deep = dsound::DeepBuffersWanted().load();
    uint64_t target = uint64_t{sample.rate} * frame * (deep ? kDeepBufferMs : kBufferMs) / 1000;
    if (ringBytes != 0) {
      target = std::min<uint64_t>(target,
                                  ringBytes / (deep ? kDeepBufferRingDivisor : kBufferRingDivisor));
    }
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = WholeFrames(target, frame);
    attr.minreq =
        WholeFrames(attr.tlength / (deep ? kDeepRefillsPerBuffer : kRefillsPerBuffer), frame);
    attr.prebuf = frame;
    attr.fragsize = static_cast<uint32_t>(-1);

    Pa().pa_threaded_mainloop_lock(mainloop_);
    deep_ = deep;
    HRESULT hr = OpenLocked(sample, map, attr, source);
    Pa().pa_threaded_mainloop_unlock(mainloop_);
    return hr;
  }

  // The server takes every format libpulse calls valid, converting what its
  // sink lacks: whether the device opens is whether the server answers and
  // has the sink a stream would go to. No stream is made for the question.
  HRESULT Check(const dsound::FrameFormat& format, DWORD /*ringBytes*/,
                dsound::PullSource* /*source*/) override {
    Close();
    pa_sample_spec sample{};
    pa_channel_map map{};
    if (!SpecFor(format, &sample, &map)) return DSERR_BADFORMAT;
    Pa().pa_threaded_mainloop_lock(mainloop_);
    const HRESULT hr = ConnectLocked() && SinkAnswersLocked() ? DS_OK : DSERR_NODRIVER;
    Pa().pa_threaded_mainloop_unlock(mainloop_);
    return hr;
  }

  // Who the server is, asked on this output's own connection.
  dsound::SoundServer AskServer() {
    Pa().pa_threaded_mainloop_lock(mainloop_);
    struct Answer {
      PulseOutput* self;
      bool given = false;
      dsound::SoundServer server = dsound::SoundServer::kNone;
    } answer{this};
    pa_operation* operation = Pa().pa_context_get_server_info(
        context_,
        [](pa_context* /*context*/, const pa_server_info* info, void* userdata) {
          auto* answer = static_cast<Answer*>(userdata);
          answer->given = true;
          if (info != nullptr) {
            answer->server = info->server_name != nullptr ? dsound::ServerNamed(info->server_name)
                                                          : dsound::SoundServer::kPulseAudio;
          }
          Pa().pa_threaded_mainloop_signal(answer->self->mainloop_, 0);
        },
        &answer);
    if (operation != nullptr) {
      WaitLocked([this, &answer] {
        return answer.given || !PA_CONTEXT_IS_GOOD(Pa().pa_context_get_state(context_));
      });
      // A late answer must find no callback to call.
      Pa().pa_operation_cancel(operation);
      Pa().pa_operation_unref(operation);
    }
    Pa().pa_threaded_mainloop_unlock(mainloop_);
    return answer.given ? answer.server : dsound::SoundServer::kNone;
  }

  bool Takes(const SampleLayout& layout) override {
    return PulseFormat(layout) != PA_SAMPLE_INVALID;
  }

  void Close() override {
    Pa().pa_threaded_mainloop_lock(mainloop_);
    CloseLocked();
    Pa().pa_threaded_mainloop_unlock(mainloop_);
  }

  void SetPaused(bool paused) override {
    Pa().pa_threaded_mainloop_lock(mainloop_);
    if (stream_ != nullptr && paused != paused_) {
      paused_ = paused;
      timingFetched_ = false;
      // What the server asked for while corked, before it plays on.
      if (!paused) FillLocked(Pa().pa_stream_writable_size(stream_));
      Forget(Pa().pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
    }
    Pa().pa_threaded_mainloop_unlock(mainloop_);
  }

  bool Lost() override { return open_.load() && lost_.load(); }

  // The server's own figure once its timing has come in; until then, all
  // that was pulled, which may all still be on its way out.
  DWORD LatencyBytes() override {
    Pa().pa_threaded_mainloop_lock(mainloop_);
    uint64_t bytes = 0;
    if (stream_ != nullptr) {
      bytes = written_;
      // A deep buffer's player looks seldom: the timing is fetched afresh,
      // a round trip, rather than interpolated from a look long ago. The
      // looks of one pump, a few apart, share one.
      const pa_usec_t now = Pa().pa_rtclock_now();
      if (deep_ && Pa().pa_stream_get_state(stream_) == PA_STREAM_READY &&
          (!timingFetched_ || now - timingFetchedAt_ >= kFreshTiming)) {
        pa_operation* update = Pa().pa_stream_update_timing_info(stream_, &OnDone, this);
        if (update != nullptr) {
          WaitLocked([this, update] {
            return Pa().pa_operation_get_state(update) != PA_OPERATION_RUNNING ||
                   !PA_STREAM_IS_GOOD(Pa().pa_stream_get_state(stream_));
          });
          Pa().pa_operation_unref(update);
          timingFetched_ = true;
          timingFetchedAt_ = now;
        }
      }
      pa_usec_t usec = 0;
      int negative = 0;
      if (Pa().pa_stream_get_latency(stream_, &usec, &negative) == 0) {
        const uint64_t ahead = negative != 0 ? 0 : usec;
        const uint64_t perSecond = uint64_t{sampleSpec_.rate} * frame_;
        // Rounded up to whole frames.
        uint64_t late =
            ((ahead + kLatencyMarginMs * PA_USEC_PER_MSEC) * perSecond + PA_USEC_PER_SEC - 1) /
            PA_USEC_PER_SEC;
        late += (frame_ - late % frame_) % frame_;
        bytes = std::min(bytes, late);
      }
    }
    Pa().pa_threaded_mainloop_unlock(mainloop_);
    return static_cast<DWORD>(std::min<uint64_t>(bytes, UINT32_MAX));
  }

 private:
  // The server's sample format and channel map for `format`; false when it
  // has none.
  static bool SpecFor(const dsound::FrameFormat& format, pa_sample_spec* sample,
                      pa_channel_map* map) {
    sample->format = PulseFormat(format.layout);
    sample->rate = format.samplesPerSec;
    sample->channels = static_cast<uint8_t>(format.channels);
    return sample->format != PA_SAMPLE_INVALID && Pa().pa_sample_spec_valid(sample) != 0 &&
           Pa().pa_channel_map_init_extend(map, sample->channels, PA_CHANNEL_MAP_WAVEEX) != nullptr;
  }

  // Whether the sink a stream would play to is there: PULSE_SINK's, or
  // the server's default. A round trip.
  bool SinkAnswersLocked() {
    const char* named = std::getenv("PULSE_SINK");
    struct Answer {
      PulseOutput* self;
      bool done = false;
      bool found = false;
    } answer{this};
    pa_operation* operation = Pa().pa_context_get_sink_info_by_name(
        context_, named != nullptr && *named != '\0' ? named : "@DEFAULT_SINK@",
        [](pa_context* /*context*/, const pa_sink_info* info, int eol, void* userdata) {
          auto* answer = static_cast<Answer*>(userdata);
          if (info != nullptr) answer->found = true;
          if (eol != 0) answer->done = true;
          Pa().pa_threaded_mainloop_signal(answer->self->mainloop_, 0);
        },
        &answer);
    if (operation == nullptr) return false;
    WaitLocked([this, &answer] {
      return answer.done || !PA_CONTEXT_IS_GOOD(Pa().pa_context_get_state(context_));
    });
    Pa().pa_operation_cancel(operation);
    Pa().pa_operation_unref(operation);
    return answer.found;
  }

  static void Forget(pa_operation* operation) {
    if (operation != nullptr) Pa().pa_operation_unref(operation);
  }

  // Waits on the mainloop (its lock held) until done() holds or patience
  // runs out; true when done() held.
  template <typename Done>
  bool WaitLocked(Done done) {
    timedOut_ = false;
    pa_time_event* timer = Pa().pa_context_rttime_new(
        context_, Pa().pa_rtclock_now() + kConnectPatience, &OnTimeout, this);
    while (!done() && !timedOut_) Pa().pa_threaded_mainloop_wait(mainloop_);
    if (timer != nullptr) Pa().pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return done();
  }

  bool ConnectLocked() {
    if (context_ != nullptr && Pa().pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    const CookieLeftovers leftovers;
    return ConnectPatiently([this] { return TryConnectLocked(); });
  }

  Attempt TryConnectLocked() {
    DropContextLocked();
    context_ = Pa().pa_context_new(Pa().pa_threaded_mainloop_get_api(mainloop_), kName);
    if (context_ == nullptr) return Attempt::kFailed;
    Pa().pa_context_set_state_callback(context_, &OnContextState, this);
    bool done = false;
    if (Pa().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      done = WaitLocked([this] {
        return !PA_CONTEXT_IS_GOOD(Pa().pa_context_get_state(context_)) ||
               Pa().pa_context_get_state(context_) == PA_CONTEXT_READY;
      });
    }
    const Attempt result = Outcome(context_, !done);
    if (result != Attempt::kReady) DropContextLocked();
    return result;
  }

  HRESULT OpenLocked(const pa_sample_spec& sample, const pa_channel_map& map,
                     const pa_buffer_attr& attr, dsound::PullSource* source) {
    if (!ConnectLocked()) return DSERR_NODRIVER;
    pa_stream* stream = Pa().pa_stream_new(context_, kName, &sample, &map);
    if (stream == nullptr) return DSERR_BADFORMAT;
    Pa().pa_stream_set_state_callback(stream, &OnStreamState, this);
    // Asked for bytes from the start, corked as it is: FillLocked hands out
    // none until it is resumed.
    Pa().pa_stream_set_write_callback(stream, &OnWritable, this);
    stream_ = stream;
    sampleSpec_ = sample;
    frame_ = static_cast<uint32_t>(Pa().pa_frame_size(&sample));
    source_ = source;
    paused_ = true;
    timingFetched_ = false;
    written_ = 0;
    // No ADJUST_LATENCY: with it the server would make the sink's latency
    // the whole buffer's and wake as often as a short buffer would.
    // A deep buffer's player asks for the timing only when it looks, which
    // is seldom: the automatic updates would wake both sides at every write.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                       (deep_ ? 0 : PA_STREAM_AUTO_TIMING_UPDATE));
    // The sink is the server's default, or PULSE_SINK's.
    if (Pa().pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      return FailOpenLocked();
    }
    WaitLocked([stream] { return Pa().pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (Pa().pa_stream_get_state(stream) != PA_STREAM_READY) return FailOpenLocked();
    lost_.store(false);
    open_.store(true);
    return DS_OK;
  }

  HRESULT FailOpenLocked() {
    const int error = Pa().pa_context_errno(context_);
    CloseLocked();
    if (!PA_CONTEXT_IS_GOOD(Pa().pa_context_get_state(context_))) DropContextLocked();
    return error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID ? DSERR_BADFORMAT
                                                                   : DSERR_NODRIVER;
  }

  void CloseLocked() {
    open_.store(false);
    if (stream_ == nullptr) return;
    Pa().pa_stream_set_write_callback(stream_, nullptr, nullptr);
    // A stream that was handed nothing (a check of the device) has nothing
    // to drop, and its close costs no round trip.
    if (written_ != 0 && Pa().pa_stream_get_state(stream_) == PA_STREAM_READY) SilenceLocked();
    Pa().pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(Pa().pa_stream_get_state(stream_))) Pa().pa_stream_disconnect(stream_);
    Pa().pa_stream_unref(stream_);
    stream_ = nullptr;
    source_ = nullptr;
  }

  // What the server still holds of the stream is dropped and the stream
  // stopped before it goes: however deep its buffer, nothing more of it is
  // heard, even if the program ends before the server has seen it go. The
  // server's answer is waited for, a round trip.
  void SilenceLocked() {
    Forget(Pa().pa_stream_cork(stream_, 1, nullptr, nullptr));
    pa_operation* flush = Pa().pa_stream_flush(stream_, &OnDone, this);
    if (flush == nullptr) return;
    WaitLocked([this, flush] {
      return Pa().pa_operation_get_state(flush) != PA_OPERATION_RUNNING ||
             !PA_STREAM_IS_GOOD(Pa().pa_stream_get_state(stream_));
    });
    Pa().pa_operation_unref(flush);
  }

  static void OnDone(pa_stream* /*stream*/, int /*success*/, void* userdata) {
    Pa().pa_threaded_mainloop_signal(static_cast<PulseOutput*>(userdata)->mainloop_, 0);
  }

  void DropContextLocked() {
    if (context_ == nullptr) return;
    Pa().pa_context_set_state_callback(context_, nullptr, nullptr);
    Pa().pa_context_disconnect(context_);
    Pa().pa_context_unref(context_);
    context_ = nullptr;
  }

  // On the mainloop's thread, or with its lock held: hands the server
  // `bytes`, in whole frames, from the source.
  void FillLocked(std::size_t bytes) {
    if (paused_ || source_ == nullptr || stream_ == nullptr) return;
    bytes -= bytes % frame_;
    while (bytes > 0) {
      void* data = nullptr;
      std::size_t size = bytes;
      if (Pa().pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) return;
      size = std::min(size, bytes);
      size -= size % frame_;
      if (size == 0) {
        Pa().pa_stream_cancel_write(stream_);
        return;
      }
      source_->Pull(static_cast<uint8_t*>(data), size);
      if (Pa().pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      written_ += size;
      bytes -= size;
    }
  }

  static void OnContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(Pa().pa_context_get_state(context))) self->lost_.store(true);
    Pa().pa_threaded_mainloop_signal(self->mainloop_, 0);
  }

  static void OnStreamState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    if (!PA_STREAM_IS_GOOD(Pa().pa_stream_get_state(stream))) self->lost_.store(true);
    Pa().pa_threaded_mainloop_signal(self->mainloop_, 0);
  }

  static void OnWritable(pa_stream* /*stream*/, std::size_t bytes, void* userdata) {
    static_cast<PulseOutput*>(userdata)->FillLocked(bytes);
  }

  static void OnTimeout(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                        const struct timeval* /*when*/, void* userdata) {
    auto* self = static_cast<PulseOutput*>(userdata);
    self->timedOut_ = true;
    Pa().pa_threaded_mainloop_signal(self->mainloop_, 0);
  }

  pa_threaded_mainloop* const mainloop_;
  // Used with the mainloop's lock held, or on its thread.
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  dsound::PullSource* source_ = nullptr;
  pa_sample_spec sampleSpec_{};
  uint32_t frame_ = 1;
  bool paused_ = true;
  bool deep_ = false;  // the stream buffers deep and updates its timing when asked
  // When a deep stream's timing was last fetched; none since it opened or
  // was last corked or uncorked.
  bool timingFetched_ = false;
  pa_usec_t timingFetchedAt_ = 0;
  bool timedOut_ = false;
  uint64_t written_ = 0;  // bytes handed to the server since the stream opened
  // Read without the lock: a loss shows at once.
  std::atomic<bool> open_{false};
  std::atomic<bool> lost_{false};
};

// A pulse output connected to the default server; null with *result
// DSERR_NODRIVER when none answers.
std::unique_ptr<PulseOutput> ConnectOutput(HRESULT* result) {
  *result = DSERR_NODRIVER;
  if (LoadPulse() == nullptr) return nullptr;
  pa_threaded_mainloop* mainloop = Pa().pa_threaded_mainloop_new();
  if (mainloop == nullptr) return nullptr;
  Pa().pa_threaded_mainloop_set_name(mainloop, "mirvo-pulse");
  if (Pa().pa_threaded_mainloop_start(mainloop) < 0) {
    Pa().pa_threaded_mainloop_free(mainloop);
    return nullptr;
  }
  auto output = std::make_unique<PulseOutput>(mainloop);
  if (!output->Start()) return nullptr;
  *result = DS_OK;
  return output;
}

}  // namespace

namespace dsound {

SoundServer ServerNamed(const char* serverName) {
  // pipewire-pulse names itself "PulseAudio (on PipeWire x.y.z)".
  return std::strstr(serverName, "PipeWire") != nullptr ? SoundServer::kPipeWire
                                                        : SoundServer::kPulseAudio;
}

bool TakenByPulse(const SampleLayout& layout) {
  return PulseFormat(layout) != PA_SAMPLE_INVALID;
}

SoundServer ProbeSoundServer() {
  HRESULT result = DSERR_NODRIVER;
  const std::unique_ptr<PulseOutput> output = ConnectOutput(&result);
  return output != nullptr ? output->AskServer() : SoundServer::kNone;
}

std::unique_ptr<OutputBackend> MakeServerOutput(SoundServer* found, HRESULT* result) {
  std::unique_ptr<PulseOutput> output = ConnectOutput(result);
  *found = output != nullptr ? output->AskServer() : SoundServer::kNone;
  if (*found != SoundServer::kPulseAudio) {
    if (*found == SoundServer::kPipeWire) *result = DSERR_NODRIVER;
    return nullptr;
  }
  return output;
}

std::string SoundServerFailure() {
  std::lock_guard lock(g_failureGuard);
  return g_lastFailure;
}

std::unique_ptr<OutputBackend> MakePulseOutput(HRESULT* result) {
  return ConnectOutput(result);
}

}  // namespace dsound
