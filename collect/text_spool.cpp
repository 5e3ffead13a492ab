/*
 * Gathers text in pending_ and moves it to a file each time the threshold is reached, so the whole
 * text is the file's first written_ bytes followed by pending_. A failed step brings everything
 * back to memory for good.
 */
#include "collect/text_spool.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_access.h"
#include "base/temporary_folder.h"
#include "collect/log_snapshot.h"

void TextSpool::append(std::string_view bytes) {
  pending_.append(bytes);
  if (!memoryOnly_ && pending_.size() >= kSpoolThreshold && !flush()) fallBackToMemory();
}

bool TextSpool::flush() {
  if (!folder_) {
    Result<std::shared_ptr<const TemporaryFolder>> made = TemporaryFolder::create();
    if (!made) return false;
    folder_ = std::move(made).value();
    path_ = folder_->path() + "/text.XXXXXX";
    fd_ = FileAccess::createUniqueFile(path_);
    if (fd_.get() < 0) return false;
  }
  // A true result is an error: written_ and pending_ stay unchanged, so a partly written tail is
  // not counted and fallBackToMemory does not read it twice.
  if (writeAll(fd_.get(), pending_)) return false;
  written_ += pending_.size();
  pending_.clear();
  return true;
}

// What reached the file is read back ahead of what did not: the text stays whole, in memory.
void TextSpool::fallBackToMemory() {
  if (written_ > 0) {
    const LogSnapshot partial{folder_, path_, written_};
    pending_.insert(0, LogSnapshots::readRange(partial, 0, static_cast<std::size_t>(written_)));
  }
  fd_.reset();
  folder_.reset();
  path_.clear();
  written_ = 0;
  memoryOnly_ = true;
}

TextSpool::Finished TextSpool::finish() && {
  if (written_ == 0) return {std::move(pending_), {}};
  // The remainder still in pending_ must reach the file before it is handed over.
  if (!flush() || ::fchmod(fd_.get(), FileAccess::newFileMode()) != 0) {
    fallBackToMemory();
    return {std::move(pending_), {}};
  }
  fd_.reset();
  return {{}, LogSnapshot{folder_, path_, written_}};
}
