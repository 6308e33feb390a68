// One dialogue serves a deposit and a withdrawal: ask for the amount, check it against the
// one limit that applies, confirm, then commit. The transaction is decided at the commit,
// on the record read afresh under the record's lock and on the time left then; the record
// is written back whole and made durable, and only then is the log entry appended, so the
// log never names a transaction the record does not hold.
#include "door/transactions.hpp"

#include "common/convert.hpp"
#include "common/format.hpp"
#include "host/activity_log.hpp"
#include "host/commit.hpp"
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

// The most minutes the move may take from `record`: a deposit is held to the whole minutes
// left in the visit and to what the account has room for, a withdrawal to the balance.
unsigned most_minutes(const UserRecord& record, const Visit& visit, const Move& move) {
  unsigned banked = deposited_minutes(record);
  if (move.direction < 0) return banked;
  unsigned room = banked < MAX_DEPOSIT ? MAX_DEPOSIT - banked : 0;
  unsigned left = whole_minutes(time_left_now(visit));
  return left < room ? left : room;
}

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

// The transaction as the commit decides it, on the record as USER.LST holds it then and on
// the time left then.
struct Transaction {
  const Visit& visit;
  const Move& move;
  uint16_t minutes;
};

bool decide(UserRecord& record, void* context) {
  const Transaction& t = *static_cast<const Transaction*>(context);
  if (t.minutes > most_minutes(record, t.visit, t.move)) return false;
  apply(record, t.move, t.minutes);
  return true;
}

// An amount over the limit, when it is typed or at the commit: back to the menu.
TransactionEnd refuse_amount(const Move& move) {
  console_print("You can't %s that much.\r\n", move.verb);
  return TransactionEnd::menu;
}

// The confirmed transaction, committed on USER.LST as it is now: saved, then logged.
TransactionEnd commit(Visit& visit, const Move& move, uint16_t minutes) {
  Transaction transaction = {visit, move, minutes};
  const CommitHooks hooks = {decide, &transaction, console_pause};
  // The commit leaves the record as saved, or as read when it refuses. Its errno is not
  // shown: the caller's screen says what a failure means for the visit, not why.
  CommitOutcome outcome =
      commit_record(visit.drop, visit.size_limit, hooks, visit.record, visit.user_list_file);
  switch (outcome.result) {
    case CommitResult::committed:
      visit.seconds_left -= move.direction * seconds_moved(minutes);
      // Only now, with the record saved and on the disk, so the log never names a
      // transaction the record does not hold.
      log_event(visit.drop, visit.size_limit, visit.user_list_file, "%s%u minutes", move.event,
                unsigned{minutes});
      return TransactionEnd::menu;
    case CommitResult::refused:
      return refuse_amount(move);
    case CommitResult::busy:
      console_print("%s is busy; nothing was changed.\r\n", user_list_path(visit.drop).c_str());
      return TransactionEnd::menu;
    case CommitResult::missing:
      console_print("%s not found.\r\n", user_list_path(visit.drop).c_str());
      return TransactionEnd::user_list_failed;
    case CommitResult::not_written:
      console_print("Can't write %s.\r\n", user_list_path(visit.drop).c_str());
      return TransactionEnd::user_list_failed;
    case CommitResult::caller_gone:
      break;
  }
  return TransactionEnd::caller_gone;
}

// After the question: the amount, its limit, the confirmation, and the commit.
TransactionEnd move_minutes(Visit& visit, const Move& move) {
  std::optional<uint16_t> minutes = read_number(kAmountDigits);
  if (!minutes) return TransactionEnd::caller_gone;
  if (*minutes > most_minutes(visit.record, visit, move)) return refuse_amount(move);
  char question_block[64];
  TextBuffer question{question_block, 0, sizeof question_block};
  append_format(question, "You wish to %s %d minutes? ", move.verb, int{*minutes});
  text_fill(question, '\0', 1);
  Answer answer = ask_yes_no(visit.palette, question.bytes);
  text_free(question);
  if (answer != Answer::yes)
    return answer == Answer::no ? TransactionEnd::menu : TransactionEnd::caller_gone;

  return commit(visit, move, *minutes);
}

}  // namespace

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
