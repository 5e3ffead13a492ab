/*
 * Makes a private folder and hands it out under shared ownership, its path paired with its
 * leftovers listing. Creation runs inside Leftovers::make, so the folder is listed as part of
 * being made. The fallback parent is process-wide state behind a mutex, read afresh by each
 * create() without an argument.
 */
#include "base/temporary_folder.h"

#include <cstdlib>
#include <mutex>

#include "base/file_access.h"

namespace {

struct FallbackParent {
  std::mutex mutex;
  std::string folder;  // empty: the Desktop
};

FallbackParent& fallbackParent() {
  static FallbackParent parent;
  return parent;
}

std::string configuredFallbackParent() {
  FallbackParent& parent = fallbackParent();
  // The returned string is built before the lock is released, so a concurrent setter cannot change
  // it midway.
  const std::lock_guard lock(parent.mutex);
  return parent.folder.empty() ? FileAccess::desktopFolder() : parent.folder;
}

Result<std::string> makeFolderIn(std::string parent, const char* name) {
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string pattern = parent + "/" + name;
  // mkdtemp writes the chosen name over the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return lastError();
  return pattern;
}

}  // namespace

Result<std::shared_ptr<const TemporaryFolder>> TemporaryFolder::create() {
  return create(configuredFallbackParent());
}

Result<std::shared_ptr<const TemporaryFolder>> TemporaryFolder::create(
    const std::string& fallbackParent) {
  std::string path;
  Result<Leftovers::Listing> listed = Leftovers::make(Leftovers::Kind::folder, [&] {
    Result<std::string> made = makeFolderIn(temporaryParent(), "quorvel-diagnostics.XXXXXX");
    if (!made && !FileAccess::createFolder(fallbackParent)) {
      // Hidden, as the archive under its temporary name is.
      Result<std::string> beside = makeFolderIn(fallbackParent, ".quorvel-diagnostics.XXXXXX");
      // If the fallback fails too, made still holds the first error.
      if (beside) made = std::move(beside);
    }
    // The listing carries no path, so it is passed out through the captured variable.
    if (made) path = made.value();
    return made;
  });
  if (!listed) return listed.error();
  return std::make_shared<const TemporaryFolder>(std::move(path), std::move(listed).value());
}

void TemporaryFolder::setFallbackParent(std::string folder) {
  FallbackParent& parent = fallbackParent();
  const std::lock_guard lock(parent.mutex);
  parent.folder = std::move(folder);
}

std::string TemporaryFolder::temporaryParent() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

TemporaryFolder::~TemporaryFolder() {
  (void)FileAccess::remove(path_);
}
