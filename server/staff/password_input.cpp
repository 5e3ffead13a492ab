#include "server/staff/password_input.h"

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// Room for the longest password the store takes, its line break and one byte to tell it was
// longer; reserved at once so that the buffer never moves.
constexpr std::size_t kReserve = 4096;

// The terminal's settings before echo was turned off, for the signal handler to put back.
termios savedTerminal{};
volatile sig_atomic_t terminalChanged = 0;

constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

extern "C" void restoreAndExit(int number) {
  if (terminalChanged != 0) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  static const char newline = '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &newline, 1);
  ::_exit(128 + number);
}

// The server keeps these signals blocked for its controller thread; while a prompt waits they
// must end the process as a person at the terminal expects, with the echo restored.
class PromptSignals {
 public:
  PromptSignals() {
    struct sigaction action {};
    action.sa_handler = restoreAndExit;
    sigemptyset(&action.sa_mask);
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &action, &old_[i]);
      sigaddset(&set, kEndingSignals[i]);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, &mask_);
  }
  ~PromptSignals() {
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &old_[i], nullptr);
    }
  }
  PromptSignals(const PromptSignals&) = delete;
  PromptSignals& operator=(const PromptSignals&) = delete;

 private:
  std::array<struct sigaction, kEndingSignals.size()> old_{};
  sigset_t mask_{};
};

void say(const std::string& text) {
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

// One line from standard input, byte by byte so that nothing past it is consumed. At most
// `limit` bytes plus its line break are read.
bool readLine(SecretText& line, std::size_t limit, std::string& error) {
  for (std::size_t count = 0; count <= limit + 1; ++count) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the input ends the line too
    if (c == '\n') {
      // A CRLF file from another system: the CR is the line break's, not the password's.
      if (!line.text().empty() && line.text().back() == '\r') line.dropLast();
      return true;
    }
    if (!line.push(c, limit)) {
      error = "the password is longer than " + std::to_string(limit) + " characters";
      return false;
    }
  }
  if (line.text().empty()) {
    error = "no password given";
    return false;
  }
  return true;
}

}  // namespace

SecretText::SecretText() {
  text_.reserve(kReserve);
}

SecretText::~SecretText() {
  sodium_memzero(text_.data(), text_.capacity());
}

void SecretText::dropLast() {
  text_.back() = '\0';
  text_.pop_back();
}

bool SecretText::push(char c, std::size_t limit) {
  if (text_.size() >= limit || text_.size() + 1 >= text_.capacity()) return false;
  text_.push_back(c);
  return true;
}

namespace PasswordInput {

bool fromStandardInput(SecretText& password, std::size_t limit, std::string& error) {
  return readLine(password, limit, error);
}

bool fromTerminal(const std::string& prompt, SecretText& password, std::size_t limit,
                  std::string& error) {
  if (::isatty(STDIN_FILENO) == 0) {
    error = "standard input is not a terminal: give the password on it with --password-stdin";
    return false;
  }
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
    error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  const PromptSignals signals;
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  terminalChanged = 1;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    terminalChanged = 0;
    error = std::string("cannot turn the terminal's echo off: ") + std::strerror(errno);
    return false;
  }
  say(prompt);
  bool read = readLine(password, limit, error);
  if (read) {
    SecretText again;
    say("Again: ");
    read = readLine(again, limit, error);
    if (read && again.text() != password.text()) {
      error = "the two passwords differ";
      read = false;
    }
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  terminalChanged = 0;
  return read;
}

}  // namespace PasswordInput
