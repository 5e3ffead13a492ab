#include "collect/diagnostics_collector.h"

namespace DiagnosticsCollector {

// Placeholder until the plug-in inventory lands.
std::string collectPluginList() {
  return {};
}

}  // namespace DiagnosticsCollector
