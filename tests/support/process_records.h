#pragma once

#include "platform/dsound/direct_sound.h"

// Any non-null window handle will do: the sound layer only records it.
HWND TestWindow();

// Every process-wide record back to its start-up state: stream, source,
// sound system, format, the manual output's script and capture, and the
// scripted faults; the sound system makes its devices through the stand-in
// of support/layer_faults.h.
void ResetSharedRecords();
