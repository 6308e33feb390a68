/// The host's activity log: the door appends one entry per transaction and one at the end.
#pragma once

#include <string>

/// Appends a line break and `text` to the log, unless the drop file's flags keep the log
/// untouched; a log that cannot be written is passed over in silence.
void append_log(const std::string& text);
