#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

// What the command line says once the run has ended, as pure functions of the run's state so
// that every ending can be checked without running one.
namespace CliReport {

// 0 delivered or archived without upload, 3 the mail fallback ran, 2 no archive was made.
int exitStatusOf(const RunState& state);

// The lines for standard error after the progress: why the upload or the build failed, what the
// e-mail fallback did, and last the outcome. Everything from outside (the server's reason,
// libcurl's words, the ticket) is escaped for the terminal.
std::vector<std::string> errorLines(const RunState& state, std::string_view supportAddress);

// Standard output without --json: "Ticket: <id>" when delivered, "Archive: <path>" when made.
std::string outputLines(const RunState& state);

// Standard output with --json: one object on one line (see the README).
std::string outputJson(const RunState& state);

}  // namespace CliReport
