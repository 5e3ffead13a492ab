/*
 * Replaces the user's home folder and names in a collected record. The Rules constructor sorts the
 * spellings of an Identity into groups that share a search key, and the apply methods all end in
 * replace(), which makes one left-to-right pass over a text. redact() works on a copy: forEachText
 * edits its strings in place first, then redactSnapshot rewrites the raw logs and the crash
 * excerpts window by window through applyPart. A log whose rewriting fails is emptied and recorded
 * in a note, so its original bytes are dropped from the copy.
 */
#include "bundle/redaction.h"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "base/file_access.h"
#include "base/posix_handles.h"
#include "base/temporary_folder.h"

namespace Redaction {
namespace {

// Shorter names occur inside ordinary words and hex numbers.
constexpr std::string_view kHome = "~";
constexpr std::string_view kUser = "<user>";
constexpr std::string_view kUserInFileNames = "_user_";

// glibc's memmem is a two-way search with vector instructions: one pass per search key over
// hundreds of megabytes of logs stays a small part of a run.
std::size_t findIn(std::string_view text, std::string_view needle, std::size_t from) {
  // replace() may resume a search exactly at the end of the text, after an occurrence that
  // finishes it. The npos returned then sorts behind every real position there.
  if (from >= text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
            : std::string_view::npos;
}

// A text field added to the record has to be listed here, or redact() copies it unchanged. Raw
// logs and the crash excerpts are absent because redact() handles them through their snapshot
// files.
template <class Apply>
void forEachText(CollectedData& data, const Apply& apply) {
  FileFindings& files = data.files;
  CommandFindings& commands = data.commands;
  for (std::string* text : {&files.lunaErrors, &commands.auvalOutput, &files.auCrashes,
                            &commands.systemAudio, &commands.auSystemLog, &commands.pluginList}) {
    apply(*text);
  }
  SystemFacts& facts = commands.system;
  for (std::string* text : {&facts.mac.macOSVersion, &facts.mac.cpuModel, &facts.mac.ramGB,
                            &facts.plugin.auPath, &facts.plugin.auVersion}) {
    apply(*text);
  }
  std::for_each(facts.daws.detected.begin(), facts.daws.detected.end(), apply);
  for (CrashReportAnalysis& analysis : files.crashAnalyses) {
    for (std::string* text :
         {&analysis.reportName, &analysis.reportTime, &analysis.hostProcess, &analysis.hostVersion,
          &analysis.osVersion, &analysis.exceptionType, &analysis.crashedThread,
          &analysis.quorvelVersion, &analysis.problem}) {
      apply(*text);
    }
    std::for_each(analysis.topFrames.begin(), analysis.topFrames.end(), apply);
  }
  for (std::string* text :
       {&facts.plugin.vst3Version, &facts.mac.macOSBuild, &facts.mac.macModel,
        &facts.audio.input.name, &facts.audio.input.sampleRate, &facts.audio.output.name,
        &facts.audio.output.sampleRate, &facts.toolVersion}) {
    apply(*text);
  }
  for (DawVersion& version : facts.daws.applications) {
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

// The redacted copy of one snapshot; nothing when it could not be made. What is written of each
// window keeps the few bytes before it and holds back the tail where an occurrence may still
// begin, so that a name is seen whole wherever the windows fall.
std::optional<LogSnapshot> redactSnapshot(const LogSnapshot& snapshot, const Rules& rules) {
  // With no path there is nothing to read. The snapshot comes back as it was, which redact()
  // counts as success, so no note is written.
  if (snapshot.path.empty() || !snapshot.folder) return snapshot;
  const ScopedFd in(::open(snapshot.path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string target = snapshot.folder->path() + "/redacted.XXXXXX";
  const ScopedFd out = FileAccess::createUniqueFile(target);
  if (in.get() < 0 || out.get() < 0) return std::nullopt;
  // With a longest pattern of 10 bytes, 18 are held back: an occurrence that begins just before
  // the cut ends at least 9 bytes before the end of pending, which leaves the 8 context bytes to
  // judge its right side.
  const std::size_t holdBack = rules.longestPattern() + Rules::contextBytes();
  std::string pending;
  std::size_t start = 0;  // pending[0, start) is written already and kept as context
  std::vector<char> buffer(kRedactionWindow);
  std::uint64_t offset = 0;
  std::uint64_t written = 0;
  std::string redacted;
  while (true) {
    const ssize_t n = ::pread(in.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    offset += static_cast<std::uint64_t>(n);
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    const bool atEnd = n == 0 || offset >= snapshot.size;
    // With fewer unwritten bytes than the held-back tail, pending.size() - holdBack would fall
    // before start or wrap around below zero, so more is read first. This also covers short reads.
    if (!atEnd && pending.size() < start + holdBack) continue;
    redacted.clear();
    const std::size_t stop = rules.applyPart(
        pending, start, atEnd ? pending.size() : pending.size() - holdBack, redacted);
    if (writeAll(out.get(), redacted)) return std::nullopt;
    written += redacted.size();
    if (atEnd) break;
    // The stop may lie beyond the requested end when an occurrence ran over it, so the cut follows
    // stop. If stop is 1000, 992 bytes are erased and start becomes 8: those 8 bytes serve as left
    // context and are not written again.
    const std::size_t keep = std::min(stop, Rules::contextBytes());
    pending.erase(0, stop - keep);
    start = keep;
  }
  // The size is what was written, not the size of the source, because a placeholder rarely has the
  // length of the text it replaces.
  return LogSnapshot{.folder = snapshot.folder, .path = target, .size = written};
}

}  // namespace

Identity currentIdentity() {
  Identity identity{.homeFolder = FileAccess::homeFolder()};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and only the null result tells. In that
  // case, or on an error, both names stay empty and the rules cover the home folder alone. The
  // entry's strings point into buffer, so they are copied before it goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    identity.accountName = found->pw_name ? found->pw_name : "";
    const std::string_view gecos = found->pw_gecos ? found->pw_gecos : "";
    identity.fullName = std::string(gecos.substr(0, gecos.find(',')));
  }
  return identity;
}

Rules::Rules(const Identity& identity) {
  std::vector<Pattern> patterns = homeFolderPatterns(identity.homeFolder);
  std::vector<std::string_view> replaced;
  if (!patterns.empty()) replaced.push_back("home folder as ~");
  std::vector<Pattern> fullName = fullNamePatterns(identity.fullName);
  if (!fullName.empty()) replaced.push_back("full name as <user>");
  // An account name equal to the full name would only repeat its patterns and list a second
  // replacement in the description.
  std::vector<Pattern> account = identity.accountName == identity.fullName
                                     ? std::vector<Pattern>{}
                                     : accountNamePatterns(identity.accountName);
  if (!account.empty()) replaced.push_back("account name as <user>");
  for (std::vector<Pattern>* more : {&fullName, &account}) {
    std::move(more->begin(), more->end(), std::back_inserter(patterns));
  }
  // Shortest first, so that each key is a pattern that no other starts with.
  std::stable_sort(patterns.begin(), patterns.end(), [](const Pattern& a, const Pattern& b) {
    return a.text.size() < b.text.size();
  });
  for (Pattern& pattern : patterns) {
    longest_ = std::max(longest_, pattern.text.size());
    // Because lengths only grow, a pattern either starts with an existing key or opens a new
    // group, and no key is the start of another. Two groups therefore never match at the same
    // position.
    const auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) {
      return pattern.text.starts_with(g.key);
    });
    if (group == groups_.end()) {
      // Braced initialisers run left to right, so the key is copied before the pattern is moved
      // from.
      groups_.push_back({pattern.text, {std::move(pattern)}});
    } else {
      // Later patterns are at least as long, so inserting in front keeps the longest first: "Bruno
      // Rossi" goes before "Bruno" and is tried before it.
      group->patterns.insert(group->patterns.begin(), std::move(pattern));
    }
  }
  for (std::string_view what : replaced) {
    if (!description_.empty()) description_ += ", ";
    description_ += what;
  }
  if (description_.empty()) description_ = "nothing to replace";
}

// next[i] is where key i occurs next, and everything before done is already in out. For "Bruno
// Rossi's Mac" the keys "Bruno" and "Rossi" are found at 0 and 6. The whole name matches at 0,
// done becomes 11, the hit at 6 is searched again from 11, and the result is "<user>'s Mac".
Rules::Replaced Rules::replace(std::string_view text, std::size_t start, std::size_t end,
                               std::string_view user, std::string& out) const {
  std::vector<std::size_t> next(groups_.size());
  for (std::size_t i = 0; i < groups_.size(); ++i) next[i] = findIn(text, groups_[i].key, start);
  std::size_t done = start;
  bool changed = false;
  while (true) {
    const auto earliest = std::min_element(next.begin(), next.end());
    // No groups at all ends the loop here too, as does npos, which is larger than any end. An
    // occurrence that begins at end or later is left for the next window.
    if (earliest == next.end() || *earliest >= end) break;
    const std::size_t at = *earliest;
    const Group& group = groups_[static_cast<std::size_t>(earliest - next.begin())];
    const auto found =
        std::find_if(group.patterns.begin(), group.patterns.end(), [&](const Pattern& p) {
          return text.substr(at).starts_with(p.text) &&
                 standsAlone(text, at, p.text.size(), p.boundary);
        });
    // The key is there but part of a longer word. Only this group moves on, by one byte, and done
    // stays, so the skipped bytes are copied out later with the text around them.
    if (found == group.patterns.end()) {
      *earliest = findIn(text, group.key, at + 1);
      continue;
    }
    out.append(text.substr(done, at - done)).append(found->isHomeFolder ? kHome : user);
    done = at + found->text.size();
    changed = true;
    // Hits inside the replaced stretch are gone from the output, so their keys are looked up again
    // behind it. The other positions remain valid, which spares repeated searches over a long
    // text.
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      if (next[i] < done) next[i] = findIn(text, groups_[i].key, done);
    }
  }
  // An 11-byte occurrence at 95 with end 100 gives a stop of 106. Nothing is left to copy then,
  // and the caller must continue from 106, or the tail of the name would be written after its
  // placeholder.
  const std::size_t stop = std::max(done, end);
  out.append(text.substr(done, stop - done));
  return {stop, changed};
}

std::string Rules::apply(std::string_view text) const {
  std::string out(text);
  applyInPlace(out);
  return out;
}

void Rules::applyInPlace(std::string& text) const {
  applyInPlace(text, kUser);
}

void Rules::applyToFileName(std::string& name) const {
  applyInPlace(name, kUserInFileNames);
}

void Rules::applyInPlace(std::string& text, std::string_view user) const {
  std::string out;
  // A text without a match keeps its own buffer, and the copy in out is discarded.
  if (replace(text, 0, text.size(), user, out).changed) text = std::move(out);
}

std::size_t Rules::applyPart(std::string_view text, std::size_t start, std::size_t end,
                             std::string& out) const {
  return replace(text, start, end, kUser, out).end;
}

CollectedData redact(const CollectedData& data, const Rules& rules) {
  CollectedData copy = data;
  forEachText(copy, [&](std::string& text) { rules.applyInPlace(text); });
  for (auto* logs : {&copy.files.rawLunaLogs, &copy.files.rawUAPWLogs}) {
    for (RawLog& log : *logs) {
      rules.applyToFileName(log.name);
      std::optional<LogSnapshot> redacted = redactSnapshot(log.snapshot, rules);
      if (redacted) {
        log.snapshot = std::move(*redacted);
        continue;
      }
      // A log that could not be redacted must not go out as it is.
      log.snapshot = LogSnapshot{};
      // Notes added from here on have missed forEachText, so the subject must be the name that was
      // redacted above.
      copy.collectionNotes.push_back({.subject = log.name,
                                      .outcome = NoteOutcome::unreadable,
                                      .detail = "could not be redacted; left empty"});
    }
  }
  if (std::optional<LogSnapshot> redacted = redactSnapshot(copy.files.auCrashExcerpts, rules)) {
    copy.files.auCrashExcerpts = std::move(*redacted);
  } else {
    // Excerpts that could not be redacted must not go out as they are either.
    copy.files.auCrashExcerpts = LogSnapshot{};
    // The text that goes with the excerpts is replaced as well, so that it says why they are
    // absent.
    copy.files.auCrashes = std::string(kNotCollectedPrefix) + "the excerpts could not be redacted)";
    copy.collectionNotes.push_back({.subject = "au-crashes.txt",
                                    .outcome = NoteOutcome::unreadable,
                                    .detail = "could not be redacted; left out"});
  }
  // Added whatever the outcome of the single logs: it lists the kinds of identity looked for, not
  // the occurrences found.
  copy.collectionNotes.push_back(
      {.subject = "redaction", .outcome = NoteOutcome::applied, .detail = rules.description()});
  return copy;
}

}  // namespace Redaction
