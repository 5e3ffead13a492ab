#include "run/run_interruption.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/file_access.h"
#include "base/leftovers.h"
#include "base/temporary_folder.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// The names in `folder` that start with `prefix`.
std::vector<std::string> named(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// A file made under a temporary name and listed, as the archive is while it is written.
Leftovers::Listing listedFile(std::string& pattern) {
  Result<Leftovers::Listing> listed =
      Leftovers::make(Leftovers::Kind::file, [&]() -> Result<std::string> {
        if (FileAccess::createUniqueFile(pattern).get() < 0) return lastError();
        return pattern;
      });
  if (!listed) std::_Exit(3);
  return std::move(listed).value();
}

// What the window does when it is closed mid-run, and the signal thread when a signal comes: it
// ends the program, so it runs in a child process of the test.
TEST(RunInterruption, AbandonedRunRemovesWhatItMadeAndMakesNothingMore) {
  const TempHome home;
  EXPECT_EXIT(
      {
        const Result<std::shared_ptr<const TemporaryFolder>> copies = TemporaryFolder::create();
        if (!copies) std::_Exit(2);
        std::ofstream(copies.value()->path() + "/log.copy") << "a copy of a log";
        std::string partialName = home.home() + "/.partial.zip.XXXXXX";
        const Leftovers::Listing partial = listedFile(partialName);
        // Complete under its final name, and stopped before it was let go of: it stays.
        std::string chosen = home.home() + "/.done.XXXXXX";
        const Leftovers::Listing done = listedFile(chosen);
        fs::rename(chosen, home.home() + "/done.zip");
        abandonRun();
        // The run's worker may still be going: what it makes from now on is refused.
        std::_Exit(TemporaryFolder::create() ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(named(home.tmp(), "quorvel-diagnostics."), std::vector<std::string>{});
  EXPECT_EQ(named(home.home(), "."), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(home.home() + "/done.zip"));
}

}  // namespace
