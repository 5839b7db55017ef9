#pragma once

// Which formats the layer plays, read from the records the program passes.

#include <cstdint>
#include <optional>

#include "common/sample_encoding.h"
#include "platform/dsound/direct_sound.h"

namespace dsound {

// A format the layer accepted: the frame and how each sample reads.
struct FrameFormat {
  WORD channels = 2;
  DWORD samplesPerSec = 44100;
  SampleLayout layout;

  DWORD blockAlign() const { return channels * static_cast<DWORD>(layout.bytes()); }
  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

// The record's format, when the layer plays it: 1 to 8 channels, a reading
// that exists (see WAVEFORMATEXTENSIBLE for how a record says which), a block
// align and byte rate that agree with them, 100 to 384,000 frames a second.
// Reads the extension behind the record only when cbSize says it is there.
std::optional<FrameFormat> ReadPlayableFormat(const WAVEFORMATEX& format);
bool IsPlayableFormat(const WAVEFORMATEX& format);

// The record for that frame: tag 1 for what tag 1 reads (so a PCM format
// looks as it always did), the published tags for float little-endian,
// A-law and mu-law, and the extensible form for the rest.
WAVEFORMATEXTENSIBLE MakeWaveFormat(WORD channels, DWORD samplesPerSec, const SampleLayout& layout);

// The SubFormat that names (encoding, order) in the extensible form.
GUID ReadingSubFormat(SampleEncoding encoding, ByteOrder order);

// How the samples of a record read, for their silence: its own reading when
// the layer plays it, otherwise the reading of tag 1 at its width.
SampleLayout LayoutOfFormat(const WAVEFORMATEX& format);

// What the device is opened in before anyone asks for a format.
WAVEFORMATEX DefaultOutputFormat();

}  // namespace dsound
