// A visit when things go wrong around it: the caller hangs up at any read, USER.LST
// changes or vanishes under it, the log cannot be written, the caller's output goes dead,
// or the drop file is nonsense. The door must end cleanly and lose or corrupt nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "harness.hpp"

namespace {

// Cuts the file to `size` bytes: a case whose set-up cannot do it fails.
void cut_file(const std::string& path, off_t size) {
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path << ": " << strerror(errno);
}

// The caller holds 10 minutes; a deposit of 5 makes it 15 and extra_seconds -300.
struct Faults : HostTest {
  std::string users_before;
  std::string users_after_deposit;
  void SetUp() override {
    set_up_host(3, 10);
    users_before = host.read("data/USER.LST");
    users_after_deposit = users_before;
    set_record_fields(users_after_deposit, 1, 15, -300.0f);
  }
};

// ---- Hang-ups ------------------------------------------------------------------------

enum class HangUp { close, sighup, sigterm };

// The line closes, or the host sends the door SIGHUP or SIGTERM.
void hang_up(Caller& caller, HangUp how) {
  if (how == HangUp::close)
    caller.hang_up();
  else
    caller.send_signal(how == HangUp::sighup ? SIGHUP : SIGTERM);
}

// The three reads of a visit, with the keys that lead there and the prompt that waits.
struct Read {
  const char* name;
  const char* keys;
  const char* prompt;
};
const Read kReads[] = {
    {"MenuKey", "", "Which option [D,W,Q]: "},
    {"Amount", "d", "minutes of time? "},
    {"Confirmation", "d5\r", "You wish to deposit 5 minutes? "},
};

void PrintTo(const Read& read, std::ostream* out) { *out << read.name; }

struct HangUpAtRead : Faults,
                      ::testing::WithParamInterface<std::tuple<Connection, HangUp, Read>> {};

TEST_P(HangUpAtRead, EndsLikeQuitAndChangesNothing) {
  auto [line, how, read] = GetParam();
  Caller caller(line, {host.path("DOOR.SYS")});
  caller.type(read.keys);
  ASSERT_TRUE(caller.wait_for(read.prompt));
  hang_up(caller, how);
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
  // A closed pty is gone, with the farewell and the modes; everywhere else the farewell
  // is the last line and the terminal is as it was.
  if (line == Connection::pty && how == HangUp::close) return;
  EXPECT_TRUE(r.output.ends_with(crlf(kFarewell))) << r.output;
  if (line == Connection::pty) {
    EXPECT_TRUE(same_modes(fresh_pty_modes(), caller.modes()));
  }
}

std::string hang_up_case_name(
    const ::testing::TestParamInfo<std::tuple<Connection, HangUp, Read>>& info) {
  auto [line, how, read] = info.param;
  const char* hows[] = {"Close", "Sighup", "Sigterm"};
  return std::string(connection_name(line)) + hows[static_cast<int>(how)] + read.name;
}

INSTANTIATE_TEST_SUITE_P(AllReads, HangUpAtRead,
                         ::testing::Combine(::testing::Values(Connection::pipes, Connection::pty),
                                            ::testing::Values(HangUp::close, HangUp::sighup,
                                                              HangUp::sigterm),
                                            ::testing::ValuesIn(kReads)),
                         hang_up_case_name);

// A hang-up that comes with or right after the confirming key: the transaction is either
// not started or logged and saved whole; once the key has been read, it is whole.
TEST_F(Faults, HangUpRightAfterConfirmationNeverLeavesHalfATransaction) {
  for (Connection line : {Connection::pipes, Connection::pty}) {
    for (bool key_taken_first : {true, false}) {
      SCOPED_TRACE(std::string(connection_name(line)) +
                   (key_taken_first ? ", key read" : ", together"));
      host.write("logs/ACTIVITY.LOG", kEarlierEntries);
      host.write("data/USER.LST", users_before);
      Caller caller(line, {host.path("DOOR.SYS")});
      caller.type("d5\r");
      ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
      caller.type("y");
      if (key_taken_first) {
        ASSERT_TRUE(caller.wait_input_taken());
      }
      hang_up(caller, HangUp::sigterm);
      RunResult r = caller.finish();
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.output.ends_with(crlf(kFarewell)));
      std::string log = host.read("logs/ACTIVITY.LOG");
      std::string users = host.read("data/USER.LST");
      bool whole = log == kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n" &&
                   users == users_after_deposit;
      bool none = log == kEarlierEntries + "\r\n" && users == users_before;
      EXPECT_TRUE(key_taken_first ? whole : whole || none) << log;
    }
  }
}

// ---- USER.LST faults ----------------------------------------------------------------

// USER.LST missing, cut short, replaced or no regular file: before the visit (the door
// finds it so as it loads the caller's record, after the title block) or at the commit
// (changed while the door waits at "You wish to deposit 5 minutes?", then confirmed). The
// visit ends with one line and status 0, or the deposit goes where the path leads; nothing
// is ever logged that the record does not hold, and USER.LST is never grown or made.
TEST_F(Faults, UserListFaultsBeforeTheVisitAndAtTheCommit) {
  const std::string path = host.path("data/USER.LST");
  const std::string not_found = path + " not found.\r\n";
  const std::string cannot_write = "Can't write " + path + ".\r\n";
  const std::string no_record = "No record for user 1 in " + path + ".\r\n";
  const std::string title_block = "\r\n" + kTitleLine + "\r\n" + std::string(19, ' ') +
                                  "Copyright (C) 2026 the Zelvorin developers\r\n" +
                                  std::string(5, ' ') +
                                  "Bank the minutes you don't need today, take them back on a "
                                  "later call\r\n\r\n";
  const std::string question =
      "d\r\n\r\nDeposit how much of your remaining 30.0 minutes of time? "
      "You wish to deposit 5 minutes? Yes\r\n";
  std::string hosts_copy = users_before;  // the host's new USER.LST: 40 minutes for the caller
  set_record_fields(hosts_copy, 1, 40, -50);
  std::string copy_after_deposit = hosts_copy;
  set_record_fields(copy_after_deposit, 1, 45, -350);
  auto replace_with = [&](const std::function<void()>& make) {
    return [&, make] {
      std::filesystem::remove_all(path);
      make();
    };
  };
  enum class When { before_the_visit, at_the_commit };
  struct Case {
    const char* name;
    When when;
    std::function<void()> fault;
    std::string
        screen;  // before the visit: after the title block; at the commit: after the question
    std::optional<std::string> users_after;  // USER.LST's bytes; none: no regular file there
    std::string log_after;
  };
  const Case cases[] = {
      {"missing", When::before_the_visit, replace_with([] {}), not_found, std::nullopt,
       kEarlierEntries},
      {"a directory", When::before_the_visit,
       replace_with([&] { std::filesystem::create_directory(path); }), not_found, std::nullopt,
       kEarlierEntries},
      {"a FIFO", When::before_the_visit, replace_with([&] { mkfifo(path.c_str(), 0644); }),
       not_found, std::nullopt, kEarlierEntries},
      {"empty", When::before_the_visit, [&] { cut_file(path, 0); }, no_record, "", kEarlierEntries},
      {"cut inside the caller's record", When::before_the_visit,
       [&] { cut_file(path, 1024 + 512); }, no_record, users_before.substr(0, 1536),
       kEarlierEntries},
      {"ending before the caller's record", When::before_the_visit, [&] { cut_file(path, 1024); },
       no_record, users_before.substr(0, 1024), kEarlierEntries},
      {"removed", When::at_the_commit, replace_with([] {}), not_found, std::nullopt,
       kEarlierEntries},
      {"made a directory", When::at_the_commit,
       replace_with([&] { std::filesystem::create_directory(path); }), not_found, std::nullopt,
       kEarlierEntries},
      {"made a FIFO", When::at_the_commit, replace_with([&] { mkfifo(path.c_str(), 0644); }),
       not_found, std::nullopt, kEarlierEntries},
      {"emptied", When::at_the_commit, [&] { cut_file(path, 0); }, cannot_write, "",
       kEarlierEntries},
      {"cut inside the caller's record", When::at_the_commit, [&] { cut_file(path, 1024 + 512); },
       cannot_write, users_before.substr(0, 1536), kEarlierEntries},
      {"cut before the caller's record", When::at_the_commit, [&] { cut_file(path, 1024); },
       cannot_write, users_before.substr(0, 1024), kEarlierEntries},
      {"replaced by a renamed copy", When::at_the_commit,
       [&] {
         host.write("data/USER.NEW", hosts_copy);
         std::filesystem::rename(host.path("data/USER.NEW"), path);
       },
       status_lines(45, "25.0") + "\r\n" + kPrompt + "q\r\n" + kFarewell, copy_after_deposit,
       kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        std::string(c.when == When::before_the_visit ? "before the visit: " : "at the commit: ") +
        c.name);
    std::filesystem::remove_all(path);
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    RunResult r;
    if (c.when == When::before_the_visit) {
      c.fault();
      r = run_visit(host, "d5\ryq");
      EXPECT_EQ(r.output, crlf(title_block + c.screen));
    } else {
      Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
      caller.type("d5\r");
      ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
      c.fault();
      caller.type("yq");
      r = caller.finish();
      EXPECT_EQ(after_first_prompt(r.output), crlf(question + c.screen));
    }
    EXPECT_EQ(r.status, 0);
    if (c.users_after) {
      EXPECT_EQ(host.read("data/USER.LST"), *c.users_after);
    } else {
      EXPECT_FALSE(std::filesystem::is_regular_file(path));
    }
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), c.log_after);
  }
}

// The caller's number taken as an unsigned 16-bit record position: user 3 of a list of
// three records and user -3 (65533) have no record, and nothing is written.
TEST_F(Faults, AUserNumberPastTheEndHasNoRecord) {
  for (const char* user : {"3", "-3"}) {
    SCOPED_TRACE(user);
    host.write_drop({.user_number = user});
    RunResult r = run_visit(host, "Q");
    unsigned number = std::string(user) == "3" ? 3u : 65533u;
    EXPECT_TRUE(r.output.ends_with(crlf("\r\nNo record for user " + std::to_string(number) +
                                        " in " + host.path("data/USER.LST") + ".\r\n")))
        << r.output;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries);
  }
}

// ---- Log and output faults ----------------------------------------------------------

// A log that cannot be opened, and one that opens but takes no write (a full disk).
TEST_F(Faults, LogThatCannotBeWrittenIsPassedOverInSilence) {
  HostDir control;
  control.write_drop({});
  control.write_users(3, 10);
  RunResult expected = run_visit(control, "d5\ryq");
  struct Case {
    std::string log_dir;
    const char* log_name;
  };
  const Case cases[] = {{host.path("no-such-dir/"), "ACTIVITY.LOG"}, {"/dev/", "full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_dir + c.log_name);
    host.write("data/USER.LST", users_before);
    host.write_drop({.log_dir = c.log_dir, .log_name = c.log_name});
    RunResult r = run_visit(host, "d5\ryq");
    EXPECT_EQ(r.status, 0);
    // Same screen as with a log, from the greeting's line end on (the clock may differ).
    size_t at = r.output.find(".\r\r\n\r\r\nYou currently");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(at),
              expected.output.substr(expected.output.find(".\r\r\n\r\r\nYou currently")));
    EXPECT_EQ(host.read("data/USER.LST"), users_after_deposit);
  }
  EXPECT_FALSE(host.exists("no-such-dir"));
}

// The caller stops reading before confirming: the door's writes fail, it neither dies of
// SIGPIPE nor drops the transaction, and ends when its input ends.
TEST_F(Faults, DeadOutputStillCompletesAConfirmedTransaction) {
  Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
  caller.type("d5\r");
  ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
  caller.close_output();
  caller.type("y");
  ASSERT_TRUE(caller.wait_input_taken());
  caller.type("?x?x?");  // menus and re-prompts into the dead output
  RunResult r = caller.finish();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
            kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n");
  EXPECT_EQ(host.read("data/USER.LST"), users_after_deposit);
}

// ---- Drop file faults ---------------------------------------------------------------

// The door runs in the data directory, so a drop file without a usable data directory
// finds USER.LST there (as "USER.LST") and the visit goes on for whatever user it names.
TEST_F(Faults, NonsenseDropFiles) {
  std::string good =
      drop_file_bytes({.log_dir = host.path("logs/"), .data_dir = host.path("data/")});
  std::mt19937 random(5);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string long_lines;
  for (int line = 0; line < 32; ++line) long_lines += std::string(10000, 'A' + line % 26) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* visit_for;  // the status line of the record the visit shows; null: any end
  };
  const Case cases[] = {
      {"empty", "", "You currently have 0 minutes"},  // user 0
      {"noise", noise, nullptr},
      {"1 MiB", good + std::string((1 << 20) - good.size(), 'x'), "You currently have 10 minutes"},
      {"10,000-character lines", long_lines, "You currently have 0 minutes"},
      {"10,000-character name",
       "1\r\n" + std::string(10000, 'N') + "\r\n" + good.substr(good.find("\r\n", 3) + 2),
       "You currently have 10 minutes"},  // user 1, and nothing after the name is read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write("DOOR.SYS", c.bytes);
    RunResult r = run_visit(host, "?q", {.cwd = host.path("data")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    bool farewell = r.output.ends_with(kTitle + "...\r\r\n");
    bool refused = r.output.ends_with(" not found.\r\r\n") ||
                   r.output.find("No record for user") != std::string::npos;
    EXPECT_TRUE(farewell || refused) << r.output;
    if (c.visit_for) {
      EXPECT_NE(r.output.find(c.visit_for), std::string::npos) << r.output;
      EXPECT_TRUE(farewell);
    }
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
  }
}

// Where the CR that ends line n stands.
size_t cr_of_line(const std::string& bytes, int n) {
  size_t at = bytes.find('\r');
  while (n-- > 0) at = bytes.find('\r', at + 2);
  return at;
}

// Only the first 1024 bytes of a drop file are read, and a line counts when its CR is
// among them. Line 2 is padded to put the CR of line 17, the data directory, on the last
// byte read or on the first byte past it; without line 17 the door looks for USER.LST in
// its working directory, where a second list holds 20 minutes for the caller.
TEST_F(Faults, DropFileIsReadToItsFirst1024Bytes) {
  host.write("USER.LST", user_record_bytes(0, 0, 0, 0) + user_record_bytes(1, 20, 600, 0));
  std::string drop =
      drop_file_bytes({.log_dir = host.path("logs/"), .data_dir = host.path("data/")});
  struct Case {
    size_t cr_at;
    const char* shown;
  };
  const Case cases[] = {{1023, "You currently have 10 minutes deposited."},
                        {1024, "You currently have 20 minutes deposited."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cr_at);
    std::string padded = drop;
    padded.insert(cr_of_line(drop, 2), c.cr_at - cr_of_line(drop, 17), 'x');
    ASSERT_EQ(padded[c.cr_at], '\r');
    host.write("DOOR.SYS", padded);
    RunResult r = run_visit(host, "q", {.cwd = host.path("")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
  }
}

}  // namespace
