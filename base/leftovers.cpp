#include "base/leftovers.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "base/file_access.h"

namespace Leftovers {
namespace {

struct Item {
  Kind kind;
  std::string path;
};

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, Item> items;
  std::uint64_t lastId = 0;
  bool closed = false;
};

// Never destroyed: the thread that removes the leftovers may run while the program's statics are
// torn down.
Registry& registry() {
  static auto* const instance = new Registry;
  return *instance;
}

// A thread of the stopped run may create a file in the folder while it is removed, so that the
// last step finds it not empty; once the folder itself is gone nothing makes it again.
constexpr int kFolderRemovals = 5;

void removeFolder(const std::string& path) {
  for (int i = 0; i < kFolderRemovals && FileAccess::exists(path); ++i) {
    (void)FileAccess::remove(path);
  }
}

}  // namespace

Listing& Listing::operator=(Listing&& other) noexcept {
  Listing old(std::exchange(id_, std::exchange(other.id_, 0)));
  return *this;
}

Listing::~Listing() {
  if (id_ == 0) return;
  Registry& list = registry();
  const std::lock_guard lock(list.mutex);
  list.items.erase(id_);
}

Result<Listing> make(Kind kind, const std::function<Result<std::string>()>& create) {
  Registry& list = registry();
  const std::lock_guard lock(list.mutex);
  if (list.closed) return make_error_code(std::errc::operation_canceled);
  Result<std::string> made = create();
  if (!made) return made.error();
  list.items.emplace(++list.lastId, Item{kind, std::move(made).value()});
  return Listing(list.lastId);
}

void removeAll() {
  Registry& list = registry();
  const std::lock_guard lock(list.mutex);
  list.closed = true;
  for (const auto& [id, item] : list.items) {
    if (item.kind == Kind::file) {
      ::unlink(item.path.c_str());
    } else {
      removeFolder(item.path);
    }
  }
  list.items.clear();
}

}  // namespace Leftovers
