// One dialogue serves a deposit and a withdrawal: ask for the amount, check it against the
// one limit that applies, confirm, then commit. The transaction is decided at the commit,
// on the record read afresh under a lock that only Zelvorin doors take, and on the time
// left then; the record is written back whole and made durable, and only then is the log
// entry appended, so the log never names a transaction the record does not hold.
#include "door/transactions.hpp"

#include "common/convert.hpp"
#include "common/format.hpp"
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

// How long a commit waits for another door of the same caller, which holds the record's
// lock for a few system calls, before it goes on without the lock; and the steps of that wait.
constexpr int kLockWaitMs = 3000;
constexpr int kLockPauseMs = 10;

// How a commit ended.
enum class Commit {
  saved,        // the record holds the transaction; it is to be logged
  refused,      // over a limit on the fresh values: nothing written
  missing,      // USER.LST is not there (or no regular file)
  not_saved,    // USER.LST may not be written, no longer holds the record, or the save failed
  caller_gone,  // the caller hung up while the door waited for the lock: nothing written
};

// The change a transaction makes to the time: the minutes moved, in seconds. Through a
// 32-bit unsigned, so the amount is never negative; the products in double.
double seconds_moved(uint16_t minutes) {
  return static_cast<double>(uint32_t{minutes}) * double{SECONDS_PER_MINUTE};
}

// The two values of the record a transaction changes: the balance moves by the minutes, the
// time adjustment by their seconds the other way. The direction is a factor of ±1, and a
// product by ±1 is exact, so both ways round as their own sum or difference would.
void apply(UserRecord& record, const Move& move, uint16_t minutes) {
  int banked = deposited_minutes(record) + move.direction * minutes;
  double extra =
      static_cast<double>(extra_seconds(record)) - move.direction * seconds_moved(minutes);
  set_deposited_minutes(record, static_cast<uint16_t>(banked));
  set_extra_seconds(record, static_cast<float>(extra));
}

// Takes the record's lock, waiting a little at a time while another door of this caller
// holds it. A lock of another program, a file system without such locks, or a wait past
// its bound: the commit goes on without it rather than stall or fail the visit. False when
// the caller hangs up meanwhile.
bool wait_for_lock(const Visit& visit, const HostFile& user_list) {
  for (int waited = 0; lock_user_record(visit.drop, user_list) == LockResult::held_alike;
       waited += kLockPauseMs) {
    if (waited >= kLockWaitMs) break;
    if (!console_pause(kLockPauseMs)) return false;
  }
  return true;
}

// Under the lock: the record afresh, the limit again on it and on the time left now, the
// changes, and the save. The visit keeps the fresh record, changed when it was saved.
Commit carry_out(Visit& visit, const Move& move, uint16_t minutes, const HostFile& user_list) {
  if (!wait_for_lock(visit, user_list)) return Commit::caller_gone;
  UserRecord record;
  if (!reread_user_record(visit.drop, user_list, record)) return Commit::not_saved;
  visit.record = record;
  if (minutes > most_minutes(visit, move)) return Commit::refused;
  apply(record, move, minutes);
  if (!save_user_record(visit.drop, record, user_list, visit.size_limit)) return Commit::not_saved;
  visit.record = record;
  visit.seconds_left -= move.direction * seconds_moved(minutes);
  return Commit::saved;
}

Commit commit(Visit& visit, const Move& move, uint16_t minutes) {
  HostFile user_list;
  switch (open_user_list(visit.drop, user_list)) {
    case OpenResult::opened:
      break;
    case OpenResult::missing:
      return Commit::missing;
    case OpenResult::not_writable:
      return Commit::not_saved;
  }
  visit.user_list_file = user_list.id;
  Commit end = carry_out(visit, move, minutes, user_list);
  close_user_list(user_list);  // lets the other doors in before the log is written
  if (end == Commit::saved)
    log_event(visit.drop, visit.size_limit, visit.user_list_file, "%s%u minutes", move.event,
              unsigned{minutes});
  return end;
}

// An amount over the limit, when it is typed or at the commit: back to the menu.
TransactionEnd refuse_amount(const Move& move) {
  console_print("You can't %s that much.\r\n", move.verb);
  return TransactionEnd::menu;
}

// After the question: the amount, its limit, the confirmation, and the commit.
TransactionEnd move_minutes(Visit& visit, const Move& move) {
  std::optional<uint16_t> minutes = read_number(kAmountDigits);
  if (!minutes) return TransactionEnd::caller_gone;
  if (*minutes > most_minutes(visit, move)) return refuse_amount(move);
  char question_block[64];
  TextBuffer question{question_block, 0, sizeof question_block};
  append_format(question, "You wish to %s %d minutes? ", move.verb, int{*minutes});
  text_fill(question, '\0', 1);
  Answer answer = ask_yes_no(visit.palette, question.bytes);
  text_free(question);
  if (answer != Answer::yes)
    return answer == Answer::no ? TransactionEnd::menu : TransactionEnd::caller_gone;

  switch (commit(visit, move, *minutes)) {
    case Commit::saved:
      return TransactionEnd::menu;
    case Commit::refused:
      return refuse_amount(move);
    case Commit::missing:
      console_print("%s not found.\r\n", user_list_path(visit.drop).c_str());
      return TransactionEnd::user_list_failed;
    case Commit::not_saved:
      console_print("Can't write %s.\r\n", user_list_path(visit.drop).c_str());
      return TransactionEnd::user_list_failed;
    case Commit::caller_gone:
      return TransactionEnd::caller_gone;
  }
  return TransactionEnd::caller_gone;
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
