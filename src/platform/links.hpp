/// Where a path leads past symbolic links, followed as the kernel follows them: one answer
/// for the sysop's check and for the confinement alike.
#pragma once

#include <string>

/// The most symbolic links the kernel follows for one path before it fails with ELOOP.
constexpr int kMostLinks = 40;

/// The directory a file of `path` goes in, as the path writes it: up to and including
/// its last slash ("logs/" for "logs/A.LOG", "/" for "/A.LOG"), "." when it has none.
std::string directory_of(const std::string& path);

/// The file an open of a path reaches, or makes, past the links at its end.
struct LinkEnd {
  std::string path;  // the path itself when it is no symbolic link
  int links = 0;     // how many were followed
};

/// Follows the symbolic links at the end of `path`, at most kMostLinks, each relative one
/// from the directory it is in, whether the file they end at is there yet or not.
LinkEnd link_end(const std::string& path);
