/// File access for the host's files: each call opens, does its one job, and closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Reads up to `size` bytes from the start of the file. Returns the count read, or -1
/// when the file cannot be opened or read at all.
long read_file_start(const char* path, void* buffer, size_t size);

/// Reads up to `size` bytes at `offset` of a regular file. Returns the count read, or -1
/// when the file cannot be opened or is a directory.
long read_file_at(const std::string& path, uint64_t offset, void* buffer, size_t size);

enum class WriteResult { written, cannot_open, failed };

/// Overwrites `size` bytes at `offset` of an existing file, never creating, truncating
/// or growing it: bytes that would reach past its end fail the write.
WriteResult write_file_at(const std::string& path, uint64_t offset, const void* bytes, size_t size);

/// Appends the text to the file, creating it if needed, in one write so that entries
/// from several processes never interleave. Returns false on any failure.
bool append_to_file(const std::string& path, const std::string& text);

/// The full path of the running program file.
std::string program_file_path();
