#pragma once

// A look inside the layer's buffers, for tools and tests: what a buffer holds
// and how it has been driven, which its interface does not tell.

#include <cstdint>
#include <vector>

#include "platform/dsound/direct_sound.h"

namespace dsound {

struct BufferSnapshot {
  bool playing = false;
  std::vector<uint8_t> ring;
  int playCalls = 0;
  int restoreCalls = 0;
};

// False when `buffer` is not a live buffer of this layer.
bool SnapshotBuffer(IDirectSoundBuffer* buffer, BufferSnapshot* snapshot);

// Buffers created and not yet released, primary buffers included.
int LiveBufferCount();

}  // namespace dsound
