// Host files through plain descriptors. Every open is non-blocking and checked to be a
// regular file before it is used, so a FIFO nobody writes cannot stall the door. The
// signals that end a visit are blocked outside the console's waits, so no call here is
// cut short by one: a transaction's log entry and save always go through whole.
#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens `path` and keeps it only when it is a regular file; its size goes to `size`.
int open_regular(const char* path, int flags, uint64_t& size, mode_t mode = 0) {
  int fd = open(path, flags | kOpenFlags, mode);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = ENOENT;  // what is not a regular file is no host file
    return -1;
  }
  size = static_cast<uint64_t>(info.st_size);
  return fd;
}

long read_fully(int fd, char* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

}  // namespace

long read_file_at(const char* path, uint64_t offset, void* buffer, size_t size) {
  uint64_t file_size;
  int fd = open_regular(path, O_RDONLY, file_size);
  if (fd < 0) return -1;
  // Nothing past the end that fstat gave is asked for: no read only to learn of the end.
  size_t there =
      offset < file_size ? static_cast<size_t>(std::min<uint64_t>(size, file_size - offset)) : 0;
  long got = read_fully(fd, static_cast<char*>(buffer), there, offset);
  close(fd);
  return got;
}

OpenResult open_for_update(const std::string& path, UpdateFile& file) {
  file.fd = open_regular(path.c_str(), O_RDWR, file.size);
  if (file.fd >= 0) return OpenResult::opened;
  bool refused = errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY;
  return refused ? OpenResult::not_writable : OpenResult::missing;
}

bool write_and_close(UpdateFile& file, uint64_t offset, const void* bytes, size_t size) {
  bool inside = offset + size <= file.size;
  size_t done = 0;
  while (inside && done < size) {
    ssize_t put = pwrite(file.fd, static_cast<const char*>(bytes) + done, size - done,
                         static_cast<off_t>(offset + done));
    if (put <= 0) break;  // EFBIG past a file-size limit, ENOSPC, EIO
    done += static_cast<size_t>(put);
  }
  bool closed = close(file.fd) == 0;
  file.fd = -1;
  return inside && done == size && closed;
}

bool append_to_file(const std::string& path, const std::string& text) {
  uint64_t size;
  int fd = open_regular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, size, 0666);
  if (fd < 0) return false;
  ssize_t put = write(fd, text.data(), text.size());
  bool closed = close(fd) == 0;
  return put == static_cast<ssize_t>(text.size()) && closed;
}

std::string program_file_path() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return "zelvorin";
  path.resize(static_cast<size_t>(length));
  return path;
}
