
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/file_access.h"
#include "server/records/record_storage.h"

namespace {

constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kResultSuffix = ".symbols.json";

StoreFailure failed(std::string_view what, std::error_code error) {
  return {error == std::errc::no_such_file_or_directory ? StoreFailure::Kind::missing
                                                        : StoreFailure::Kind::local,
          std::string(what) + ": " + error.message()};
}

// The ticket a folder entry holds the document of, or empty for any other name.
std::string ticketOf(const std::string& name, TicketDocument document) {
  if (!name.starts_with("QD-")) return {};
  if (document == TicketDocument::symbolication) {
    return name.ends_with(kResultSuffix) ? name.substr(0, name.size() - kResultSuffix.size())
                                         : std::string();
  }
  if (!name.ends_with(kRecordSuffix) || name.ends_with(kResultSuffix)) return {};
  return name.substr(0, name.size() - kRecordSuffix.size());
}

class FolderRecords final : public RecordStorage {
 public:
  explicit FolderRecords(std::string folder) : folder_(std::move(folder)) {}

  StoreOutcome put(const std::string& ticket, TicketDocument document,
                   const std::string& text) override {
    // A result can be made again from the archive; a record cannot, and its ticket is named to
    // the client next.
    if (document == TicketDocument::record && std::filesystem::exists(at(ticket, document))) {
      return StoreFailure{StoreFailure::Kind::local, "a record of " + ticket + " is there"};
    }
    const auto durability = document == TicketDocument::record ? FileAccess::Durability::synced
                                                               : FileAccess::Durability::cached;
    if (const std::error_code error =
            FileAccess::writeAtomically(at(ticket, document), text, durability)) {
      return failed("writing the ticket's " + what(document), error);
    }
    return {};
  }

  std::optional<std::string> get(const std::string& ticket, TicketDocument document,
                                 std::size_t limit, StoreFailure& failure) override {
    std::error_code error;
    const auto size = std::filesystem::file_size(at(ticket, document), error);
    if (error) {
      failure = failed("reading the ticket's " + what(document), error);
      return std::nullopt;
    }
    if (size > limit) {
      failure = {StoreFailure::Kind::missing, "the ticket's " + what(document) + " is too large"};
      return std::nullopt;
    }
    auto text = FileAccess::readText(at(ticket, document));
    if (!text)
      failure = {StoreFailure::Kind::local, "the ticket's " + what(document) + " is unreadable"};
    return text;
  }

  StoreOutcome remove(const std::string& ticket) override {
    for (const TicketDocument document : {TicketDocument::symbolication, TicketDocument::record}) {
      std::error_code error;
      std::filesystem::remove(at(ticket, document), error);
      if (error) return failed("removing the ticket's " + what(document), error);
    }
    return {};
  }

  std::optional<std::vector<std::string>> tickets(TicketDocument document,
                                                  StoreFailure& failure) override {
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
      if (std::string ticket = ticketOf(entry->path().filename().string(), document);
          !ticket.empty()) {
        found.push_back(std::move(ticket));
      }
    }
    if (error) {
      failure = failed("listing the data folder", error);
      return std::nullopt;
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // A record is written once, so its file's modification is when it was stored.
  std::optional<std::vector<std::string>> recordedBefore(
      std::chrono::system_clock::time_point cutoff, StoreFailure& failure) override {
    auto found = tickets(TicketDocument::record, failure);
    if (!found) return found;
    std::erase_if(*found, [&](const std::string& ticket) {
      const auto stored = FileAccess::modificationDate(at(ticket, TicketDocument::record));
      return !stored || *stored >= cutoff;
    });
    return found;
  }

 private:
  static std::string what(TicketDocument document) {
    return document == TicketDocument::record ? "record" : "symbolication result";
  }
  std::string at(const std::string& ticket, TicketDocument document) const {
    return folder_ + "/" + documentFileName(ticket, document);
  }

  std::string folder_;
};

}  // namespace

std::string documentFileName(const std::string& ticket, TicketDocument document) {
  return ticket + std::string(document == TicketDocument::record ? kRecordSuffix : kResultSuffix);
}

std::unique_ptr<RecordStorage> folderRecords(const std::string& dataFolder) {
  return std::make_unique<FolderRecords>(dataFolder);
}

std::shared_ptr<RecordStorage> recordsOr(std::shared_ptr<RecordStorage> chosen,
                                         const std::string& dataFolder) {
  if (chosen) return chosen;
  return folderRecords(dataFolder);
}
