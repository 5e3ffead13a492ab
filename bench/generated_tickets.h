#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "collect/collected_data.h"
#include "server/index/indexed_ticket.h"

// Made-up tickets at the size of years of uploads, the same from run to run but for their ids:
// six macOS versions, four plug-in versions, notes of 32 words from a vocabulary of 24, so that
// every word is common (a search's worst case), and up to three crash reports each.
class GeneratedTickets {
 public:
  // The n-th ticket's row as the index holds it, received 5 minutes after the one before.
  IndexedTicket ticket(std::size_t n);

 private:
  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& choices);
  std::string sentence(int words);

  std::mt19937 random_{20260508};
};

namespace GeneratedBundles {

// What the client would have collected on a Mac that gives `ticket`'s facts.
CollectedData collected(const IndexedTicket& ticket);

// The ticket's bundle as the client writes it: SUMMARY.md and facts.json from the client's own
// writers, in one top-level folder, deflated by its own zip writer. Throws when it cannot write.
void writeArchive(const IndexedTicket& ticket, const std::string& path);

// A record as the server writes it, with the nested facts of facts.json (no archive needed).
nlohmann::json record(const IndexedTicket& ticket);

}  // namespace GeneratedBundles
