/*
 * Hands the arguments to QuorvelDiagnosticsApp::main and returns its exit status.
 */
#include "app/quorvel_diagnostics_app.h"

int main(int argc, char** argv) {
  return QuorvelDiagnosticsApp::main(argc, argv);
}
