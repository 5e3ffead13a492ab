#include "collect/diagnostics_collector.h"

namespace DiagnosticsCollector {

// Placeholder until the crash report scanner lands.
std::string collectCrashReports() {
  return {};
}

}  // namespace DiagnosticsCollector
