#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

// Where the parts of a JSON text are, without building them: a strict check of the grammar at a
// few instructions a byte, so that only the small parts a reader needs go through a full parser.
// Accepts exactly what nlohmann/json accepts from valid UTF-8 (an optional byte order mark, and
// a NUL byte ending the input as its end does); the text's UTF-8 is not checked here.
namespace JsonOutline {

// Receives a member's key as written between its quotes (escapes not decoded) and its value.
using MemberVisitor = std::function<void(std::string_view rawKey, std::string_view value)>;
// Receives each element of an array in order.
using ElementVisitor = std::function<void(std::string_view element)>;

// The whole text is one JSON value; when it is an object, each of its own members goes to
// visitMember (its deeper members do not). False when the text is not complete JSON.
bool readDocument(std::string_view text, const MemberVisitor& visitMember);

// Visits each element of `array`, an array that readDocument has already accepted (a value it
// handed on, or an element of one): its grammar is not checked again. Stops early when
// visitElement returns false.
void forEachElement(std::string_view array,
                    const std::function<bool(std::string_view element)>& visitElement);

}  // namespace JsonOutline
