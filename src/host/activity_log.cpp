// Log entries go out as one appending write each, so nodes sharing a log never interleave.
#include "host/activity_log.hpp"

#include "host/drop_file.hpp"
#include "platform/file.hpp"

bool log_is_written() { return drop_info.flag_11 == 0 || drop_info.flag_14 != 0; }

void append_log(const std::string& text) {
  if (!log_is_written()) return;
  append_to_file(drop_info.log_path, "\r\n" + text);
}
