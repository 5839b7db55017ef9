#include "platform/dsound/backend_registry.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "common/show_error.h"
#include "platform/dsound/pulse_output.h"
#include "platform/dsound/sdl_output.h"

namespace dsound {

// Each backend lives in its own file and is known here only by its factory,
// which returns null with *result set when it cannot start. A new backend is
// its file and one row below.
std::unique_ptr<OutputBackend> MakeSdlOutput(HRESULT* result);
std::unique_ptr<OutputBackend> MakeManualOutput(HRESULT* result);

namespace {

struct BackendRow {
  std::string_view name;
  std::unique_ptr<OutputBackend> (*make)(HRESULT* result);
  bool forTests = false;  // plays only when a test moves it
};

constexpr BackendRow kBackends[] = {
    {"sdl", &MakeSdlOutput},
    {"pulse", &MakePulseOutput},
    {"manual", &MakeManualOutput, true},
};

bool g_testOutputsRefused = false;

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::unique_ptr<OutputBackend> MakeOutputBackend(std::string_view name, HRESULT* result) {
  for (const BackendRow& row : kBackends) {
    if (row.name == name) {
      if (row.forTests && g_testOutputsRefused) {
        const std::string named(name);
        ShowError(
            "%s=%s is the tests' output, which never plays; unset %s to play on the sound "
            "server's.",
            kBackendVariable, named.c_str(), kBackendVariable);
        *result = DSERR_NODRIVER;
        return nullptr;
      }
      *result = DS_OK;
      std::unique_ptr<OutputBackend> backend = row.make(result);
      if (backend == nullptr && SUCCEEDED(*result)) *result = DSERR_NODRIVER;
      return backend;
    }
  }
  *result = DSERR_NODRIVER;
  return nullptr;
}

namespace {

// The output the environment names, if it names one.
std::optional<OutputChoice> NamedOutput() {
  if (IsSet(kBackendVariable)) return OutputChoice{std::getenv(kBackendVariable), "", false};
  if (IsSet("SDL_AUDIODRIVER")) return OutputChoice{"sdl", "", false};
  return std::nullopt;
}

OutputChoice OutputFor(SoundServer server) {
  switch (server) {
    case SoundServer::kPipeWire:
      // Measured cheaper than libpulse through pipewire-pulse.
      return {"sdl", "pipewire", true};
    case SoundServer::kPulseAudio:
      return {"pulse", "", true};
    case SoundServer::kNone:
      break;
  }
  return {"sdl", "", false};
}

}  // namespace

OutputChoice ChooseOutput() {
  if (std::optional<OutputChoice> named = NamedOutput()) return *named;
  return OutputFor(ProbeSoundServer());
}

std::unique_ptr<OutputBackend> MakeDefaultOutput(HRESULT* result) {
  if (std::optional<OutputChoice> named = NamedOutput()) return MakeChosenOutput(*named, result);
  SoundServer found = SoundServer::kNone;
  std::unique_ptr<OutputBackend> output = MakeServerOutput(&found, result);
  if (output != nullptr) return output;
  return MakeChosenOutput(OutputFor(found), result);
}

std::unique_ptr<OutputBackend> MakeChosenOutput(const OutputChoice& choice, HRESULT* result) {
  std::unique_ptr<OutputBackend> backend;
  if (choice.backend == "sdl") {
    backend = MakeSdlOutputOn(choice.sdlDriver, result);
  } else {
    backend = MakeOutputBackend(choice.backend, result);
  }
  // Named outputs stand or fall as named; a server that answered and then
  // failed leaves SDL's own choice, as with no server.
  if (backend == nullptr && choice.byServer) {
    backend = MakeSdlOutputOn({}, result);
  }
  return backend;
}

void UseDeepOutputBuffers(bool deep) {
  DeepBuffersWanted().store(deep);
}

std::string SoundServerFailureText() {
  return SoundServerFailure();
}

void RefuseTestOutputs() {
  g_testOutputsRefused = true;
}

}  // namespace dsound
