#pragma once

// The narrow interface between the buffer layer and whatever plays its
// output. The layer validates everything before it calls down: a backend is
// only ever opened in a format that IsPlayableFormat accepted, and it is never
// called while the layer holds its mixing guard.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dsound/direct_sound.h"

namespace dsound {

// What an open output pulls its bytes from.
class PullSource {
 public:
  // Fills exactly `bytes` bytes in the format the output was opened in. Runs
  // on the output's own thread: it takes only the layer's short guard, and
  // never allocates, logs or waits for anything else.
  virtual void Pull(uint8_t* out, std::size_t bytes) = 0;

 protected:
  ~PullSource() = default;
};

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;

  // Opens the default device in `format`, paused. An output that is already
  // open is closed first. DS_OK, or DSERR_NODRIVER when the device cannot be
  // opened in that format.
  virtual HRESULT Open(const WAVEFORMATEX& format, PullSource* source) = 0;
  // Once Close returns, the source is not pulled any more. Harmless when closed.
  virtual void Close() = 0;
  // A paused output plays silence without pulling.
  virtual void SetPaused(bool paused) = 0;
  // The open device went away (unplugged, its server stopped): it pulls no
  // more until it is opened again.
  virtual bool Lost() = 0;
};

// The SDL2 audio output. Starts the audio subsystem; null (with
// DSERR_NODRIVER in *result) when no audio driver comes up. The subsystem is
// stopped again with the last SDL output, so the next one reads
// SDL_AUDIODRIVER afresh.
std::unique_ptr<OutputBackend> MakeSdlOutput(HRESULT* result);

// The output played by hand through dsound_manual::Advance.
std::unique_ptr<OutputBackend> MakeManualOutput();

}  // namespace dsound
