#pragma once

#include <string_view>

#include "run/run_services.h"

// The whole command-line front end: parses the arguments, runs one collection with `services`,
// reports on standard error and standard output, and returns the exit status. `supportAddress`
// is the mail fallback's recipient, named in what the fallback line says.
int runCli(int argc, char** argv, RunServices services, std::string_view supportAddress);
