// The check reads the drop file with the visit's own reader and then only looks at the
// host's files (stat and the kernel's permission rules), so it changes nothing and never
// blocks on a FIFO. Each check prints one line: "ok" or what is wrong and how to mend it.
// A check whose ground is already reported wrong (USER.LST in a directory that is not
// there) is left out, so one fault gives one line.
#include "door/check.hpp"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <string>

#include "common/convert.hpp"
#include "common/format.hpp"
#include "common/version.hpp"
#include "host/activity_log.hpp"
#include "host/drop_file.hpp"
#include "host/user_record.hpp"
#include "platform/confinement.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "platform/plain_output.hpp"
#include "platform/probe.hpp"

namespace {

// The drop file's lines that the check names by number.
constexpr int kLogDirLine = 16;
constexpr int kDataDirLine = 17;
constexpr int kLogNameLine = 18;

// The counts of lines a drop file is judged by: a visit takes every value it uses from
// lines 0 to 18, the log file's name the last (kLinesUsed); it parses lines 0 to 31
// (DROP_LINES_PARSED), so a fault past them does no harm; and a host's DOOR.SYS has lines
// 0 to 20 at the least (kDoorSysLines), which is what a sysop is told to write.
constexpr int kLinesUsed = kLogNameLine + 1;
constexpr int kDoorSysLines = 21;

// What every check needs to say where a path leads and whose permissions count.
struct Context {
  DropInfo drop;  // as a visit would read it
  std::string working_dir;
  unsigned user_id = 0;
  int failures = 0;
  std::string shared_names;  // the shared file systems met, for the note at the end
};

// Drop-file text as a shell can show it: control bytes in caret notation, as cat -v does.
std::string shown(std::string_view text) {
  if (text.empty()) return "(empty)";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

bool is_relative(const std::string& path) { return path.empty() || path[0] != '/'; }

// A drive letter or a backslash: written for DOS, it names nothing here.
bool is_dos_path(const std::string& path) {
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive || path.find('\\') != std::string::npos;
}

// The path as the door would meet it from the working directory.
std::string resolved(const Context& c, const std::string& path) {
  if (!is_relative(path) || c.working_dir.empty()) return path;
  std::string whole = c.working_dir;
  if (whole.back() != '/') whole += '/';
  return whole + path;
}

// "data/USER.LST (/srv/bbs/data/USER.LST)" for a relative path, the path alone otherwise.
std::string with_resolution(const Context& c, const std::string& path) {
  if (path.empty() || !is_relative(path) || c.working_dir.empty()) return shown(path);
  return shown(path) + " (" + shown(resolved(c, path)) + ")";
}

// One check's line: "ok   " or "FAIL " before the text.
void report(Context& c, bool passed, const char* format, ...) PRINTF_LIKE(3, 4);

void report(Context& c, bool passed, const char* format, ...) {
  plain_print("%s", passed ? "ok   " : "FAIL ");
  va_list arguments;
  va_start(arguments, format);
  plain_vprint(format, arguments);
  va_end(arguments);
  plain_print("\n");
  if (!passed) ++c.failures;
}

const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

// The values a visit takes from the drop file, as it would use them.
void show_values(const Context& c, const char* path) {
  const DropInfo& d = c.drop;
  plain_print("Zelvorin %s check of drop file %s\n", ZELVORIN_VERSION, shown(path).c_str());
  plain_print("%-16s%s\n", "working dir",
              c.working_dir.empty() ? "(cannot be named)" : shown(c.working_dir).c_str());
  plain_print("%-16s%u (record at byte %llu of USER.LST)\n", "user number", unsigned{d.user_number},
              static_cast<unsigned long long>(d.user_number) * USER_RECORD_BYTES);
  plain_print("%-16s%s\n", "user name", shown(d.user_name).c_str());
  plain_print("%-16s%.1f seconds (%.1f minutes)\n", "time left", d.seconds_left,
              d.seconds_left / SECONDS_PER_MINUTE);
  plain_print("%-16s%s (line 13: %u)\n", "ANSI colour", d.ansi_enabled != 0 ? "on" : "off",
              unsigned{d.ansi_enabled});
  if (d.screen_width == 0)
    plain_print("%-16s0 (no centring)\n", "screen width");
  else
    plain_print("%-16s%u columns\n", "screen width", unsigned{d.screen_width});
  plain_print("%-16sline 11: %u, line 14: %u (%s)\n", "log flags", unsigned{d.flag_11},
              unsigned{d.flag_14},
              log_is_written(c.drop) ? "the log is written" : "nothing is written to the log");
  plain_print("%-16s%s\n", "data directory", shown(d.data_dir).c_str());
  plain_print("%-16s%s\n", "USER.LST", with_resolution(c, user_list_path(c.drop)).c_str());
  plain_print("%-16s%s\n\n", "log path", with_resolution(c, d.log_path).c_str());
}

// The lines, their ends, and the 1024 bytes a visit reads. Returns the count of lines read.
int check_drop_lines(Context& c, std::string_view bytes, uint64_t file_size) {
  DropFileShape shape = drop_file_shape(bytes);
  bool cut = file_size > DROP_FILE_BYTES;
  if (bytes.empty()) {
    report(c, false,
           "drop file is empty: the host must write the visit's values into it, one a line");
    return 0;
  }
  if (shape.lines == 0) {
    if (shape.has_lf)
      report(c, false,
             "drop file has lines ending in LF alone, so it reads as empty (no lines at all): "
             "end every line with CR LF");
    else
      report(c, false,
             "drop file has no CR LF line end, so it reads as empty: end every line with CR LF");
    return 0;
  }
  bool sound = true;
  if (shape.lone_cr_line >= 0) {
    report(c, false,
           "drop file line %d ends in CR without LF, so line %d loses its first character: "
           "end every line with CR LF",
           shape.lone_cr_line, shape.lone_cr_line + 1);
    sound = false;
  }
  if (shape.bare_lf_line >= 0) {
    report(c, false,
           "drop file line %d holds an LF without a CR, so lines run together: "
           "end every line with CR LF",
           shape.bare_lf_line);
    sound = false;
  }
  if (shape.lines < kLinesUsed) {
    int count = shape.lines;
    const char* suffix = plural(static_cast<uint64_t>(count));
    if (cut)
      report(
          c, false,
          "drop file has %d line%s, but the door uses lines 0 to %d: only the first %zu bytes are "
          "read, and line %d does not end within them; lines 0 to %d must fit in %zu bytes",
          count, suffix, kLinesUsed - 1, DROP_FILE_BYTES, count, kLinesUsed - 1, DROP_FILE_BYTES);
    else if (shape.text_after_last_line)
      report(
          c, false,
          "drop file has %d line%s, but the door uses lines 0 to %d: line %d has no CR LF and is "
          "not read; end every line with CR LF",
          count, suffix, kLinesUsed - 1, count);
    else
      report(c, false,
             "drop file has %d line%s, but the door uses lines 0 to %d: write every line, "
             "%d or more as a DOOR.SYS has",
             count, suffix, kLinesUsed - 1, kDoorSysLines);
    sound = false;
  }
  if (!sound) return shape.lines;
  if (cut)
    report(c, true,
           "drop file: %d lines, CR LF line ends (%llu bytes, of which the first %zu are read)",
           shape.lines, static_cast<unsigned long long>(file_size), DROP_FILE_BYTES);
  else
    report(c, true, "drop file: %d lines, CR LF line ends", shape.lines);
  return shape.lines;
}

// A directory line of the drop file: a Linux directory, ending in /, that is there.
// `file_path` is what the door makes of it. True when it passes.
bool check_directory(Context& c, const char* label, int line, const std::string& text,
                     const char* holds, const std::string& file_path) {
  if (text.empty()) {
    report(c, false, "%s (line %d) is empty: write the directory of %s, ending in /", label, line,
           holds);
    return false;
  }
  // The directory as its line names it, and for a relative one where it is taken from.
  std::string written = shown(text);
  std::string named = std::string(label) + " \"" + written + "\"";
  std::string from;
  if (is_relative(text))
    from = "relative, from " +
           (c.working_dir.empty() ? std::string("the working directory") : shown(c.working_dir));
  std::string from_note = from.empty() ? "" : " (" + from + ")";
  if (is_dos_path(text)) {
    report(c, false, "%s is a DOS path: write a Linux path ending in /", named.c_str());
    return false;
  }
  if (text.back() != '/') {
    report(c, false, "%s does not end in /: the door would use %s; write \"%s/\"", named.c_str(),
           shown(file_path).c_str(), written.c_str());
    return false;
  }
  size_t end = text.find_last_not_of('/');
  PathProbe probe = probe_path(end == std::string::npos ? "/" : text.substr(0, end + 1));
  switch (probe.kind) {
    case PathKind::directory: {
      std::string start_there = from.empty() ? "" : " (" + from + ": start the door there)";
      report(c, true, "%s exists%s", named.c_str(), start_there.c_str());
      return true;
    }
    case PathKind::missing:
      report(c, false, "%s does not exist%s: create it, %sor correct line %d", named.c_str(),
             from_note.c_str(), from.empty() ? "" : "start the door in the host's directory, ",
             line);
      return false;
    case PathKind::unreachable:
      report(c, false, "%s cannot be reached by this user (uid %u)%s: %s", named.c_str(), c.user_id,
             from_note.c_str(), strerror(probe.error));
      return false;
    case PathKind::regular_file:
    case PathKind::other:
      break;
  }
  report(c, false, "%s is not a directory%s: correct line %d", named.c_str(), from_note.c_str(),
         line);
  return false;
}

void check_user_list(Context& c) {
  std::string path = user_list_path(c.drop);
  std::string door_path = shown(path);
  PathProbe probe = probe_path(path);
  switch (probe.kind) {
    case PathKind::missing:
      report(c, false,
             "USER.LST does not exist: the visit would end with \"%s not found.\"; "
             "put the host's USER.LST in the data directory",
             door_path.c_str());
      return;
    case PathKind::unreachable:
      report(c, false, "USER.LST cannot be reached by this user (uid %u): %s", c.user_id,
             strerror(probe.error));
      return;
    case PathKind::directory:
      report(c, false,
             "USER.LST is a directory: the visit would end with \"%s not found.\"; "
             "put the host's user list there",
             door_path.c_str());
      return;
    case PathKind::other:
      report(c, false,
             "USER.LST is not a regular file: put the host's user list of 1024-byte records there");
      return;
    case PathKind::regular_file:
      break;
  }

  uint64_t records = probe.size / USER_RECORD_BYTES;
  if (probe.size % USER_RECORD_BYTES == 0)
    report(c, true, "USER.LST is a file of %llu record%s of %u bytes",
           static_cast<unsigned long long>(records), plural(records), USER_RECORD_BYTES);
  else
    report(c, false,
           "USER.LST is %llu bytes, not a whole number of %u-byte records: "
           "it is cut short, or not a user list of this kind",
           static_cast<unsigned long long>(probe.size), USER_RECORD_BYTES);

  unsigned user = c.drop.user_number;
  uint64_t first = uint64_t{user} * USER_RECORD_BYTES;
  unsigned long long last = first + USER_RECORD_BYTES - 1;
  if (first + USER_RECORD_BYTES <= probe.size)
    report(c, true, "USER.LST holds the whole record of user %u (bytes %llu to %llu)", user,
           static_cast<unsigned long long>(first), last);
  else
    report(c, false,
           "USER.LST (%llu bytes) does not hold the whole record of user %u (bytes %llu to %llu): "
           "the visit would end with \"No record for user %u in %s.\"; correct line 0, or add the "
           "user",
           static_cast<unsigned long long>(probe.size), user,
           static_cast<unsigned long long>(first), last, user, door_path.c_str());

  bool readable = probe_access(path, true, false, false) == 0;
  int write_error = probe_access(path, false, true, false);
  bool writable = write_error == 0;
  if (readable && writable)
    report(c, true, "USER.LST may be read and written by this user (uid %u)", c.user_id);
  else if (readable && write_error == EROFS)  // no chown or chmod mends that
    report(c, false,
           "USER.LST may not be written: it is on a read-only file system; the first deposit or "
           "withdrawal would end the visit with \"Can't write %s.\"; mount that file system "
           "read-write",
           door_path.c_str());
  else if (write_error == EROFS)
    report(c, false,
           "USER.LST may not be read by this user (uid %u), nor written, as it is on a read-only "
           "file system: the visit would end at once; let this user read it (chown or chmod) and "
           "mount that file system read-write",
           c.user_id);
  else if (readable)
    report(c, false,
           "USER.LST may not be written by this user (uid %u): the first deposit or withdrawal "
           "would end the visit with \"Can't write %s.\"; let this user write it (chown or chmod)",
           c.user_id, door_path.c_str());
  else
    report(c, false,
           "USER.LST may not be read%s by this user (uid %u): the visit would end at once; "
           "let this user read and write it (chown or chmod)",
           writable ? "" : " or written", c.user_id);
}

// A log that is not there yet: the door creates it, at the end of a symbolic link too, when
// the directory it goes in is there and this user may write in it.
void check_log_to_create(Context& c, const std::string& path) {
  // The links followed as the confinement follows them, so the two agree on where it is.
  LinkEnd end = link_end(path);
  std::string directory = directory_of(end.path);
  // A link is named with where it leads, as the sysop may not know it is one.
  std::string named = "activity log \"" + shown(path) + "\"";
  if (end.links > 0) named += " (a symbolic link to \"" + shown(end.path) + "\")";
  std::string log = end.links > 0 ? named : "activity log";
  if (probe_path(directory).kind == PathKind::missing) {
    std::string mend = end.links > 0 ? "the link" : "line " + std::to_string(kLogNameLine);
    report(c, false,
           "%s would be created in \"%s\", which does not exist: its entries would be lost in "
           "silence; create it, or correct %s",
           named.c_str(), shown(directory).c_str(), mend.c_str());
    return;
  }
  int error = probe_access(directory, false, true, true);
  if (error == 0)
    report(c, true, "%s does not exist yet: the door creates it with its first entry", log.c_str());
  else if (error == EROFS)
    report(c, false,
           "%s does not exist, and cannot be created in \"%s\": it is on a read-only file "
           "system; its entries would be lost in silence; mount that file system read-write, or "
           "name a log elsewhere on line %d",
           log.c_str(), shown(directory).c_str(), kLogNameLine);
  else
    report(c, false,
           "%s does not exist, and this user (uid %u) may not create it in \"%s\": %s; let this "
           "user write there, or create the log",
           log.c_str(), c.user_id, shown(directory).c_str(), strerror(error));
}

void check_log_file(Context& c) {
  const std::string& path = c.drop.log_path;
  if (path.size() == c.drop.log_dir.size()) {
    report(c, false, "log file name (line %d) is empty: write the log's name, such as ACTIVITY.LOG",
           kLogNameLine);
    return;
  }
  PathProbe probe = probe_path(path);
  std::string written = shown(path);
  switch (probe.kind) {
    case PathKind::regular_file: {
      if (same_file(probe_path(user_list_path(c.drop)).id, probe.id)) {
        report(c, false,
               "activity log \"%s\" is the same file as USER.LST: log entries and the user list "
               "cannot share a file; name a log file of its own on line %d",
               written.c_str(), kLogNameLine);
        return;
      }
      int error = probe_access(path, false, true, false);
      if (error == 0)
        report(c, true, "activity log exists, and this user (uid %u) may append to it", c.user_id);
      else if (error == EROFS)
        report(c, false,
               "activity log may not be written: it is on a read-only file system; its entries "
               "would be lost in silence; mount that file system read-write, or name a log "
               "elsewhere on line %d",
               kLogNameLine);
      else
        report(c, false,
               "activity log may not be written by this user (uid %u): its entries would be lost "
               "in silence; let this user write it (chown or chmod)",
               c.user_id);
      return;
    }
    case PathKind::missing:
      check_log_to_create(c, path);
      return;
    case PathKind::unreachable:
      report(c, false, "activity log cannot be reached by this user (uid %u): %s", c.user_id,
             strerror(probe.error));
      return;
    case PathKind::directory:
      report(c, false,
             "activity log \"%s\" is a directory: its entries would be lost in silence; correct "
             "line %d",
             written.c_str(), kLogNameLine);
      return;
    case PathKind::other:
      report(c, false, "activity log \"%s\" is not a regular file: name a log file on line %d",
             written.c_str(), kLogNameLine);
      return;
  }
}

// Never a fault: the flags are the host's to set. The line says what they do.
void check_log_rule(Context& c) {
  if (!log_is_written(c.drop))
    report(c, true,
           "log rule: line 11 is not 0 and line 14 is 0, so this visit leaves the log untouched");
  else if (c.drop.flag_11 == 0)
    report(c, true,
           "log rule: line 11 is 0, so this visit writes its entries and a closing line end");
  else
    report(c, true,
           "log rule: lines 11 and 14 are not 0, so this visit writes its entries and a closing "
           "line end");
}

// Never a fault: what this kernel gives a visit with these files. The line says what
// the door will have, as its confinement would find it now.
void check_confinement(Context& c) {
  bool logs = log_is_written(c.drop);
  Confinement will = foresee_confinement(user_list_path(c.drop), logs ? c.drop.log_path : "");
  if (!will.no_new_privileges) {
    report(c, true,
           "confinement: none, as this kernel cannot forbid new privileges; the door's files "
           "and system calls are limited by this user's permissions alone");
    return;
  }
  std::string files;
  if (will.landlock_abi > 0)
    files =
        "Landlock (ABI " + std::to_string(will.landlock_abi) +
        ") lets the door open files only beneath " +
        (logs ? "the directories of USER.LST and the activity log" : "the directory of USER.LST");
  else if (will.landlock_abi < 0)
    files =
        "Landlock refuses a rule for the directories of these files, so the door goes "
        "without it and its files are limited by this user's permissions alone";
  else
    files =
        "this kernel has no Landlock, so the door's files are limited by this user's "
        "permissions alone";
  const char* calls =
      "this kernel takes no seccomp filter, so the door's system calls are "
      "not filtered";
  if (!filter_written_for_this_architecture())
    calls =
        "the door has no seccomp filter for this architecture, so its system calls are "
        "not filtered";
  else if (will.system_call_filter && filter_refusal() == FilterRefusal::eperm)
    calls = "a seccomp filter fails every system call a visit does not make (EPERM)";
  else if (will.system_call_filter && filter_refusal() == FilterRefusal::logged)
    calls =
        "a seccomp filter lets every system call through, and the kernel logs those a "
        "visit does not make (built to log them)";
  else if (will.system_call_filter)
    calls =
        "a seccomp filter ends the door with SIGSYS at the first system call a visit does "
        "not make, and the kernel logs it (built to trap them)";
  report(c, true, "confinement: %s; %s", files.c_str(), calls);
}

// The file system a directory of the host's is on; a shared one is remembered for the note.
void check_file_system(Context& c, const char* label, const std::string& directory) {
  FileSystemProbe probe = probe_file_system(directory);
  if (!probe.known) return;  // the directory was just found: nothing more to say
  std::string name = shown(probe.name);
  if (!probe.shared) {
    report(c, true, "%s is on %s, a file system of this machine", label, name.c_str());
    return;
  }
  report(c, true, "%s is on %s, a file system other machines may share", label, name.c_str());
  if (c.shared_names.find(name) == std::string::npos)
    c.shared_names += (c.shared_names.empty() ? "" : " and ") + name;
}

// What the door relies on where other machines share the files, which a check made on one
// machine cannot see: a lock that only this machine honours looks the same from here.
void note_shared_file_systems(const Context& c) {
  if (c.shared_names.empty()) return;
  plain_print(
      "note on %s the door relies on record locks that every machine sees (global locks) and on "
      "reads under them that no cache serves (fresh reads), which no check on one machine can "
      "prove. Tested: GlusterFS on its defaults, and with the volume option "
      "performance.quick-read off and the mount option direct-io-mode=enable; MooseFS on its "
      "defaults, and with mfscachemode=DIRECT (preferred). Never mount with mfsnoposixlocks, or "
      "with any option that keeps locks on one machine.\n",
      c.shared_names.c_str());
}

// Reads the drop file as a visit does; false, after saying why, when it cannot.
bool read_drop_bytes(const char* path, char* buffer, long& got, uint64_t& size) {
  PathProbe probe = probe_path(path);
  const char* why = nullptr;
  if (probe.kind == PathKind::missing || probe.kind == PathKind::unreachable)
    why = strerror(probe.error);
  if (probe.kind == PathKind::directory) why = "it is a directory";
  // A FIFO or a device would be read away from the visit it was meant for, or block.
  if (probe.kind == PathKind::other) why = "not a regular file, which the check does not read";
  if (why == nullptr) {
    int error = probe_access(path, true, false, false);
    if (error != 0) why = strerror(error);
  }
  if (why == nullptr) {
    got = read_file_start(path, buffer, DROP_FILE_BYTES);
    if (got < 0) why = "it cannot be read";
  }
  if (why != nullptr) {
    plain_print("Can't open %s: %s\n", shown(path).c_str(), why);
    return false;
  }
  size = probe.size;
  return true;
}

}  // namespace

DropFileShape drop_file_shape(std::string_view bytes) {
  DropLines lines = split_drop_lines(bytes);
  DropFileShape shape;
  shape.lines = lines.count;
  shape.has_lf = bytes.find('\n') != std::string_view::npos;
  // Each line's end as the reader found it; faults in lines no visit parses do no harm.
  for (int n = 0; n < lines.count && n < DROP_LINES_PARSED; ++n) {
    size_t start = line_start(lines, n), cr = lines.end[n];
    if (shape.bare_lf_line < 0 &&
        bytes.substr(start, cr - start).find('\n') != std::string_view::npos)
      shape.bare_lf_line = n;
    if (shape.lone_cr_line < 0 && cr + 1 < bytes.size() && bytes[cr + 1] != '\n')
      shape.lone_cr_line = n;
  }
  shape.text_after_last_line = line_start(lines, lines.count) < bytes.size();
  return shape;
}

int check_host(const char* path) {
  char buffer[DROP_FILE_BYTES];
  long got = 0;
  uint64_t file_size = 0;
  if (!read_drop_bytes(path, buffer, got, file_size)) return 2;
  std::string_view bytes(buffer, static_cast<size_t>(got));
  Context c;
  parse_drop_file(bytes, c.drop);
  c.working_dir = working_directory();
  c.user_id = effective_user_id();
  show_values(c, path);
  // A line the reader never reached reads as empty because of the fault just reported:
  // its checks would only report that fault again, with the wrong mend.
  int lines = check_drop_lines(c, bytes, file_size);
  auto was_read = [lines](int line) { return line < lines; };
  if (was_read(kDataDirLine) && check_directory(c, "data directory", kDataDirLine, c.drop.data_dir,
                                                "USER.LST", user_list_path(c.drop))) {
    check_file_system(c, "data directory", c.drop.data_dir);
    check_user_list(c);
  }
  if (was_read(kLogDirLine) && check_directory(c, "log directory", kLogDirLine, c.drop.log_dir,
                                               "the activity log", c.drop.log_path)) {
    check_file_system(c, "log directory", c.drop.log_dir);
    if (was_read(kLogNameLine)) check_log_file(c);
  }
  check_log_rule(c);
  check_confinement(c);
  note_shared_file_systems(c);

  if (c.failures == 0)
    plain_print("Every check passed.\n");
  else
    plain_print("%d check%s failed.\n", c.failures, plural(static_cast<uint64_t>(c.failures)));
  return c.failures == 0 ? 0 : 1;
}
