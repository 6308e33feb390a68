// Landlock through its three system calls: a ruleset that handles every right the ABI
// knows, one rule for each directory the door's files are in, then the ruleset in force.
// The newest ABI the code knows is asked for first, an older kernel's after. A rule the
// kernel refuses leaves the whole ruleset unused: a door held to fewer directories than
// its files are in could not reach them. The constants are the kernel's, written out
// because the system's headers may be older than the kernel.
#include "platform/confinement_landlock.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/links.hpp"

namespace {

// Access rights to files, by the ABI that brought them.
constexpr uint64_t kWriteFile = 1u << 1;
constexpr uint64_t kReadFile = 1u << 2;
constexpr uint64_t kMakeRegular = 1u << 8;
constexpr uint64_t kRightsOfAbi1 = (1u << 13) - 1;  // execute to make a symbolic link
constexpr uint64_t kRefer = 1u << 13;               // ABI 2: link or rename across directories
constexpr uint64_t kTruncate = 1u << 14;            // ABI 3
constexpr uint64_t kDeviceIoctl = 1u << 15;         // ABI 5: ioctl on devices opened from now on
// ABI 4: TCP; ABI 6: abstract UNIX sockets and signals, to processes outside the domain.
constexpr uint64_t kTcpBindAndConnect = (1u << 0) | (1u << 1);
constexpr uint64_t kScopeSocketsAndSignals = (1u << 0) | (1u << 1);
constexpr int kNewestAbiKnown = 6;

constexpr unsigned kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

// Everything the ABI can refuse is refused but what a rule allows. A kernel that knows
// only part of the struct takes it whole while the rest is zero.
int create_ruleset(int abi) {
  RulesetAttr attr = {kRightsOfAbi1, 0, 0};
  if (abi >= 2) attr.handled_access_fs |= kRefer;
  if (abi >= 3) attr.handled_access_fs |= kTruncate;
  if (abi >= 4) attr.handled_access_net = kTcpBindAndConnect;
  if (abi >= 5) attr.handled_access_fs |= kDeviceIoctl;
  if (abi >= 6) attr.scoped = kScopeSocketsAndSignals;
  return static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0u));
}

// A ruleset with its rules, and the directories they name, open until it is in force.
struct Ruleset {
  int fd = -1;
  int abi = 0;
  bool refused = false;  // the kernel refused a rule
  int directory_fds[4] = {-1, -1, -1, -1};
  int directories = 0;
};

// Opens the directory for a rule that allows `rights` beneath it; a directory that is
// not there gets no rule, and nothing in it can be opened.
void allow_beneath(Ruleset& ruleset, const std::string& directory, uint64_t rights) {
  int fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ruleset.directory_fds[ruleset.directories++] = fd;
  PathBeneathAttr rule = {rights, fd};
  if (add_landlock_rule(ruleset.fd, &rule) != 0) ruleset.refused = true;
}

// Closes the ruleset and the directories: in one call when their numbers follow on, as
// they do unless the host left gaps below them, for no other descriptor lies between.
void close_ruleset(const Ruleset& ruleset) {
  int lowest = ruleset.fd, highest = ruleset.fd;
  for (int i = 0; i < ruleset.directories; ++i) {
    lowest = std::min(lowest, ruleset.directory_fds[i]);
    highest = std::max(highest, ruleset.directory_fds[i]);
  }
  if (highest - lowest == ruleset.directories && syscall(SYS_close_range, lowest, highest, 0u) == 0)
    return;
  close(ruleset.fd);
  for (int i = 0; i < ruleset.directories; ++i) close(ruleset.directory_fds[i]);
}

// The ruleset for a visit with these files; its fd is -1 where the kernel has no Landlock.
Ruleset make_ruleset(const std::string& user_list_path, const std::string& log_path) {
  Ruleset ruleset;
  ruleset.abi = kNewestAbiKnown;
  ruleset.fd = create_ruleset(ruleset.abi);
  if (ruleset.fd < 0) {
    // An older kernel refuses the rights it does not know: ask which it has.
    int abi =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion));
    if (abi < 1) return ruleset;
    ruleset.abi = std::min(abi, kNewestAbiKnown);
    ruleset.fd = create_ruleset(ruleset.abi);
    if (ruleset.fd < 0) return ruleset;
  }
  // USER.LST is opened again by its path, and may have been renamed over meanwhile: its
  // whole directory may be read and written, but nothing made there. The log may be made.
  // Each right is given where the path's directory is and, for a file that is a symbolic
  // link to another directory, where it leads too.
  struct Grant {
    std::string directory;
    uint64_t rights;
  };
  Grant grants[4];
  int count = 0;
  auto grant = [&](const std::string& directory, uint64_t rights) {
    for (int i = 0; i < count; ++i)
      if (grants[i].directory == directory) {
        grants[i].rights |= rights;
        return;
      }
    grants[count++] = {directory, rights};
  };
  grant(directory_of(user_list_path), kReadFile | kWriteFile);
  grant(directory_of(link_end(user_list_path).path), kReadFile | kWriteFile);
  if (!log_path.empty()) {
    grant(directory_of(log_path), kMakeRegular | kWriteFile);
    grant(directory_of(link_end(log_path).path), kMakeRegular | kWriteFile);
  }
  for (int i = 0; i < count; ++i) allow_beneath(ruleset, grants[i].directory, grants[i].rights);
  return ruleset;
}

}  // namespace

long real_add_landlock_rule(int ruleset, const void* rule) {
  return syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, rule, 0u);
}

long (*add_landlock_rule)(int ruleset, const void* rule) = real_add_landlock_rule;

int restrict_file_access(const std::string& user_list_path, const std::string& log_path) {
  Ruleset ruleset = make_ruleset(user_list_path, log_path);
  if (ruleset.fd < 0) return 0;
  bool restricted = !ruleset.refused && syscall(SYS_landlock_restrict_self, ruleset.fd, 0u) == 0;
  close_ruleset(ruleset);
  return restricted ? ruleset.abi : 0;
}

int file_access_abi(const std::string& user_list_path, const std::string& log_path) {
  Ruleset ruleset = make_ruleset(user_list_path, log_path);
  if (ruleset.fd < 0) return 0;
  close_ruleset(ruleset);
  return ruleset.refused ? -1 : ruleset.abi;
}
