#include "server/migrate/ticket_migration.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "server/index/crash_group_records.h"
#include "server/index/indexed_ticket.h"
#include "server/migrate/archive_digest.h"

namespace TicketMigration {
namespace {

using Outcome = MigrationStep::Outcome;

// As every reader of records bounds them (server/ticket_store.cpp).
constexpr std::size_t kRecordLimit = std::size_t{4} << 20;
// As the crash groups bound a result (server/index/crash_group_records.cpp).
constexpr std::size_t kResultLimit = std::size_t{64} << 20;

MigrationStep refused(std::string reason) {
  return {Outcome::refused, std::move(reason)};
}

MigrationStep failed(const StoreFailure& failure) {
  return {Outcome::failed, failure.reason};
}

// What the folder holds of the ticket: its record's text and the digest the record gives its
// archive.
struct Source {
  std::string record;
  std::string sha256;
};

std::optional<Source> readSource(const std::string& folder, const std::string& ticket,
                                 std::string& refusal) {
  StoreFailure failure;
  std::optional<std::string> text =
      folderRecords(folder)->get(ticket, TicketDocument::record, kRecordLimit, failure);
  if (!text) {
    refusal = "its record cannot be read: " + failure.reason;
    return std::nullopt;
  }
  const nlohmann::json record = nlohmann::json::parse(*text, nullptr, false);
  const auto sha = record.is_object() ? record.find("sha256") : record.end();
  if (!record.is_object() || record.value("ticketId", "") != ticket || sha == record.end() ||
      !sha->is_string()) {
    refusal = "its record is not one of this ticket with an archive's SHA-256";
    return std::nullopt;
  }
  return Source{std::move(*text), sha->get<std::string>()};
}

// The archive in the target store, read back and compared with the record: the record goes in
// only once the bytes the servers will read are the bytes that were received.
MigrationStep checked(ArchiveStorage& storage, const std::string& name, const Source& source,
                      Outcome ifEqual) {
  StoreFailure failure;
  const std::string digest = ArchiveDigest::ofStored(storage, name, failure);
  if (digest.empty()) return failed(failure);
  if (digest != source.sha256) {
    return refused("the store holds another " + name + " (SHA-256 " + digest +
                   ", the record says " + source.sha256 + ")");
  }
  return {ifEqual, {}};
}

// `recorded`: the target already holds this record, which is written only after its archive was
// read back whole, so the archive's presence is enough and it is not read again.
MigrationStep moveArchive(const std::string& folder, const std::string& name, const Source& source,
                          ArchiveStorage& store, bool recorded) {
  const StoreOutcome there = store.exists(name);
  if (!there && recorded) return {Outcome::already, {}};
  if (!there) return checked(store, name, source, Outcome::already);
  if (there->kind != StoreFailure::Kind::missing) return failed(*there);
  if (StoreOutcome put = store.put(folder + "/" + name, name, source.sha256)) {
    // The bytes the store received are not those the record describes (S3's BadDigest).
    if (put->reason.find("BadDigest") != std::string::npos) {
      return refused("the folder's " + name + " does not match its record: " + put->reason);
    }
    return failed(*put);
  }
  return checked(store, name, source, Outcome::moved);
}

// Without a store the archive stays where it is; it still has to be the one its record names.
MigrationStep keepArchive(const std::string& folder, const std::string& name, const Source& source,
                          bool recorded) {
  if (recorded) return {Outcome::already, {}};
  const std::unique_ptr<ArchiveStorage> local = folderStorage(folder);
  const MigrationStep step = checked(*local, name, source, Outcome::already);
  if (step.outcome == Outcome::refused) {
    return refused("the folder's " + name + " does not match its record");
  }
  if (step.outcome == Outcome::failed) return refused("its archive: " + step.reason);
  return step;
}

enum class Recorded { no, same, other };

// A record already there must be this one: another would be another ticket of the same name.
std::optional<Recorded> recordedAs(const std::string& ticket, const Source& source,
                                   RecordStorage& records, StoreFailure& failure) {
  const std::optional<std::string> there =
      records.get(ticket, TicketDocument::record, kRecordLimit, failure);
  if (there) return *there == source.record ? Recorded::same : Recorded::other;
  if (failure.kind != StoreFailure::Kind::missing) return std::nullopt;
  return Recorded::no;
}

MigrationStep putRecord(const std::string& ticket, const Source& source, RecordStorage& records,
                        Recorded recorded) {
  if (recorded == Recorded::same) return {Outcome::already, {}};
  if (StoreOutcome put = records.put(ticket, TicketDocument::record, source.record)) {
    return failed(*put);
  }
  return {Outcome::moved, {}};
}

// The result, when the folder has one; the folder's replaces the target's, as a newer
// symbolication would.
MigrationStep moveResult(const std::string& folder, const std::string& ticket,
                         RecordStorage& records) {
  StoreFailure failure;
  const std::optional<std::string> result =
      folderRecords(folder)->get(ticket, TicketDocument::symbolication, kResultLimit, failure);
  if (!result) return {Outcome::already, {}};
  const std::optional<std::string> there =
      records.get(ticket, TicketDocument::symbolication, kResultLimit, failure);
  if (there == result) return {Outcome::already, {}};
  if (!there && failure.kind == StoreFailure::Kind::unavailable) return failed(failure);
  if (StoreOutcome put = records.put(ticket, TicketDocument::symbolication, *result)) {
    return failed(*put);
  }
  return {Outcome::moved, {}};
}

// The row as reindex makes it, from the record and the archive's summary: the local archive,
// whose bytes were just found equal to the stored one.
Outcome moveIndexRow(const std::string& folder, const std::string& ticket, Targets& targets) {
  const std::optional<IndexedTicket> row = IndexedTickets::fromFolder(folder, ticket);
  Outcome outcome = Outcome::already;
  if (row && targets.index.find(ticket) != row) {
    targets.index.put(*row);
    outcome = Outcome::moved;
  }
  // Put every time: a run cut short after the result but before its groups must not leave them.
  if (const auto result = CrashGroupRecords::read(folder, ticket)) {
    targets.groups.putTicket(ticket, CrashGroupRecords::grouped(*result));
  }
  return outcome;
}

MigrationStep combined(std::initializer_list<Outcome> outcomes) {
  for (const Outcome each : outcomes) {
    if (each == Outcome::moved) return {Outcome::moved, {}};
  }
  return {Outcome::already, {}};
}

}  // namespace

MigrationStep move(const std::string& dataFolder, const std::string& ticket, Targets& targets) {
  std::string refusal;
  const std::optional<Source> source = readSource(dataFolder, ticket, refusal);
  if (!source) return refused(refusal);
  StoreFailure failure;
  const std::optional<Recorded> recorded = recordedAs(ticket, *source, targets.records, failure);
  if (!recorded) return failed(failure);
  if (*recorded == Recorded::other) return refused("the database holds another record of it");
  const bool same = *recorded == Recorded::same;
  const std::string name = ticket + ".zip";
  const MigrationStep archive = targets.store != nullptr
                                    ? moveArchive(dataFolder, name, *source, *targets.store, same)
                                    : keepArchive(dataFolder, name, *source, same);
  if (archive.outcome == Outcome::refused || archive.outcome == Outcome::failed) return archive;
  const MigrationStep record = putRecord(ticket, *source, targets.records, *recorded);
  if (record.outcome == Outcome::failed) return record;
  const MigrationStep result = moveResult(dataFolder, ticket, targets.records);
  if (result.outcome == Outcome::failed) return result;
  try {
    const Outcome row = moveIndexRow(dataFolder, ticket, targets);
    return combined({archive.outcome, record.outcome, result.outcome, row});
  } catch (const TicketIndexError& error) {
    return {Outcome::failed, std::string("the index: ") + error.what()};
  }
}

}  // namespace TicketMigration
