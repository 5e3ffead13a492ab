#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "bench/generated_tickets.h"
#include "server/data_folder.h"
#include "server/index/reindex.h"
#include "server/symbols/ticket_symbolication.h"
#include "server/ticket_record.h"

// A data folder as the server leaves it after receiving many tickets, for bench/desk-load:
// each ticket's archive (a real bundle, written by the client's own writers), its record and
// its symbolication result (made by the server's own code), and the index over them.
//
//   quorvel-desk-folder FOLDER [TICKETS]      (default 100,000)
//
// Every ticket gets an archive: the server's catch-up drops the row of a ticket without one,
// and the desk's ticket page lists the archive's files.
namespace {

constexpr std::size_t kDefaultTickets = 100'000;
constexpr std::size_t kMostTickets = 10'000'000;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The archive dated when it was received, as the server's retention reads it.
void dateFile(const std::string& path, std::int64_t received) {
  const timespec times[2] = {{received, 0}, {received, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void storeTicket(const std::string& folder, const IndexedTicket& ticket) {
  const std::string archive = folder + "/" + ticket.id + ".zip";
  GeneratedBundles::writeArchive(ticket, archive);
  const std::string bytes = fileBytes(archive);
  const TicketRecord::Reception reception{.ticket = ticket.id,
                                          .receivedUtc = TicketRecord::utcText(ticket.received),
                                          .size = bytes.size(),
                                          .sha256 = sha256Hex(bytes),
                                          .clientAddress = "127.0.0.1",
                                          .userAgent = "QuorvelDiagnostics/1.0.0",
                                          .tokenFingerprint = ""};
  std::ofstream record(folder + "/" + ticket.id + ".json", std::ios::trunc);
  record << TicketRecord::boundedText(
      TicketRecord::make(reception, TicketRecord::factsFromArchive(archive)));
  if (!record.flush()) throw std::runtime_error("cannot write the record of " + ticket.id);
  dateFile(archive, ticket.received);
  // No crash excerpts in the bundle: the symbolizer is not started, and the result written
  // says so, as after the server's own pass.
  const TicketSymbolication::Outcome outcome =
      TicketSymbolication::run(folder, ticket.id, nullptr, nullptr);
  if (!outcome.error.empty()) throw std::runtime_error(outcome.error);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quorvel-desk-folder FOLDER [TICKETS]\n");
    return 64;
  }
  const std::string folder = argv[1];
  const std::size_t tickets = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : kDefaultTickets;
  if (tickets == 0 || tickets > kMostTickets) {
    std::fprintf(stderr, "quorvel-desk-folder: TICKETS is 1 to %zu\n", kMostTickets);
    return 64;
  }
  try {
    const DataFolder::Lock lock = DataFolder::take(folder);
    if (!lock.error.empty()) throw std::runtime_error(lock.error);
    const auto start = std::chrono::steady_clock::now();
    GeneratedTickets generated;
    for (std::size_t n = 0; n < tickets; ++n) storeTicket(folder, generated.ticket(n));
    const double stored = secondsSince(start);
    const TicketReindex::Counts counts = TicketReindex::rebuild(folder);
    std::printf("%zu tickets stored in %.1f s, %zu indexed in %.1f s\n", tickets, stored,
                counts.indexed, secondsSince(start) - stored);
    return counts.indexed == tickets ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel-desk-folder: %s\n", error.what());
    return 1;
  }
}
