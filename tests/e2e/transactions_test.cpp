// Deposits and withdrawals end to end: the dialogue, the log entry and the record bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "harness.hpp"

namespace {

// Only the caller's two fields may differ between the two USER.LST images.
void expect_only_fields_changed(const std::string& before, const std::string& after,
                                unsigned user) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    size_t in_record = i - user * kRecordBytes;
    bool field = i / kRecordBytes == user &&
                 ((in_record >= kDepositedAt && in_record < kDepositedAt + 2) ||
                  (in_record >= kExtraSecondsAt && in_record < kExtraSecondsAt + 4));
    if (!field && before[i] != after[i]) {
      ADD_FAILURE() << "byte " << i << " changed";
      return;
    }
  }
}

struct Transactions : HostTest {
  void SetUp() override { set_up_host(4, 0); }
};

// A deposit's dialogue, its log entry and the record's bytes, for the caller as user 1 and
// as user 0, whose record is the one at byte 0 of USER.LST.
TEST_F(Transactions, DepositDialogueLogAndRecord) {
  struct Case {
    unsigned user;
    std::string keys;
    uint16_t amount;
    std::string remaining, online;  // after the deposit, in the status lines
  };
  const Case cases[] = {
      {1, "D15\r\nYQ", 15, "15.0", "10.0"},
      {0, "D10\rYQ", 10, "20.0", "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("user " + std::to_string(c.user));
    host.write_drop({.user_number = std::to_string(c.user)});
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    std::string before = host.read("data/USER.LST");
    RunResult r = run_visit(host, c.keys);
    EXPECT_EQ(r.status, 0);
    std::string amount = std::to_string(c.amount);
    EXPECT_EQ(after_first_prompt(r.output),
              crlf("D\r\n"
                   "\r\nDeposit how much of your remaining 30.0 minutes of time? "
                   "You wish to deposit " +
                   amount + " minutes? Yes\r\n" + status_lines(c.amount, c.remaining, c.online) +
                   "\r\n" + kPrompt + "Q\r\n" + kFarewell));
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
              kEarlierEntries + log_entry("Made Deposit of " + amount + " minutes") + "\r\n");
    std::string after = host.read("data/USER.LST");
    expect_only_fields_changed(before, after, c.user);
    EXPECT_EQ(record_deposited(after, c.user), c.amount);
    EXPECT_EQ(record_extra_seconds(after, c.user), -60.0f * c.amount);
  }
}

TEST_F(Transactions, WithdrawalDialogueLogAndRecord) {
  host.write_users(4, 20, 600, -1200);
  std::string before = host.read("data/USER.LST");
  RunResult r = run_visit(host, "w5\rnW5\ryq");
  EXPECT_EQ(after_first_prompt(r.output),
            crlf("w\r\n"
                 "\r\nWithdraw how of your deposited 20 minutes of time? "
                 "You wish to withdraw 5 minutes? No\r\n" +
                 status_lines(20, "30.0") + "\r\n" + kPrompt + "W\r\n" +
                 "\r\nWithdraw how of your deposited 20 minutes of time? "
                 "You wish to withdraw 5 minutes? Yes\r\n" +
                 status_lines(15, "35.0") + "\r\n" + kPrompt + "q\r\n" + kFarewell));
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
            kEarlierEntries + log_entry("Made Withdrawal of 5 minutes") + "\r\n");
  std::string after = host.read("data/USER.LST");
  expect_only_fields_changed(before, after, 1);
  EXPECT_EQ(record_deposited(after, 1), 15);
  EXPECT_EQ(record_extra_seconds(after, 1), -900.0f);
}

TEST_F(Transactions, Limits) {
  struct Case {
    const char* name;
    const char* seconds_left;
    uint16_t deposited;
    std::string keys;
    std::vector<std::string> shown;  // in this order on the screen
    uint16_t deposited_after;
    float extra_after;  // extra_seconds starts at 0
    std::vector<std::string> logged;
  };
  const std::string no_deposit = "You can't deposit that much.\r\r\n";
  const std::string no_withdrawal = "You can't withdraw that much.\r\r\n";
  const Case cases[] = {
      {"rounded for display, truncated for the limit",
       "1799",
       0,
       "D30\rD29\rYQ",
       {"remaining 30.0 minutes", no_deposit, "deposit 29 minutes? Yes"},
       29,
       -1740,
       {"Made Deposit of 29 minutes"}},
      {"59.9 minutes left",
       "3594",
       0,
       "D60\rD59\rYQ",
       {no_deposit, "deposit 59 minutes? Yes"},
       59,
       -3540,
       {"Made Deposit of 59 minutes"}},
      {"the ceiling, never in part",
       "3600",
       250,
       "D6\rD5\rYDQ",
       {no_deposit, "deposit 5 minutes? Yes", "You have 55.0 minutes remaining",
        "You already have the maximum amount of time allowed deposited."},
       255,
       -300,
       {"Made Deposit of 5 minutes"}},
      {"under a minute left",
       "59",
       0,
       "D1\rD0\rYQ",
       {no_deposit, "deposit 0 minutes? Yes"},
       0,
       0,
       {"Made Deposit of 0 minutes"}},
      {"negative time left", "-600", 0, "D1\rQ", {"remaining -10.0 minutes", no_deposit}, 0, 0, {}},
      {"withdraw all, then one more",
       "0",
       10,
       "W10\rYW1\rQ",
       {"withdraw 10 minutes? Yes", "You have 10.0 minutes remaining", no_withdrawal},
       0,
       600,
       {"Made Withdrawal of 10 minutes"}},
      {"minus one is 65535", "1800", 5, "D-1\rW-1\rQ", {no_deposit, no_withdrawal}, 5, 0, {}},
      {"four digits are not read as three",
       "1800000",
       0,
       "D1234\rW1234\rQ",
       {no_deposit, no_withdrawal},
       0,
       0,
       {}},
      // A longer word keeps its first four characters.
      {"0010 is 10",
       "1800",
       0,
       "D0010\rYQ",
       {"You wish to deposit 10 minutes? Yes"},
       10,
       -600,
       {"Made Deposit of 10 minutes"}},
      {"00005 is 0000", "1800", 0, "D00005\rNQ", {"You wish to deposit 0 minutes? No"}, 0, 0, {}},
      {"+0255 is +025",
       "1800000",
       0,
       "D+0255\rYQ",
       {"You wish to deposit 25 minutes? Yes"},
       25,
       -1500,
       {"Made Deposit of 25 minutes"}},
      {"a time left of -. holds no digits: none",
       "-.",
       0,
       "D1\rQ",
       {"You have 0.0 minutes remaining for this visit.",
        "Deposit how much of your remaining 0.0 minutes of time? ", no_deposit},
       0,
       0,
       {}},
      {"withdrawal not limited by the visit",
       "0",
       100,
       "W100\rYQ",
       {"You have 100.0 minutes remaining"},
       0,
       6000,
       {"Made Withdrawal of 100 minutes"}},
      {"deposit of 10 from 30.5",
       "1830",
       0,
       "D10\rYQ",
       {"You have 20.5 minutes remaining"},
       10,
       -600,
       {"Made Deposit of 10 minutes"}},
      {"declined and unanswered keys change nothing",
       "1800",
       0,
       "D10\rxND10\r\rQ",
       {"deposit 10 minutes? \r\r\nYou wish to deposit 10 minutes? No", "deposit 10 minutes? No"},
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write_drop({.seconds_left = c.seconds_left});
    host.write_users(4, c.deposited);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    std::string before = host.read("data/USER.LST");
    RunResult r = run_visit(host, c.keys);
    EXPECT_EQ(r.status, 0);
    size_t at = 0;
    for (const std::string& text : c.shown) {
      size_t found = r.output.find(text, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << text;
      if (found != std::string::npos) at = found + text.size();
    }
    std::string after = host.read("data/USER.LST");
    expect_only_fields_changed(before, after, 1);
    EXPECT_EQ(record_deposited(after, 1), c.deposited_after);
    EXPECT_EQ(record_extra_seconds(after, 1), c.extra_after);
    std::string log = kEarlierEntries;
    for (const std::string& event : c.logged) log += log_entry(event);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), log + "\r\n");
  }
}

TEST_F(Transactions, ExtraSecondsAreSinglePrecision) {
  host.write_users(4, 0, 600, 16777216.0f);  // 2^24: the next float up is 2 away
  RunResult r = run_visit(host, "D1\rYQ");
  EXPECT_EQ(record_extra_seconds(host.read("data/USER.LST"), 1), 16777156.0f);
}

float float_of(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Every byte of both float fields is non-zero, so a field read or written a byte short
// shows: on the screen (1233.0 seconds would show 20.5 minutes) and in the saved bytes,
// which the door computes in double and then rounds to single precision.
TEST_F(Transactions, FloatFieldsWithEveryByteSet) {
  const float online = float_of(0x449A20C5);  // 1233.024 seconds
  const float extra = float_of(0xC49A5225);   // -1234.567 seconds
  struct Case {
    const char* keys;
    double change;
  };
  const Case cases[] = {{"D15\rYQ", -900.0}, {"W5\rYQ", 300.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    host.write_users(4, 10, online, extra);
    std::string before = host.read("data/USER.LST");
    RunResult r = run_visit(host, c.keys);
    EXPECT_NE(r.output.find("You have been online today for 20.6 total minutes.\r\r\n"),
              std::string::npos);
    std::string after = host.read("data/USER.LST");
    expect_only_fields_changed(before, after, 1);
    const float saved = static_cast<float>(static_cast<double>(extra) + c.change);
    EXPECT_EQ(after.substr(kRecordBytes + kExtraSecondsAt, 4),
              std::string(reinterpret_cast<const char*>(&saved), 4));
  }
}

TEST_F(Transactions, LogRule) {
  struct Case {
    const char* flag_11;
    const char* flag_14;
    bool written;
  };
  const Case cases[] = {{"0", "0", true},  {"0", "1", true},  {"1", "1", true},
                        {"1", "0", false}, {"7", "0", false}, {"7", "2", true}};
  for (const Case& c : cases) {
    host.write_drop({.flag_11 = c.flag_11, .flag_14 = c.flag_14});
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    run_visit(host, "D1\rYQ");
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
              c.written ? kEarlierEntries + log_entry("Made Deposit of 1 minutes") + "\r\n"
                        : kEarlierEntries)
        << c.flag_11 << "," << c.flag_14;
  }
}

TEST_F(Transactions, QuitOnlyVisitAppendsOneLineEndAndCreatesAMissingLog) {
  run_visit(host, "Q");
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
  std::remove(host.path("logs/ACTIVITY.LOG").c_str());
  run_visit(host, "Q");
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), "\r\n");
}

TEST_F(Transactions, MissingLogDirectoryIsSilent) {
  host.write_drop({.log_dir = host.path("no-such-dir/")});
  RunResult r = run_visit(host, "D5\rYQ");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("You currently have 5 minutes"), std::string::npos);
  EXPECT_NE(r.output.find("Thank you for using"), std::string::npos);
  EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 5);
}

// A log path that names USER.LST is never written, even when USER.LST is replaced by a
// renamed copy between the amount and the confirmation: the log is compared with the file
// the commit saved, not with the one loaded at the start.
TEST_F(Transactions, ALogThatNamesAReplacedUserListIsNeverWritten) {
  host.write_drop({.log_dir = host.path("data/"), .log_name = "USER.LST"});
  const std::string before = host.read("data/USER.LST");
  Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
  caller.type("D10\r");
  ASSERT_TRUE(caller.wait_for("You wish to deposit 10 minutes? "));
  host.write("data/USER.LST.new", before);
  ASSERT_EQ(std::rename(host.path("data/USER.LST.new").c_str(), host.path("data/USER.LST").c_str()),
            0);
  caller.type("YQ");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.output.ends_with(crlf(status_lines(10, "20.0") + "\r\n" + kPrompt + "Q\r\n" + kFarewell)))
      << r.output;
  std::string after = host.read("data/USER.LST");
  EXPECT_EQ(after.size(), before.size());  // nothing appended
  expect_only_fields_changed(before, after, 1);
  EXPECT_EQ(record_deposited(after, 1), 10);
}

}  // namespace
