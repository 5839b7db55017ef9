#pragma once

#include "support/test_window.h"

// Every process-wide record back to its start-up state: stream, source,
// sound system, format and the manual output's faults and capture.
void ResetSharedRecords();
