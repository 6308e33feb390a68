/// The host's activity log: the door appends one entry per transaction and one at the end.
#pragma once

#include <string>

/// Whether the drop file's flags let this visit write to the log: line 11 is 0, or line 14 is not.
bool log_is_written();

/// Appends a line break and `text` to the log, unless the drop file's flags keep the log
/// untouched; a log that cannot be written is passed over in silence.
void append_log(const std::string& text);
