// Confinement on Linux, in the order the kernel needs it. PR_SET_NO_NEW_PRIVS first: without
// it an unprivileged process may install neither of the others. Then Landlock's rules for
// the file system (confinement_landlock), which need their own system calls, and last the
// seccomp filter (confinement_filter), so that it need not let those through. Each is
// best effort: what the kernel lacks is left out, and the visit goes on.
#include "platform/confinement.hpp"

#include <linux/seccomp.h>
#include <sys/prctl.h>

#include "platform/clock.hpp"
#include "platform/confinement_filter.hpp"
#include "platform/confinement_landlock.hpp"

bool forbid_new_privileges() { return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; }

Confinement confine_door(const std::string& user_list_path, const std::string& log_path) {
  // The greeting's clock reads the time-zone file; once confined, the door could not.
  load_time_zone();
  Confinement confinement;
  confinement.no_new_privileges = forbid_new_privileges();
  if (!confinement.no_new_privileges) return confinement;
  confinement.landlock_abi = restrict_file_access(user_list_path, log_path);
  confinement.system_call_filter = filter_system_calls();
  return confinement;
}

Confinement foresee_confinement(const std::string& user_list_path, const std::string& log_path) {
  // PR_GET_NO_NEW_PRIVS answers for any kernel that could set it.
  Confinement confinement;
  confinement.no_new_privileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) >= 0;
  if (!confinement.no_new_privileges) return confinement;
  confinement.landlock_abi = file_access_abi(user_list_path, log_path);
  confinement.system_call_filter = system_call_filter_possible();
  return confinement;
}

FilterRefusal filter_refusal() {
  switch (kFilterRefusal & SECCOMP_RET_ACTION_FULL) {
    case SECCOMP_RET_LOG:
      return FilterRefusal::logged;
    case SECCOMP_RET_TRAP:
      return FilterRefusal::trapped;
    default:
      return FilterRefusal::eperm;
  }
}

bool filter_written_for_this_architecture() { return native_filter() != nullptr; }

Confinement (*confine_visit)(const std::string&, const std::string&) = confine_door;
