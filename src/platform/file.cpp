// Host files through plain descriptors, retrying reads and writes cut short by signals.
#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hang-up signal may interrupt an open on a slow file system; the transaction it
// belongs to must still go through.
int open_file(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

long read_fully(int fd, char* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

}  // namespace

long read_file_start(const char* path, void* buffer, size_t size) {
  int fd = open_file(path, O_RDONLY);
  if (fd < 0) return -1;
  size_t done = 0;
  char* bytes = static_cast<char*>(buffer);
  while (done < size) {  // plain reads, so a pipe or device serves as well as a file
    ssize_t got = read(fd, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && done == 0) {  // a directory, say: nothing there can be read
      close(fd);
      return -1;
    }
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  return static_cast<long>(done);
}

long read_file_at(const std::string& path, uint64_t offset, void* buffer, size_t size) {
  int fd = open_file(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return -1;
  }
  long got = read_fully(fd, static_cast<char*>(buffer), size, offset);
  close(fd);
  return got;
}

WriteResult write_file_at(const std::string& path, uint64_t offset, const void* bytes, size_t size) {
  int fd = open_file(path.c_str(), O_RDWR);
  if (fd < 0) return WriteResult::cannot_open;
  struct stat info;
  bool inside = fstat(fd, &info) == 0 && info.st_size >= 0 &&
                offset + size <= static_cast<uint64_t>(info.st_size);
  size_t done = 0;
  while (inside && done < size) {
    ssize_t put = pwrite(fd, static_cast<const char*>(bytes) + done, size - done,
                         static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  bool closed = close(fd) == 0;
  return inside && done == size && closed ? WriteResult::written : WriteResult::failed;
}

bool append_to_file(const std::string& path, const std::string& text) {
  int fd = open_file(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  ssize_t put;
  do put = write(fd, text.data(), text.size());
  while (put < 0 && errno == EINTR);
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
