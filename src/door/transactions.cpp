// A transaction is logged first, then applied to the three values, then saved: the log
// holds an entry for every transaction that reached the record.
#include "door/transactions.hpp"

#include <cstdio>
#include <string>

#include "common/convert.hpp"
#include "host/activity_log.hpp"
#include "host/drop_file.hpp"
#include "host/user_record.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "term/color.hpp"
#include "term/prompts.hpp"

namespace {

constexpr unsigned kAmountDigits = 3;
int64_t visit_started_ms = 0;

void log_event(const char* event, unsigned minutes) {
  char text[96];
  std::snprintf(text, sizeof text, "   \x03" "1ZLVN\x03" "2: \x03" "5%s%u minutes", event, minutes);
  append_log(text);
}

// Applies a change of `minutes` to the account (+1: deposit, -1: withdrawal) and saves it.
void move_minutes(uint16_t minutes, int direction, UpdateFile& user_list) {
  // Through a 32-bit unsigned, so the amount is never negative; the product in double.
  double seconds = static_cast<double>(uint32_t{minutes}) * double{SECONDS_PER_MINUTE};
  uint16_t banked = deposited_minutes(user_record);
  set_deposited_minutes(user_record, static_cast<uint16_t>(direction > 0 ? banked + minutes : banked - minutes));
  double extra = static_cast<double>(extra_seconds(user_record));
  set_extra_seconds(user_record, static_cast<float>(direction > 0 ? extra - seconds : extra + seconds));
  drop_info.seconds_left = direction > 0 ? drop_info.seconds_left - seconds : drop_info.seconds_left + seconds;
  save_user_record(user_list);
}

}  // namespace

void start_visit_clock() { visit_started_ms = monotonic_ms(); }

double seconds_left_now() { return time_left(drop_info.seconds_left, monotonic_ms() - visit_started_ms); }

double time_left(double seconds_left, int64_t visit_ms) {
  int64_t minutes = visit_ms / 60000;
  return seconds_left - static_cast<double>(minutes) * double{SECONDS_PER_MINUTE};
}

unsigned whole_minutes(double seconds) {
  long double minutes = static_cast<long double>(seconds) / SECONDS_PER_MINUTE;
  if (!(minutes >= 1)) return 0;  // negative, under a minute, or not a number
  if (minutes >= 65536) return 65536;
  return static_cast<unsigned>(minutes);
}

void deposit_minutes() {
  char a[COLOR_BUFFER_BYTES], b[COLOR_BUFFER_BYTES];
  console_print("\r\n");
  console_print("%sDeposit how much of your remaining %s%.1f%s minutes of time? ", color_sequence(14, a),
                color_sequence(11, b), seconds_left_now() / SECONDS_PER_MINUTE, a);
  uint16_t minutes = read_number(kAmountDigits);
  if (minutes > whole_minutes(seconds_left_now()) ||
      uint32_t{deposited_minutes(user_record)} + minutes > MAX_DEPOSIT) {
    console_print("You can't deposit that much.\r\n");
    return;
  }
  char question[64];
  std::snprintf(question, sizeof question, "You wish to deposit %d minutes? ", minutes);
  if (!ask_yes_no(question)) return;
  UpdateFile user_list = open_user_list_for_save();  // the log never names what cannot be saved
  log_event("Made Deposit of ", minutes);
  move_minutes(minutes, +1, user_list);
}

void withdraw_minutes() {
  char a[COLOR_BUFFER_BYTES], b[COLOR_BUFFER_BYTES];
  console_print("\r\n");
  console_print("%sWithdraw how of your deposited %s%d%s minutes of time? ", color_sequence(5, a),
                color_sequence(13, b), deposited_minutes(user_record), a);
  uint16_t minutes = read_number(kAmountDigits);
  if (minutes > deposited_minutes(user_record)) {
    console_print("You can't withdraw that much.\r\n");
    return;
  }
  char question[64];
  std::snprintf(question, sizeof question, "You wish to withdraw %d minutes? ", minutes);
  if (!ask_yes_no(question)) return;
  UpdateFile user_list = open_user_list_for_save();
  log_event("Made Withdrawal of ", minutes);
  move_minutes(minutes, -1, user_list);
}
