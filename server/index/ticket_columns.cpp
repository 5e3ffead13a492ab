#include "server/index/ticket_columns.h"

#include <nlohmann/json.hpp>

namespace TicketColumns {

std::vector<std::string> hostDaws(const std::string& json) {
  std::vector<std::string> names;
  const nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
  if (!list.is_array()) return names;
  for (const auto& name : list) {
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

}  // namespace TicketColumns
