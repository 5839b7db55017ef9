#pragma once

// Sound files of every header kind the parsers know, built around given
// samples, for the parsers' and the scanner's tests.

#include <cstdint>
#include <string>
#include <vector>

#include "common/sample_encoding.h"

enum class HeaderFixtureKind {
  kWave,
  kWaveExtensible,
  kRifx,
  kRf64,
  kAiff,
  kAifc,
  kSnd,
  kVoc,
  kSvx,
  kSoundFont,
  kGusPatch,
};

struct FixtureSound {
  SampleLayout layout;
  int channels = 1;
  uint32_t rate = 0;
  std::string name;
  std::vector<uint8_t> samples;  // already in layout
};

struct BuiltFile {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> dataAt;  // where each sound's samples start in bytes
};

// One file holding the sounds (several only for the kinds that hold more
// than one: a bank, a patch, a voice file's blocks). The layout must be one
// the kind can state.
BuiltFile BuildHeaderFile(HeaderFixtureKind kind, const std::vector<FixtureSound>& sounds);

// The AIFF rate field: an 80-bit IEEE extended number.
void PutExtended(uint8_t* at, double value);
