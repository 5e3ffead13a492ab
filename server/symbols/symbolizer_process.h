#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// LLVM's llvm-symbolizer run as one process per batch: every address is written to its
// standard input as a `"OBJECT" 0xADDRESS` line, and it answers one JSON line each, inlined
// frames included. Bounded in time and in the bytes read; the process never outlives run().
namespace SymbolizerProcess {

struct Request {
  std::string object{};  // a DWARF file
  std::uint64_t address = 0;
};

// One source position; the innermost inlined function first, the function that holds the
// code last.
struct Location {
  std::string function{};  // demangled, with its namespace and parameters
  std::string file{};
  std::uint32_t line = 0;
};

struct Batch {
  std::vector<std::vector<Location>> answers{};  // one per request, empty when unknown
  std::string error{};                           // one line; when set, `answers` is empty
};

struct Limits {
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  std::size_t outputBytes = std::size_t{64} << 20;
  // A session's remembered answers: every crash site of dozens of builds, a few megabytes at
  // most. When full, it starts again empty.
  std::size_t rememberedAnswers = 10'000;
};

// The program: QUORVEL_SYMBOLIZER when set, else llvm-symbolizer, else llvm-symbolizer-14, as
// found on PATH.
std::string program();

// One process kept for batch after batch: starting llvm-symbolizer (loading LLVM's shared
// library) costs more than looking up a ticket's addresses, and it keeps the DWARF it has read.
// A batch that fails ends the process; the next batch starts a fresh one.
//
// The answers are remembered too, up to a bound: reports of one bug from one build repeat the
// same addresses ticket after ticket, and the exchange with the process was most of a
// ticket's symbolication once its reports were read (docs/symbolication.md). A DWARF file is
// one build's and never rewritten (the process, too, keeps what it has read of it).
class Session {
 public:
  explicit Session(Limits limits = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Batch run(const std::vector<Request>& requests);

 private:
  void end();
  Batch ask(const std::vector<Request>& requests);

  Limits limits_;
  std::map<std::pair<std::string, std::uint64_t>, std::vector<Location>, std::less<>> known_{};
  int pid_ = -1;
  int input_ = -1;   // its standard input
  int output_ = -1;  // its standard output
};

// A batch in a session of its own.
Batch run(const std::vector<Request>& requests, Limits limits = {});

}  // namespace SymbolizerProcess
