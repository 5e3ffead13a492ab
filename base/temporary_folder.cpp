#include "base/temporary_folder.h"

#include "base/file_access.h"

Result<std::shared_ptr<const TemporaryFolder>> TemporaryFolder::create() {
  Result<std::string> path = FileAccess::makeTemporaryFolder();
  if (!path) return path.error();
  return std::make_shared<const TemporaryFolder>(std::move(path).value());
}

TemporaryFolder::~TemporaryFolder() {
  (void)FileAccess::remove(path_);
}
