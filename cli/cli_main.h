#pragma once

#include "app/run_services.h"

// The whole command-line front end: parses the arguments, runs one collection with `services`,
// reports on standard error and standard output, and returns the exit status.
int runCli(int argc, char** argv, RunServices services);
