#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"

// What a run makes on the way and removes itself: the temporary folders with their log copies,
// the archive under its temporary name. Each is listed for as long as it exists, so that a
// program stopped mid-run (a signal, the window closed) can remove it on the way out: the owners'
// own removal never runs then.
namespace Leftovers {

enum class Kind { file, folder };

// One listed item. Letting go of it takes the item off the list, not off the disk: the owner
// removes or publishes the item first, so that no moment leaves it unlisted and still there.
class Listing {
 public:
  Listing() = default;
  explicit Listing(std::uint64_t id) : id_(id) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  Listing(Listing&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  Listing& operator=(Listing&& other) noexcept;
  ~Listing();

 private:
  std::uint64_t id_ = 0;
};

// Runs create(), which makes one item and yields its path, and lists the item; no removal runs
// in between. Once removeAll() has run nothing more is made: create() is not called and the
// error is ECANCELED.
Result<Listing> make(Kind kind, const std::function<Result<std::string>()>& create);

// Removes every listed item, and from now on lets nothing more be made: the way out of a program
// stopped mid-run, whose run may still be going on another thread. Not for a signal handler: it
// takes a lock and walks folders.
void removeAll();

}  // namespace Leftovers
