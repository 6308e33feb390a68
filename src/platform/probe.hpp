/// Looking at the host's files for the sysop's check without opening, creating or
/// changing any of them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.hpp"

enum class PathKind { missing, unreachable, directory, regular_file, other };

/// What stands at a path, symbolic links followed.
struct PathProbe {
  PathKind kind = PathKind::missing;
  uint64_t size = 0;  // of a regular file
  int error = 0;      // the errno of a look that failed
  FileId id;          // which file it is, when there is one: compare with same_file
};

/// Looks at `path` with stat alone: nothing is opened, so a FIFO never blocks.
PathProbe probe_path(const std::string& path);

/// Asks the kernel whether this process's effective user may read, write or search
/// `path`, by its permission rules, without opening it. Returns 0 or the errno.
int probe_access(const std::string& path, bool read, bool write, bool search);

/// The file system a path is on.
struct FileSystemProbe {
  bool known = false;   // false when the path could not be looked at
  std::string name;     // as it is mounted: "ext4", "tmpfs", "nfs4", "fuse.glusterfs"
  bool shared = false;  // one other machines may mount: FUSE, NFS, CIFS/SMB, Ceph
};

/// Looks at the file system of `path` (statfs, and the mount table for its name).
FileSystemProbe probe_file_system(const std::string& path);

/// The working directory; empty when it cannot be named.
std::string working_directory();

/// The effective user id the door runs with.
unsigned effective_user_id();
