/// The host's activity log: the door appends one entry per transaction and one at the end.
#pragma once

#include <cstdint>

#include "common/format.hpp"
#include "host/drop_file.hpp"
#include "platform/file.hpp"

/// Whether the drop file's flags let this visit write to the log: line 11 is 0, or line 14 is not.
bool log_is_written(const DropInfo& drop);

/// Appends an entry to the drop file's log in one write: a line break, the door's tag and
/// the event, formatted. Nothing is written when the flags keep the log untouched, to a log
/// that is the file `user_list` (the log path names USER.LST), nor an entry that
/// `size_limit` would cut; a log that cannot be written is passed over in silence.
void log_event(const DropInfo& drop, uint64_t size_limit, const FileId& user_list,
               const char* format, ...) PRINTF_LIKE(4, 5);

/// Appends the line break that ends the last entry, as a visit does at its end; written
/// or passed over as an entry is.
void end_log(const DropInfo& drop, uint64_t size_limit, const FileId& user_list);
