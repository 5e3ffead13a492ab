/*
 * Turns a finished run's state into an exit status, the closing lines for standard error, and the
 * plain or JSON text for standard output. It only reads the state and returns text; printing is
 * left to the caller. errorLines and outputJson share exitStatusOf, attachmentTooLarge and
 * attachmentLine, so the two streams agree on the status and the warning. The helpers that
 * dereference the delivery, archive path or size have no checks of their own and rely on their
 * callers testing first.
 */
#include "cli/cli_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/terminal_text.h"
#include "cli/cli_options.h"
#include "run/run_settings.h"

namespace CliReport {
namespace {

std::string deliveryName(const RunState& state) {
  // Without a delivery, the archive path separates an archive that was made but not uploaded
  // ("skipped") from no archive at all ("none").
  if (!state.delivery) return state.archivePath ? "skipped" : "none";
  if (state.delivered()) return "uploaded";
  return state.delivery->fallback == MailOutcome::opened ? "mailOpened" : "mailUnavailable";
}

std::string buildFailureText(const RunState& state) {
  return state.buildFailure ? describe(*state.buildFailure) : std::string();
}

// Dereferences the delivery, so call it only once uploadFailed() holds, as errorLines does.
std::string fallbackLine(const RunState& state, std::string_view supportAddress) {
  const std::string address =
      supportAddress.empty() ? "Quorvel support" : std::string(supportAddress);
  if (state.delivery->fallback == MailOutcome::opened) {
    return "An e-mail to " + address + " with the archive attached was opened";
  }
  return "No mail program could be opened: please e-mail " +
         state.archivePath.value_or("the archive") + " to " + address;
}

// True when the e-mail fallback ran with an archive that mail services may refuse.
bool attachmentTooLarge(const RunState& state) {
  // The tests for the path and the size come before the dereference, and attachmentLine depends on
  // them too. A size exactly at the limit gives no warning.
  return state.uploadFailed() && state.archivePath && state.archiveBytes &&
         *state.archiveBytes > RunSettings::mailAttachmentWarnBytes();
}

// "31.5 MB": the unit mail services state their limits in.
std::string megabytes(std::uint64_t bytes) {
  // Decimal megabytes, not 1024 * 1024: 31,500,000 bytes gives "31.5 MB". Even the largest 64-bit
  // size needs only 19 characters, so the buffer cannot cut the text.
  constexpr double kBytesPerMegabyte = 1e6;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kBytesPerMegabyte);
  return text;
}

std::string attachmentLine(const RunState& state) {
  return "The archive may be too large for e-mail: " + *state.archivePath + " is " +
         megabytes(*state.archiveBytes) + " (" + std::to_string(*state.archiveBytes) +
         " bytes); many mail services refuse attachments over 20 to 25 MB";
}

nlohmann::json attachmentJson(const RunState& state) {
  // A null value keeps the key in the JSON object when there is nothing to warn about.
  if (!attachmentTooLarge(state)) return nullptr;
  return {{"archive", *state.archivePath},
          {"bytes", *state.archiveBytes},
          {"warnAboveBytes", RunSettings::mailAttachmentWarnBytes()},
          {"message", attachmentLine(state)}};
}

std::string outcomeLine(const RunState& state) {
  const std::string status = " (exit status " + std::to_string(exitStatusOf(state)) + ")";
  // The phase is tested before the delivery: a run that made no archive may have no delivery
  // either, and would otherwise be reported as "archive made".
  if (state.phase != Phase::done) return "Outcome: no archive was made" + status;
  if (!state.delivery) return "Outcome: archive made, not uploaded" + status;
  if (state.delivered()) return "Outcome: delivered, ticket " + state.ticketId() + status;
  return "Outcome: not uploaded, the e-mail fallback ran" + status;
}

nlohmann::json failureJson(const RunState& state) {
  if (state.phase != Phase::done) {
    // A build that stopped without a recorded failure still yields this object, with an empty
    // detail and folder.
    return {{"stage", "build"},
            {"kind", "buildFailed"},
            {"detail", buildFailureText(state)},
            {"folder", state.buildFailure ? state.buildFailure->folder : std::string()}};
  }
  if (!state.uploadFailed()) return nullptr;
  const UploadFailure& failure = state.delivery->failure;
  nlohmann::json json = {{"stage", "upload"},
                         {"kind", UploadService::kindName(failure.kind)},
                         {"detail", failure.detail},
                         {"message", UploadService::describe(failure)},
                         {"host", failure.host}};
  // Both branches are wrapped as json because the conditional needs one common type. A status of 0
  // is written as null.
  json["status"] = failure.status != 0 ? nlohmann::json(failure.status) : nlohmann::json(nullptr);
  return json;
}

}  // namespace

int exitStatusOf(const RunState& state) {
  // An unfinished build outranks anything about the upload. A finished run with no failed upload,
  // including one that skipped it, ends with kDelivered.
  if (state.phase != Phase::done) return CliExit::kBuildFailed;
  return state.uploadFailed() ? CliExit::kMailFallback : CliExit::kDelivered;
}

std::vector<std::string> errorLines(const RunState& state, std::string_view supportAddress) {
  std::vector<std::string> lines;
  if (state.phase != Phase::done) {
    lines.push_back("Failed to build bundle: " + buildFailureText(state));
  } else if (state.uploadFailed()) {
    lines.push_back("Upload failed: " + UploadService::describe(state.delivery->failure));
    lines.push_back(fallbackLine(state, supportAddress));
    if (attachmentTooLarge(state)) lines.push_back(attachmentLine(state));
  }
  lines.push_back(outcomeLine(state));
  // Escaping comes last so that one pass covers each line whatever it was built from; a line added
  // after this loop would go out unescaped.
  for (std::string& line : lines) line = TerminalText::escaped(line);
  return lines;
}

std::string outputLines(const RunState& state) {
  std::string text;
  if (state.delivered()) text += "Ticket: " + TerminalText::escaped(state.ticketId()) + "\n";
  if (state.archivePath) text += "Archive: " + *state.archivePath + "\n";
  return text;
}

std::string outputJson(const RunState& state) {
  nlohmann::json json;
  // The same six keys are written for each ending, with null for what is absent, so a reader can
  // tell "none" from an unknown key. The library sorts keys by name, so the order of these
  // assignments does not show in the output.
  json["archive"] =
      state.archivePath ? nlohmann::json(*state.archivePath) : nlohmann::json(nullptr);
  json["ticket"] = state.delivered() ? nlohmann::json(state.ticketId()) : nlohmann::json(nullptr);
  json["delivery"] = deliveryName(state);
  json["failure"] = failureJson(state);
  json["attachmentWarning"] = attachmentJson(state);
  json["exitStatus"] = exitStatusOf(state);
  // ASCII only: a ticket or a reason cannot drive the terminal the object is printed on, and
  // bytes that are not UTF-8 are replaced rather than ending the program.
  return json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace CliReport
