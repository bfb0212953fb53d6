#pragma once

// The whole run; returns the exit status: ExitDone, ExitFailedInPart or
// ExitUsage (run/run_state.h).
int RunDorvPCE(int argc, char** argv);
