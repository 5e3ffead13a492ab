#pragma once

#include <string>

// The list of installed plug-ins.
namespace DiagnosticsCollector {

// The installed Audio Unit and VST3 plug-ins, system-wide then per user.
std::string collectPluginList();

}  // namespace DiagnosticsCollector
