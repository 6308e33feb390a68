/// The door's confinement: once its files are known it gives up every power a visit does not use.
#pragma once

#include <string>

/// What confine_door got from the kernel, or what it would get (foresee_confinement).
struct Confinement {
  bool no_new_privileges = false;   // no program it could run would gain privileges
  int landlock_abi = 0;             // the Landlock ABI its file rules use; 0: none, -1: a
                                    // rule refused (foreseen only; the door then has none)
  bool system_call_filter = false;  // every system call a visit does not make is refused
};

/// What the filter does with a call a visit does not make, as the door was built
/// (ZELVORIN_FILTER_REFUSAL): fails it with EPERM, lets it through for the kernel to log,
/// or ends the door with SIGSYS.
enum class FilterRefusal { eperm, logged, trapped };
FilterRefusal filter_refusal();

/// Whether the door has a filter for the architecture it runs on.
bool filter_written_for_this_architecture();

/// Sets PR_SET_NO_NEW_PRIVS, which the two others need; false when the kernel refuses.
bool forbid_new_privileges();

/// Reads the time zone while files are still open to the door, then forbids new
/// privileges, restricts its files (Landlock) and filters its system calls (seccomp), in
/// that order. For a visit, once the drop file is read and before the caller's first key.
Confinement confine_door(const std::string& user_list_path, const std::string& log_path);

/// What confine_door would get for these files, found without confining this process:
/// for the sysop's check.
Confinement foresee_confinement(const std::string& user_list_path, const std::string& log_path);

/// What a visit calls to confine itself: confine_door. A process that runs many visits in
/// turn and must keep its own powers (the in-process fuzz target) points it elsewhere.
extern Confinement (*confine_visit)(const std::string& user_list_path, const std::string& log_path);
