#pragma once

#include <string>

#include "base/file_access.h"
#include "bundle/bundle_builder.h"
#include "bundle/redact_by_default.h"

// What a front end chooses for one run.
struct RunOptions {
  std::string outputFolder;  // where the archive goes; the Desktop when empty
  bool redact = BundleBuilder::redactByDefault();
  bool upload = true;  // false: the run ends once the archive is built
  // Read once per run for the moment that names the archive and stamps its summary and facts.
  BundleBuilder::Clock clock = FileAccess::now;
};
