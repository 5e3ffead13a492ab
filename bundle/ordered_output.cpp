#include "bundle/ordered_output.h"

#include <unistd.h>

#include <cerrno>

OrderedOutput::OrderedOutput(int fd, ZipFormat::DosTime time, bool forceZip64)
    : fd_(fd), time_(time), forceZip64_(forceZip64) {}

bool OrderedOutput::waitForTurn(std::size_t index) {
  std::unique_lock lock(mutex_);
  turnPassed_.wait(lock, [&] { return turn_ == index || error_; });
  return !error_;
}

void OrderedOutput::finishTurn(std::size_t index, std::error_code error) {
  {
    const std::lock_guard lock(mutex_);
    if (error && !error_) error_ = error;
    if (!error) turn_ = index + 1;
  }
  turnPassed_.notify_all();
}

bool OrderedOutput::failed() {
  const std::lock_guard lock(mutex_);
  return static_cast<bool>(error_);
}

std::error_code OrderedOutput::append(const std::string& name, const EntryPacker::Packed& packed) {
  ZipFormat::EntryRecord record{.name = name,
                                .method = packed.method,
                                .crc32 = packed.crc32,
                                .compressedSize = packed.bytes.size(),
                                .size = packed.size,
                                .localHeaderOffset = offset_};
  headerBuffer_.clear();
  ZipFormat::appendLocalHeader(headerBuffer_, record, time_, forceZip64_);
  if (std::error_code error = writeAll(headerBuffer_)) return error;
  if (std::error_code error = writeAll(packed.bytes)) return error;
  records_.push_back(std::move(record));
  return {};
}

std::error_code OrderedOutput::finish() {
  if (error_) return error_;
  const std::uint64_t centralOffset = offset_;
  headerBuffer_.clear();
  for (const ZipFormat::EntryRecord& record : records_) {
    ZipFormat::appendCentralHeader(headerBuffer_, record, time_, forceZip64_);
  }
  const std::uint64_t centralSize = headerBuffer_.size();
  ZipFormat::appendEnd(headerBuffer_, records_.size(), centralOffset, centralSize, forceZip64_);
  return writeAll(headerBuffer_);
}

std::error_code OrderedOutput::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::generic_category()};
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset_ += static_cast<std::uint64_t>(n);
  }
  return {};
}
