#include "server/ticket_id.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace TicketId {
namespace {

constexpr std::string_view kSymbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kDataSymbols = 23;
constexpr std::size_t kGroup = 4;
constexpr unsigned kCheckModulus = 37;

// The value of a symbol as typed, or -1.
int valueOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'I' || c == 'L') c = '1';
  if (c == 'O') c = '0';
  const std::size_t at = kSymbols.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The data symbols read as one big number, modulo 37, without ever forming the number.
unsigned checkValue(std::string_view data) {
  unsigned remainder = 0;
  for (const char c : data) {
    remainder = (remainder * 32 + static_cast<unsigned>(valueOf(c))) % kCheckModulus;
  }
  return remainder;
}

std::string grouped(std::string_view symbols) {
  std::string ticket = "QD";
  for (std::size_t i = 0; i < symbols.size(); i += kGroup) {
    ticket += '-';
    ticket += symbols.substr(i, kGroup);
  }
  return ticket;
}

std::string randomSymbols() {
  std::array<unsigned char, kDataSymbols> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a ticket");
  }
  std::string symbols;
  for (const unsigned char byte : bytes) symbols += kSymbols[byte & 0x1F];
  return symbols;
}

}  // namespace

std::string make() {
  // Bounded in practice: each draw is kept with probability 32/37.
  for (;;) {
    std::string symbols = randomSymbols();
    const unsigned check = checkValue(symbols);
    if (check < kSymbols.size()) return grouped(symbols + kSymbols[check]);
  }
}

std::optional<std::string> normalize(std::string_view typed) {
  std::string symbols;
  for (const char c : typed) {
    if (c == '-' || c == ' ') continue;
    symbols += c;
  }
  if (symbols.size() < 2 || (symbols[0] != 'Q' && symbols[0] != 'q') ||
      (symbols[1] != 'D' && symbols[1] != 'd')) {
    return std::nullopt;
  }
  symbols.erase(0, 2);
  if (symbols.size() != kDataSymbols + 1) return std::nullopt;
  for (char& c : symbols) {
    const int value = valueOf(c);
    if (value < 0) return std::nullopt;
    c = kSymbols[static_cast<std::size_t>(value)];
  }
  const std::string_view data = std::string_view(symbols).substr(0, kDataSymbols);
  const unsigned check = checkValue(data);
  if (check >= kSymbols.size() || kSymbols[check] != symbols.back()) return std::nullopt;
  return grouped(symbols);
}

}  // namespace TicketId
