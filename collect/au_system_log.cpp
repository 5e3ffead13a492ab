#include "collect/diagnostics_collector.h"

namespace DiagnosticsCollector {

// Placeholder until the audio system log filter lands.
std::string collectAUSystemLog() {
  return {};
}

}  // namespace DiagnosticsCollector
