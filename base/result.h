#pragma once

#include <system_error>
#include <utility>
#include <variant>

// The one way the two operations that can fail (building the bundle, uploading it) report it:
// a value, or the error exactly as the failing layer produced it. Errors are std::error_code so
// that a file error (errno), a transport error (libcurl) and our own enumeration (BuildError)
// pass through unchanged and still compare equal to their enumerators.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}     // NOLINT(google-explicit-constructor)
  Result(std::error_code error) : state_(error) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  std::error_code error() const { return ok() ? std::error_code{} : std::get<1>(state_); }

 private:
  std::variant<T, std::error_code> state_;
};
