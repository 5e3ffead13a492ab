#include "server/symbols/ticket_symbolication.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/file_access.h"
#include "server/index/crash_group_records.h"
#include "server/symbols/crash_report.h"
#include "server/symbols/crash_signature.h"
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

// Looked up once per UUID for the whole ticket, before the symbolizer is asked anything.
using Symbols = std::map<std::string, SymbolStorage::Found>;

const std::optional<SymbolStore::Entry>& symbolsFor(const Symbols& known, const std::string& uuid) {
  static const std::optional<SymbolStore::Entry> kNone;
  const auto found = known.find(uuid);
  return found == known.end() ? kNone : found->second.entry;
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

struct Work {
  std::vector<Report> reports{};
  std::vector<SymbolizerProcess::Request> requests{};
  std::vector<Lookup> lookups{};
  Symbols symbols;
};

void planReport(std::size_t index, Work& work,
                std::map<std::pair<std::string, std::uint64_t>, std::size_t>& asked) {
  const Report& report = work.reports[index];
  for (std::size_t t = 0; t < report.threads.size(); ++t) {
    const auto& frames = report.threads[t].frames;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (frames[f].image < 0) continue;
      const CrashReport::Image& image = report.images[static_cast<std::size_t>(frames[f].image)];
      if (!image.quorvel) continue;
      const auto& entry = symbolsFor(work.symbols, image.uuid);
      if (!entry) continue;
      const std::uint64_t address = entry->textAddress + frames[f].offset - (f > 0 ? 1 : 0);
      const std::string& object = work.symbols.at(image.uuid).dwarf;
      auto [at, fresh] = asked.emplace(std::make_pair(object, address), work.requests.size());
      if (fresh) work.requests.push_back({object, address});
      work.lookups.push_back({index, t, f, at->second});
    }
  }
}

json locationsJson(const std::vector<SymbolizerProcess::Location>& locations) {
  json list = json::array();
  for (const auto& location : locations) {
    list.push_back(
        {{"function", location.function}, {"file", location.file}, {"line", location.line}});
  }
  return list;
}

json frameJson(const Report& report, std::size_t f, const CrashReport::Frame& frame,
               const std::vector<SymbolizerProcess::Location>* symbols) {
  json out = {{"index", f}, {"offset", frame.offset}};
  if (frame.image >= 0) {
    const CrashReport::Image& image = report.images[static_cast<std::size_t>(frame.image)];
    out["image"] = image.name;
    if (image.quorvel) out["quorvel"] = true;
  }
  if (symbols != nullptr && !symbols->empty()) out["symbols"] = locationsJson(*symbols);
  return out;
}

bool holdsPluginFrames(const Report& report, const CrashReport::Thread& thread) {
  return std::ranges::any_of(thread.frames, [&](const CrashReport::Frame& frame) {
    return frame.image >= 0 && report.images[static_cast<std::size_t>(frame.image)].quorvel;
  });
}

// A report's answers by thread and frame.
using Answers =
    std::map<std::pair<std::size_t, std::size_t>, const std::vector<SymbolizerProcess::Location>*>;

struct ReportResult {  // NOLINT(bugprone-exception-escape): nlohmann json member, as elsewhere
  json value{};
  bool missing = false;
  bool symbolicated = false;
  bool grouped = false;
};

ReportResult reportJson(const Report& report, const Symbols& symbols, const Answers& answers) {
  ReportResult result;
  json threads = json::array();
  std::set<std::string> missing;
  std::string pluginVersion{};
  bool quorvelFrames = false;
  std::vector<std::string> topFunctions{};
  for (std::size_t t = 0; t < report.threads.size(); ++t) {
    const CrashReport::Thread& thread = report.threads[t];
    // Decided before any frame is built: a whole report holds dozens of threads that are left
    // out of the result, and building their frames only to drop them was wasted.
    if (!thread.crashed && !holdsPluginFrames(report, thread)) continue;
    json frames = json::array();
    for (std::size_t f = 0; f < thread.frames.size(); ++f) {
      const CrashReport::Frame& frame = thread.frames[f];
      const auto answer = answers.find({t, f});
      const auto* located = answer == answers.end() ? nullptr : answer->second;
      if (frame.image >= 0) {
        const CrashReport::Image& image = report.images[static_cast<std::size_t>(frame.image)];
        if (image.quorvel) {
          quorvelFrames = true;
          const auto& entry = symbolsFor(symbols, image.uuid);
          if (!entry) missing.insert(image.uuid.empty() ? std::string("(no UUID)") : image.uuid);
          if (pluginVersion.empty()) pluginVersion = image.version;
          if (pluginVersion.empty() && entry) pluginVersion = entry->version;
          if (thread.crashed && located != nullptr && !located->empty()) {
            topFunctions.push_back(located->back().function);
          }
        }
      }
      frames.push_back(frameJson(report, f, frame, located));
    }
    // Moved, not copied: copying each thread's frames into it and then the threads into the
    // report was a good part of building the result.
    threads.push_back(
        {{"thread", thread.number}, {"crashed", thread.crashed}, {"frames", std::move(frames)}});
  }
  json& out = result.value;
  out = {{"name", report.name},
         {"form", report.form},
         {"exceptionType", report.exceptionType},
         {"host", report.host},
         {"macOSVersion", report.macOSVersion},
         {"pluginVersion", pluginVersion},
         {"threads", std::move(threads)}};
  if (!report.problem.empty()) out["problem"] = report.problem;
  result.missing = !missing.empty();
  if (result.missing) out["missingUuids"] = json(missing);
  out["status"] = !quorvelFrames   ? (report.problem.empty() ? "no plug-in frames" : "unreadable")
                  : result.missing ? "waiting for symbols"
                                   : "symbolicated";
  result.symbolicated = quorvelFrames && !result.missing;
  if (result.symbolicated) {
    if (auto signature = CrashSignature::make(report.exceptionType, topFunctions)) {
      out["signature"] = signature->text;
      out["group"] = signature->digest;
      out["title"] = signature->title;
      result.grouped = true;
    }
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
  std::map<std::pair<std::string, std::uint64_t>, std::size_t> asked;
  for (std::size_t i = 0; i < work.reports.size(); ++i) planReport(i, work, asked);
  const SymbolizerProcess::Batch batch =
      session != nullptr ? session->run(work.requests) : SymbolizerProcess::run(work.requests);
  if (!batch.error.empty()) return {.error = batch.error};

  json result = {{"ticketId", ticket},
                 {"received", receivedSeconds(documents, ticket)},
                 {"symbolicated", TicketRecord::utcText(std::time(nullptr))},
                 {"reports", json::array()}};
  std::vector<Answers> answers(work.reports.size());
  for (const Lookup& lookup : work.lookups) {
    answers[lookup.report][{lookup.thread, lookup.frame}] = &batch.answers[lookup.request];
  }
  for (std::size_t i = 0; i < work.reports.size(); ++i) {
    ReportResult one = reportJson(work.reports[i], work.symbols, answers[i]);
    ++outcome.reports;
    outcome.symbolicated += one.symbolicated ? 1 : 0;
    outcome.missingSymbols += one.missing ? 1 : 0;
    outcome.grouped += one.grouped ? 1 : 0;
    result["reports"].push_back(std::move(one.value));
  }
  // Written compact: only programs read it, and indented, 100 reports' frames took 206 KB and
  // a good part of the symbolication's time (docs/symbolication.md).
  const std::string written = result.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (const StoreOutcome failed = documents.put(ticket, TicketDocument::symbolication, written)) {
    return {.error = "cannot write the result of " + ticket + ": " + failed->reason};
  }
  if (groups != nullptr) groups->putTicket(ticket, CrashGroupRecords::grouped(result));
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
