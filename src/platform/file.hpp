/// File access for the host's files: each use opens, does its one job, and closes, and no
/// open ever blocks. USER.LST and the log must be regular files (a FIFO, a socket or a
/// device there counts as a file that cannot be opened); the drop file is read with one
/// read at its start, which a FIFO, a socket, a terminal or a directory refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

/// Reads up to `size` bytes from the start of a file in one read, as a drop file is read.
/// Returns the count read, or -1 when the file cannot be opened or read at an offset (a
/// FIFO, a socket, a terminal or a directory).
long read_file_start(const char* path, void* buffer, size_t size);

/// Reads up to `size` bytes at `offset` of a regular file, and notes in `id` (when given)
/// which file it was. Returns the count read, or -1 when the file cannot be opened.
long read_file_at(const char* path, uint64_t offset, void* buffer, size_t size,
                  FileId* id = nullptr);

/// A regular file open for one job: its descriptor, and its size and identity at the open.
struct HostFile {
  int fd = -1;
  uint64_t size = 0;
  FileId id;
};

enum class OpenResult { opened, missing, not_writable };

/// Opens an existing regular file for reading and overwriting in place, never creating
/// it. One that is not there or is no regular file is missing; one that is there but may
/// not be written (permissions, a read-only file system) is not writable.
OpenResult open_for_update(const std::string& path, HostFile& file);

/// Opens a regular file for appending, creating it if needed; false when it cannot be.
bool open_for_append(const std::string& path, HostFile& file);

enum class LockResult {
  taken,           // the lock is held through this open of the file
  held_alike,      // another open of the file holds the same lock on the same byte
  held_otherwise,  // a lock of another kind or range covers the byte: another program's
  failed,          // the file system takes no such lock
};

/// One attempt, without waiting, at a write lock on the single byte at `at`. It is an
/// open-file-description lock: it belongs to this open of the file, lasts until the file
/// is closed, and is the only kind of lock that reports as held alike.
LockResult try_lock_byte(const HostFile& file, uint64_t at);

/// Reads `size` bytes at `offset`; false unless they lie inside the file and all were read.
bool read_exactly(const HostFile& file, uint64_t offset, void* bytes, size_t size);

/// Overwrites `size` bytes at `offset` and waits until they are on the disk. Not attempted
/// when they would reach past the file's end or past `size_limit`; false then and when
/// any step fails.
bool overwrite_durably(const HostFile& file, uint64_t offset, const void* bytes, size_t size,
                       uint64_t size_limit);

/// Appends the bytes in one write, so that entries from several processes never
/// interleave. Not attempted when they would take the file past `size_limit`; false then
/// and when not all were written.
bool append_whole(const HostFile& file, const void* bytes, size_t size, uint64_t size_limit);

/// Closes the file, which releases a lock taken through it.
void close_file(HostFile& file);

/// The full path of the running program file.
std::string program_file_path();
