// Internal hooks of the decoder info (not exported).
#pragma once

// Restarts the process-wide progress cadence of ZAVROTELV_CheckFn, as in a
// fresh process (tests use it to see the cadence from its start).
void TELV_ResetProgressCounterForTest();
