// The visit: title block, greeting, then the one-key menu until Q or the caller hangs up.
#include "door/visit.hpp"

#include <string>

#include "common/convert.hpp"
#include "common/version.hpp"
#include "door/check.hpp"
#include "door/command_line.hpp"
#include "door/transactions.hpp"
#include "host/activity_log.hpp"
#include "host/drop_file.hpp"
#include "host/user_record.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "term/color.hpp"
#include "term/screen.hpp"

namespace {

constexpr const char* kVersion = ZELVORIN_VERSION;

void say_goodbye(const std::string& banner_title) {
  char a[COLOR_BUFFER_BYTES], b[COLOR_BUFFER_BYTES];
  console_print("%sThank you for using %s...%s\r\n", color_sequence(137, a), banner_title.c_str(),
                color_sequence(7, b));
  append_log("");  // ends the log's last line
}

// A caller who hangs up leaves as one who pressed Q.
[[noreturn]] void end_hung_up_visit(void* banner_title) {
  say_goodbye(*static_cast<const std::string*>(banner_title));
  console_exit(0);
}

// Each block of lines opens with a blank line.
void show_status_lines() {
  char a[COLOR_BUFFER_BYTES], b[COLOR_BUFFER_BYTES];
  console_print("\r\n%sYou currently have %s%d%s minutes deposited.\r\n", color_sequence(5, a),
                color_sequence(13, b), deposited_minutes(user_record), a);
  console_print("%sYou are allowed a maximum of %s%d%s minutes deposited.\r\n", a, b, static_cast<int>(MAX_DEPOSIT), a);
  console_print("%sYou have %s%.1f%s minutes remaining for this visit.\r\n", color_sequence(14, a),
                color_sequence(11, b), seconds_left_now() / SECONDS_PER_MINUTE, a);
  console_print("%sYou have been online today for %s%.1f%s total minutes.\r\n", a, b,
                static_cast<double>(seconds_on_today(user_record) / SECONDS_PER_MINUTE), a);
}

void show_menu_lines() {
  char a[COLOR_BUFFER_BYTES], b[COLOR_BUFFER_BYTES];
  console_print("\r\n%s[%sD%s]eposit Time\r\n", color_sequence(2, a), color_sequence(15, b), a);
  console_print("%s[%sW%s]ithdraw Time\r\n", a, b, a);
}

unsigned char read_menu_key() {
  char color[COLOR_BUFFER_BYTES];
  for (;;) {
    console_print("%sWhich option [D,W,Q]: ", color_sequence(13, color));
    int key = console_read_key();
    console_echo_key(key);
    console_print("\r\n");
    if (key == FUNCTION_KEY) continue;  // a cursor or function key means nothing here
    unsigned char letter = fold_key(static_cast<unsigned char>(key));
    if (letter == 'D' || letter == 'W' || letter == 'Q' || letter == '?') return letter;
  }
}

}  // namespace

int run_door(int argc, char** argv) {
  // The sysop's commands answer on plain standard output and never open the console.
  Command command = read_command_line(argc, argv);
  if (command == Command::help) return print_help();
  if (command == Command::version) return print_version();
  if (command == Command::check) return check_host(argv[2]);
  start_visit_clock();
  console_open(0, 1);
  if (command == Command::usage_error) fatal(1, USAGE_FORMAT, program_file_path().c_str());
  if (read_drop_file(argv[1]) != 0) fatal(1, "Can't open %s\n", argv[1]);

  console_print("\r\n");
  std::string banner_title;
  banner_title.reserve(SCREEN_LINE_MAX);  // centred in place, then printed again at the end
  banner_title.append("Zelvorin ").append(kVersion);
  show_banner(banner_title);
  load_user_record();
  show_greeting();
  console_on_hangup(end_hung_up_visit, &banner_title);

  unsigned char last_key = '?';
  while (last_key != 'Q') {
    show_status_lines();
    if (last_key == '?') show_menu_lines();
    console_print("\r\n");
    last_key = read_menu_key();
    if (last_key == 'D') {
      if (deposited_minutes(user_record) >= MAX_DEPOSIT)
        console_print("You already have the maximum amount of time allowed deposited.\r\n");
      else
        deposit_minutes();
    } else if (last_key == 'W') {
      withdraw_minutes();
    }
  }
  say_goodbye(banner_title);
  console_on_hangup(nullptr, nullptr);
  console_close();
  return 0;
}
