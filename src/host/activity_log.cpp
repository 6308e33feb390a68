// Log entries go out as one appending write each, so nodes sharing a log never interleave,
// and whole or not at all: an entry the file-size limit or a full disk would cut is not
// written (the file layer reserves the room first where a write could be stored in part).
#include "host/activity_log.hpp"

#include <stdarg.h>

namespace {

// What starts each of the door's entries: its name between the host's colour codes
// (Ctrl-C then a digit).
constexpr char kEntryTag[] = "   \0031ZLVN\0032: \0035";

void append_entry(const DropInfo& drop, const char* bytes, size_t size, uint64_t size_limit,
                  const FileId& user_list) {
  HostFile log;
  if (!open_for_append(drop.log_path, log)) return;
  // A log path that names USER.LST would put the entry among the host's user records.
  if (!same_file(log.id, user_list)) append_whole(log, bytes, size, size_limit);
  close_file(log);
}

}  // namespace

bool log_is_written(const DropInfo& drop) { return drop.flag_11 == 0 || drop.flag_14 != 0; }

void log_event(const DropInfo& drop, uint64_t size_limit, const FileId& user_list,
               const char* format, ...) {
  if (!log_is_written(drop)) return;
  char first_block[128];
  TextBuffer entry{first_block, 0, sizeof first_block};
  text_append(entry, "\r\n", 2);
  text_append(entry, kEntryTag, sizeof kEntryTag - 1);
  va_list arguments;
  va_start(arguments, format);
  append_vformat(entry, format, arguments);
  va_end(arguments);
  append_entry(drop, entry.bytes, entry.size, size_limit, user_list);
  text_free(entry);
}

void end_log(const DropInfo& drop, uint64_t size_limit, const FileId& user_list) {
  if (log_is_written(drop)) append_entry(drop, "\r\n", 2, size_limit, user_list);
}
