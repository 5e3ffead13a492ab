#include "server/staff/user_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>

#include "server/postgres/postgres_connection.h"
#include "server/staff/password_input.h"
#include "server/staff/staff_limits.h"
#include "server/staff/staff_stores.h"
#include "server/ticket_record.h"

namespace UserCommand {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 64;

enum class Verb { add, disable, list };

struct Arguments {
  Verb verb = Verb::list;
  std::string name;
  std::string dataFolder;
  std::string database;
  bool passwordStdin = false;
  bool help = false;
};

std::optional<Verb> verbNamed(const std::string& word) {
  if (word == "add") return Verb::add;
  if (word == "disable") return Verb::disable;
  if (word == "list") return Verb::list;
  return std::nullopt;
}

// Returns an error line, or empty.
std::string parse(const std::vector<std::string>& args, Arguments& parsed) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    parsed.help = true;
    return {};
  }
  const std::optional<Verb> verb = args.empty() ? std::nullopt : verbNamed(args[0]);
  if (!verb) return "user needs add, disable or list";
  parsed.verb = *verb;
  std::size_t next = 1;
  if (*verb != Verb::list) {
    if (args.size() < 2 || args[1].starts_with("--")) return "user " + args[0] + " needs a name";
    parsed.name = args[1];
    if (!StaffLimits::validName(parsed.name)) {
      return "bad name " + parsed.name + ": use 1 to " + std::to_string(StaffLimits::kNameLength) +
             " characters of a-z, 0-9, '.', '_' and '-'";
    }
    next = 2;
  }
  for (std::size_t i = next; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      parsed.help = true;
    } else if (args[i] == "--password-stdin" && *verb == Verb::add) {
      parsed.passwordStdin = true;
    } else if (args[i] == "--data-dir") {
      if (i + 1 == args.size()) return "--data-dir needs a value";
      parsed.dataFolder = args[++i];
    } else if (args[i] == "--database") {
      if (i + 1 == args.size()) return "--database needs a value";
      parsed.database = args[++i];
      if (!Postgres::isConnectionUrl(parsed.database)) {
        return "--database takes a postgresql:// URL";
      }
    } else if (args[i] == "--store" || args[i] == "--s3-endpoint" ||
               args[i] == "--s3-credentials") {
      // The accounts are never in the object store; its settings are taken, like every
      // subcommand takes them, so that one set of options serves a script's every command.
      if (i + 1 == args.size()) return args[i] + " needs a value";
      ++i;
    } else {
      return "unknown option " + args[i];
    }
  }
  if (!parsed.help && parsed.dataFolder.empty() && parsed.database.empty()) {
    return "--data-dir or --database is required";
  }
  return {};
}

// The server makes the folder the same way when it starts; an account may come first.
bool privateFolder(const std::string& path, std::ostream& err) {
  std::error_code error;
  if (std::filesystem::create_directories(path, error) && ::chmod(path.c_str(), 0700) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (!error) return true;
  err << "quorvel-ingest-server: cannot create the data folder: " << error.message() << "\n";
  return false;
}

int add(StaffStore& store, const Arguments& arguments, std::ostream& out, std::ostream& err) {
  SecretText password;
  std::string error;
  const bool read =
      arguments.passwordStdin
          ? PasswordInput::fromStandardInput(password, StaffLimits::kPasswordMaximum, error)
          : PasswordInput::fromTerminal("Password for " + arguments.name + ": ", password,
                                        StaffLimits::kPasswordMaximum, error);
  if (!read) {
    err << "quorvel-ingest-server: " << error << "\n";
    return kFailed;
  }
  try {
    if (!store.addAccount(arguments.name, password.text(), std::time(nullptr))) {
      err << "quorvel-ingest-server: an account named " << arguments.name << " exists already\n";
      return kFailed;
    }
  } catch (const StaffInputError& refused) {
    err << "quorvel-ingest-server: refused: " << refused.what() << "\n";
    return kFailed;
  }
  out << "added " << arguments.name << "\n";
  return kDone;
}

int disable(StaffStore& store, const Arguments& arguments, std::ostream& out, std::ostream& err) {
  if (!store.disableAccount(arguments.name)) {
    err << "quorvel-ingest-server: no account named " << arguments.name << "\n";
    return kFailed;
  }
  out << "disabled " << arguments.name << "; its sessions have ended\n";
  return kDone;
}

// One line per account: name, state, created, last sign-in; tab-separated for scripts.
int list(StaffStore& store, std::ostream& out) {
  for (const StaffAccount& account : store.accounts()) {
    out << account.name << '\t' << (account.disabled ? "disabled" : "enabled") << '\t'
        << TicketRecord::utcText(account.created) << '\t'
        << (account.lastSignIn == 0 ? std::string("never")
                                    : TicketRecord::utcText(account.lastSignIn))
        << '\n';
  }
  return kDone;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Arguments arguments;
  if (std::string error = parse(args, arguments); !error.empty()) {
    err << "quorvel-ingest-server: " << error << "\n" << usage();
    return kUsage;
  }
  if (arguments.help) {
    out << usage();
    return kDone;
  }
  // Checked before anything is made: a script that forgot the option learns it at once.
  if (arguments.verb == Verb::add && !arguments.passwordStdin && ::isatty(STDIN_FILENO) == 0) {
    err << "quorvel-ingest-server: standard input is not a terminal: give the password on it "
           "with --password-stdin\n";
    return kUsage;
  }
  // The accounts of --database are the database's: the folder is neither needed nor made.
  if (arguments.database.empty() && !privateFolder(arguments.dataFolder, err)) return kFailed;
  try {
    const std::unique_ptr<StaffStore> store =
        StaffStores::open(arguments.dataFolder, arguments.database);
    switch (arguments.verb) {
      case Verb::add:
        return add(*store, arguments, out, err);
      case Verb::disable:
        return disable(*store, arguments, out, err);
      case Verb::list:
        return list(*store, out);
    }
  } catch (const StaffStoreError& failure) {
    err << "quorvel-ingest-server: the staff store failed: " << failure.what() << "\n";
  }
  return kFailed;
}

std::string usage() {
  return R"(Usage: quorvel-ingest-server user add NAME [--password-stdin] STORE
       quorvel-ingest-server user disable NAME STORE
       quorvel-ingest-server user list STORE
where STORE is --data-dir DIR or --database URL.

Manages the support desk's staff accounts, kept in DIR/staff.sqlite3 (mode 0600), or with
--database postgresql://USER@HOST[:PORT]/NAME in that PostgreSQL database, shared by every
server started with the same --database.

  add NAME            adds an account; the password is asked twice on the terminal, without
                      echo, or read from the first line of standard input with
                      --password-stdin. It has 12 to 1024 characters and is kept only as an
                      Argon2id hash. A NAME has 1 to 64 characters of a-z, 0-9, '.', '_', '-'.
  disable NAME        disables the account and ends its sessions
  list                one line per account: name, enabled or disabled, created, last
                      sign-in (UTC), separated by tabs

Exit status: 0 done, 1 refused or failed, 64 bad command line.
)";
}

}  // namespace UserCommand
