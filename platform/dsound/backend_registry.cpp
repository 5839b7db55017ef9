#include "platform/dsound/backend_registry.h"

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
};

constexpr BackendRow kBackends[] = {
    {"sdl", &MakeSdlOutput},
    {"manual", &MakeManualOutput},
};

}  // namespace

std::unique_ptr<OutputBackend> MakeOutputBackend(std::string_view name, HRESULT* result) {
  for (const BackendRow& row : kBackends) {
    if (row.name == name) {
      *result = DS_OK;
      std::unique_ptr<OutputBackend> backend = row.make(result);
      if (backend == nullptr && SUCCEEDED(*result)) *result = DSERR_NODRIVER;
      return backend;
    }
  }
  *result = DSERR_NODRIVER;
  return nullptr;
}

}  // namespace dsound
