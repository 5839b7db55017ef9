#pragma once

#include "support/test_window.h"

// Every process-wide record back to its start-up state: stream, source,
// sound system, format, the manual output's script and capture, and the
// scripted faults; the sound system makes its devices through the stand-in
// of support/layer_faults.h.
void ResetSharedRecords();
