// Log entries go out as one appending write each, so nodes sharing a log never interleave,
// and whole or not at all: an entry the file-size limit would cut is not written.
#include "host/activity_log.hpp"

#include "platform/file.hpp"

bool log_is_written(const DropInfo& drop) { return drop.flag_11 == 0 || drop.flag_14 != 0; }

void append_log(const DropInfo& drop, const std::string& text, uint64_t size_limit,
                const FileId& user_list) {
  if (!log_is_written(drop)) return;
  HostFile log;
  if (!open_for_append(drop.log_path, log)) return;
  // A log path that names USER.LST would put the entry among the host's user records.
  if (!same_file(log.id, user_list)) {
    std::string entry = "\r\n" + text;
    append_whole(log, entry.data(), entry.size(), size_limit);
  }
  close_file(log);
}
