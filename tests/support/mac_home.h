#pragma once

#include <string>

#include "collect/collected_data.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

// A small home folder shaped like a musician's Mac (LUNA and Ableton logs, one relevant crash
// report and one that is not, the plug-in installed in the user's folders), stand-ins for the
// Mac's commands, and the record a collection over them must give.
namespace MacHome {

void write(const TempHome& home);
void fakeCommands(const FakeCommands& commands);
CollectedData expectedData(const std::string& homeFolder);

}  // namespace MacHome
