#pragma once

#include "platform/dsound/direct_sound.h"

// Any non-null window handle will do: the sound layer only records it.
HWND TestWindow();

// Every process-wide record back to its start-up state: stream, source,
// sound system, format and the manual output's faults and capture.
void ResetSharedRecords();
