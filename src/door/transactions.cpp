// One dialogue serves a deposit and a withdrawal: ask for the amount, check it against the
// one limit that applies, confirm, then log, apply and save. The log entry is written only
// once USER.LST is open for the save, and before the values change, so the log holds an
// entry for every transaction that reached the record and for no other.
#include "door/transactions.hpp"

#include <cstdio>

#include "common/convert.hpp"
#include "host/activity_log.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "term/prompts.hpp"

namespace {

constexpr unsigned kAmountDigits = 3;

// What tells a deposit from a withdrawal, once the question is asked.
struct Move {
  int direction;      // +1: minutes into the account, -1: out of it
  const char* verb;   // in the refusal and the confirmation
  const char* event;  // the log entry's text before the amount
};

constexpr Move kDeposit = {+1, "deposit", "Made Deposit of "};
constexpr Move kWithdrawal = {-1, "withdraw", "Made Withdrawal of "};

// The most minutes the move may take: a deposit is held to the whole minutes left in the
// visit and to what the account has room for, a withdrawal to the balance.
unsigned most_minutes(const Visit& visit, const Move& move) {
  unsigned banked = deposited_minutes(visit.record);
  if (move.direction < 0) return banked;
  unsigned room = banked < MAX_DEPOSIT ? MAX_DEPOSIT - banked : 0;
  unsigned left = whole_minutes(time_left_now(visit));
  return left < room ? left : room;
}

void log_event(const Visit& visit, const Move& move, unsigned minutes) {
  char text[96];
  std::snprintf(text, sizeof text, "   \0031ZLVN\0032: \0035%s%u minutes", move.event, minutes);
  append_log(visit.drop, text);
}

// The three values a transaction changes: the balance, the time adjustment and the time
// left, each by the minutes moved.
void apply(Visit& visit, const Move& move, uint16_t minutes) {
  // Through a 32-bit unsigned, so the amount is never negative; the products in double.
  double seconds = static_cast<double>(uint32_t{minutes}) * double{SECONDS_PER_MINUTE};
  uint16_t banked = deposited_minutes(visit.record);
  double extra = static_cast<double>(extra_seconds(visit.record));
  if (move.direction > 0) {
    set_deposited_minutes(visit.record, static_cast<uint16_t>(banked + minutes));
    set_extra_seconds(visit.record, static_cast<float>(extra - seconds));
    visit.seconds_left -= seconds;
  } else {
    set_deposited_minutes(visit.record, static_cast<uint16_t>(banked - minutes));
    set_extra_seconds(visit.record, static_cast<float>(extra + seconds));
    visit.seconds_left += seconds;
  }
}

// After the question: the amount, its limit, the confirmation, and the transaction.
TransactionEnd move_minutes(Visit& visit, const Move& move) {
  std::optional<uint16_t> minutes = read_number(kAmountDigits);
  if (!minutes) return TransactionEnd::caller_gone;
  if (*minutes > most_minutes(visit, move)) {
    console_print("You can't %s that much.\r\n", move.verb);
    return TransactionEnd::menu;
  }
  char question[64];
  std::snprintf(question, sizeof question, "You wish to %s %d minutes? ", move.verb, *minutes);
  Answer answer = ask_yes_no(visit.palette, question);
  if (answer != Answer::yes)
    return answer == Answer::no ? TransactionEnd::menu : TransactionEnd::caller_gone;

  std::string path = user_list_path(visit.drop);
  UpdateFile user_list;
  switch (open_user_list(visit.drop, user_list)) {
    case OpenResult::opened:
      break;
    case OpenResult::missing:
      console_print("%s not found.\r\n", path.c_str());
      return TransactionEnd::user_list_failed;
    case OpenResult::not_writable:
      console_print("Can't write %s.\r\n", path.c_str());
      return TransactionEnd::user_list_failed;
  }
  log_event(visit, move, *minutes);
  apply(visit, move, *minutes);
  if (!save_user_record(visit.drop, visit.record, user_list)) {
    console_print("Can't write %s.\r\n", path.c_str());
    return TransactionEnd::user_list_failed;
  }
  return TransactionEnd::menu;
}

}  // namespace

double time_left_now(const Visit& visit) {
  return time_left(visit.seconds_left, monotonic_ms() - visit.started_ms);
}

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

TransactionEnd deposit_minutes(Visit& visit) {
  const Palette& p = visit.palette;
  if (deposited_minutes(visit.record) >= MAX_DEPOSIT) {
    console_print("You already have the maximum amount of time allowed deposited.\r\n");
    return TransactionEnd::menu;
  }
  console_print("\r\n%sDeposit how much of your remaining %s%.1f%s minutes of time? ", p.time,
                p.time_figure, time_left_now(visit) / SECONDS_PER_MINUTE, p.time);
  return move_minutes(visit, kDeposit);
}

TransactionEnd withdraw_minutes(Visit& visit) {
  const Palette& p = visit.palette;
  console_print("\r\n%sWithdraw how of your deposited %s%d%s minutes of time? ", p.balance,
                p.balance_figure, deposited_minutes(visit.record), p.balance);
  return move_minutes(visit, kWithdrawal);
}
