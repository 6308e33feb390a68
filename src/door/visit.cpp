// The visit: title block, greeting, then the one-key menu until Q or the caller hangs up.
// Everything below reports up to run_door, which alone decides the exit status.
#include "door/visit.hpp"

#include <stdarg.h>

#include "common/convert.hpp"
#include "common/version.hpp"
#include "door/check.hpp"
#include "door/command_line.hpp"
#include "door/transactions.hpp"
#include "door/visit_state.hpp"
#include "host/activity_log.hpp"
#include "platform/clock.hpp"
#include "platform/confinement.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "term/screen.hpp"

namespace {

// A visit that cannot go on: its one line, then the exit status for run_door to return.
int refuse(int status, const char* format, ...) PRINTF_LIKE(2, 3);

int refuse(int status, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  console_vprint(format, arguments);
  va_end(arguments);
  return status;
}

// Each block of lines opens with a blank line.
void show_status_lines(const Visit& visit) {
  const Palette& p = visit.palette;
  console_print("\r\n%sYou currently have %s%d%s minutes deposited.\r\n", p.balance,
                p.balance_figure, deposited_minutes(visit.record), p.balance);
  console_print("%sYou are allowed a maximum of %s%d%s minutes deposited.\r\n", p.balance,
                p.balance_figure, static_cast<int>(MAX_DEPOSIT), p.balance);
  console_print("%sYou have %s%.1f%s minutes remaining for this visit.\r\n", p.time, p.time_figure,
                time_left_now(visit) / SECONDS_PER_MINUTE, p.time);
  console_print("%sYou have been online today for %s%.1f%s total minutes.\r\n", p.time,
                p.time_figure,
                static_cast<double>(seconds_on_today(visit.record) / SECONDS_PER_MINUTE), p.time);
}

void show_menu_lines(const Palette& p) {
  console_print("\r\n%s[%sD%s]eposit Time\r\n", p.menu, p.menu_key, p.menu);
  console_print("%s[%sW%s]ithdraw Time\r\n", p.menu, p.menu_key, p.menu);
}

// The menu key, folded to upper case: D, W, Q or ?; CALLER_GONE once the caller has gone.
int read_menu_key(const Palette& p) {
  for (;;) {
    console_print("%sWhich option [D,W,Q]: ", p.prompt);
    int key = console_read_key();
    if (key == CALLER_GONE) return key;
    console_echo_key(key);
    console_print("\r\n");
    if (key == FUNCTION_KEY) continue;  // a cursor or function key means nothing here
    int letter = fold_key(static_cast<unsigned char>(key));
    if (letter == 'D' || letter == 'W' || letter == 'Q' || letter == '?') return letter;
  }
}

// A caller who hangs up leaves as one who pressed Q.
int say_goodbye(const Visit& visit) {
  console_print("%sThank you for using %s...%s\r\n", visit.palette.farewell,
                visit.banner_title.c_str(), visit.palette.after_farewell);
  end_log(visit.drop, visit.size_limit, visit.user_list_file);
  return 0;
}

int run_visit(Visit& visit, const char* drop_file) {
  if (!read_drop_file(drop_file, visit.drop)) return refuse(1, "Can't open %s\n", drop_file);
  // Its files known, the door gives up the rest before the caller's first key.
  static const std::string no_log;
  confine_visit(user_list_path(visit.drop),
                log_is_written(visit.drop) ? visit.drop.log_path : no_log);
  visit.seconds_left = visit.drop.seconds_left;
  visit.size_limit = file_size_limit();
  visit.palette = make_palette(visit.drop.ansi_enabled != 0);

  console_print("\r\n");
  visit.banner_title.reserve(SCREEN_LINE_MAX);  // centred in place without growing
  visit.banner_title.append("Zelvorin ").append(ZELVORIN_VERSION);
  center_text(visit.banner_title, visit.drop.screen_width);
  show_banner(visit.banner_title, visit.drop.screen_width, visit.palette);
  switch (load_user_record(visit.drop, visit.record, visit.user_list_file)) {
    case LoadResult::loaded:
      break;
    case LoadResult::not_found:
      return refuse(0, "%s not found.\r\n", user_list_path(visit.drop).c_str());
    case LoadResult::no_record:
      return refuse(0, "No record for user %u in %s.\r\n", unsigned{visit.drop.user_number},
                    user_list_path(visit.drop).c_str());
  }
  show_greeting(visit.drop.user_name, visit.palette);

  bool menu_asked = true;  // the menu lines come first, and after each ?
  for (;;) {
    show_status_lines(visit);
    if (menu_asked) show_menu_lines(visit.palette);
    console_print("\r\n");
    menu_asked = false;
    TransactionEnd end = TransactionEnd::menu;
    switch (read_menu_key(visit.palette)) {
      case '?':
        menu_asked = true;
        break;
      case 'D':
        end = deposit_minutes(visit);
        break;
      case 'W':
        end = withdraw_minutes(visit);
        break;
      case 'Q':
      case CALLER_GONE:
        return say_goodbye(visit);
    }
    if (end == TransactionEnd::user_list_failed) return 0;
    if (end == TransactionEnd::caller_gone) return say_goodbye(visit);
  }
}

}  // namespace

int run_door(int argc, char** argv) {
  // The sysop's commands answer on plain standard output and never open the console.
  Command command = read_command_line(argc, argv);
  if (command == Command::help) return print_help();
  if (command == Command::version) return print_version();
  if (command == Command::check) return check_host(argv[2]);

  Visit visit;
  visit.started_ms = monotonic_ms();
  console_open(0, 1);
  int status = command == Command::usage_error
                   ? refuse(1, USAGE_FORMAT, program_file_path().c_str())
                   : run_visit(visit, argv[1]);
  console_close();
  return status;
}
