// Host files through plain descriptors, every call through `file_calls`. Every open is
// non-blocking, and a file is checked to be a regular one before a byte of it is read or
// written, so a FIFO nobody writes cannot stall the door and a device is never read. The
// signals that end a visit stay blocked but for the console's waits, so no call here is cut
// short by one. Where a file is looked at, only its type, size and identity are asked for
// (statx): asking for its times as well would make every sync write the inode too.
#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr unsigned kLookedAt = STATX_TYPE | STATX_SIZE | STATX_INO;

int real_open(const char* path, int flags, unsigned mode) {
  return open(path, flags, static_cast<mode_t>(mode));
}
int real_statx(int dir_fd, const char* path, int flags, unsigned mask, struct statx* info) {
  return statx(dir_fd, path, flags, mask, info);
}
int real_lock(int fd, int command, struct flock* lock) { return fcntl(fd, command, lock); }
long real_pread(int fd, void* buffer, size_t size, int64_t offset) {
  return pread(fd, buffer, size, static_cast<off_t>(offset));
}
long real_pwrite(int fd, const void* bytes, size_t size, int64_t offset) {
  return pwrite(fd, bytes, size, static_cast<off_t>(offset));
}
long real_write(int fd, const void* bytes, size_t size) { return write(fd, bytes, size); }
int real_fallocate(int fd, int mode, int64_t offset, int64_t length) {
  return fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(length));
}
int real_getrlimit(int resource, struct rlimit* limit) {
  return getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}
int real_ftruncate(int fd, int64_t size) { return ftruncate(fd, static_cast<off_t>(size)); }

FileId id_of(const struct statx& info) {
  return {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
}

// A call on `file` failed: its errno is kept with the file. Returns `result`.
template <typename Result>
Result failed(HostFile& file, Result result) {
  file.error = errno;
  return result;
}

// What a read by path returns for a failure: the errno negated, never 0 or more.
long negated(int error) { return error > 0 ? -error : -1; }

// Looks at an open file: false unless it is a regular file, whose size and identity go
// into `file`; the error is ENOENT when it is some other kind of file.
bool look_at(HostFile& file) {
  struct statx info;
  if (file_calls.statx(file.fd, "", AT_EMPTY_PATH, kLookedAt, &info) != 0)
    return failed(file, false);
  if (!S_ISREG(info.stx_mode)) {
    file.error = ENOENT;  // what is not a regular file is no host file
    return false;
  }
  file.size = info.stx_size;
  file.id = id_of(info);
  return true;
}

// Opens `path` into `file`, keeping it only when it is a regular file.
bool open_regular(const char* path, int flags, HostFile& file, unsigned mode = 0) {
  file.fd = file_calls.open(path, flags | kOpenFlags, mode);
  if (file.fd < 0) return failed(file, false);
  if (look_at(file)) return true;
  close_file(file);
  return false;
}

size_t read_fully(int fd, void* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    long got = file_calls.pread(fd, static_cast<char*>(buffer) + done, size - done,
                                static_cast<int64_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace

const FileCalls real_file_calls = {
    real_open,  close,     real_statx,     real_lock,      real_pread,     real_pwrite,
    real_write, fdatasync, real_fallocate, real_getrlimit, real_ftruncate,
};
FileCalls file_calls = real_file_calls;

bool same_file(const FileId& a, const FileId& b) {
  return a.inode != 0 && a.inode == b.inode && a.device == b.device;
}

uint64_t file_size_limit() {
  struct rlimit limit;
  if (file_calls.getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

long read_file_start(const char* path, void* buffer, size_t size) {
  HostFile file;
  if (!open_regular(path, O_RDONLY, file)) return negated(file.error);
  long got = file_calls.pread(file.fd, buffer, size, 0);
  if (got < 0) got = negated(errno);
  close_file(file);
  return got;
}

long read_file_at(const char* path, uint64_t offset, void* buffer, size_t size, FileId* id) {
  HostFile file;
  if (!open_regular(path, O_RDONLY, file)) return negated(file.error);
  // Nothing past the end the look gave is asked for: no read only to learn of the end.
  size_t there =
      offset < file.size ? static_cast<size_t>(std::min<uint64_t>(size, file.size - offset)) : 0;
  size_t got = read_fully(file.fd, buffer, there, offset);
  if (id != nullptr) *id = file.id;
  close_file(file);
  return static_cast<long>(got);
}

OpenResult open_for_update(const std::string& path, HostFile& file) {
  file.fd = file_calls.open(path.c_str(), O_RDWR | kOpenFlags, 0);
  if (file.fd >= 0) return OpenResult::opened;
  file.error = errno;
  // A directory refuses to be opened for writing: it is no regular file either.
  bool nothing_there = errno == ENOENT || errno == ENOTDIR || errno == EISDIR;
  return nothing_there ? OpenResult::missing : OpenResult::failed;
}

bool open_for_append(const std::string& path, HostFile& file) {
  return open_regular(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, file, 0666);
}

namespace {

// One attempt at a write lock over `length` bytes from `at` (0: to the end, and past it).
LockResult try_lock(HostFile& file, uint64_t at, uint64_t length) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(at);
  lock.l_len = static_cast<off_t>(length);
  if (file_calls.lock(file.fd, F_OFD_SETLK, &lock) == 0) return LockResult::taken;
  file.error = errno;
  if (errno == EAGAIN || errno == EACCES) return LockResult::held;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return LockResult::unsupported;
  return LockResult::failed;
}

}  // namespace

LockResult try_lock_byte(HostFile& file, uint64_t at) { return try_lock(file, at, 1); }

LockResult try_lock_whole_file(HostFile& file) { return try_lock(file, 0, 0); }

PathCheck check_still_named(const std::string& path, HostFile& file) {
  if (!look_at(file)) return file.error == ENOENT ? PathCheck::not_regular : PathCheck::failed;
  struct statx named;
  if (file_calls.statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &named) != 0)
    return failed(file, PathCheck::other);
  return same_file(id_of(named), file.id) ? PathCheck::same : PathCheck::other;
}

bool read_exactly(HostFile& file, uint64_t offset, void* bytes, size_t size) {
  if (offset + size > file.size) return false;
  errno = 0;  // an end of file met early leaves none
  if (read_fully(file.fd, bytes, size, offset) == size) return true;
  return failed(file, false);
}

size_t overwrite_at(HostFile& file, uint64_t offset, const void* bytes, size_t size) {
  if (offset + size > file.size) return 0;
  // One write: a second after a short one would only meet what cut the first short.
  long put = file_calls.pwrite(file.fd, bytes, size, static_cast<int64_t>(offset));
  if (put < 0) return failed(file, size_t{0});
  return static_cast<size_t>(put);
}

bool append_zeros(HostFile& file, uint64_t new_size) {
  static const char zeros[64 * 1024] = {};
  while (file.size < new_size) {
    size_t size = static_cast<size_t>(std::min<uint64_t>(sizeof zeros, new_size - file.size));
    long put = file_calls.pwrite(file.fd, zeros, size, static_cast<int64_t>(file.size));
    if (put < 0) return failed(file, false);
    if (put == 0) return false;
    file.size += static_cast<uint64_t>(put);
  }
  return true;
}

bool truncate_file(HostFile& file, uint64_t size) {
  if (file_calls.ftruncate(file.fd, static_cast<int64_t>(size)) != 0) return failed(file, false);
  file.size = size;
  return true;
}

bool sync_file(HostFile& file) {
  if (file_calls.fdatasync(file.fd) == 0) return true;
  return failed(file, false);
}

bool append_whole(HostFile& file, const void* bytes, size_t size, uint64_t size_limit) {
  // The size is the one seen at the open: only an entry another node appends in between
  // can still bring this one to the limit.
  if (file.size + size > size_limit) return false;
  // A write that stays inside one page of the file is stored whole or not at all: the
  // kernel takes room page by page, and a full disk refuses the page before a byte is
  // copied. One that crosses into a further page could be stored in part, so room for it
  // is reserved first, the file's size kept; without room it is not attempted. Nothing is
  // ever cut back after a write, as bytes another writer appended meanwhile would go too.
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  bool crosses_page = file.size / page != (file.size + size - 1) / page;
  if (crosses_page &&
      file_calls.fallocate(file.fd, FALLOC_FL_KEEP_SIZE, static_cast<int64_t>(file.size),
                           static_cast<int64_t>(size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)  // no reserving there: the write must do
    return failed(file, false);
  long put = file_calls.write(file.fd, bytes, size);
  if (put < 0) return failed(file, false);
  return put == static_cast<long>(size);
}

void close_file(HostFile& file) {
  if (file.fd >= 0) file_calls.close(file.fd);
  file.fd = -1;
}

std::string program_file_path() {
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return "zelvorin";
  path.resize(static_cast<size_t>(length));
  return path;
}
