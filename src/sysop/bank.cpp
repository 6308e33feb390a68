// One command per run, read whole from the command line before any file is touched. What
// went wrong is one line on standard error naming the file and what to do; what was done
// goes to standard output, so a list can be piped into a script and an error still seen.
#include "sysop/bank.hpp"

#include <string.h>

#include <string>
#include <vector>

#include "common/convert.hpp"
#include "common/format.hpp"
#include "common/version.hpp"
#include "host/commit.hpp"
#include "host/user_record.hpp"
#include "platform/plain_output.hpp"
#include "platform/probe.hpp"
#include "sysop/bank_book.hpp"
#include "sysop/book_text.hpp"

namespace {

constexpr char kUsage[] =
    "Usage: zelvorin-bank list [--all] [--csv | --json] USER.LST\n"
    "       zelvorin-bank set USER.LST USER MINUTES\n"
    "       zelvorin-bank clear USER.LST USER\n"
    "       zelvorin-bank add-records USER.LST USER\n"
    "       zelvorin-bank --help | -h | --version\n";

enum class Action { list, set, add_records, help, version };

struct Request {
  Action action = Action::help;
  bool all = false;
  BookFormat format = BookFormat::plain;
  std::string path;
  uint16_t user = 0;
  uint32_t minutes = 0;
};

int usage_error(const char* what) {
  plain_error("zelvorin-bank: %s; see zelvorin-bank --help.\n", what);
  return BANK_USAGE;
}

// Decimal digits alone, at most `most`: no sign, no blank, nothing after.
bool read_count(const char* text, uint32_t most, uint32_t& value) {
  size_t length = strlen(text);
  if (length == 0 || length > 10) return false;
  uint64_t number = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (number > most) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

// The command line into `request`; the usage status with its line printed, or -1.
int read_request(int argc, char** argv, Request& request) {
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  if (argc == 2 && (command == "--help" || command == "-h")) {
    request.action = Action::help;
    return -1;
  }
  if (argc == 2 && command == "--version") {
    request.action = Action::version;
    return -1;
  }
  if (command == "list") {
    request.action = Action::list;
    bool format_given = false;
    for (int i = 2; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument == "--all") {
        request.all = true;
      } else if (argument == "--csv" || argument == "--json") {
        if (format_given) return usage_error("list takes one of --csv and --json");
        format_given = true;
        request.format = argument == "--csv" ? BookFormat::csv : BookFormat::json;
      } else if (argument.size() > 1 && argument[0] == '-') {
        return usage_error("list knows --all, --csv and --json");
      } else if (request.path.empty()) {
        request.path = argument;
      } else {
        return usage_error("list takes one USER.LST");
      }
    }
    if (request.path.empty()) return usage_error("list needs the path of USER.LST");
    return -1;
  }
  const bool set = command == "set";
  const bool clear = command == "clear";
  const bool add = command == "add-records";
  if (!set && !clear && !add)
    return usage_error("the commands are list, set, clear and add-records");
  if (argc != (set ? 5 : 4)) {
    return usage_error(set     ? "set takes USER.LST, a user number and the minutes"
                       : clear ? "clear takes USER.LST and a user number"
                               : "add-records takes USER.LST and a user number");
  }
  request.action = add ? Action::add_records : Action::set;
  request.path = argv[2];
  uint32_t user = 0;
  if (!read_count(argv[3], MOST_USER_NUMBER, user))
    return usage_error("a user number is 0 to 65535, in decimal digits");
  request.user = static_cast<uint16_t>(user);
  if (set && !read_count(argv[4], UINT32_MAX, request.minutes))
    return usage_error("minutes are given in decimal digits");
  return -1;
}

// Why the file cannot be read, as a few words.
std::string why_unreadable(const std::string& path) {
  PathProbe probe = probe_path(path);
  switch (probe.kind) {
    case PathKind::missing:
      return "no such file";
    case PathKind::directory:
      return "a directory";
    case PathKind::other:
      return "not a regular file";
    case PathKind::unreachable:
      return strerror(probe.error);
    case PathKind::regular_file:
      break;
  }
  int error = probe_access(path, true, false, false);
  return error != 0 ? strerror(error) : "it could not be read";
}

int not_found(const std::string& path) {
  plain_error(
      "zelvorin-bank: can't read %s (%s): name the host's USER.LST, readable by this user.\n",
      path.c_str(), why_unreadable(path).c_str());
  return BANK_NOT_FOUND;
}

int not_written(const std::string& path) {
  plain_error(
      "zelvorin-bank: can't write %s; nothing was changed: run as a user who may write it "
      "(the BBS's user), on a disk with room.\n",
      path.c_str());
  return BANK_REFUSED;
}

int busy(const std::string& path, const char* what) {
  plain_error(
      "zelvorin-bank: %s is busy (a door or the host held %s for %d seconds); nothing was "
      "changed: try again.\n",
      path.c_str(), what, COMMIT_LOCK_WAIT_MS / 1000);
  return BANK_BUSY;
}

int list(const Request& request) {
  std::vector<BankRow> rows;
  uint64_t total = 0, banked_records = 0;
  switch (read_bank_book(request.path, request.all, rows, total, banked_records)) {
    case ReadBookResult::read:
      break;
    case ReadBookResult::unreadable:
      return not_found(request.path);
    case ReadBookResult::replaced:
      plain_error("zelvorin-bank: %s was replaced while it was read: list it again.\n",
                  request.path.c_str());
      return BANK_BUSY;
  }
  char start[4096];
  TextBuffer text{start, 0, sizeof start, false};
  append_book(text, rows, total, banked_records, request.format);
  text_append(text, "", 1);
  plain_print("%s", text.bytes);
  text_free(text);
  return BANK_OK;
}

void print_record(const char* when, uint16_t user, const UserRecord& record) {
  plain_print("user %u %s %u minutes banked, adjustment %s\n", unsigned{user}, when,
              unsigned{deposited_minutes(record)}, adjustment_text(extra_seconds(record)).c_str());
}

std::string records_held(const std::string& path) {
  uint64_t records = probe_path(path).size / USER_RECORD_BYTES;
  if (records == 0) return "it holds no whole record";
  return format_text("it holds users 0 to %llu", static_cast<unsigned long long>(records - 1));
}

int set(const Request& request) {
  const std::string& path = request.path;
  size_t slash = path.rfind('/');
  if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "USER.LST") != 0)
    return usage_error("set and clear change a file named USER.LST, the one the door commits to");
  if (request.minutes > MAX_DEPOSIT) {
    plain_error("zelvorin-bank: %u minutes is out of range: give 0 to %u; %s was not changed.\n",
                request.minutes, MAX_DEPOSIT, path.c_str());
    return BANK_REFUSED;
  }
  UserRecord before, after;
  switch (set_banked_minutes(path, request.user, static_cast<uint16_t>(request.minutes), before,
                             after)) {
    case ChangeResult::changed:
      print_record("before:", request.user, before);
      print_record("after: ", request.user, after);
      return BANK_OK;
    case ChangeResult::no_record:
      plain_error(
          "zelvorin-bank: no record for user %u in %s (%s); nothing was changed: add it with "
          "zelvorin-bank add-records.\n",
          unsigned{request.user}, path.c_str(), records_held(path).c_str());
      return BANK_REFUSED;
    case ChangeResult::busy:
      return busy(path, format_text("user %u's record", unsigned{request.user}).c_str());
    case ChangeResult::missing:
      return not_found(path);
    case ChangeResult::unchanged:
    case ChangeResult::not_whole:
    case ChangeResult::not_written:
      break;
  }
  return not_written(path);
}

int add(const Request& request) {
  const std::string& path = request.path;
  uint64_t records = 0;
  switch (add_records(path, request.user, records)) {
    case ChangeResult::changed:
      plain_print("%s now holds %llu records, users 0 to %u.\n", path.c_str(),
                  static_cast<unsigned long long>(records), unsigned{request.user});
      return BANK_OK;
    case ChangeResult::unchanged:
      plain_print("%s holds user %u's record already (%llu records); nothing was added.\n",
                  path.c_str(), unsigned{request.user}, static_cast<unsigned long long>(records));
      return BANK_OK;
    case ChangeResult::not_whole:
      plain_error(
          "zelvorin-bank: %s is %llu bytes, not a whole number of %u-byte records; nothing was "
          "added: mend it first.\n",
          path.c_str(), static_cast<unsigned long long>(probe_path(path).size), USER_RECORD_BYTES);
      return BANK_REFUSED;
    case ChangeResult::busy:
      return busy(path, "a lock on it");
    case ChangeResult::missing:
      return not_found(path);
    case ChangeResult::no_record:
    case ChangeResult::not_written:
      break;
  }
  return not_written(path);
}

}  // namespace

int run_bank(int argc, char** argv) {
  Request request;
  int status = read_request(argc, argv, request);
  if (status >= 0) return status;
  switch (request.action) {
    case Action::help:
      plain_print("%s", kUsage);
      plain_print(
          "The sysop's bank book of the Zelvorin door's USER.LST.\n"
          "  list         the records with minutes banked (--all: every record), and the total\n"
          "  set, clear   a record's minutes banked, 0 to 255, through the door's own commit\n"
          "  add-records  zeroed records appended up to USER, for a new caller\n"
          "Exit status: 0 done, 1 refused (nothing changed), 2 usage, 3 USER.LST not found,\n"
          "4 busy. See zelvorin-bank(1).\n");
      return BANK_OK;
    case Action::version:
      plain_print("zelvorin-bank (Zelvorin %s)\n", ZELVORIN_VERSION);
      return BANK_OK;
    case Action::list:
      return list(request);
    case Action::set:
      return set(request);
    case Action::add_records:
      return add(request);
  }
  return BANK_USAGE;
}
