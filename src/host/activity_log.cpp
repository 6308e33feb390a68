// Log entries go out as one appending write each, so nodes sharing a log never interleave.
#include "host/activity_log.hpp"

#include "platform/file.hpp"

bool log_is_written(const DropInfo& drop) { return drop.flag_11 == 0 || drop.flag_14 != 0; }

void append_log(const DropInfo& drop, const std::string& text) {
  if (!log_is_written(drop)) return;
  append_to_file(drop.log_path, "\r\n" + text);
}
