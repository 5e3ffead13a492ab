#pragma once

#include <optional>
#include <string>

// Reads a new password for the `user` subcommand, never from the command line (every local user
// sees it in ps). The text is held in a buffer reserved once, so that no reallocation leaves a
// copy behind, and wiped by the owner's destructor.
class SecretText {
 public:
  SecretText();
  ~SecretText();
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& text() const { return text_; }
  // False once the text would pass `limit` bytes: the rest is left unread.
  bool push(char c, std::size_t limit);
  void dropLast();

 private:
  std::string text_;
};

namespace PasswordInput {

// The first line of standard input, its line break (LF or CRLF) removed. Nothing when the
// input is empty or its first line passes `limit` bytes; `error` then says which.
bool fromStandardInput(SecretText& password, std::size_t limit, std::string& error);

// Asks twice on the terminal of standard input, with its echo off, prompts on standard error.
// The terminal's settings are restored afterwards, and also when SIGINT, SIGTERM or SIGHUP
// ends the process meanwhile. False, with `error` set, when standard input is not a
// terminal, the two differ, or an entry is cut short or too long.
bool fromTerminal(const std::string& prompt, SecretText& password, std::size_t limit,
                  std::string& error);

}  // namespace PasswordInput
