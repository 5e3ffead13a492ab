#include "server/symbols/ticket_symbolication.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>

#include "base/file_access.h"
#include "server/index/crash_group_records.h"
#include "server/symbols/crash_report.h"
#include "server/symbols/crash_signature.h"
#include "server/symbols/json_text.h"
#include "server/symbols/symbol_storage.h"
#include "server/symbols/symbolizer_process.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"
#include "server/zip_reader.h"

namespace TicketSymbolication {
namespace {

namespace fs = std::filesystem;
using CrashReport::Report;
using nlohmann::json;

constexpr const char* kCrashFile = "au-crashes.txt";
// A JSON report is one line of its whole body, up to the collector's 32 MiB each; a ticket
// with many such reports is refused here rather than held whole in memory.
constexpr std::size_t kLargestCrashText = std::size_t{256} << 20;
constexpr std::size_t kMostReports = 1000;

// Looked up once per UUID for the whole ticket, before the symbolizer is asked anything: the
// entry and the local file of its DWARF.
using Symbols = std::map<std::string, SymbolStorage::Found, std::less<>>;

const SymbolStorage::Found& symbolsFor(const Symbols& known, const std::string& uuid) {
  static const SymbolStorage::Found kNone;
  const auto found = known.find(uuid);
  return found == known.end() ? kNone : found->second;
}

// The symbols of every plug-in image that a frame is in. A store that cannot say whether it has
// a UUID fails the ticket: read as "no symbols", it would be a wrong result kept for good.
std::string lookUpSymbols(SymbolStorage& storage, const std::vector<Report>& reports,
                          Symbols& symbols) {
  for (const Report& report : reports) {
    for (const CrashReport::Thread& thread : report.threads) {
      for (const CrashReport::Frame& frame : thread.frames) {
        if (frame.image < 0) continue;
        const CrashReport::Image& image = report.images[static_cast<std::size_t>(frame.image)];
        if (!image.quorvel || image.uuid.empty() || symbols.count(image.uuid) > 0) continue;
        SymbolStorage::Found found = storage.find(image.uuid);
        if (!found.failure.empty()) return "symbols not available: " + found.failure;
        symbols.emplace(image.uuid, std::move(found));
      }
    }
  }
  return {};
}

std::optional<std::string> crashText(const std::string& archive) {
  const auto names = ZipReader::entryNames(archive);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    const std::size_t slash = name.find('/');
    const std::string_view file = slash == std::string::npos
                                      ? std::string_view(name)
                                      : std::string_view(name).substr(slash + 1);
    if (file == kCrashFile) return ZipReader::readEntry(archive, name, kLargestCrashText);
  }
  return std::string();
}

// The ticket's crash text, its archive read from the folder or through the object store (a
// private local copy: zip readers seek). Nothing, and `why`, when it cannot be read.
std::optional<std::string> ticketCrashText(const std::string& folder, const std::string& ticket,
                                           ArchiveStorage* objectStore, std::string& why) {
  why = "cannot read " + std::string(kCrashFile) + " of " + ticket;
  if (objectStore == nullptr) return crashText(folder + "/" + ticket + ".zip");
  StoreFailure failure;
  const std::optional<LocalArchive> local =
      objectStore->localCopy(ticket + ".zip", scratchFolder(), failure);
  if (!local) {
    why += ": " + failure.reason;
    return std::nullopt;
  }
  return crashText(local->path());
}

// A record is at most 4 MiB when the server writes it.
constexpr std::size_t kRecordLimit = 4 << 20;

std::int64_t receivedSeconds(RecordStorage& records, const std::string& ticket) {
  StoreFailure ignored;
  const auto text = records.get(ticket, TicketDocument::record, kRecordLimit, ignored);
  const json record = text ? json::parse(*text, nullptr, false) : json();
  const std::string utc =
      record.is_object() ? record.value("receivedUtc", std::string()) : std::string();
  std::tm parts{};
  if (::strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) == nullptr) return 0;
  return static_cast<std::int64_t>(::timegm(&parts));
}

// Which frame asks which address: a return address is one past its call, so every frame but a
// thread's first is looked up one byte back, inside the call that is the line being run.
struct Lookup {
  std::size_t report;
  std::size_t thread;
  std::size_t frame;
  std::size_t request;
};

// A ticket's reports are mostly of a few crashes: each signature is made (hashed) once.
using Signatures = std::map<std::pair<std::string_view, std::vector<std::string>>,
                            std::optional<CrashSignature::Signature>>;

const std::optional<CrashSignature::Signature>& signatureOf(Signatures& made,
                                                            std::string_view exceptionType,
                                                            std::vector<std::string> functions) {
  auto key = std::make_pair(exceptionType, std::move(functions));
  auto found = made.find(key);
  if (found == made.end()) {
    auto signature = CrashSignature::make(exceptionType, key.second);
    found = made.emplace(std::move(key), std::move(signature)).first;
  }
  return found->second;
}

struct Work {
  std::vector<Report> reports{};
  std::vector<SymbolizerProcess::Request> requests{};
  std::vector<Lookup> lookups{};           // by report, thread and frame, as planReport walks them
  std::vector<std::size_t> firstLookup{};  // each report's first, and one past the last
  Symbols symbols;
  Signatures signatures;
};

// Each address of a build once: keyed by the DWARF path the ticket's Symbols holds.
using Asked = std::map<std::pair<std::string_view, std::uint64_t>, std::size_t>;

void planReport(std::size_t index, Work& work, Asked& asked) {
  const Report& report = work.reports[index];
  work.firstLookup.push_back(work.lookups.size());
  for (std::size_t t = 0; t < report.threads.size(); ++t) {
    const auto& frames = report.threads[t].frames;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (frames[f].image < 0) continue;
      const CrashReport::Image& image = report.images[static_cast<std::size_t>(frames[f].image)];
      if (!image.quorvel) continue;
      const SymbolStorage::Found& known = symbolsFor(work.symbols, image.uuid);
      if (!known.entry) continue;
      const std::uint64_t address = known.entry->textAddress + frames[f].offset - (f > 0 ? 1 : 0);
      auto [at, fresh] = asked.emplace(std::make_pair(std::string_view(known.dwarf), address),
                                       work.requests.size());
      if (fresh) work.requests.push_back({known.dwarf, address});
      work.lookups.push_back({index, t, f, at->second});
    }
  }
}

using Locations = std::vector<SymbolizerProcess::Location>;

// A report's answers, walked in the order they were asked: a cursor instead of a map by
// thread and frame, which cost an allocation for every plug-in frame.
class Answers {
 public:
  Answers(std::span<const Lookup> lookups, const SymbolizerProcess::Batch& batch)
      : lookups_(lookups), batch_(batch) {}

  // Frames are asked for in increasing order; those passed over have no answer.
  const Locations* at(std::size_t thread, std::size_t frame) {
    while (next_ < lookups_.size() &&
           std::pair(lookups_[next_].thread, lookups_[next_].frame) < std::pair(thread, frame)) {
      ++next_;
    }
    if (next_ == lookups_.size() || lookups_[next_].thread != thread ||
        lookups_[next_].frame != frame) {
      return nullptr;
    }
    return &batch_.answers[lookups_[next_].request];
  }

 private:
  std::span<const Lookup> lookups_;
  const SymbolizerProcess::Batch& batch_;
  std::size_t next_ = 0;
};

bool holdsPluginFrames(const Report& report, const CrashReport::Thread& thread) {
  return std::ranges::any_of(thread.frames, [&](const CrashReport::Frame& frame) {
    return frame.image >= 0 && report.images[static_cast<std::size_t>(frame.image)].quorvel;
  });
}

// Decided before any frame is written: a whole report holds dozens of threads that are left
// out of the result.
bool kept(const Report& report, const CrashReport::Thread& thread) {
  return thread.crashed || holdsPluginFrames(report, thread);
}

// What the kept threads say of the report. Read before the report is written, since the
// status, version and signature sort before its threads.
struct Summary {
  std::set<std::string> missing{};
  std::string pluginVersion{};
  bool quorvelFrames = false;
  std::vector<std::string> topFunctions{};
};

Summary summarize(const Report& report, const Symbols& symbols, Answers answers) {
  Summary summary;
  for (std::size_t t = 0; t < report.threads.size(); ++t) {
    const CrashReport::Thread& thread = report.threads[t];
    if (!kept(report, thread)) continue;
    for (std::size_t f = 0; f < thread.frames.size(); ++f) {
      const CrashReport::Frame& frame = thread.frames[f];
      if (frame.image < 0) continue;
      const CrashReport::Image& image = report.images[static_cast<std::size_t>(frame.image)];
      if (!image.quorvel) continue;
      summary.quorvelFrames = true;
      const auto& entry = symbolsFor(symbols, image.uuid).entry;
      if (!entry)
        summary.missing.insert(image.uuid.empty() ? std::string("(no UUID)") : image.uuid);
      if (summary.pluginVersion.empty()) summary.pluginVersion = image.version;
      if (summary.pluginVersion.empty() && entry) summary.pluginVersion = entry->version;
      const Locations* located = answers.at(t, f);
      if (thread.crashed && located != nullptr && !located->empty()) {
        summary.topFunctions.push_back(located->back().function);
      }
    }
  }
  return summary;
}

void writeFrame(JsonText& out, const Report& report, std::size_t f, const CrashReport::Frame& frame,
                const Locations* located) {
  const CrashReport::Image* image =
      frame.image >= 0 ? &report.images[static_cast<std::size_t>(frame.image)] : nullptr;
  out.beginObject();
  if (image != nullptr) out.key("image").string(image->name);
  out.key("index").number(std::uint64_t{f}).key("offset").number(frame.offset);
  if (image != nullptr && image->quorvel) out.key("quorvel").boolean(true);
  if (located != nullptr && !located->empty()) {
    out.key("symbols").beginArray();
    for (const auto& location : *located) {
      out.beginObject()
          .key("file")
          .string(location.file)
          .key("function")
          .string(location.function)
          .key("line")
          .number(std::uint64_t{location.line})
          .endObject();
    }
    out.endArray();
  }
  out.endObject();
}

void writeThreads(JsonText& out, const Report& report, Answers answers) {
  out.beginArray();
  for (std::size_t t = 0; t < report.threads.size(); ++t) {
    const CrashReport::Thread& thread = report.threads[t];
    if (!kept(report, thread)) continue;
    out.beginObject().key("crashed").boolean(thread.crashed).key("frames").beginArray();
    for (std::size_t f = 0; f < thread.frames.size(); ++f) {
      writeFrame(out, report, f, thread.frames[f], answers.at(t, f));
    }
    out.endArray().key("thread").number(std::uint64_t{thread.number}).endObject();
  }
  out.endArray();
}

struct ReportResult {
  bool missing = false;
  bool symbolicated = false;
  std::optional<GroupedReport> grouped{};
};

// Keys in sorted order: see JsonText.
ReportResult writeReport(JsonText& out, const Report& report, const Symbols& symbols,
                         Signatures& signatures, const Answers& answers) {
  Summary summary = summarize(report, symbols, answers);
  ReportResult result;
  result.missing = !summary.missing.empty();
  result.symbolicated = summary.quorvelFrames && !result.missing;
  static const std::optional<CrashSignature::Signature> kNone;
  const std::optional<CrashSignature::Signature>& signature =
      result.symbolicated
          ? signatureOf(signatures, report.exceptionType, std::move(summary.topFunctions))
          : kNone;
  const char* status = !summary.quorvelFrames
                           ? (report.problem.empty() ? "no plug-in frames" : "unreadable")
                       : result.missing ? "waiting for symbols"
                                        : "symbolicated";
  out.beginObject()
      .key("exceptionType")
      .string(report.exceptionType)
      .key("form")
      .string(report.form);
  if (signature) out.key("group").string(signature->digest);
  out.key("host").string(report.host).key("macOSVersion").string(report.macOSVersion);
  if (result.missing) {
    out.key("missingUuids").beginArray();
    for (const std::string& uuid : summary.missing) out.string(uuid);
    out.endArray();
  }
  out.key("name").string(report.name).key("pluginVersion").string(summary.pluginVersion);
  if (!report.problem.empty()) out.key("problem").string(report.problem);
  if (signature) out.key("signature").string(signature->text);
  out.key("status").string(status).key("threads");
  writeThreads(out, report, answers);
  if (signature) out.key("title").string(signature->title);
  out.endObject();
  if (signature) {
    result.grouped = GroupedReport{.report = report.name,
                                   .group = signature->digest,
                                   .signature = signature->text,
                                   .title = signature->title,
                                   .pluginVersion = summary.pluginVersion,
                                   .macOSVersion = report.macOSVersion,
                                   .host = report.host};
  }
  return result;
}

// The tickets that may wait, sorted: those with an archive in the folder, or, when the
// archives are elsewhere, with a record (a listing that fails names none).
std::vector<std::string> candidates(const std::string& dataFolder, bool archivesInFolder,
                                    RecordStorage& documents) {
  StoreFailure ignored;
  if (!archivesInFolder) {
    return documents.tickets(TicketDocument::record, ignored).value_or(std::vector<std::string>{});
  }
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dataFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("QD-") && name.ends_with(".zip")) {
      found.push_back(name.substr(0, name.size() - 4));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

Outcome run(const std::string& dataFolder, const std::string& ticket, CrashGroups* groups,
            SymbolizerProcess::Session* session, ArchiveStorage* objectStore,
            RecordStorage* records) {
  const std::unique_ptr<RecordStorage> folderDocuments =
      records != nullptr ? nullptr : folderRecords(dataFolder);
  RecordStorage& documents = records != nullptr ? *records : *folderDocuments;
  Outcome outcome;
  std::string unread;
  const auto text = ticketCrashText(dataFolder, ticket, objectStore, unread);
  if (!text) return {.error = unread};
  Work work;
  for (const CrashReport::Excerpt& excerpt : CrashReport::splitExcerpts(*text)) {
    if (work.reports.size() == kMostReports) break;
    work.reports.push_back(CrashReport::read(excerpt.name, excerpt.text));
  }
  const std::unique_ptr<SymbolStorage> symbols = openSymbols(dataFolder, objectStore);
  if (std::string failed = lookUpSymbols(*symbols, work.reports, work.symbols); !failed.empty()) {
    return {.error = failed};
  }
  Asked asked;
  for (std::size_t i = 0; i < work.reports.size(); ++i) planReport(i, work, asked);
  const SymbolizerProcess::Batch batch =
      session != nullptr ? session->run(work.requests) : SymbolizerProcess::run(work.requests);
  if (!batch.error.empty()) return {.error = batch.error};

  const std::int64_t received = receivedSeconds(documents, ticket);
  work.firstLookup.push_back(work.lookups.size());
  // About what a report of a few threads takes, so that the text is seldom copied as it grows.
  constexpr std::size_t kReportText = 2048;
  JsonText out(work.reports.size() * kReportText);
  out.beginObject().key("received").number(received).key("reports").beginArray();
  std::vector<GroupedReport> grouped;
  for (std::size_t i = 0; i < work.reports.size(); ++i) {
    const auto lookups =
        std::span<const Lookup>(work.lookups)
            .subspan(work.firstLookup[i], work.firstLookup[i + 1] - work.firstLookup[i]);
    ReportResult one =
        writeReport(out, work.reports[i], work.symbols, work.signatures, Answers(lookups, batch));
    ++outcome.reports;
    outcome.symbolicated += one.symbolicated ? 1 : 0;
    outcome.missingSymbols += one.missing ? 1 : 0;
    if (one.grouped) {
      one.grouped->ticket = ticket;
      one.grouped->received = received;
      grouped.push_back(std::move(*one.grouped));
    }
  }
  outcome.grouped = grouped.size();
  out.endArray()
      .key("symbolicated")
      .string(TicketRecord::utcText(std::time(nullptr)))
      .key("ticketId")
      .string(ticket)
      .endObject();
  // Written compact: only programs read it, and indented, 100 reports' frames took 206 KB and
  // a good part of the symbolication's time (docs/symbolication.md).
  const std::string written = out.take() + "\n";
  if (const StoreOutcome failed = documents.put(ticket, TicketDocument::symbolication, written)) {
    return {.error = "cannot write the result of " + ticket + ": " + failed->reason};
  }
  if (groups != nullptr) groups->putTicket(ticket, grouped);
  return outcome;
}

std::vector<std::string> pending(const std::string& dataFolder, ArchiveStorage* objectStore,
                                 RecordStorage* records) {
  const std::unique_ptr<RecordStorage> folderDocuments =
      records != nullptr ? nullptr : folderRecords(dataFolder);
  RecordStorage& documents = records != nullptr ? *records : *folderDocuments;
  std::vector<std::string> tickets;
  std::set<std::string> stored;
  for (const SymbolStore::Entry& entry : openSymbols(dataFolder, objectStore)->uuids().entries) {
    stored.insert(entry.uuid);
  }
  for (const std::string& ticket : candidates(dataFolder, objectStore == nullptr, documents)) {
    if (TicketId::normalize(ticket) != ticket) continue;
    const json result = CrashGroupRecords::read(documents, ticket).value_or(json());
    bool waiting = !result.is_object();
    const auto reports = result.is_object() ? result.find("reports") : result.end();
    if (!waiting && reports != result.end() && reports->is_array()) {
      for (const json& report : *reports) {
        const auto uuids = report.is_object() ? report.find("missingUuids") : report.end();
        if (uuids == report.end() || !uuids->is_array()) continue;
        for (const json& uuid : *uuids) {
          waiting = waiting || (uuid.is_string() && stored.count(uuid.get<std::string>()) > 0);
        }
      }
    }
    if (waiting) tickets.push_back(ticket);
  }
  return tickets;
}

}  // namespace TicketSymbolication
