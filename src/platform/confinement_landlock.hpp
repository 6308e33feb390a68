/// The confinement's file rules: with the kernel's Landlock, the door may open files only
/// beneath the directories of USER.LST and of the activity log.
#pragma once

#include <string>

/// Where the kernel has Landlock, lets the process open files only beneath the directory of
/// `user_list_path` (to read and write) and of `log_path` (to create and write; empty: no
/// log), and where either is a symbolic link, beneath the directory it leads to as well;
/// and send signals only to itself. Returns the ABI used; 0 when the kernel has none, or
/// refuses one of the rules, and the process is then left as it was.
int restrict_file_access(const std::string& user_list_path, const std::string& log_path);

/// The ABI restrict_file_access would use for these paths, found by making the ruleset and
/// its rules without putting them in force: for the sysop's check. 0 where the kernel has
/// no Landlock, -1 where it refuses a rule.
int file_access_abi(const std::string& user_list_path, const std::string& log_path);

/// landlock_add_rule for a rule that names a directory (a LANDLOCK_RULE_PATH_BENEATH).
long real_add_landlock_rule(int ruleset, const void* rule);

/// How the rules are added: real_add_landlock_rule, or a stand-in that fails in a test.
extern long (*add_landlock_rule)(int ruleset, const void* rule);
