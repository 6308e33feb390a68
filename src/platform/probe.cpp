// stat, statfs, getcwd and faccessat only, and the mount table read (links are followed in
// links.cpp): a check must leave every host file, its times included, as it was.
#include "platform/probe.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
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

namespace {

// The type of the file system mounted last on the device `major:minor`, from the mount
// table (its fields: id, parent, major:minor, root, mount point, options, optional
// fields, "-", type, ...); empty when none is found.
std::string mounted_type(const struct stat& info) {
  FILE* table = fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return std::string();
  char device[32];
  snprintf(device, sizeof device, "%u:%u", major(info.st_dev), minor(info.st_dev));
  std::string type;
  char* line = nullptr;
  size_t room = 0;
  while (getline(&line, &room, table) > 0) {
    std::string text(line);
    size_t third = text.find(' ', text.find(' ') + 1);
    if (third == std::string::npos || text.compare(third + 1, strlen(device), device) != 0 ||
        text[third + 1 + strlen(device)] != ' ')
      continue;
    size_t dash = text.find(" - ");
    if (dash == std::string::npos) continue;
    size_t end = text.find(' ', dash + 3);
    type = text.substr(dash + 3, end == std::string::npos ? std::string::npos : end - dash - 3);
  }
  free(line);
  fclose(table);
  return type;
}

}  // namespace

FileSystemProbe probe_file_system(const std::string& path) {
  FileSystemProbe probe;
  struct statfs system;
  struct stat info;
  if (statfs(path.c_str(), &system) != 0 || stat(path.c_str(), &info) != 0) return probe;
  probe.known = true;
  probe.shared = is_shared_file_system(static_cast<long>(system.f_type));
  probe.name = mounted_type(info);
  if (probe.name.empty()) {
    char type[32];
    snprintf(type, sizeof type, "type %lxh", static_cast<unsigned long>(system.f_type));
    probe.name = type;
  }
  return probe;
}

std::string working_directory() {
  std::string path(PATH_MAX, '\0');
  if (getcwd(path.data(), path.size()) == nullptr) return std::string();
  path.resize(path.find('\0'));
  return path;
}

unsigned effective_user_id() { return static_cast<unsigned>(geteuid()); }
