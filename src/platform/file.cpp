// Host files through plain descriptors. Every open is non-blocking, and a file is checked
// to be a regular one before it is used (the drop file's one read refuses anything else
// itself), so a FIFO nobody writes cannot stall the door. The signals that end a visit
// stay blocked but for the console's waits, so no call here is cut short by one. A write is whole or not attempted: what would cross the file's end
// or the file-size limit is refused beforehand, and a 1024-byte record at a multiple of
// 1024 lies in one page and one block, so it is never stored in part.
#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens `path` into `file`, keeping it only when it is a regular file.
bool open_regular(const char* path, int flags, HostFile& file, mode_t mode = 0) {
  file.fd = open(path, flags | kOpenFlags, mode);
  if (file.fd < 0) return false;
  struct stat info;
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close_file(file);
    errno = ENOENT;  // what is not a regular file is no host file
    return false;
  }
  file.size = static_cast<uint64_t>(info.st_size);
  file.id = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

size_t read_fully(int fd, void* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done,
                        static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

bool same_file(const FileId& a, const FileId& b) {
  return a.inode != 0 && a.inode == b.inode && a.device == b.device;
}

uint64_t file_size_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

long read_file_start(const char* path, void* buffer, size_t size) {
  int fd = open(path, O_RDONLY | kOpenFlags);
  if (fd < 0) return -1;
  // One pread and no fstat: a FIFO, a terminal or a socket refuses a read at an offset
  // (ESPIPE) and so does a directory (EISDIR), so nothing of theirs is ever read.
  ssize_t got = pread(fd, buffer, size, 0);
  close(fd);
  return got < 0 ? -1 : static_cast<long>(got);
}

long read_file_at(const char* path, uint64_t offset, void* buffer, size_t size, FileId* id) {
  HostFile file;
  if (!open_regular(path, O_RDONLY, file)) return -1;
  // Nothing past the end that fstat gave is asked for: no read only to learn of the end.
  size_t there =
      offset < file.size ? static_cast<size_t>(std::min<uint64_t>(size, file.size - offset)) : 0;
  size_t got = read_fully(file.fd, buffer, there, offset);
  if (id != nullptr) *id = file.id;
  close_file(file);
  return static_cast<long>(got);
}

OpenResult open_for_update(const std::string& path, HostFile& file) {
  if (open_regular(path.c_str(), O_RDWR, file)) return OpenResult::opened;
  bool refused = errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY;
  return refused ? OpenResult::not_writable : OpenResult::missing;
}

bool open_for_append(const std::string& path, HostFile& file) {
  return open_regular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, file, 0666);
}

LockResult try_lock_byte(const HostFile& file, uint64_t at) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(at);
  lock.l_len = 1;
  if (fcntl(file.fd, F_OFD_SETLK, &lock) == 0) return LockResult::taken;
  if (errno != EAGAIN && errno != EACCES) return LockResult::failed;
  // Who holds it: an open-file-description lock reports no process (-1), a classic
  // record lock the process that holds it.
  struct flock holder = lock;
  if (fcntl(file.fd, F_OFD_GETLK, &holder) != 0) return LockResult::failed;
  if (holder.l_type == F_UNLCK) return LockResult::held_alike;  // let go meanwhile: try again
  bool alike = holder.l_pid == -1 && holder.l_start == lock.l_start && holder.l_len == 1;
  return alike ? LockResult::held_alike : LockResult::held_otherwise;
}

bool read_exactly(const HostFile& file, uint64_t offset, void* bytes, size_t size) {
  if (offset + size > file.size) return false;
  return read_fully(file.fd, bytes, size, offset) == size;
}

bool overwrite_durably(const HostFile& file, uint64_t offset, const void* bytes, size_t size,
                       uint64_t size_limit) {
  if (offset + size > file.size || offset + size > size_limit) return false;
  for (size_t done = 0; done < size;) {
    ssize_t put = pwrite(file.fd, static_cast<const char*>(bytes) + done, size - done,
                         static_cast<off_t>(offset + done));
    if (put <= 0) return false;  // ENOSPC, EIO
    done += static_cast<size_t>(put);
  }
  return fdatasync(file.fd) == 0;
}

bool append_whole(const HostFile& file, const void* bytes, size_t size, uint64_t size_limit) {
  // The size is the one seen at the open: only an entry another node appends in between
  // can still bring this one to the limit.
  if (file.size + size > size_limit) return false;
  return write(file.fd, bytes, size) == static_cast<ssize_t>(size);
}

void close_file(HostFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}

std::string program_file_path() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return "zelvorin";
  path.resize(static_cast<size_t>(length));
  return path;
}
