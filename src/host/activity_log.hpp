/// The host's activity log: the door appends one entry per transaction and one at the end.
#pragma once

#include <cstdint>
#include <string>

#include "host/drop_file.hpp"
#include "platform/file.hpp"

/// Whether the drop file's flags let this visit write to the log: line 11 is 0, or line 14 is not.
bool log_is_written(const DropInfo& drop);

/// Appends a line break and `text` to the drop file's log in one write, unless its flags
/// keep the log untouched. Nothing is written to a log that is the file `user_list` (the
/// log path names USER.LST), nor an entry that `size_limit` would cut; a log that cannot be
/// written is passed over in silence.
void append_log(const DropInfo& drop, const std::string& text, uint64_t size_limit,
                const FileId& user_list);
