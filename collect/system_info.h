#pragma once

#include <chrono>
#include <vector>

#include "collect/collected_data.h"
#include "collect/command_runner.h"

// The system facts collector. Like every collector it never fails: a file-system problem is
// absorbed, and what cannot be found takes its fixed text.
namespace DiagnosticsCollector {

// The machine's version, CPU and memory, the detected DAWs and the plug-in's installation; the
// other facts stay empty for collectMoreFacts. Never fails: a missing command result becomes
// "unknown" (or 0 GB), a missing path counts as absent.
SystemFacts collectSystemInfo();

// The same facts, with each command's outcome and time added to `notes`; each command is stopped
// at timeLimit.
SystemFacts collectSystemInfo(std::vector<CollectionNote>& notes,
                              std::chrono::milliseconds timeLimit = kCommandTimeLimit);

}  // namespace DiagnosticsCollector
