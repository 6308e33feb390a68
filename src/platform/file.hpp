/// File access for the host's files: each call opens, does its one job, and closes. Only
/// regular files are used, and no open ever blocks: a FIFO, a socket or a device at a
/// host path counts as a file that cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Reads up to `size` bytes at `offset` of a regular file. Returns the count read, or -1
/// when the file cannot be opened.
long read_file_at(const char* path, uint64_t offset, void* buffer, size_t size);

/// An existing regular file opened to be overwritten in place, and its size.
struct UpdateFile {
  int fd = -1;
  uint64_t size = 0;
};

enum class OpenResult { opened, missing, not_writable };

/// Opens an existing regular file for overwriting in place, never creating it. One that is
/// not there or is no regular file is missing; one that is there but may not be written
/// (permissions, a read-only file system) is not writable.
OpenResult open_for_update(const std::string& path, UpdateFile& file);

/// Overwrites `size` bytes at `offset` of the file and closes it. Bytes that would reach
/// past its end fail the write: the file is never grown. False on any failure.
bool write_and_close(UpdateFile& file, uint64_t offset, const void* bytes, size_t size);

/// Appends the text to a regular file, creating it if needed, in one write so that
/// entries from several processes never interleave. Returns false on any failure.
bool append_to_file(const std::string& path, const std::string& text);

/// The full path of the running program file.
std::string program_file_path();
