#pragma once

// The narrow interface between the buffer layer and whatever plays its
// output. The layer validates everything before it calls down: a backend is
// only ever opened in a format that IsPlayableFormat accepted, in a reading
// the backend said it takes as it is (the layer converts the others first),
// and it is never called while the layer holds its mixing guard. A backend
// still checks what only the device can tell: whether it opens, whether it
// takes the format, whether it went away.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/sample_encoding.h"
#include "platform/dsound/direct_sound.h"
#include "platform/dsound/wave_format.h"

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

// Whether outputs opened from now on should buffer deep (UseDeepOutputBuffers
// sets it); read by the outputs that can.
inline std::atomic<bool>& DeepBuffersWanted() {
  static std::atomic<bool> wanted{false};
  return wanted;
}

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;

  // Opens the default device in `format`, paused. An output that is already
  // open is closed first. ringBytes is the size of the ring it will play from
  // (0 when it only checks that the device opens): the output keeps its
  // period well inside one lap of it. DS_OK; DSERR_NODRIVER when there is no
  // device, DSERR_BADFORMAT when the device refuses the format.
  virtual HRESULT Open(const FrameFormat& format, DWORD ringBytes, PullSource* source) = 0;
  // Whether the device would open in `format`, as Open tells, without
  // playing anything: by default it is opened for a ring of ringBytes and
  // closed again. An output that can tell at less cost (no stream made on a
  // server) does so. Closed afterwards either way.
  virtual HRESULT Check(const FrameFormat& format, DWORD ringBytes, PullSource* source) {
    const HRESULT hr = Open(format, ringBytes, source);
    Close();
    return hr;
  }
  // Whether the device takes samples of that reading as they are. Asked
  // before each open; the answer must not change while the backend lives,
  // but for a test's own choice on the manual output.
  virtual bool Takes(const SampleLayout& layout) = 0;
  // Once Close returns, the source is not pulled any more. Harmless when closed.
  virtual void Close() = 0;
  // A paused output plays silence without pulling.
  virtual void SetPaused(bool paused) = 0;
  // The open device went away (unplugged, its server stopped). It may go on
  // pulling, its bytes heard by no one, until it is closed or opened again.
  virtual bool Lost() = 0;
  // The output's estimate of how many bytes (in the format it was opened in)
  // it has pulled but not yet played out; 0 when closed or unknown. Errs on
  // the high side, so a position derived from it never runs ahead of the sound.
  virtual DWORD LatencyBytes() = 0;
};

}  // namespace dsound
