/*
 * Checks what CollectionNotes::run leaves behind for each kind of command result: the trimmed
 * output goes back to the caller, while the outcome, a detail text and the elapsed time are
 * appended as one note per call. The commands are fakes, and the assertions index the shared
 * vector, so they depend on the order of the calls.
 */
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
  // Ten seconds is a loose bound for a busy machine, yet far below the 30-second sleep, so it
  // still proves the command was stopped and not waited for.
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

}  // namespace
