#include "cli/cli_main.h"
#include "upload/build_settings.h"

int main(int argc, char** argv) {
  return runCli(argc, argv, RunServices::real(), BuildSettings::supportEmail());
}
