#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/file_access.h"
#include "server/object_store/s3_storage.h"
#include "server/symbols/symbol_storage.h"
#include "server/symbols/symbol_worker.h"
#include "server/symbols/ticket_symbolication.h"
#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"
#include "tests/server/symbols/symbols_test_support.h"
#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"
#include "tests/support/object_store/swift_s3_server.h"

namespace {

namespace fs = std::filesystem;
using CrashReportWriter::Crash;
using nlohmann::json;
using SymbolsTestSupport::bugA;
using SymbolsTestSupport::crashedFrames;
using SymbolsTestSupport::kBugAFrames;
using SymbolsTestSupport::positions;
using SymbolsTestSupport::server;
using SymbolsTestSupport::slice;
using Strings = std::vector<std::string>;

std::string fetched(ArchiveStorage& store, const std::string& name) {
  std::string bytes;
  const StoreOutcome outcome = store.get(name, [&bytes](std::string_view piece) {
    bytes += piece;
    return true;
  });
  return outcome ? "(" + outcome->reason + ")" : bytes;
}

// Servers that share one bucket, each with a data folder of its own: the symbols added through
// one are read by another whose folder never held them.
class SymbolsObjectStoreTest : public LoopbackTest {
 protected:
  void SetUp() override {
    if (!PluginBuild::fixture().skipReason.empty()) {
      GTEST_SKIP() << PluginBuild::fixture().skipReason;
    }
    if (!swift.unavailable().empty()) GTEST_SKIP() << swift.unavailable();
    std::ofstream(credentials) << "AWS_ACCESS_KEY_ID=" << SwiftS3Server::kAccessKey
                               << "\nAWS_SECRET_ACCESS_KEY=" << SwiftS3Server::kSecretKey << "\n";
  }

  // `symbols WORDS... --data-dir FOLDER` with the bucket's options, the store at `endpoint`.
  SymbolsTestSupport::Ran symbols(Strings words, const std::string& folder,
                                  const std::string& endpoint = {}) const {
    words.insert(words.begin(), "symbols");
    const Strings options = {
        "--data-dir",       folder,
        "--store",          std::string("s3://") + SwiftS3Server::kBucket + "/shared",
        "--s3-endpoint",    endpoint.empty() ? swift.settings("shared").endpoint : endpoint,
        "--s3-credentials", credentials};
    words.insert(words.end(), options.begin(), options.end());
    return server(words);
  }

  std::string emptyFolder(const std::string& name) const { return home.makeFolder(name); }

  // Uploads a bundle holding `crashes` to `port`; its ticket.
  std::string upload(int port, const std::string& crashes) const {
    const std::string answer = exchangeOverTls(
        port, certificate.certificateFile,
        uploadRequest(zipHolding({{"QuorvelDiagnostics/au-crashes.txt", crashes}})));
    const std::size_t at = answer.find("QD-");
    if (at == std::string::npos) ADD_FAILURE() << answer;
    return at == std::string::npos ? std::string() : answer.substr(at, 32);
  }

  SwiftS3Server swift{home.makeFolder("swift")};
  std::string credentials = home.root() + "/s3.env";
};

TEST_F(SymbolsObjectStoreTest, AddedSymbolsAreInTheStoreAndListedFromAnEmptyFolder) {
  const std::string adder = emptyFolder("adder");
  const auto added = symbols({"add", PluginBuild::fixture().releases[0].dsym}, adder);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("added " + slice(0).uuid + "  arm64  2.3.0"), std::string::npos)
      << added.out;
  EXPECT_NE(added.out.find("added " + slice(1).uuid + "  x86_64  2.3.0"), std::string::npos);
  EXPECT_FALSE(fs::exists(adder + "/symbols")) << "the symbols went to the folder";
  Strings keys;
  for (std::size_t i : {0, 1}) {
    keys.push_back("shared/symbols/" + slice(i).uuid + "/dwarf");
    keys.push_back("shared/symbols/" + slice(i).uuid + "/entry.json");
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(swift.keys(), keys) << "an incoming key or a stray object was left";

  // The same slices as the folder keeps them, byte for byte.
  const std::string local = emptyFolder("local");
  ASSERT_EQ(server({"symbols", "add", PluginBuild::fixture().releases[0].dsym, "--data-dir", local})
                .status,
            0);
  const auto store = s3Storage(swift.settings("shared"));
  for (std::size_t i : {0, 1}) {
    SCOPED_TRACE(slice(i).architecture);
    const std::string expected =
        FileAccess::readBytes(local + "/symbols/" + slice(i).uuid + "/dwarf").value();
    EXPECT_EQ(sha256Hex(fetched(*store, "symbols/" + slice(i).uuid + "/dwarf")),
              sha256Hex(expected));
  }

  const auto listed = symbols({"list"}, emptyFolder("lister"));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(slice(0).uuid + "  arm64    2.3.0"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(slice(1).uuid + "  x86_64   2.3.0"), std::string::npos);
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;

  // Added again, from another folder: nothing is put, the entries stay as first written.
  const std::string entry = fetched(*store, "symbols/" + slice(0).uuid + "/entry.json");
  const auto again = symbols({"add", PluginBuild::fixture().releases[0].dsym}, emptyFolder("b"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("already stored " + slice(0).uuid), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("added"), std::string::npos);
  EXPECT_EQ(fetched(*store, "symbols/" + slice(0).uuid + "/entry.json"), entry);
  EXPECT_EQ(swift.keys(), keys);
}

TEST_F(SymbolsObjectStoreTest, AnInstanceWhoseFolderNeverHeldTheSymbolsSymbolicatesFromTheStore) {
  const std::shared_ptr<ArchiveStorage> store = s3Storage(swift.settings("shared"));
  IngestSettings settings = serverSettings();
  settings.archives = store;
  const std::string folder = settings.dataFolder;
  fs::create_directories(folder);
  std::mutex lock;
  Strings log;
  const auto logLine = [&](std::string_view line) {
    const std::lock_guard guard(lock);
    log.emplace_back(line);
  };
  std::string waiting;
  std::string fresh;
  {
    SymbolWorker worker(folder, logLine, {}, store);
    settings.stored = [&worker](const std::string& ticket) { worker.enqueue(ticket); };
    const RunningServer running(settings);
    // Before any symbols: the report waits for them.
    waiting =
        upload(running.port(),
               CrashReportWriter::auCrashes({{"a.ips", CrashReportWriter::ips(bugA(slice(0)))}}));
    worker.waitIdle();
    ASSERT_EQ(SymbolsTestSupport::result(folder, waiting)["reports"][0]["status"],
              "waiting for symbols")
        << testing::PrintToString(log);

    // Another instance adds them; this one's next upload finds them in the store.
    const auto added =
        symbols({"add", PluginBuild::fixture().releases[0].dsym}, emptyFolder("elsewhere"));
    ASSERT_EQ(added.status, 0) << added.err;
    fresh =
        upload(running.port(),
               CrashReportWriter::auCrashes({{"b.crash", CrashReportWriter::text(bugA(slice(1)))},
                                             {"c.ips", CrashReportWriter::ips(bugA(slice(0)))}}));
    worker.waitIdle();
  }
  // The ticket that waited is taken up when the instance starts again, from the store's list.
  {
    SymbolWorker restarted(folder, logLine, {}, store);
    restarted.waitIdle();
  }
  for (const std::string& ticket : {waiting, fresh}) {
    SCOPED_TRACE(ticket);
    const json result = SymbolsTestSupport::result(folder, ticket);
    ASSERT_TRUE(result.is_object()) << testing::PrintToString(log);
    for (const json& report : result["reports"]) {
      SCOPED_TRACE(report.value("name", ""));
      ASSERT_EQ(report["status"], "symbolicated") << report.dump();
      const json frames = crashedFrames(report);
      ASSERT_GE(frames.size(), 3U);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(positions(frames[i]), kBugAFrames[i]);
    }
  }
  EXPECT_FALSE(fs::exists(folder + "/symbols")) << "the folder was given symbols";
  struct stat cache {};
  ASSERT_EQ(::stat((folder + "/symbol-cache").c_str(), &cache), 0);
  EXPECT_EQ(cache.st_mode & 0777, 0700U);
  for (std::size_t i : {0, 1}) {
    EXPECT_TRUE(fs::is_regular_file(folder + "/symbol-cache/" + slice(i).uuid + "/dwarf"));
  }
}

TEST_F(SymbolsObjectStoreTest, AStoreThatIsDownIsOneLineAndChangesNothing) {
  ASSERT_EQ(symbols({"add", PluginBuild::fixture().releases[0].dsym}, emptyFolder("first")).status,
            0);
  const Strings keys = swift.keys();
  const std::string down = unreachableStore().endpoint;
  const std::string folder = emptyFolder("down");
  const struct {
    const char* name;
    Strings words;
  } cases[] = {
      {"a release never added", {"add", PluginBuild::fixture().releases[1].dsym}},
      {"a release already added", {"add", PluginBuild::fixture().releases[0].dsym}},
      {"the list", {"list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ran = symbols(c.words, folder, down);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_NE(ran.err.find("Couldn't connect to server"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("added"), std::string::npos) << ran.out;
    EXPECT_TRUE(fs::is_empty(folder));
  }
  EXPECT_EQ(swift.keys(), keys);

  // Symbolication through a store that cannot say whether it has a UUID writes no result: read
  // as "no symbols", it would stand as a wrong one.
  const auto unreachable = s3Storage(unreachableStore());
  const auto lookedUp =
      objectSymbols(*unreachable, folder + "/cache", kSymbolCacheBytes)->find(slice(0).uuid);
  EXPECT_FALSE(lookedUp.entry.has_value());
  EXPECT_NE(lookedUp.failure.find("Couldn't connect to server"), std::string::npos)
      << lookedUp.failure;
  // The same through a ticket's run, the store in reach but its entry of the UUID damaged: the
  // run fails and its result is not written, so the ticket stays pending.
  const auto store = s3Storage(swift.settings("shared"));
  Crash damaged = bugA(slice(0));
  damaged.uuid = "0BADBEEF-0000-4000-8000-000000000000";
  const std::string ticket = CrashReportWriter::storeTicket(
      folder + "/tickets",
      CrashReportWriter::auCrashes({{"a.ips", CrashReportWriter::ips(damaged)}}));
  const std::string archive = folder + "/tickets/" + ticket + ".zip";
  ASSERT_FALSE(
      store->put(archive, ticket + ".zip", sha256Hex(FileAccess::readBytes(archive).value())));
  fs::remove(archive);
  const std::string garbage = home.root() + "/garbage";
  std::ofstream(garbage) << "{\"uuid\": 7}";
  ASSERT_FALSE(
      store->put(garbage, "symbols/" + damaged.uuid + "/entry.json", sha256Hex("{\"uuid\": 7}")));
  const auto outcome =
      TicketSymbolication::run(folder + "/tickets", ticket, nullptr, nullptr, store.get());
  EXPECT_NE(outcome.error.find("symbols not available"), std::string::npos) << outcome.error;
  EXPECT_TRUE(SymbolsTestSupport::result(folder + "/tickets", ticket).is_null());
  EXPECT_EQ(TicketSymbolication::pending(folder + "/tickets", store.get()), Strings{ticket});

  const auto running = objectSymbols(*store, folder + "/cache", kSymbolCacheBytes);
  // A refused file stays refused with the store in reach too, and puts nothing.
  const std::string notes = home.root() + "/notes.txt";
  std::ofstream(notes) << "not a binary\n";
  EXPECT_NE(running->add(notes).refusal.find("not a Mach-O file"), std::string::npos);
  EXPECT_FALSE(running->add(notes).storeFailed);
  EXPECT_EQ(swift.keys().size(), keys.size() + 2) << "only the ticket and the damaged entry";
}

TEST_F(SymbolsObjectStoreTest, TheCacheKeepsToItsBoundAndNeverDropsWhatIsInUse) {
  for (std::size_t release : {0, 1}) {
    ASSERT_EQ(symbols({"add", PluginBuild::fixture().releases[release].dsym},
                      emptyFolder("a" + std::to_string(release)))
                  .status,
              0);
  }
  const auto store = s3Storage(swift.settings("shared"));
  const std::string cache = home.root() + "/cache";
  const auto at = [&](std::size_t i) { return cache + "/" + slice(i).uuid + "/dwarf"; };
  {
    // A bound of one byte: every copy is over it, yet those handed out stay.
    const auto symbolsOf = objectSymbols(*store, cache, 1);
    for (std::size_t i : {0, 1}) {
      const auto found = symbolsOf->find(slice(i).uuid);
      ASSERT_EQ(found.failure, "");
      ASSERT_TRUE(found.entry.has_value());
      EXPECT_EQ(found.dwarf, at(i));
      EXPECT_EQ(found.entry->textAddress, symbolsOf->find(slice(i).uuid).entry->textAddress);
    }
    EXPECT_TRUE(fs::exists(at(0)) && fs::exists(at(1)));
  }
  // Another process: slice 0 was last used an hour ago, slice 1 just now.
  fs::last_write_time(at(0), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto later = objectSymbols(*store, cache, 1);
  ASSERT_EQ(later->find(slice(2).uuid).failure, "");
  EXPECT_FALSE(fs::exists(cache + "/" + slice(0).uuid)) << "the oldest copy outlived the bound";
  EXPECT_TRUE(fs::exists(at(1))) << "a copy used minutes ago was removed";
  EXPECT_TRUE(fs::exists(at(2)));
  // A removed copy is fetched again on its next use.
  const auto again = later->find(slice(0).uuid);
  EXPECT_EQ(again.failure, "");
  EXPECT_TRUE(fs::exists(at(0)));
  // Unknown to the store: no symbols, and no failure.
  const auto unknown = later->find("0BADBEEF-0000-4000-8000-000000000000");
  EXPECT_EQ(unknown.failure, "");
  EXPECT_FALSE(unknown.entry.has_value());
}

}  // namespace
