#include "collect/diagnostics_collector.h"

namespace DiagnosticsCollector {

// Placeholder until the system information probe lands.
SystemInfo collectSystemInfo() {
  return {};
}

}  // namespace DiagnosticsCollector
