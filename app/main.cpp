/*
 * Hands the command line to RunDorvPCE and returns its exit code.
 */
#include "run/driver.h"

int main(int argc, char** argv) { return RunDorvPCE(argc, argv); }
