// The sysop's command lines: --help, --version, and --check on good and broken hosts, each
// leaving every file and directory of the host exactly as it was.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;

// What a look at a host may not change: each entry's kind, size, modification time and bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const std::string& root) {
  Snapshot entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    std::ostringstream state;
    state << std::oct << (info.st_mode & S_IFMT) << std::dec << ' ' << info.st_size << ' '
          << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      state << ' ' << in.rdbuf();
    }
    entries[entry.path().string()] = state.str();
  }
  struct stat info;
  if (stat(root.c_str(), &info) == 0)
    entries[root] =
        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  return entries;
}

// The paths that came, went or changed.
std::string changes(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [path, state] : before) {
    auto now = after.find(path);
    if (now == after.end())
      out += "gone: " + path + "\n";
    else if (now->second != state)
      out += "changed: " + path + "\n";
  }
  for (const auto& [path, state] : after)
    if (!before.count(path)) out += "new: " + path + "\n";
  return out;
}

std::vector<std::string> lines_starting(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

std::string door_path() {
  char real[4096];
  return realpath(door_under_test().c_str(), real) ? std::string(real) : door_under_test();
}

// The confinement line of a report on this machine, for a visit that keeps a log or not:
// Landlock at the newest ABI the door knows (6) or the kernel's, if older; the filter where
// the door has one for the architecture.
std::string confinement_line(bool log) {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
  std::string files =
      abi < 1 ? "this kernel has no Landlock, so the door's files are limited by this user's "
                "permissions alone"
              : "Landlock (ABI " + std::to_string(std::min(abi, 6L)) +
                    ") lets the door open files only beneath " +
                    (log ? "the directories of USER.LST and the activity log"
                         : "the directory of USER.LST");
#if (defined(__x86_64__) || defined(__aarch64__)) && !defined(__ILP32__) || defined(__i386__)
  std::string calls = "a seccomp filter fails every system call a visit does not make (EPERM)";
#else
  std::string calls =
      "the door has no seccomp filter for this architecture, so its system calls are not "
      "filtered";
#endif
  return "ok   confinement: " + files + "; " + calls;
}

// The user the door runs as where a host's files must keep it out: nobody when the tests
// run as root (who may write anything), else the tests' own user.
int outsider_id() { return geteuid() == 0 ? kNobody : static_cast<int>(geteuid()); }

// Runs the door as the outsider, who may enter the host and read its drop file. The door
// runs from a copy in the host, as the build tree may be closed to other users.
void run_as_outsider(const HostDir& host, RunOptions& options) {
  if (geteuid() != 0) return;
  for (const char* dir : {"", "data", "logs"}) chmod(host.path(dir).c_str(), 0755);
  chmod(host.path("DOOR.SYS").c_str(), 0644);
  fs::copy_file(door_under_test(), host.path("zelvorin"));
  chmod(host.path("zelvorin").c_str(), 0755);
  options.program = host.path("zelvorin");
  options.user_id = kNobody;
}

void set_up_plain_host(const HostDir& host) {
  host.write_drop({});
  host.write_users(3, 0);
  host.write("logs/ACTIVITY.LOG", kEarlierEntries);
}

// The drop file of `fields` with one line's CR LF replaced.
std::string with_line_end(const DropFields& fields, int line, const std::string& end) {
  std::string bytes = drop_file_bytes(fields);
  size_t at = 0;
  for (int n = 0; n < line; ++n) at = bytes.find("\r\n", at) + 2;
  return bytes.replace(bytes.find("\r\n", at), 2, end);
}

DropFields absolute(const HostDir& host) {
  return {.log_dir = host.path("logs/"), .data_dir = host.path("data/")};
}

struct BrokenHost {
  const char* name;
  // Spoils the plain host; may set how the door is run.
  std::function<void(const HostDir&, RunOptions&, std::string& drop_path)> spoil;
  // Every FAIL line the check must print, in order.
  std::function<std::vector<std::string>(const HostDir&)> faults;
};

const BrokenHost kBrokenHosts[] = {
    {"DOS data directory",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.data_dir = "C:\\BBS\\DATA\\"});
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL data directory \"C:\\BBS\\DATA\\\" is a DOS path: write a Linux path ending in /"};
     }},
    {"DOS log directory with a drive letter",
     [](const HostDir& h, RunOptions&, std::string&) { h.write_drop({.log_dir = "C:/BBS/LOGS/"}); },
     [](const HostDir&) -> std::vector<std::string> {
       return {"FAIL log directory \"C:/BBS/LOGS/\" is a DOS path: write a Linux path ending in /"};
     }},
    {"DOS data directory on drive A:",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.data_dir = "A:/BBS/DATA/"});
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL data directory \"A:/BBS/DATA/\" is a DOS path: write a Linux path ending in /"};
     }},
    {"data directory \"{:/\", no drive letter, without USER.LST",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::create_directory(h.path("{:"));
       h.write_drop({.data_dir = "{:/"});
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL USER.LST does not exist: the visit would end with \"{:/USER.LST not found.\"; "
           "put the host's USER.LST in the data directory"};
     }},
    {"data directory line empty",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write("DOOR.SYS", drop_file_bytes({.log_dir = h.path("logs/"), .data_dir = ""}));
     },
     [](const HostDir&) -> std::vector<std::string> {
       // The one fault: USER.LST, which the door would look for in the working directory, is
       // not judged on top of it.
       return {
           "FAIL data directory (line 17) is empty: write the directory of USER.LST, ending "
           "in /"};
     }},
    {"data directory without its /",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.data_dir = h.path("data")});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL data directory \"" + h.path("data") +
               "\" does not end in /: the door would use " + h.path("dataUSER.LST") + "; write \"" +
               h.path("data/") + "\""};
     }},
    {"data directory a regular file",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.data_dir = h.path("data/USER.LST/")});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL data directory \"" + h.path("data/USER.LST/") +
               "\" is not a directory: correct line 17"};
     }},
    {"data directory through a regular file",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.data_dir = h.path("data/USER.LST/x/")});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL data directory \"" + h.path("data/USER.LST/x/") +
               "\" does not exist: create it, or correct line 17"};
     }},
    {"log directory without its /",
     [](const HostDir& h, RunOptions&, std::string&) { h.write_drop({.log_dir = h.path("logs")}); },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL log directory \"" + h.path("logs") +
               "\" does not end in /: the door would use " + h.path("logsACTIVITY.LOG") +
               "; write \"" + h.path("logs/") + "\""};
     }},
    {"drop file with LF line ends",
     [](const HostDir& h, RunOptions&, std::string&) {
       std::string bytes = drop_file_bytes(absolute(h));
       std::erase(bytes, '\r');
       h.write("DOOR.SYS", bytes);
     },
     [](const HostDir&) -> std::vector<std::string> {
       // The lines the checks after it look at are not read: that is the one fault.
       return {
           "FAIL drop file has lines ending in LF alone, so it reads as empty (no lines at all): "
           "end every line with CR LF"};
     }},
    {"drop file empty",
     [](const HostDir& h, RunOptions&, std::string&) { h.write("DOOR.SYS", ""); },
     [](const HostDir&) -> std::vector<std::string> {
       // Read, and found to hold nothing: a fault of the host's, not a file it cannot read.
       return {
           "FAIL drop file is empty: the host must write the visit's values into it, one a line"};
     }},
    {"drop file with no line end at all",
     [](const HostDir& h, RunOptions&, std::string&) {
       std::string bytes = drop_file_bytes(absolute(h));
       std::erase(bytes, '\r');
       std::erase(bytes, '\n');
       h.write("DOOR.SYS", bytes);
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL drop file has no CR LF line end, so it reads as empty: end every line with CR LF"};
     }},
    {"drop file with a lone CR",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write("DOOR.SYS", with_line_end(absolute(h), 5, "\r"));
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL drop file line 5 ends in CR without LF, so line 6 loses its first character: "
           "end every line with CR LF"};
     }},
    {"drop file with one line ending in LF alone",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write("DOOR.SYS", with_line_end(absolute(h), 2, "\n"));
     },
     [](const HostDir&) -> std::vector<std::string> {
       // Line 2 swallows line 3, so every later value moves up a line, as the door would read them.
       return {
           "FAIL drop file line 2 holds an LF without a CR, so lines run together: end every line "
           "with CR LF",
           "FAIL data directory \"ACTIVITY.LOG\" does not end in /: the door would use "
           "ACTIVITY.LOGUSER.LST; "
           "write \"ACTIVITY.LOG/\"",
           "FAIL log file name (line 18) is empty: write the log's name, such as ACTIVITY.LOG"};
     }},
    {"drop file whose last line, 31, holds an LF alone",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write("DOOR.SYS", with_line_end(absolute(h), 31, "\n0\r\n"));
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL drop file line 31 holds an LF without a CR, so lines run together: end every line "
           "with CR LF"};
     }},
    {"drop file of 17 lines",
     [](const HostDir& h, RunOptions&, std::string&) {
       std::string bytes = drop_file_bytes(absolute(h));
       size_t at = 0;
       for (int n = 0; n < 17; ++n) at = bytes.find("\r\n", at) + 2;
       h.write("DOOR.SYS", bytes.substr(0, at));
     },
     [](const HostDir&) -> std::vector<std::string> {
       // Line 16, the log directory, is read and passes; lines 17 and 18 are not read.
       return {
           "FAIL drop file has 17 lines, but the door uses lines 0 to 18: write every line, "
           "21 or more as a DOOR.SYS has"};
     }},
    {"drop file whose last used line has no CR LF",
     [](const HostDir& h, RunOptions&, std::string&) {
       std::string bytes = drop_file_bytes(absolute(h));
       size_t at = 0;
       for (int n = 0; n < 18; ++n) at = bytes.find("\r\n", at) + 2;
       h.write("DOOR.SYS", bytes.substr(0, at) + "ACTIVITY.LOG");
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL drop file has 18 lines, but the door uses lines 0 to 18: line 18 has no CR LF and "
           "is not "
           "read; end every line with CR LF"};
     }},
    {"drop file whose directories lie past byte 1024",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write("DOOR.SYS", with_line_end(absolute(h), 10, std::string(1000, 'x') + "\r\n"));
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL drop file has 10 lines, but the door uses lines 0 to 18: only the first 1024 "
           "bytes are read, "
           "and line 10 does not end within them; lines 0 to 18 must fit in 1024 bytes"};
     }},
    {"user past the end of USER.LST",
     [](const HostDir& h, RunOptions&, std::string&) { h.write_drop({.user_number = "3"}); },
     [](const HostDir& h) -> std::vector<std::string> {
       return {
           "FAIL USER.LST (3072 bytes) does not hold the whole record of user 3 (bytes 3072 to "
           "4095): "
           "the visit would end with \"No record for user 3 in " +
           h.path("data/USER.LST") + ".\"; correct line 0, or add the user"};
     }},
    {"user -3, that is 65533",
     [](const HostDir& h, RunOptions&, std::string&) { h.write_drop({.user_number = "-3"}); },
     [](const HostDir& h) -> std::vector<std::string> {
       return {
           "FAIL USER.LST (3072 bytes) does not hold the whole record of user 65533 "
           "(bytes 67105792 to 67106815): the visit would end with \"No record for user 65533 in " +
           h.path("data/USER.LST") + ".\"; correct line 0, or add the user"};
     }},
    {"USER.LST not a whole number of records",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write("data/USER.LST", h.read("data/USER.LST") + "tail");
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {
           "FAIL USER.LST is 3076 bytes, not a whole number of 1024-byte records: it is cut short, "
           "or not a user list of this kind"};
     }},
    {"USER.LST missing",
     [](const HostDir& h, RunOptions&, std::string&) { fs::remove(h.path("data/USER.LST")); },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL USER.LST does not exist: the visit would end with \"" +
               h.path("data/USER.LST") +
               " not found.\"; put the host's USER.LST in the data directory"};
     }},
    {"USER.LST a directory",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::remove(h.path("data/USER.LST"));
       fs::create_directory(h.path("data/USER.LST"));
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL USER.LST is a directory: the visit would end with \"" +
               h.path("data/USER.LST") + " not found.\"; put the host's user list there"};
     }},
    {"USER.LST not writable for the door's user",
     [](const HostDir& h, RunOptions& options, std::string&) {
       run_as_outsider(h, options);
       chmod(h.path("data/USER.LST").c_str(), 0444);
       chmod(h.path("logs").c_str(), 0777);  // the log is open to all, so it is not a fault here
       chmod(h.path("logs/ACTIVITY.LOG").c_str(), 0666);
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL USER.LST may not be written by this user (uid " +
               std::to_string(outsider_id()) +
               "): the first deposit or withdrawal would end the visit with \"Can't write " +
               h.path("data/USER.LST") + ".\"; let this user write it (chown or chmod)"};
     }},
    {"log directory missing",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.log_dir = h.path("gone/")});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL log directory \"" + h.path("gone/") +
               "\" does not exist: create it, or correct line 16"};
     }},
    {"log that the door's user may not create",
     [](const HostDir& h, RunOptions& options, std::string&) {
       fs::remove(h.path("logs/ACTIVITY.LOG"));
       run_as_outsider(h, options);
       chmod(h.path("data/USER.LST").c_str(), 0666);  // open to all, so it is not a fault here
       chmod(h.path("logs").c_str(), 0555);
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL activity log does not exist, and this user (uid " +
               std::to_string(outsider_id()) + ") may not create it in \"" + h.path("logs/") +
               "\": Permission denied; let this user write there, or create the log"};
     }},
    {"log name empty",
     [](const HostDir& h, RunOptions&, std::string&) { h.write_drop({.log_name = ""}); },
     [](const HostDir&) -> std::vector<std::string> {
       return {"FAIL log file name (line 18) is empty: write the log's name, such as ACTIVITY.LOG"};
     }},
    {"log path a directory",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::create_directory(h.path("logs/old"));
       h.write_drop({.log_name = "old"});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL activity log \"" + h.path("logs/old") +
               "\" is a directory: its entries would be lost in silence; correct line 18"};
     }},
    {"relative paths checked from another directory",
     [](const HostDir& h, RunOptions& options, std::string& drop_path) {
       h.write_drop({.log_dir = "logs/", .data_dir = "data/"});
       options.cwd = h.path("logs");
       drop_path = h.path("DOOR.SYS");
     },
     [](const HostDir& h) -> std::vector<std::string> {
       std::string from = " (relative, from " + h.path("logs") +
                          "): create it, start the door in the host's directory, or correct line ";
       return {"FAIL data directory \"data/\" does not exist" + from + "17",
               "FAIL log directory \"logs/\" does not exist" + from + "16"};
     }},
    {"relative log directory missing, checked from the host's directory",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.log_dir = "newlogs/", .data_dir = h.path("data/")});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       std::string root = h.path("");
       root.pop_back();  // the working directory, without the / that path("") ends in
       return {"FAIL log directory \"newlogs/\" does not exist (relative, from " + root +
               "): create it, start the door in the host's directory, or correct line 16"};
     }},
    {"log name with a directory that does not exist",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.log_name = "old/ACTIVITY.LOG"});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL activity log \"" + h.path("logs/old/ACTIVITY.LOG") +
               "\" would be created in \"" + h.path("logs/old/") +
               "\", which does not exist: its entries would be lost in silence; create it, or "
               "correct line 18"};
     }},
    {"log a symbolic link into a directory that does not exist",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::remove(h.path("logs/ACTIVITY.LOG"));
       fs::create_symlink("archive/ACTIVITY.LOG", h.path("logs/ACTIVITY.LOG"));
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL activity log \"" + h.path("logs/ACTIVITY.LOG") + "\" (a symbolic link to \"" +
               h.path("logs/archive/ACTIVITY.LOG") + "\") would be created in \"" +
               h.path("logs/archive/") +
               "\", which does not exist: its entries would be lost in silence; create it, or "
               "correct the link"};
     }},
    {"log a symbolic link to itself",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::remove(h.path("logs/ACTIVITY.LOG"));
       fs::create_symlink("ACTIVITY.LOG", h.path("logs/ACTIVITY.LOG"));
     },
     [](const HostDir&) -> std::vector<std::string> {
       return {"FAIL activity log cannot be reached by this user (uid " +
               std::to_string(geteuid()) + "): Too many levels of symbolic links"};
     }},
    {"data directory a symbolic link to itself",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::remove_all(h.path("data"));
       fs::create_symlink("data", h.path("data"));
     },
     [](const HostDir& h) -> std::vector<std::string> {
       // Nothing is said of USER.LST in a directory the check has just found it cannot reach.
       return {"FAIL data directory \"" + h.path("data/") +
               "\" cannot be reached by this user (uid " + std::to_string(geteuid()) +
               "): Too many levels of symbolic links"};
     }},
    {"log directory a symbolic link to itself",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::remove_all(h.path("logs"));
       fs::create_symlink("logs", h.path("logs"));
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL log directory \"" + h.path("logs/") +
               "\" cannot be reached by this user (uid " + std::to_string(geteuid()) +
               "): Too many levels of symbolic links"};
     }},
    {"log a FIFO",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::remove(h.path("logs/ACTIVITY.LOG"));
       mkfifo(h.path("logs/ACTIVITY.LOG").c_str(), 0644);
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL activity log \"" + h.path("logs/ACTIVITY.LOG") +
               "\" is not a regular file: name a log file on line 18"};
     }},
    {"log named USER.LST",
     [](const HostDir& h, RunOptions&, std::string&) {
       h.write_drop({.log_dir = h.path("data/"), .log_name = "USER.LST"});
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL activity log \"" + h.path("data/USER.LST") +
               "\" is the same file as USER.LST: log entries and the user list cannot share a "
               "file; name a log file of its own on line 18"};
     }},
    {"log a hard link to USER.LST",
     [](const HostDir& h, RunOptions&, std::string&) {
       fs::remove(h.path("logs/ACTIVITY.LOG"));
       fs::create_hard_link(h.path("data/USER.LST"), h.path("logs/ACTIVITY.LOG"));
     },
     [](const HostDir& h) -> std::vector<std::string> {
       return {"FAIL activity log \"" + h.path("logs/ACTIVITY.LOG") +
               "\" is the same file as USER.LST: log entries and the user list cannot share a "
               "file; name a log file of its own on line 18"};
     }},
};

TEST(Check, EachBrokenHostFailsWithTheLineThatNamesItsFault) {
  for (const BrokenHost& broken : kBrokenHosts) {
    SCOPED_TRACE(broken.name);
    HostDir host;
    set_up_plain_host(host);
    RunOptions options;
    std::string drop_path = "DOOR.SYS";
    options.cwd = host.path("");
    broken.spoil(host, options, drop_path);
    if (options.cwd.empty()) options.cwd = host.path("");
    Snapshot before = snapshot(host.path(""));

    RunResult r = run_piped({"--check", drop_path}, "", options);

    EXPECT_EQ(r.status, 1) << r.output;
    std::vector<std::string> faults = broken.faults(host);
    EXPECT_EQ(lines_starting(r.output, "FAIL "), faults) << r.output;
    std::string summary = faults.size() == 1 ? "1 check failed.\n"
                                             : std::to_string(faults.size()) + " checks failed.\n";
    EXPECT_TRUE(r.output.ends_with(summary)) << r.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << "plain LF lines";
    EXPECT_EQ(changes(before, snapshot(host.path(""))), "");
  }
}

struct GoodHost {
  const char* name;
  std::function<void(const HostDir&)> set_up;       // changes the plain host
  std::function<std::string(const HostDir&)> line;  // one line of the report, whole
};

const GoodHost kGoodHosts[] = {
    {"absolute paths", [](const HostDir&) {},
     [](const HostDir& h) { return "ok   data directory \"" + h.path("data/") + "\" exists"; }},
    {"a log not there yet", [](const HostDir& h) { fs::remove(h.path("logs/ACTIVITY.LOG")); },
     [](const HostDir&) -> std::string {
       return "ok   activity log does not exist yet: the door creates it with its first entry";
     }},
    {"a log that is a symbolic link to a file not there yet",
     [](const HostDir& h) {
       fs::remove(h.path("logs/ACTIVITY.LOG"));
       fs::create_symlink(h.path("logs/2027.LOG"), h.path("logs/ACTIVITY.LOG"));
     },
     [](const HostDir& h) {
       return "ok   activity log \"" + h.path("logs/ACTIVITY.LOG") + "\" (a symbolic link to \"" +
              h.path("logs/2027.LOG") +
              "\") does not exist yet: the door creates it with its first entry";
     }},
    {"a log the flags keep untouched",
     [](const HostDir& h) { h.write_drop({.flag_11 = "1", .flag_14 = "0"}); },
     [](const HostDir&) -> std::string {
       return "ok   log rule: line 11 is not 0 and line 14 is 0, so this visit leaves the log "
              "untouched";
     }},
    {"the confinement of a visit that keeps no log",
     [](const HostDir& h) { h.write_drop({.flag_11 = "1", .flag_14 = "0"}); },
     [](const HostDir&) { return confinement_line(false); }},
    {"the confinement of a visit that keeps a log", [](const HostDir&) {},
     [](const HostDir&) { return confinement_line(true); }},
    {"both log flags on", [](const HostDir& h) { h.write_drop({.flag_11 = "1", .flag_14 = "1"}); },
     [](const HostDir&) -> std::string {
       return "ok   log rule: lines 11 and 14 are not 0, so this visit writes its entries and a "
              "closing line end";
     }},
    {"a drop file of exactly the 1024 bytes read, so nothing is cut",
     [](const HostDir& h) {
       std::string bytes = drop_file_bytes(absolute(h));
       h.write("DOOR.SYS",
               with_line_end(absolute(h), 21, std::string(1024 - bytes.size(), 'x') + "\r\n"));
     },
     [](const HostDir&) -> std::string { return "ok   drop file: 32 lines, CR LF line ends"; }},
    {"an LF alone inside line 32, past the lines a visit parses",
     [](const HostDir& h) { h.write("DOOR.SYS", drop_file_bytes(absolute(h)) + "x\ny\r\n"); },
     [](const HostDir&) -> std::string { return "ok   drop file: 33 lines, CR LF line ends"; }},
    {"screen width 0", [](const HostDir& h) { h.write_drop({.screen_width = "0"}); },
     [](const HostDir&) -> std::string { return "screen width    0 (no centring)"; }},
    {"a drop file cut at byte 1024 inside a line nothing uses",
     [](const HostDir& h) {
       h.write("DOOR.SYS", with_line_end(absolute(h), 21, std::string(1000, 'x') + "\r\n"));
     },
     [](const HostDir& h) {
       return "ok   drop file: 21 lines, CR LF line ends (" +
              std::to_string(h.read("DOOR.SYS").size()) +
              " bytes, of which the first 1024 are read)";
     }},
};

TEST(Check, HostsSetUpRightPassEveryCheck) {
  for (const GoodHost& good : kGoodHosts) {
    SCOPED_TRACE(good.name);
    HostDir host;
    set_up_plain_host(host);
    good.set_up(host);
    Snapshot before = snapshot(host.path(""));

    RunResult r = run_piped({"--check", host.path("DOOR.SYS")}, "");

    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lines_starting(r.output, good.line(host)), std::vector<std::string>{good.line(host)})
        << r.output;
    EXPECT_EQ(lines_starting(r.output, "FAIL").size(), 0u) << r.output;
    EXPECT_TRUE(r.output.ends_with("\nEvery check passed.\n")) << r.output;
    EXPECT_EQ(changes(before, snapshot(host.path(""))), "");
  }
}

// What a sysop sees on the host that comes with the door, run from its directory.
// The type of the file system `path` is on, as findmnt names it from the mount table.
std::string mounted_type(const std::string& path) {
  std::string command = "findmnt -n -o FSTYPE -T '" + path + "'";
  FILE* out = popen(command.c_str(), "r");
  std::string type;
  if (out == nullptr) return type;
  char buffer[64];
  while (fgets(buffer, sizeof buffer, out) != nullptr) type += buffer;
  pclose(out);
  while (!type.empty() && type.back() == '\n') type.pop_back();
  return type;
}

TEST(Check, SampleHostPrintsItsValuesAndAllOk) {
  HostDir host;
  fs::copy(sample_host_under_test(), host.path(""),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  Snapshot before = snapshot(host.path(""));

  RunResult r = run_piped({"--check", "DOOR.SYS"}, "", {.cwd = host.path("")});

  std::string root = host.path("");
  root.pop_back();  // the working directory, without the / that path("") ends in
  EXPECT_EQ(
      r.output,
      kTitle +
          " check of drop file DOOR.SYS\n"
          "working dir     " +
          root +
          "\n"
          "user number     1 (record at byte 1024 of USER.LST)\n"
          "user name       Sam\n"
          "time left       1800.0 seconds (30.0 minutes)\n"
          "ANSI colour     on (line 13: 1)\n"
          "screen width    80 columns\n"
          "log flags       line 11: 0, line 14: 1 (the log is written)\n"
          "data directory  data/\n"
          "USER.LST        data/USER.LST (" +
          root +
          "/data/USER.LST)\n"
          "log path        logs/ACTIVITY.LOG (" +
          root +
          "/logs/ACTIVITY.LOG)\n"
          "\n"
          "ok   drop file: 23 lines, CR LF line ends\n"
          "ok   data directory \"data/\" exists (relative, from " +
          root +
          ": start the door there)\n"
          "ok   data directory is on " +
          mounted_type(root) +
          ", a file system of this machine\n"
          "ok   USER.LST is a file of 4 records of 1024 bytes\n"
          "ok   USER.LST holds the whole record of user 1 (bytes 1024 to 2047)\n"
          "ok   USER.LST may be read and written by this user (uid " +
          std::to_string(geteuid()) +
          ")\n"
          "ok   log directory \"logs/\" exists (relative, from " +
          root +
          ": start the door there)\n"
          "ok   log directory is on " +
          mounted_type(root) +
          ", a file system of this machine\n"
          "ok   activity log exists, and this user (uid " +
          std::to_string(geteuid()) +
          ") may append to it\n"
          "ok   log rule: line 11 is 0, so this visit writes its entries and a closing line end\n" +
          confinement_line(true) +
          "\n"
          "Every check passed.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(changes(before, snapshot(host.path(""))), "");
}

// Absolute paths need no resolution, and drop-file text shows as it is, spaces and all.
TEST(Check, AbsolutePathsAndTextsAreShownAsWritten) {
  HostDir host;
  set_up_plain_host(host);
  host.write_drop({.user_name = "Sam Spade"});
  std::string root = host.path("");
  root.pop_back();

  RunResult r = run_piped({"--check", host.path("DOOR.SYS")}, "", {.cwd = root});

  // clang-format off
  EXPECT_EQ(r.output.substr(0, r.output.find("\n\n") + 2),
            kTitle + " check of drop file " + root + "/DOOR.SYS\n"
            "working dir     " + root + "\n"
            "user number     1 (record at byte 1024 of USER.LST)\n"
            "user name       Sam Spade\n"
            "time left       1800.0 seconds (30.0 minutes)\n"
            "ANSI colour     off (line 13: 0)\n"
            "screen width    80 columns\n"
            "log flags       line 11: 0, line 14: 0 (the log is written)\n"
            "data directory  " + root + "/data/\n"
            "USER.LST        " + root + "/data/USER.LST\n"
            "log path        " + root + "/logs/ACTIVITY.LOG\n"
            "\n");
  // clang-format on
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Check, DropFileThatCannotBeReadIsStatusTwo) {
  HostDir host;
  ASSERT_EQ(mkfifo(host.path("FIFO").c_str(), 0644), 0);
  struct Case {
    std::string path, why;
  };
  const Case cases[] = {
      {host.path("NONE.SYS"), "No such file or directory"},
      {host.path("data"), "it is a directory"},
      // Read, a FIFO would block the check or take what the host wrote for a visit.
      {host.path("FIFO"), "not a regular file, which the check does not read"},
  };
  for (const Case& c : cases) {
    Snapshot before = snapshot(host.path(""));
    RunResult r = run_piped({"--check", c.path}, "");
    EXPECT_EQ(r.output, "Can't open " + c.path + ": " + c.why + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(changes(before, snapshot(host.path(""))), "");
  }
}

// The kernel's own reason, as the door's user meets it: here a drop file that only its
// owner may read, checked as nobody.
TEST(Check, DropFileTheDoorsUserMayNotReadSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the check as another user (nobody)";
  HostDir host;
  set_up_plain_host(host);
  RunOptions options;
  run_as_outsider(host, options);
  chmod(host.path("DOOR.SYS").c_str(), 0600);
  Snapshot before = snapshot(host.path(""));

  RunResult r = run_piped({"--check", host.path("DOOR.SYS")}, "", options);

  EXPECT_EQ(r.output, "Can't open " + host.path("DOOR.SYS") + ": Permission denied\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(changes(before, snapshot(host.path(""))), "");
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const std::string help =
      "Usage: " + door_path() +
      " [path to BBS drop file]\n"
      "A BBS door that banks a caller's online time; the host gives it the drop file.\n"
      "Sysop: --check DROPFILE checks the host's setup without starting a visit;\n"
      "       --version prints the door's name and version.\n";
  struct Case {
    const char* argument;
    std::string output;
  };
  const Case cases[] = {{"--help", help}, {"-h", help}, {"--version", kTitle + "\n"}};
  for (const Case& c : cases) {
    RunResult r = run_piped({c.argument}, "Q");
    EXPECT_EQ(r.output, c.output) << c.argument;
    EXPECT_EQ(r.status, 0) << c.argument;
  }
}

TEST(CommandLine, CheckWithoutItsOneDropFileIsTheUsageError) {
  HostDir host;
  set_up_plain_host(host);
  for (const auto& args :
       {std::vector<std::string>{"--check"},
        std::vector<std::string>{"--check", host.path("DOOR.SYS"), host.path("DOOR.SYS")}}) {
    RunResult r = run_piped(args, "Q");
    EXPECT_EQ(r.output, "Usage: " + door_path() + " [path to BBS drop file]\r\n");
    EXPECT_EQ(r.status, 1);
  }
}

// The door's command line run by the shell, with `redirections` applied to its standard
// descriptors first, as a sysop's script might start it.
RunResult run_from_shell(const std::string& redirections, const std::vector<std::string>& args,
                         RunOptions options = {}) {
  std::vector<std::string> shell_args = {"-c", "exec \"$0\" \"$@\" " + redirections,
                                         door_under_test()};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  options.program = "/bin/sh";
  return run_piped(shell_args, "", options);
}

// Standard input closed, the drop file opens as descriptor 0 and is read as any other.
TEST(CommandLine, CheckWithStandardInputClosedReadsTheDropFile) {
  HostDir host;
  set_up_plain_host(host);
  RunResult open_input = run_piped({"--check", host.path("DOOR.SYS")}, "");
  ASSERT_EQ(open_input.status, 0) << open_input.output;

  RunResult r = run_from_shell("<&-", {"--check", host.path("DOOR.SYS")});

  EXPECT_EQ(r.output, open_input.output);
  EXPECT_EQ(r.status, 0);
}

// Output nobody takes, on a full device or into a pipe whose reader has gone (as in
// `zelvorin --check DOOR.SYS | head -1`): the check goes on unheard, nothing ends it, and
// its status still gives the verdict.
TEST(CommandLine, CheckWithOutputNobodyTakesEndsWithItsVerdict) {
  struct Case {
    const char* name;
    const char* user;  // on the drop file; null: no drop file at all
    int status;
  };
  const Case cases[] = {
      {"every check passes", "1", 0},
      {"user 3 is past the end of USER.LST", "3", 1},
      {"no drop file", nullptr, 2},
  };
  for (bool closed_pipe : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(closed_pipe ? "a closed pipe, " : "a full device, ") + c.name);
      HostDir host;
      set_up_plain_host(host);
      if (c.user != nullptr)
        host.write_drop({.user_number = c.user});
      else
        fs::remove(host.path("DOOR.SYS"));

      RunResult r = closed_pipe ? run_piped({"--check", host.path("DOOR.SYS")}, "",
                                            {.timeout_seconds = 10, .output_closed = true})
                                : run_from_shell(">/dev/full", {"--check", host.path("DOOR.SYS")},
                                                 {.timeout_seconds = 10});

      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, c.status);
    }
  }
}

// Standard output that takes a few bytes a write, as a pipe read slowly or a terminal may:
// the report comes out byte for byte as it does when every write takes it all.
TEST(CommandLine, CheckOnAnOutputThatTakesAFewBytesAtATimeReportsTheSame) {
  if (!call_holding_allowed())
    GTEST_SKIP() << "the door's writes cannot be held here (no seccomp listener may be installed)";
  for (const char* user : {"1", "3"}) {  // user 3 is past the end of USER.LST
    HostDir host;
    set_up_plain_host(host);
    host.write_drop({.user_number = user});
    RunResult whole = run_piped({"--check", host.path("DOOR.SYS")}, "");
    for (int bytes : {1, 7}) {
      SCOPED_TRACE(std::string("user ") + user + ", " + std::to_string(bytes) + " bytes a write");
      RunResult r =
          run_piped({"--check", host.path("DOOR.SYS")}, "", {.output_bytes_per_write = bytes});
      EXPECT_EQ(r.output, whole.output);
      EXPECT_EQ(r.status, whole.status);
    }
  }
}

// A host directory on a read-only file system: no chown or chmod can let the door write
// there, so the check says what it is and what mends it. Each directory is made read-only by
// a bind mount in a mount namespace of the check's own: as root directly, as another user
// inside a user namespace of its own. Skipped where no such namespace may be made.
TEST(Check, AReadOnlyFileSystemIsNamedWithItsMend) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "/usr/bin/unshare is not installed";
  struct Case {
    const char* name;
    const char* read_only;  // the host's directory mounted read-only
    bool log_there;
    std::function<std::string(const HostDir&)> fault;
  };
  const Case cases[] = {
      {"USER.LST", "data", true,
       [](const HostDir& h) {
         return "FAIL USER.LST may not be written: it is on a read-only file system; the first "
                "deposit or withdrawal would end the visit with \"Can't write " +
                h.path("data/USER.LST") + ".\"; mount that file system read-write";
       }},
      {"the log", "logs", true,
       [](const HostDir&) -> std::string {
         return "FAIL activity log may not be written: it is on a read-only file system; its "
                "entries would be lost in silence; mount that file system read-write, or name a "
                "log elsewhere on line 18";
       }},
      {"the log's directory, the log not there yet", "logs", false,
       [](const HostDir& h) {
         return "FAIL activity log does not exist, and cannot be created in \"" + h.path("logs/") +
                "\": it is on a read-only file system; its entries would be lost in silence; "
                "mount that file system read-write, or name a log elsewhere on line 18";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostDir host;
    set_up_plain_host(host);
    if (!c.log_there) fs::remove(host.path("logs/ACTIVITY.LOG"));
    const std::string dir = host.path(c.read_only);
    std::vector<std::string> args;
    if (geteuid() != 0) args = {"--user", "--map-root-user"};
    args.insert(args.end(), {"--mount", "--propagation", "private", "/bin/sh", "-c",
                             "mount --bind \"$2\" \"$2\" && mount -o remount,bind,ro \"$2\" && "
                             "! touch \"$2\"/probe 2>/dev/null && exec \"$0\" --check \"$1\"",
                             ZELVORIN_EXE, host.path("DOOR.SYS"), dir});
    RunResult r = run_piped(args, "", {.program = "/usr/bin/unshare"});
    if (r.output.find("FAIL") == std::string::npos && r.status != 0)
      GTEST_SKIP() << "no read-only bind mount in a mount namespace of the test's own here "
                      "(unshare or mount reports why above)";
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(lines_starting(r.output, "FAIL "), std::vector<std::string>{c.fault(host)})
        << r.output;
    EXPECT_EQ(r.output.find("chown"), std::string::npos) << r.output;
  }
}

// Without /proc (a chroot, a container) the program cannot learn its own path and is
// named plainly. The door runs in a mount namespace of its own with /proc covered: as
// root directly, as another user inside a user namespace of its own.
TEST(CommandLine, HelpWithoutProcNamesTheProgramPlainly) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "/usr/bin/unshare is not installed";
  auto without_proc = [](const char* argument) {
    std::vector<std::string> args;
    if (geteuid() != 0) args = {"--user", "--map-root-user"};
    args.insert(args.end(),
                {"--mount", "--propagation", "private", "/bin/sh", "-c",
                 "mount -t tmpfs none /proc && ! [ -e /proc/self ] && exec \"$0\" \"$1\"",
                 door_under_test(), argument});
    return run_piped(args, "", {.program = "/usr/bin/unshare"});
  };
  RunResult version = without_proc("--version");
  if (version.output != kTitle + "\n")
    GTEST_SKIP() << "/proc cannot be hidden from the door here: this system allows no new mount "
                    "namespace, or no tmpfs mounted in one (unshare reports why above)";
  std::string help = run_piped({"--help"}, "").output;
  ASSERT_TRUE(help.starts_with("Usage: " + door_path() + " ")) << help;
  help.replace(7, door_path().size(), "zelvorin");

  RunResult r = without_proc("--help");

  EXPECT_EQ(r.output, help);
  EXPECT_EQ(r.status, 0);
}

// Only the exact options are taken: any other one argument is a drop file, as it always was.
TEST(CommandLine, ArgumentsThatOnlyLookLikeOptionsAreDropFiles) {
  for (const char* argument : {"--helpx", "-x", "-H", "--VERSION", "--check=DOOR.SYS", "-"}) {
    RunResult r = run_piped({argument}, "Q");
    EXPECT_EQ(r.output, std::string("Can't open ") + argument + "\r\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
