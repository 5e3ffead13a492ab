#include "bundle/entry_packer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void growTo(std::vector<char>& buffer, std::size_t size) {
  if (buffer.size() < size) buffer.resize(size);
}

}  // namespace

EntryPacker::EntryPacker(int level) : compressor_(libdeflate_alloc_compressor(level)) {}

EntryPacker::~EntryPacker() {
  libdeflate_free_compressor(compressor_);
}

std::error_code EntryPacker::readWhole(const std::string& path, std::size_t& length) {
  const FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return lastError();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return lastError();
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // One spare byte shows whether the file grew after fstat.
  growTo(input_, static_cast<std::size_t>(info.st_size) + 1);
  length = 0;
  while (true) {
    if (length == input_.size()) input_.resize(input_.size() * 2);
    const ssize_t n = ::read(fd.get(), input_.data() + length, input_.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return {};
    length += static_cast<std::size_t>(n);
  }
}

Result<EntryPacker::Packed> EntryPacker::pack(const std::string& path) {
  if (compressor_ == nullptr) return std::make_error_code(std::errc::not_enough_memory);
  std::size_t length = 0;
  if (const std::error_code error = readWhole(path, length)) return error;
  Packed packed;
  packed.size = length;
  packed.crc32 = libdeflate_crc32(0, input_.data(), length);
  packed.bytes = {input_.data(), length};
  if (length == 0) return packed;
  // An output no larger than the input: when deflate cannot shrink the file it gives up early
  // and the file is stored, as zip tools do.
  growTo(output_, length);
  const std::size_t compressed =
      libdeflate_deflate_compress(compressor_, input_.data(), length, output_.data(), length);
  if (compressed == 0 || compressed >= length) return packed;
  packed.method = ZipFormat::Method::deflated;
  packed.bytes = {output_.data(), compressed};
  return packed;
}
