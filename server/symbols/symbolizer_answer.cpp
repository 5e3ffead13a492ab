#include "server/symbols/symbolizer_answer.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace SymbolizerAnswer {
namespace {

using nlohmann::json;
using SymbolizerProcess::Location;

// The places read: the answer object, its "Symbol" array, and one position in it. Anything
// else is counted through, so a deep line holds no more memory than a flat one.
enum class At : std::uint8_t { Top, Answer, Positions, Position };
enum class Key : std::uint8_t { Other, Symbol, Function, File, Line };

class AnswerEvents {
 public:
  bool null() { return scalar(); }
  bool boolean(bool /*value*/) { return scalar(); }
  bool number_integer(json::number_integer_t /*value*/) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t value) {
    if (reading(Key::Line)) position_.line = static_cast<std::uint32_t>(value);
    return scalar();
  }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return scalar();
  }
  bool string(json::string_t& value) {
    if (reading(Key::Function)) position_.function = value.substr(0, kLongestName);
    if (reading(Key::File)) position_.file = value.substr(0, kLongestName);
    return scalar();
  }
  bool binary(json::binary_t& /*value*/) { return scalar(); }

  bool start_object(std::size_t /*elements*/) {
    if (skipped_ == 0 && at_ == At::Top) {
      at_ = At::Answer;
      whole_ = true;
    } else if (skipped_ == 0 && at_ == At::Positions) {
      at_ = At::Position;
      position_ = {};
    } else {
      ++skipped_;
    }
    return true;
  }
  bool start_array(std::size_t /*elements*/) {
    if (skipped_ == 0 && at_ == At::Top) return false;
    if (skipped_ == 0 && at_ == At::Answer && key_ == Key::Symbol) {
      at_ = At::Positions;
    } else {
      ++skipped_;
    }
    return true;
  }
  bool end_object() {
    if (skipped_ > 0) {
      --skipped_;
    } else if (at_ == At::Position) {
      if (!position_.function.empty()) found_.push_back(std::move(position_));
      at_ = At::Positions;
    }
    key_ = Key::Other;
    return true;
  }
  bool end_array() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      at_ = At::Answer;
    }
    key_ = Key::Other;
    return true;
  }
  // A key given twice counts as its last value, as in a document of the line.
  bool key(json::string_t& name) {
    if (skipped_ > 0) return true;
    key_ = Key::Other;
    if (at_ == At::Answer && name == "Symbol") {
      key_ = Key::Symbol;
      found_.clear();
    } else if (at_ == At::Position && name == "FunctionName") {
      key_ = Key::Function;
      position_.function.clear();
    } else if (at_ == At::Position && name == "FileName") {
      key_ = Key::File;
      position_.file.clear();
    } else if (at_ == At::Position && name == "Line") {
      key_ = Key::Line;
      position_.line = 0;
    }
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  bool whole() const { return whole_; }
  std::vector<Location> take() { return std::move(found_); }

 private:
  bool reading(Key key) const { return skipped_ == 0 && at_ == At::Position && key_ == key; }
  // The line must be an object; a position that is not one is passed over.
  bool scalar() const { return skipped_ > 0 || at_ != At::Top; }

  At at_ = At::Top;
  Key key_ = Key::Other;
  std::size_t skipped_ = 0;
  bool whole_ = false;
  Location position_{};
  std::vector<Location> found_{};
};

}  // namespace

std::vector<Location> locations(std::string_view line) {
  AnswerEvents events;
  if (!json::sax_parse(line, &events) || !events.whole()) return {};
  return events.take();
}

}  // namespace SymbolizerAnswer
