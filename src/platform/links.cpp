// readlink alone: one call for a path that is no link, and nothing on the disk touched.
// A link's text is taken as the kernel takes it, never tidied (no ".." removed), so each
// step leads where an open would: a relative target is joined to the directory of the
// link it came from, as that link's path writes it.
#include "platform/links.hpp"

#include <limits.h>
#include <unistd.h>

#include <utility>

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

LinkEnd link_end(const std::string& path) {
  LinkEnd end{path, 0};
  char target[PATH_MAX];
  while (end.links < kMostLinks) {
    ssize_t length = readlink(end.path.c_str(), target, sizeof target);
    // No link (or one too long for any path, which no open could follow either).
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) break;
    std::string next(target, static_cast<size_t>(length));
    size_t slash = end.path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next.insert(0, end.path, 0, slash + 1);
    end.path = std::move(next);
    ++end.links;
  }
  return end;
}
