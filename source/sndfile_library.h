#pragma once

// libsndfile, the decoder of compressed streams, is loaded the first time a
// stream is decoded, not linked: the commands that decode nothing (help,
// guess, scan, a dump or play of raw bytes) then start without it and the
// codec libraries it pulls in. Its header gives the types.

#include <sndfile.h>

#include <optional>
#include <string>

struct SndfileLibrary {
  decltype(&::sf_open_virtual) open_virtual = nullptr;
  decltype(&::sf_close) close = nullptr;
  decltype(&::sf_readf_short) readf_short = nullptr;
  decltype(&::sf_seek) seek = nullptr;
  decltype(&::sf_error) error = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
};

// The library's soname, as the package that ships it names it.
inline constexpr char kSndfileSoname[] = "libsndfile.so.1";

// The library as loaded from `soname`, every function bound; nothing, with
// why in *reason, when it or one of its functions is missing.
std::optional<SndfileLibrary> LoadSndfileFrom(const char* soname, std::string* reason);

// kSndfileSoname's, loaded once and kept for the process; null, with why in
// *reason, when it cannot be loaded.
const SndfileLibrary* Sndfile(std::string* reason);
