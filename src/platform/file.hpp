/// File access for the host's files: each use opens, does its one job, and closes, no open
/// ever blocks, and every system call goes through one table that tests may replace.
/// The drop file, USER.LST and the log must be regular files: a FIFO, a socket or a device
/// there counts as a file that is not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct flock;
struct rlimit;
struct statfs;
struct statx;

/// The system calls this unit makes, each through its entry here. The door uses the real
/// ones; a test may point an entry at a stand-in that fails (as a full disk, a dying disk
/// or a file system without locks would) and put the table back with
/// `file_calls = real_file_calls`.
struct FileCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  int (*close)(int fd);
  int (*statx)(int dir_fd, const char* path, int flags, unsigned mask, struct statx* info);
  int (*lock)(int fd, int command, struct flock* lock);  // fcntl with a lock command
  long (*pread)(int fd, void* buffer, size_t size, int64_t offset);
  long (*pwrite)(int fd, const void* bytes, size_t size, int64_t offset);
  long (*write)(int fd, const void* bytes, size_t size);
  int (*fdatasync)(int fd);
  int (*fallocate)(int fd, int mode, int64_t offset, int64_t length);
  int (*getrlimit)(int resource, struct rlimit* limit);
  int (*ftruncate)(int fd, int64_t size);
  int (*fstatfs)(int fd, struct statfs* info);
  int (*fadvise)(int fd, int64_t offset, int64_t length, int advice);
  int (*set_flags)(int fd, int flags);  // fcntl F_SETFL
};

/// The calls in use.
extern FileCalls file_calls;

/// The real system calls.
extern const FileCalls real_file_calls;

/// Which file an open descriptor was: its device and inode number.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;  // 0: no file seen yet
};

/// True when both name the same file, one that was seen.
bool same_file(const FileId& a, const FileId& b);

/// The size no write of this process may take a file past (RLIMIT_FSIZE); UINT64_MAX
/// when there is no limit. One system call: read it once.
uint64_t file_size_limit();

/// Reads up to `size` bytes from the start of a regular file in one read, as a drop file
/// is read. Returns the count read, or the errno met, negated, when the file cannot be
/// opened or read, or is no regular file (-ENOENT).
long read_file_start(const char* path, void* buffer, size_t size);

/// Reads up to `size` bytes at `offset` of a regular file, and notes in `id` (when given)
/// which file it was. Returns the count read, or the errno met, negated, when the file
/// cannot be opened or is no regular file (-ENOENT). On a shared file system the bytes are
/// read past the machine's caches, as read_fresh does.
long read_file_at(const char* path, uint64_t offset, void* buffer, size_t size,
                  FileId* id = nullptr);

/// A regular file open for one job: its descriptor, its size and identity when last
/// looked at, and the errno of the last call on it that failed, which every function below
/// that says a call failed leaves here (0: none failed; nor does a write cut short, or a
/// read or write that is not tried because it would leave the file).
struct HostFile {
  int fd = -1;
  uint64_t size = 0;
  FileId id;
  int error = 0;
  // On a file system whose clients cache what other machines change (FUSE, NFS, CIFS/SMB,
  // Ceph): reads that must be fresh go past the caches, appends go whole to the server.
  bool shared = false;
  const char* path = nullptr;  // as given to open_for_update, which must outlive the file
  int direct_fd = -1;          // the O_DIRECT open of a fresh read, which writes go through
};

/// Whether a file system of this statfs type is one other machines may mount and change
/// behind this machine's caches: FUSE, NFS, CIFS/SMB or Ceph.
bool is_shared_file_system(long type);

enum class OpenResult {
  opened,
  missing,  // nothing there (ENOENT, ENOTDIR), or no regular file (a directory: EISDIR)
  failed,   // there, but not to be opened for this: permissions, a read-only file system,
            // no descriptor or memory left, an I/O error
};

/// Opens an existing file for reading and overwriting in place, never creating it. What it
/// is, is looked at afterwards (check_still_named), once the file is locked.
OpenResult open_for_update(const std::string& path, HostFile& file);

/// Opens a regular file for appending, creating it if needed; false when it cannot be.
bool open_for_append(const std::string& path, HostFile& file);

enum class LockResult {
  taken,        // held through this open of the file until it is closed
  held,         // another open of the file holds a lock over the byte: a door's or a program's
  unsupported,  // the file system takes no locks at all
  failed,       // any other error
};

/// One attempt, without waiting, at a write lock on the single byte at `at`. It is an
/// open-file-description lock: it belongs to this open of the file and lasts until the
/// file is closed. Any lock over that byte stops it: another door's on the same byte, or a
/// classic record lock of another program over the byte or the whole file.
LockResult try_lock_byte(HostFile& file, uint64_t at);

/// Likewise, a write lock over the whole file: every record and every record's lock byte.
LockResult try_lock_whole_file(HostFile& file);

enum class PathCheck {
  same,         // `path` names the open file still, a regular file; its size is looked at afresh
  other,        // `path` names another file now, or none (renamed over, removed: the errno kept)
  not_regular,  // the open file is a FIFO, a socket, a device: no host file (ENOENT kept)
  failed,       // the open file could not be looked at
};

/// Looks at the open file afresh, and whether `path` still names it.
PathCheck check_still_named(const std::string& path, HostFile& file);

/// Reads `size` bytes at `offset`; false unless they lie inside the file and all were read.
bool read_exactly(HostFile& file, uint64_t offset, void* bytes, size_t size);

/// As read_exactly, for a read under a lock that must see what any machine last wrote: on a
/// shared file system the bytes are read with O_DIRECT through a fresh open of the path,
/// which must name this very file still; where the file system refuses O_DIRECT, the
/// machine's cached pages are dropped and the file read as usual. Elsewhere read_exactly.
bool read_fresh(HostFile& file, uint64_t offset, void* bytes, size_t size);

/// Overwrites bytes in place with one write, never past the file's end: returns how many
/// were written, all of them or fewer when the write failed or was cut short. After a
/// fresh read on a shared file system the write goes through its O_DIRECT open, so that no
/// page of this machine's cache, with other records' bytes as they were, is written back.
size_t overwrite_at(HostFile& file, uint64_t offset, const void* bytes, size_t size);

/// Grows the file from its size to `new_size` with zero bytes, written (not a hole), so the
/// disk's room is taken now; false when a write failed or was cut short.
bool append_zeros(HostFile& file, uint64_t new_size);

/// Cuts the file back to `size` bytes; false when that failed.
bool truncate_file(HostFile& file, uint64_t size);

/// Waits until what was written to the file is on the disk (through both opens, after a
/// fresh read on a shared file system); false when the disk failed.
bool sync_file(HostFile& file);

/// Appends the bytes in one write, whole or not at all: not attempted when they would take
/// the file past `size_limit`, nor when the file system has no room for them (the
/// reservation's errno in `file.error`). False then and when the write failed. On a shared
/// file system the write is made under a lock on the file, at its size as the server has
/// it, with O_DIRECT (one request the server applies whole), and synced before the lock goes.
bool append_whole(HostFile& file, const void* bytes, size_t size, uint64_t size_limit);

/// Closes the file (and its O_DIRECT open), which releases a lock taken through it.
void close_file(HostFile& file);

/// The full path of the running program file.
std::string program_file_path();
