#pragma once

#include <string>
#include <system_error>

namespace BundleBuilder {

// Gives the file at `from` the name `to` in one step, in the same folder, never replacing what is
// already at `to`: fails with EEXIST when the name is taken (also by a dangling link), or with the
// file system's error. `from` is left in place on failure.
std::error_code renameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace BundleBuilder
