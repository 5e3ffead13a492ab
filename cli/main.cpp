/*
 * Hands the arguments to runCli with the real services and returns its status.
 */
#include "cli/cli_main.h"
#include "run/run_settings.h"

int main(int argc, char** argv) {
  return runCli(argc, argv, RunServices::real(), RunSettings::supportAddress());
}
