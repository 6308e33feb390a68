// Host files through plain descriptors, every call through `file_calls`. Every open is
// non-blocking, and a file is checked to be a regular one before a byte of it is read or
// written, so a FIFO nobody writes cannot stall the door and a device is never read. The
// signals that end a visit stay blocked but for the console's waits, so no call here is cut
// short by one. Where a file is looked at, only its type, size and identity are asked for
// (statx): asking for its times as well would make every sync write the inode too.
//
// Where a file lives on a file system other machines share (FUSE, NFS, CIFS/SMB, Ceph),
// this machine's page cache, and the client's own caches, may hold bytes another machine
// has since changed: a record read under the lock is then read with O_DIRECT, and a log
// entry is written under a lock on the log, with O_DIRECT, and synced before the lock goes.
// Which file system a file is on is asked once per device a process meets (fstatfs), and
// only for devices that are no block device's: a disk's file system is never shared, so on
// it the calls are those of any local file.
#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr unsigned kLookedAt = STATX_TYPE | STATX_SIZE | STATX_INO;

// O_DIRECT reads whole aligned blocks into an aligned buffer; 4096 covers the logical
// block of every disk and server the door may meet.
constexpr uint64_t kDirectBlock = 4096;

// The log's lock: one byte far past any log's data, taken only on shared file systems. A
// classic lock of a host over the whole log covers it too. It is waited for in steps, ten
// seconds at most, as a record's lock is; then the entry goes without it.
constexpr uint64_t kLogLockAt = uint64_t{1} << 62;
constexpr int kLogLockStepMs = 10;
constexpr int kLogLockTries = 1000;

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
int real_fstatfs(int fd, struct statfs* info) { return fstatfs(fd, info); }
int real_fadvise(int fd, int64_t offset, int64_t length, int advice) {
  // posix_fadvise returns the error rather than setting errno.
  int error = posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), advice);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
int real_set_flags(int fd, int flags) { return fcntl(fd, F_SETFL, flags); }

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

// Whether the file system of the open file `fd`, on the device of `info`, is shared. A
// block device's file system is local; for the others the answer is kept per device, so
// each is asked once a process.
bool on_shared_file_system(int fd, const struct statx& info) {
  if (info.stx_dev_major != 0) return false;
  struct Known {
    uint64_t device;
    bool shared;
  };
  static Known known[8];
  static size_t known_count = 0;
  uint64_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
  for (size_t i = 0; i < known_count; ++i)
    if (known[i].device == device) return known[i].shared;
  struct statfs system;
  if (file_calls.fstatfs(fd, &system) != 0) return false;  // asked again next time
  bool shared = is_shared_file_system(static_cast<long>(system.f_type));
  if (known_count < sizeof known / sizeof known[0]) known[known_count++] = {device, shared};
  return shared;
}

// Looks at an open file: false unless it is a regular file, whose size and identity go
// into `file` (and, when it matters, whether its file system is shared); the error is
// ENOENT when it is some other kind of file.
bool look_at(HostFile& file, bool shared_matters = true) {
  struct statx info;
  if (file_calls.statx(file.fd, "", AT_EMPTY_PATH, kLookedAt, &info) != 0)
    return failed(file, false);
  if (!S_ISREG(info.stx_mode)) {
    file.error = ENOENT;  // what is not a regular file is no host file
    return false;
  }
  file.size = info.stx_size;
  file.id = id_of(info);
  file.shared = shared_matters && on_shared_file_system(file.fd, info);
  return true;
}

// Opens `path` into `file`, keeping it only when it is a regular file.
bool open_regular(const char* path, int flags, HostFile& file, unsigned mode = 0,
                  bool shared_matters = true) {
  file.fd = file_calls.open(path, flags | kOpenFlags, mode);
  if (file.fd < 0) return failed(file, false);
  if (look_at(file, shared_matters)) return true;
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

enum class Direct { read, refused, failed };

// Reads the bytes at `offset` of the file `path` names, which must be `file`, with O_DIRECT:
// the aligned blocks that cover them, into an aligned buffer. Refused when the file system
// takes no O_DIRECT (EINVAL at the open or at the read).
//
// A client may keep a small file's bytes from its last lookup and serve even an O_DIRECT
// read from them (GlusterFS's quick-read does). A reservation over the bytes, which changes
// neither a byte nor the size, counts there as a change to the file and makes the client
// drop them; it needs the file open for writing, so the open asks for that first. Where
// the file system takes no reservation, or the user may only read the file, the read is
// made all the same. With `keep`, a writable open is kept in `file.direct_fd` for the
// writes that follow.
Direct read_direct(const char* path, HostFile& file, uint64_t offset, void* bytes, size_t size,
                   bool keep) {
  int fd = file_calls.open(path, O_RDWR | O_DIRECT | kOpenFlags, 0);
  bool writable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    fd = file_calls.open(path, O_RDONLY | O_DIRECT | kOpenFlags, 0);
  if (fd < 0) return errno == EINVAL ? Direct::refused : failed(file, Direct::failed);
  Direct result = Direct::failed;
  struct statx info;
  // Renamed over since the lock was taken: the locked file cannot be read this way.
  if (file_calls.statx(fd, "", AT_EMPTY_PATH, STATX_INO, &info) != 0) {
    file.error = errno;
  } else if (!same_file(id_of(info), file.id)) {
    file.error = ESTALE;
  } else {
    if (writable)
      file_calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<int64_t>(offset),
                           static_cast<int64_t>(size));
    uint64_t start = offset / kDirectBlock * kDirectBlock;
    uint64_t end = (offset + size + kDirectBlock - 1) / kDirectBlock * kDirectBlock;
    size_t length = static_cast<size_t>(end - start);
    void* blocks = std::aligned_alloc(kDirectBlock, length);
    errno = ENOMEM;
    long got =
        blocks != nullptr ? file_calls.pread(fd, blocks, length, static_cast<int64_t>(start)) : -1;
    if (got >= 0 && static_cast<uint64_t>(got) >= offset + size - start) {
      memcpy(bytes, static_cast<char*>(blocks) + (offset - start), size);
      result = Direct::read;
    } else if (got < 0 && errno == EINVAL) {
      result = Direct::refused;
    } else {
      file.error = got < 0 ? errno : EIO;  // an end of file met early
    }
    std::free(blocks);
  }
  if (keep && writable && result == Direct::read)
    file.direct_fd = fd;
  else
    file_calls.close(fd);
  return result;
}

// The read of a shared file that must be fresh; where O_DIRECT is refused, the machine's
// cached pages of the file are dropped first (the client's own caches may still serve it).
bool read_shared(const char* path, HostFile& file, uint64_t offset, void* bytes, size_t size,
                 bool keep = false) {
  switch (read_direct(path, file, offset, bytes, size, keep)) {
    case Direct::read:
      return true;
    case Direct::failed:
      return false;
    case Direct::refused:
      break;
  }
  file_calls.fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
  errno = 0;  // an end of file met early leaves none
  if (read_fully(file.fd, bytes, size, offset) == size) return true;
  return failed(file, false);
}

// The append on a shared file system: under the log's lock, at the size the server has
// now, one O_DIRECT write, synced before the close lets the lock go. Where the lock cannot
// be had (none there, or held past the wait) the entry is still written, as on a file
// system without locks.
bool append_shared(HostFile& file, const void* bytes, size_t size, uint64_t size_limit) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(kLogLockAt);
  lock.l_len = 1;
  for (int tries = 1; file_calls.lock(file.fd, F_OFD_SETLK, &lock) != 0; ++tries) {
    if ((errno != EAGAIN && errno != EACCES) || tries == kLogLockTries) break;
    const struct timespec step = {0, kLogLockStepMs * 1000000L};
    ppoll(nullptr, 0, &step, nullptr);  // a pause, not a file's call; the signals stay blocked
  }
  struct statx info;
  if (file_calls.statx(file.fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &info) == 0)
    file.size = info.stx_size;  // the size the server has, which the append starts at
  if (file.size + size > size_limit) return false;
  // Where the file system takes no O_DIRECT, the flag is refused here, or at the write.
  const int flags = O_APPEND | O_NONBLOCK;
  bool direct = file_calls.set_flags(file.fd, flags | O_DIRECT) == 0;
  long put = file_calls.write(file.fd, bytes, size);
  if (put < 0 && direct && errno == EINVAL && file_calls.set_flags(file.fd, flags) == 0)
    put = file_calls.write(file.fd, bytes, size);
  if (put < 0) return failed(file, false);
  return put == static_cast<long>(size) && sync_file(file);
}

}  // namespace

const FileCalls real_file_calls = {
    real_open,      close,        real_statx,   real_lock,      real_pread,
    real_pwrite,    real_write,   fdatasync,    real_fallocate, real_getrlimit,
    real_ftruncate, real_fstatfs, real_fadvise, real_set_flags,
};

FileCalls file_calls = real_file_calls;

bool is_shared_file_system(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFu) {
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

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
  // A drop file is the host's, written for this visit on this machine: read as it is.
  if (!open_regular(path, O_RDONLY, file, 0, false)) return negated(file.error);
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
  size_t got = 0;
  if (!file.shared)
    got = read_fully(file.fd, buffer, there, offset);
  else if (there > 0 && read_shared(path, file, offset, buffer, there))
    got = there;
  if (id != nullptr) *id = file.id;
  close_file(file);
  return static_cast<long>(got);
}

OpenResult open_for_update(const std::string& path, HostFile& file) {
  file.path = path.c_str();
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

bool read_fresh(HostFile& file, uint64_t offset, void* bytes, size_t size) {
  if (!file.shared || file.path == nullptr) return read_exactly(file, offset, bytes, size);
  if (offset + size > file.size) return false;
  return read_shared(file.path, file, offset, bytes, size, true);
}

size_t overwrite_at(HostFile& file, uint64_t offset, const void* bytes, size_t size) {
  if (offset + size > file.size) return 0;
  // One write: a second after a short one would only meet what cut the first short.
  long put = -1;
  bool direct = false;
  if (file.direct_fd >= 0) {
    // From an aligned buffer; where the file system wants more alignment than the
    // record's own (EINVAL), the write goes the usual way.
    size_t room = (size + kDirectBlock - 1) / kDirectBlock * kDirectBlock;
    void* aligned = std::aligned_alloc(kDirectBlock, room);
    if (aligned != nullptr) {
      memcpy(aligned, bytes, size);
      put = file_calls.pwrite(file.direct_fd, aligned, size, static_cast<int64_t>(offset));
      direct = put >= 0 || errno != EINVAL;
      std::free(aligned);
    }
  }
  if (!direct) put = file_calls.pwrite(file.fd, bytes, size, static_cast<int64_t>(offset));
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
  if (file.direct_fd >= 0 && file_calls.fdatasync(file.direct_fd) != 0) return failed(file, false);
  if (file_calls.fdatasync(file.fd) == 0) return true;
  return failed(file, false);
}

bool append_whole(HostFile& file, const void* bytes, size_t size, uint64_t size_limit) {
  if (file.shared) return append_shared(file, bytes, size, size_limit);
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
  if (file.direct_fd >= 0) file_calls.close(file.direct_fd);
  file.direct_fd = -1;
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
