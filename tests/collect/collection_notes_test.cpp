#include "collect/collection_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/fake_commands.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

TEST(CollectionNotes, EachCommandsOutcomeAndTime) {
  const TempHome home;
  const FakeCommands commands;
  commands.prints("talks", "hello\n");
  commands.add("hangs", "echo partial; exec sleep 30");
  std::vector<CollectionNote> notes;

  EXPECT_EQ(CollectionNotes::run(notes, "talks"), "hello");
  EXPECT_EQ(CollectionNotes::run(notes, "no-such-command-here"), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CollectionNotes::run(notes, "hangs", 300ms), "partial");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].outcome, NoteOutcome::ran);
  EXPECT_EQ(notes[1].outcome, NoteOutcome::notFound);  // told by the shell's status, 127
  EXPECT_EQ(notes[1].detail, "no such command on this machine");
  EXPECT_EQ(notes[0].detail, "");
  EXPECT_EQ(notes[2].subject, "hangs");
  EXPECT_EQ(notes[2].outcome, NoteOutcome::timedOut);
  EXPECT_GE(*notes[2].elapsed, 300ms);
  EXPECT_TRUE(CollectionNotes::matters(notes[2]));
  EXPECT_FALSE(CollectionNotes::matters(notes[0]));
  for (const CollectionNote& note : notes) EXPECT_TRUE(note.elapsed.has_value());

  // Only the shell's own status for a missing command says "not found": a command that fails
  // quietly ran.
  commands.add("fails", "exit 1");
  EXPECT_EQ(CollectionNotes::run(notes, "fails"), "");
  EXPECT_EQ(notes.back().outcome, NoteOutcome::ran);
  EXPECT_EQ(notes.back().detail, "no output");
}

TEST(CollectionNotes, EmptyRawLogsSayWhy) {
  const TempHome home;
  const std::string folder = home.makeFolder("logs");
  home.write("logs/binary.txt", "\xFF\xFE not text");
  home.write("logs/empty.txt", "");
  ASSERT_EQ(::mkfifo((folder + "/fifo.txt").c_str(), 0600), 0);
  CollectedData data;
  data.rawLunaLogs = {RawLogs::rawLog("binary.txt", ""), RawLogs::rawLog("empty.txt", ""),
                      RawLogs::rawLog("kept.txt", "content")};
  data.rawUAPWLogs = {RawLogs::rawLog("fifo.txt", ""), RawLogs::rawLog("gone.txt", "")};

  CollectionNotes::noteEmptyRawLogs(data, folder);

  ASSERT_EQ(data.collectionNotes.size(), 3u);
  EXPECT_EQ(data.collectionNotes[0].subject, folder + "/binary.txt");
  EXPECT_EQ(data.collectionNotes[0].outcome, NoteOutcome::notUtf8);
  EXPECT_EQ(data.collectionNotes[1].subject, folder + "/fifo.txt");
  EXPECT_EQ(data.collectionNotes[1].outcome, NoteOutcome::unreadable);
  EXPECT_EQ(data.collectionNotes[2].outcome, NoteOutcome::unreadable);
  EXPECT_EQ(data.collectionNotes[2].detail,
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
