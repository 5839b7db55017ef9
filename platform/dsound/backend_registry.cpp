#include "platform/dsound/backend_registry.h"

#include <string>

#include "common/show_error.h"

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
    {"manual", &MakeManualOutput, true},
};

bool g_testOutputsRefused = false;

}  // namespace

std::unique_ptr<OutputBackend> MakeOutputBackend(std::string_view name, HRESULT* result) {
  for (const BackendRow& row : kBackends) {
    if (row.name == name) {
      if (row.forTests && g_testOutputsRefused) {
        const std::string named(name);
        ShowError("%s=%s is the tests' output, which never plays; unset %s to play on %s.",
                  kBackendVariable, named.c_str(), kBackendVariable,
                  std::string(kDefaultBackend).c_str());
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

void RefuseTestOutputs() {
  g_testOutputsRefused = true;
}

}  // namespace dsound
