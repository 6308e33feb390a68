/// The door's confinement: once its files are known it gives up every power a visit does not use.
#pragma once

#include <string>

/// What confine_door got from the kernel.
struct Confinement {
  bool no_new_privileges = false;   // no program it could run would gain privileges
  int landlock_abi = 0;             // the Landlock ABI its file rules use; 0: none
  bool system_call_filter = false;  // every system call a visit does not make fails
};

/// Sets PR_SET_NO_NEW_PRIVS, which the two below need; false when the kernel refuses.
bool forbid_new_privileges();

/// Where the kernel has Landlock, lets the process open files only beneath the directory of
/// `user_list_path` (to read and write) and of `log_path` (to create and write; empty: no
/// log), and send signals only to itself. Returns the ABI used, 0 when there is none.
int restrict_file_access(const std::string& user_list_path, const std::string& log_path);

/// Installs a seccomp filter that lets through the system calls a visit makes (ioctl
/// for the terminal's modes only, fcntl for flags and locks, memory never executable,
/// signals only to itself) and fails every other with EPERM; false when it cannot.
bool filter_system_calls();

/// Reads the time zone while files are still open to the door, then all three above, in
/// that order. For a visit, once the drop file is read and before the caller's first key.
Confinement confine_door(const std::string& user_list_path, const std::string& log_path);

/// What a visit calls to confine itself: confine_door. A process that runs many visits in
/// turn and must keep its own powers (the in-process fuzz target) points it elsewhere.
extern Confinement (*confine_visit)(const std::string& user_list_path, const std::string& log_path);
