#include "bundle/redaction.h"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/file_access.h"
#include "base/posix_handles.h"
#include "base/temporary_folder.h"

namespace Redaction {
namespace {

// Shorter names occur inside ordinary words and hex numbers.
constexpr std::size_t kShortestRedactedName = 3;
constexpr std::string_view kHome = "~";
constexpr std::string_view kUser = "<user>";

// glibc's memmem is a two-way search with vector instructions: one pass per rule over hundreds of
// megabytes of logs stays a small part of a run.
std::size_t findIn(std::string_view text, std::string_view needle, std::size_t from) {
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
            : std::string_view::npos;
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to,
                     std::size_t first) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = first; at != std::string_view::npos; at = findIn(text, from, done)) {
    out.append(text.substr(done, at - done)).append(to);
    done = at + from.size();
  }
  out.append(text.substr(done));
  return out;
}

template <class Apply>
void forEachText(CollectedData& data, const Apply& apply) {
  for (std::string* text : {&data.lunaErrors, &data.auvalOutput, &data.auCrashes, &data.systemAudio,
                            &data.auSystemLog, &data.pluginList}) {
    apply(*text);
  }
  for (auto* logs : {&data.rawLunaLogs, &data.rawUAPWLogs}) {
    for (RawLog& log : *logs) {
      apply(log.name);
    }
  }
  SystemInfo& info = data.systemInfo;
  for (std::string* text : {&info.macOSVersion, &info.cpuModel, &info.ramGB, &info.quorvelAUPath,
                            &info.quorvelAUVersion}) {
    apply(*text);
  }
  std::for_each(info.detectedDAWs.begin(), info.detectedDAWs.end(), apply);
  for (CrashReportAnalysis& analysis : data.crashAnalyses) {
    for (std::string* text :
         {&analysis.reportName, &analysis.reportTime, &analysis.hostProcess, &analysis.hostVersion,
          &analysis.osVersion, &analysis.exceptionType, &analysis.crashedThread,
          &analysis.quorvelVersion, &analysis.problem}) {
      apply(*text);
    }
    std::for_each(analysis.topFrames.begin(), analysis.topFrames.end(), apply);
  }
  MoreFacts& facts = data.moreFacts;
  for (std::string* text :
       {&facts.vst3Version, &facts.macOSBuild, &facts.macModel, &facts.defaultInput.name,
        &facts.defaultInput.sampleRate, &facts.defaultOutput.name, &facts.defaultOutput.sampleRate,
        &facts.toolVersion}) {
    apply(*text);
  }
  for (DawVersion& version : facts.dawVersions) {
    apply(version.application);
    apply(version.version);
  }
  for (CollectionNote& note : data.collectionNotes) {
    apply(note.subject);
    apply(note.detail);
  }
}

// A raw log is redacted a window at a time into a new snapshot beside it, so that memory stays
// flat however large the log; the original snapshot is never changed, since the bundle may link it.
constexpr std::size_t kRedactionWindow = std::size_t{4} << 20;

// How much of `pending` can be redacted now: up to its last line feed (no name or path spans one),
// or, for a line longer than a window, all but what could still begin a match.
std::size_t readyPart(std::string_view pending, bool atEnd, std::size_t longestPattern) {
  if (atEnd) return pending.size();
  const std::size_t lastBreak = pending.rfind('\n');
  if (lastBreak != std::string_view::npos) return lastBreak + 1;
  if (pending.size() < kRedactionWindow) return 0;
  return pending.size() - std::min(pending.size(), longestPattern);
}

// The redacted copy of one snapshot; nothing when it could not be made.
std::optional<LogSnapshot> redactSnapshot(const LogSnapshot& snapshot, const Rules& rules,
                                          std::size_t longestPattern) {
  if (snapshot.path.empty() || !snapshot.folder) return snapshot;
  const ScopedFd in(::open(snapshot.path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string target = snapshot.folder->path() + "/redacted.XXXXXX";
  const ScopedFd out = FileAccess::createUniqueFile(target);
  if (in.get() < 0 || out.get() < 0) return std::nullopt;
  std::string pending;
  std::vector<char> buffer(kRedactionWindow);
  std::uint64_t offset = 0;
  std::uint64_t written = 0;
  while (true) {
    const ssize_t n = ::pread(in.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    offset += static_cast<std::uint64_t>(n);
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    const bool atEnd = n == 0 || offset >= snapshot.size;
    const std::size_t ready = readyPart(pending, atEnd, longestPattern);
    const std::string redacted = rules.apply(std::string_view(pending).substr(0, ready));
    if (writeAll(out.get(), redacted)) return std::nullopt;
    written += redacted.size();
    pending.erase(0, ready);
    if (atEnd) break;
  }
  return LogSnapshot{.folder = snapshot.folder, .path = target, .size = written};
}

}  // namespace

Identity currentIdentity() {
  Identity identity{.homeFolder = FileAccess::homeFolder()};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    identity.accountName = found->pw_name ? found->pw_name : "";
    const std::string_view gecos = found->pw_gecos ? found->pw_gecos : "";
    identity.fullName = std::string(gecos.substr(0, gecos.find(',')));
  }
  return identity;
}

Rules::Rules(const Identity& identity) {
  if (identity.homeFolder.starts_with('/') && identity.homeFolder.size() > 1) {
    rules_.push_back({identity.homeFolder, kHome, "home folder as ~"});
  }
  // The full name first: it may hold the account name ("alice" in "Alice Smith-alice").
  if (identity.fullName.size() >= kShortestRedactedName) {
    rules_.push_back({identity.fullName, kUser, "full name as <user>"});
  }
  if (identity.accountName.size() >= kShortestRedactedName &&
      identity.accountName != identity.fullName) {
    rules_.push_back({identity.accountName, kUser, "account name as <user>"});
  }
}

std::string Rules::apply(std::string_view text) const {
  std::string out(text);
  applyInPlace(out);
  return out;
}

void Rules::applyInPlace(std::string& text) const {
  for (const Rule& rule : rules_) {
    const std::size_t first = findIn(text, rule.from, 0);
    if (first != std::string_view::npos) text = replaced(text, rule.from, rule.to, first);
  }
}

std::size_t Rules::longestPattern() const {
  std::size_t longest = 0;
  for (const Rule& rule : rules_) longest = std::max(longest, rule.from.size());
  return longest;
}

std::string Rules::description() const {
  std::string text;
  for (const Rule& rule : rules_) {
    if (!text.empty()) text += ", ";
    text += rule.what;
  }
  return text.empty() ? "nothing to replace" : text;
}

CollectedData redact(const CollectedData& data, const Rules& rules) {
  CollectedData copy = data;
  forEachText(copy, [&](std::string& text) { rules.applyInPlace(text); });
  for (auto* logs : {&copy.rawLunaLogs, &copy.rawUAPWLogs}) {
    for (RawLog& log : *logs) {
      std::optional<LogSnapshot> redacted =
          redactSnapshot(log.snapshot, rules, rules.longestPattern());
      if (redacted) {
        log.snapshot = std::move(*redacted);
        continue;
      }
      // A log that could not be redacted must not go out as it is.
      log.snapshot = LogSnapshot{};
      copy.collectionNotes.push_back({.subject = log.name,
                                      .outcome = NoteOutcome::unreadable,
                                      .detail = "could not be redacted; left empty"});
    }
  }
  if (std::optional<LogSnapshot> redacted =
          redactSnapshot(copy.auCrashExcerpts, rules, rules.longestPattern())) {
    copy.auCrashExcerpts = std::move(*redacted);
  } else {
    // Excerpts that could not be redacted must not go out as they are either.
    copy.auCrashExcerpts = LogSnapshot{};
    copy.auCrashes = std::string(kNotCollectedPrefix) + "the excerpts could not be redacted)";
    copy.collectionNotes.push_back({.subject = "au-crashes.txt",
                                    .outcome = NoteOutcome::unreadable,
                                    .detail = "could not be redacted; left out"});
  }
  copy.collectionNotes.push_back(
      {.subject = "redaction", .outcome = NoteOutcome::applied, .detail = rules.description()});
  return copy;
}

}  // namespace Redaction
