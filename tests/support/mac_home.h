#pragma once

#include <string>

#include "collect/collected_data.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

// A small home folder shaped like a musician's Mac (LUNA and Ableton logs, one relevant crash
// report and one that is not, the plug-in installed in the user's folders, LUNA's application),
// stand-ins for the Mac's commands, and the record a collection over them must give. The
// expected record leaves out what only the moment decides: report times, command times and
// the tool's version (see comparable()).
namespace MacHome {

void write(const TempHome& home);
void fakeCommands(const FakeCommands& commands);
CollectedData expectedData(const std::string& homeFolder);

// The record with report modification times, command times and the tool version cleared, for
// comparison with expectedData().
CollectedData comparable(CollectedData data);

}  // namespace MacHome
