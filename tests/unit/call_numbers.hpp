// The system calls the door's seccomp filter is meant to let through, architecture by
// architecture, numbered by the kernel's own headers rather than by the door's tables:
// each list in a file of its own, as the headers' macros of one architecture clash with
// another's. A list is empty where its headers are not installed (the x86 ones on other
// machines); the generic table, aarch64's, is installed everywhere.
#pragma once

#include <vector>

struct MeantCall {
  const char* name;
  long number;
};

std::vector<MeantCall> meant_x86_64_calls();
std::vector<MeantCall> meant_aarch64_calls();
std::vector<MeantCall> meant_i386_calls();
