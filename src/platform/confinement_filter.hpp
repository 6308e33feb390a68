/// The confinement's system-call filter: for each architecture the door has one for, the
/// calls a visit makes, written out as a classic BPF program that seccomp runs at each call.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <span>

/// How a check looks at one half (32 bits) of a call's argument.
enum class ArgumentTest : uint8_t {
  one_of,     // it is one of `values`
  without,    // it has none of the bits in values[0]
  own_id_or,  // it is the process's own id, or one of `values`
};

/// One check on a call's argument; a call is let through only when all its checks hold.
struct ArgumentCheck {
  uint8_t index = 0;       // which argument
  bool high_half = false;  // its upper 32 bits (of a pointer); else the lower
  ArgumentTest test = ArgumentTest::one_of;
  uint8_t count = 0;  // of values
  uint32_t values[5] = {};
};

/// A system call the filter lets through, by its name and number on one architecture.
struct AllowedCall {
  const char* name = "";
  uint32_t number = 0;
  uint8_t check_count = 0;
  ArgumentCheck checks[3] = {};
};

/// One architecture's filter, built when the door is compiled, whatever it is compiled for.
struct FilterArchitecture {
  const char* name;                    // as uname -m names it
  uint32_t audit_arch;                 // what the kernel gives the filter for it
  std::span<const AllowedCall> calls;  // sorted by number
  std::span<const sock_filter> code;   // the program, its process id places left 0
  std::span<const int> own_id_at;      // the instructions that compare with the process's id
};

/// The verdict on a call the filter does not let through: it fails with EPERM; built with
/// ZELVORIN_FILTER_REFUSAL=log, it goes through and the kernel logs it; with trap, the
/// door gets SIGSYS and ends there.
extern const uint32_t kFilterRefusal;

/// Every architecture the door has a filter for.
std::span<const FilterArchitecture> filter_architectures();

/// The filter of the architecture the door runs on; nullptr where it has none, and the door
/// runs without one.
const FilterArchitecture* native_filter();

/// Copies `filter`'s program into `code` (room for all of it) with `own_id` in its places.
void write_filter(const FilterArchitecture& filter, uint32_t own_id, struct sock_filter* code);

/// Whether this door can filter its calls here: it has a filter for the architecture, and
/// the kernel takes seccomp filters.
bool system_call_filter_possible();

/// Installs the native filter, for this process and all it would start; false when there is
/// none, or the kernel refuses it.
bool filter_system_calls();
