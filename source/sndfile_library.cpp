#include "source/sndfile_library.h"

#include <dlfcn.h>

#include <type_traits>

#include "common/loaded_symbol.h"

std::optional<SndfileLibrary> LoadSndfileFrom(const char* soname, std::string* reason) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    if (reason) {
      *reason = std::string("its decoder, ") + soname + ", cannot be loaded (" +
                (why != nullptr ? why : "no reason given") + ")";
    }
    return std::nullopt;
  }
  SndfileLibrary sndfile;
  SymbolBinder bind(library);
  bind(sndfile.open_virtual, "sf_open_virtual");
  bind(sndfile.close, "sf_close");
  bind(sndfile.readf_short, "sf_readf_short");
  bind(sndfile.seek, "sf_seek");
  bind(sndfile.error, "sf_error");
  bind(sndfile.strerror, "sf_strerror");
  if (!bind.Complete()) {
    if (reason) *reason = std::string("its decoder, ") + soname + ", has no " + bind.Missing();
    dlclose(library);
    return std::nullopt;
  }
  return sndfile;
}

const SndfileLibrary* Sndfile(std::string* reason) {
  // What went wrong the first time is told to every caller.
  static std::string failure;
  static const std::optional<SndfileLibrary> loaded = LoadSndfileFrom(kSndfileSoname, &failure);
  if (!loaded) {
    if (reason) *reason = failure;
    return nullptr;
  }
  return &*loaded;
}
