#include "collect/diagnostics_collector.h"

namespace DiagnosticsCollector {

// Placeholder until the LUNA log scanner lands.
void collectLunaLogs(CollectedData& /*data*/) {}

}  // namespace DiagnosticsCollector
