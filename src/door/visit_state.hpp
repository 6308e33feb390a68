/// One caller's visit as the door knows it: the `Visit` value, and the time left in it.
#pragma once

#include <cstdint>
#include <string>

#include "host/drop_file.hpp"
#include "host/user_record.hpp"
#include "platform/file.hpp"
#include "term/color.hpp"

/// Everything the door knows of one caller's visit. run_door owns it for the life of the
/// process and hands it by reference to what needs it.
struct Visit {
  DropInfo drop;             // the drop file as read; never changed
  UserRecord record;         // the caller's record as last read, and as each transaction left it
  double seconds_left = 0;   // the drop file's time left, moved by each transaction
  int64_t started_ms = 0;    // when the visit began, on the monotonic clock
  Palette palette;           // the screen's colours, ANSI or none
  std::string banner_title;  // centred once, for the banner and again for the farewell
  uint64_t size_limit = UINT64_MAX;  // the file-size limit, read at the start
  FileId user_list_file;             // which file USER.LST was when last opened
};

/// The visit's time left now: its seconds left less a minute for every whole minute
/// since the visit began.
double time_left_now(const Visit& visit);

/// `seconds_left` less 60 seconds for every whole minute in `visit_ms`.
double time_left(double seconds_left, int64_t visit_ms);

/// Whole minutes in `seconds`, truncated; none for a negative or undefined time, and
/// at most 65536, more than any amount can ask for.
unsigned whole_minutes(double seconds);
