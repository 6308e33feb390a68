// stat, getcwd and faccessat only (links are followed in links.cpp): a check must leave
// every host file, its times included, as it was.
#include "platform/probe.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

PathProbe probe_path(const std::string& path) {
  PathProbe probe;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    probe.error = errno;
    // A missing component, or a file where a directory should be: nothing is there.
    probe.kind = errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::unreachable;
    return probe;
  }
  probe.id = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  if (S_ISDIR(info.st_mode)) {
    probe.kind = PathKind::directory;
  } else if (S_ISREG(info.st_mode)) {
    probe.kind = PathKind::regular_file;
    probe.size = static_cast<uint64_t>(info.st_size);
  } else {
    probe.kind = PathKind::other;
  }
  return probe;
}

int probe_access(const std::string& path, bool read, bool write, bool search) {
  int mode = (read ? R_OK : 0) | (write ? W_OK : 0) | (search ? X_OK : 0);
  // The effective ids, as an open by the door would be judged; a read-only mount or an
  // immutable file fails W_OK too.
  if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return 0;
  return errno;
}

std::string working_directory() {
  std::string path(PATH_MAX, '\0');
  if (getcwd(path.data(), path.size()) == nullptr) return std::string();
  path.resize(path.find('\0'));
  return path;
}

unsigned effective_user_id() { return static_cast<unsigned>(geteuid()); }
