#pragma once

#include <cstddef>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The JSON record kept next to each QD-....zip, so that support finds everything about a ticket
// in one place without unpacking the archive.
namespace TicketRecord {

struct Reception {
  std::string ticket;
  std::string receivedUtc;  // "2026-05-08T12:00:00Z"
  std::size_t size = 0;
  std::string sha256;  // lower-case hexadecimal
  std::string clientAddress;
  std::string userAgent;
  std::string tokenFingerprint;  // empty when the server takes no token
};

// The facts support asks first, read from the bundle's summary page: the macOS version, whether
// the plug-in is installed and in which version, whether relevant crashes were found, and the
// user's note. A fact the page does not state is null.
nlohmann::json factsFromSummary(std::string_view summary);

// What the record holds of the bundle's own facts, and what it left out and why (empty when
// nothing): the archive is kept either way.
struct Facts {  // NOLINT(bugprone-exception-escape): nlohmann's json members, as in make()
  nlohmann::json facts;
  std::string notRead;
};

// The facts of the stored archive: its facts.json object when the bundle has one, else those
// of its SUMMARY.md, else null. Either file is looked for at the top of the archive or of its
// one top-level folder. facts.json is read only when it is small and shallow enough to make a
// bounded record; SUMMARY.md only when it is small.
Facts factsFromArchive(const std::string& archivePath);

// The archive's SUMMARY.md, found as factsFromArchive finds it.
std::optional<std::string> summaryPage(const std::string& archivePath);

// The record; "factsNotRead" is null when nothing was left out.
nlohmann::json make(const Reception& reception, Facts facts);

// "2026-05-08T12:00:00Z"
std::string utcText(std::time_t moment);

// Serialises a record for the data folder; text that is not UTF-8 is replaced, never refused.
std::string text(const nlohmann::json& record);

// text() of a new record, its facts dropped (and said so) when the text would be larger than a
// record may be.
std::string boundedText(nlohmann::json record);

}  // namespace TicketRecord
