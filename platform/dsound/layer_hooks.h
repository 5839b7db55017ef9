#pragma once

// What the buffer layer and the manual output's control functions need from
// each other.

#include <cstdint>
#include <vector>

#include "platform/dsound/direct_sound.h"
#include "platform/dsound/manual_output.h"

namespace dsound {

// A process-wide record that is never destroyed: devices the program keeps
// live until the process ends, and no other static's destructor can find
// the layer's state gone.
template <typename T>
union Immortal {
  Immortal() : value() {}
  ~Immortal() {}
  T value;
};

// Whether DirectSoundCreate8 makes its devices on the manual output.
bool ManualOutputSelected();
// True while SetNoDevice(true) is in force.
bool ManualNoDevice();
// Takes one scripted failure of that operation, if any is left.
bool TakeManualFault(dsound_manual::Fault fault, HRESULT* result);

struct BufferSnapshot {
  bool playing = false;
  std::vector<uint8_t> ring;
  int playCalls = 0;
  int restoreCalls = 0;
};
// False when `buffer` is not a live buffer of this layer.
bool SnapshotBuffer(IDirectSoundBuffer* buffer, BufferSnapshot* snapshot);
int LiveBufferCount();

}  // namespace dsound
