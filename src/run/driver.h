#pragma once

// The whole run; returns the exit status (always 0).
int RunDorvPCE(int argc, char** argv);
