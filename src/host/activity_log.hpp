/// The host's activity log: the door appends one entry per transaction and one at the end.
#pragma once

#include <string>

#include "host/drop_file.hpp"

/// Whether the drop file's flags let this visit write to the log: line 11 is 0, or line 14 is not.
bool log_is_written(const DropInfo& drop);

/// Appends a line break and `text` to the drop file's log, unless its flags keep the log
/// untouched; a log that cannot be written is passed over in silence.
void append_log(const DropInfo& drop, const std::string& text);
