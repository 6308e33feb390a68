// A visit when things go wrong around it: the caller hangs up at any read, USER.LST
// changes or vanishes under it, the log cannot be written, the caller's output goes dead,
// or the drop file is nonsense. The door must end cleanly and lose or corrupt nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "harness.hpp"

namespace {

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

// USER.LST changes while the door waits for the amount; the deposit is then confirmed.
// Nothing is logged: the entry follows only a record that was saved.
TEST_F(Faults, UserListChangedBetweenLoadAndSave) {
  const std::string path = host.path("data/USER.LST");
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string message;
  };
  const Case cases[] = {
      {"removed", [&] { std::filesystem::remove(path); }, path + " not found.\r\r\n"},
      {"directory",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       path + " not found.\r\r\n"},
      {"FIFO",
       [&] {
         std::filesystem::remove(path);
         mkfifo(path.c_str(), 0644);
       },
       path + " not found.\r\r\n"},
      {"record cut in half", [&] { truncate(path.c_str(), 1024 + 512); },
       "Can't write " + path + ".\r\r\n"},
      {"record gone", [&] { truncate(path.c_str(), 1024); }, "Can't write " + path + ".\r\r\n"},
      {"empty", [&] { truncate(path.c_str(), 0); }, "Can't write " + path + ".\r\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
    caller.type("d");
    ASSERT_TRUE(caller.wait_for("minutes of time? "));
    c.change();
    struct stat changed = {};
    bool was_there = stat(path.c_str(), &changed) == 0;
    caller.type("5\ry");
    RunResult r = caller.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with("You wish to deposit 5 minutes? Yes\r\r\n" + c.message))
        << r.output;
    // The visit ended at the failed commit, with no entry and no closing line end.
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries);
    struct stat after = {};
    EXPECT_EQ(stat(path.c_str(), &after) == 0, was_there);
    if (was_there && S_ISREG(changed.st_mode)) {
      EXPECT_EQ(after.st_size, changed.st_size);  // never grown
      EXPECT_EQ(host.read("data/USER.LST"),
                users_before.substr(0, static_cast<size_t>(changed.st_size)));
    }
    if (was_there) {
      EXPECT_EQ(S_ISDIR(after.st_mode), S_ISDIR(changed.st_mode));
    }
  }
}

TEST_F(Faults, UserListMissingOrADirectoryAtLoad) {
  const std::string path = host.path("data/USER.LST");
  for (bool directory : {false, true}) {
    std::filesystem::remove_all(path);
    if (directory) std::filesystem::create_directory(path);
    RunResult r = run_visit(host, "d5\ryq");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with("\r\r\n" + path + " not found.\r\r\n")) << r.output;
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries);
    EXPECT_EQ(std::filesystem::is_directory(path), directory);
    EXPECT_EQ(std::filesystem::exists(path), directory);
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
