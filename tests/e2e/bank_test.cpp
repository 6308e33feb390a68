// The sysop's zelvorin-bank, built, on scratch hosts: the list's text byte for byte, set and
// clear and their refusals, add-records, and a set that waits for a door in its commit.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;

// A status of -1 stands until a run has filled it in.
struct BankRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs zelvorin-bank with these arguments (from `program`, or the built one), standard
// error kept apart in a file of the host's.
BankRun run_bank(const HostDir& host, const std::vector<std::string>& args, RunOptions options = {},
                 const std::string& program = ZELVORIN_BANK_EXE) {
  // The shell opens the error file before the tool starts, so the directory must exist by then,
  // and it is open to all because the run may be under another user id.
  fs::create_directories(host.path("out"));
  fs::permissions(host.path("out"), fs::perms::all);
  // The program arrives as $0 and the arguments as "$@", so paths and empty arguments need no
  // quoting of their own. With exec the tool replaces the shell, and the status is the tool's own.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>\"$BANK_ERR\"", program};
  shell.insert(shell.end(), args.begin(), args.end());
  options.program = "/bin/sh";
  options.env.push_back("BANK_ERR=" + host.path("out/err"));
  RunResult r = run_piped(shell, "", options);
  // The redirection truncates the file at each run, so a message from an earlier run in the same
  // test can't show up here.
  return {r.status, r.output, host.read("out/err")};
}

std::string record(int seed, uint16_t banked, float extra) {
  return user_record_bytes(seed, banked, 600, extra);
}

// Ordinary records, hidden ones (nothing banked), odd ones (over 255, NaN), a half second
// that rounds up, and a last record cut short after its banked field.
struct BankList : HostTest {
  std::string users;
  void SetUp() override {
    // Records 0 and 2 appear only with --all. Record 6 is cut at 800 bytes, past the banked field
    // but short of the adjustment, so its 9 minutes are listed yet not totalled: 15 + 300 + 7 =
    // 322, in 3 records.
    users = record(0, 0, 0) + record(1, 15, -900) + record(2, 0, 90.4f) + record(3, 300, 0) +
            record(4, 0, std::numeric_limits<float>::quiet_NaN()) + record(5, 7, 29.5f) +
            record(6, 9, -60).substr(0, 800);
    host.write("data/USER.LST", users);
  }
};

TEST_F(BankList, PlainCsvAndJson) {
  struct Case {
    std::vector<std::string> options;
    std::string text;
  };
  const std::string plain_rows =
      "     1      15      -15:00\n"
      "     3     300        0:00  over 255\n"
      "     4       0         nan  adjustment not finite\n"
      "     5       7       +0:30\n"
      "     6       9           -  cut short: 800 of 1024 bytes\n";
  const std::string plain_head = "  user  banked  adjustment  mark\n";
  const std::string plain_total = "total: 322 minutes banked in 3 records\n";
  // An unmarked plain row is 27 bytes: columns of 6, 7 and 11, two spaces and the newline. So
  // substr(0, 27) is user 1's row alone, and the --all text fits user 2 in after it. A change to
  // the column widths must change the 27 too.
  const Case cases[] = {
      {{}, plain_head + plain_rows + plain_total},
      {{"--all"},
       plain_head + "     0       0        0:00\n" + plain_rows.substr(0, 27) +
           "     2       0       +1:30\n" + plain_rows.substr(27) + plain_total},
      {{"--csv"},
       "user,banked,adjustment_seconds,adjustment,mark\n"
       "1,15,-900,-15:00,\n"
       "3,300,0,0:00,over 255\n"
       "4,0,nan,nan,adjustment not finite\n"
       "5,7,29.5,+0:30,\n"
       "6,9,,,cut short: 800 of 1024 bytes\n"
       "total,322,,,\n"},
      {{"--json"},
       "{\"records\": [\n"
       "  {\"user\": 1, \"bytes\": 1024, \"banked\": 15, \"adjustment_seconds\": -900, "
       "\"adjustment\": \"-15:00\", \"marks\": []},\n"
       "  {\"user\": 3, \"bytes\": 1024, \"banked\": 300, \"adjustment_seconds\": 0, "
       "\"adjustment\": \"0:00\", \"marks\": [\"over 255\"]},\n"
       "  {\"user\": 4, \"bytes\": 1024, \"banked\": 0, \"adjustment_seconds\": null, "
       "\"adjustment\": \"nan\", \"marks\": [\"adjustment not finite\"]},\n"
       "  {\"user\": 5, \"bytes\": 1024, \"banked\": 7, \"adjustment_seconds\": 29.5, "
       "\"adjustment\": \"+0:30\", \"marks\": []},\n"
       "  {\"user\": 6, \"bytes\": 800, \"banked\": 9, \"adjustment_seconds\": null, "
       "\"adjustment\": null, \"marks\": [\"cut short: 800 of 1024 bytes\"]}\n"
       "], \"total_banked\": 322, \"records_with_minutes\": 3}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(host.path("data/USER.LST"));
    // For the plain list, which has no option, args[1] is the file's path, so the trace shows that
    // instead.
    SCOPED_TRACE(args[1]);
    BankRun r = run_bank(host, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.text);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(host.read("data/USER.LST"), users);  // a list never writes
  }
}

// An empty file is a valid book with no records and ends with status 0. A missing one gives status
// 3 and leaves standard output empty, so a script gets no half-made list.
TEST_F(BankList, AnEmptyFileAndNoFile) {
  host.write("data/USER.LST", "");
  BankRun r = run_bank(host, {"list", "--json", host.path("data/USER.LST")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"records\": [], \"total_banked\": 0, \"records_with_minutes\": 0}\n");
  r = run_bank(host, {"list", host.path("data/NONE.LST")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zelvorin-bank: can't read " + host.path("data/NONE.LST") +
                       " (no such file): name the host's USER.LST, readable by this user.\n");
}

// Four records, the caller (user 1) with 15 minutes banked.
struct BankSet : HostTest {
  std::string users_before;
  void SetUp() override {
    set_up_host(4, 15, kEarlierEntries);
    // Read back from the disk after set-up, so later comparisons cover the whole file and a stray
    // change in any other record or field fails them.
    users_before = host.read("data/USER.LST");
  }
};

TEST_F(BankSet, SetsAndClearsTheOneField) {
  const std::string path = host.path("data/USER.LST");
  BankRun r = run_bank(host, {"set", path, "1", "200"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "user 1 before: 15 minutes banked, adjustment 0:00\n"
            "user 1 after:  200 minutes banked, adjustment 0:00\n");
  EXPECT_EQ(r.err, "");
  std::string expected = users_before;
  // User 1's record starts at byte 1024, and the field is two bytes, low byte first: 200 fits the
  // low one and the high one is 0.
  expected[1024 + kDepositedAt] = static_cast<char>(200);
  expected[1024 + kDepositedAt + 1] = 0;
  EXPECT_EQ(host.read("data/USER.LST"), expected);
  // Runs on the file the set has just left, so its "before" line must say 200, and only the low
  // byte of `expected` has to change.
  r = run_bank(host, {"clear", path, "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "user 1 before: 200 minutes banked, adjustment 0:00\n"
            "user 1 after:  0 minutes banked, adjustment 0:00\n");
  expected[1024 + kDepositedAt] = 0;
  EXPECT_EQ(host.read("data/USER.LST"), expected);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries);  // a correction is no entry
}

TEST_F(BankSet, RefusalsChangeNothing) {
  const std::string path = host.path("data/USER.LST");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage_end = "; see zelvorin-bank --help.\n";
  // Status 2 is for a command line that can't be taken as written, 1 for a well-formed request
  // that is refused, and 3 for a file that can't be read. So 256 minutes gives 1 but -5 gives 2.
  // Several cases sit just past a limit: user 4 where the file ends at user 3, 256 minutes, user
  // 65536.
  const Case cases[] = {
      {"no such record",
       {"set", path, "4", "10"},
       1,
       "zelvorin-bank: no record for user 4 in " + path +
           " (it holds users 0 to 3); nothing was changed: add it with zelvorin-bank "
           "add-records.\n"},
      {"out of range",
       {"set", path, "1", "256"},
       1,
       "zelvorin-bank: 256 minutes is out of range: give 0 to 255; " + path +
           " was not changed.\n"},
      {"not found",
       {"set", host.path("USER.LST"), "1", "10"},
       3,
       "zelvorin-bank: can't read " + host.path("USER.LST") +
           " (no such file): name the host's USER.LST, readable by this user.\n"},
      {"another name",
       {"set", host.path("DOOR.SYS"), "1", "10"},
       2,
       "zelvorin-bank: set and clear change a file named USER.LST, the one the door commits "
       "to" +
           usage_end},
      {"minutes not digits",
       {"set", path, "1", "-5"},
       2,
       "zelvorin-bank: minutes are given in decimal digits" + usage_end},
      {"user past 65535",
       {"clear", path, "65536"},
       2,
       "zelvorin-bank: a user number is 0 to 65535, in decimal digits" + usage_end},
      {"missing minutes",
       {"set", path, "1"},
       2,
       "zelvorin-bank: set takes USER.LST, a user number and the minutes" + usage_end},
      {"unknown command",
       {"deposit", path},
       2,
       "zelvorin-bank: the commands are list, set, clear and add-records" + usage_end},
      {"nothing", {}, 2, "zelvorin-bank: no command given" + usage_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankRun r = run_bank(host, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Checked for each case, also those whose arguments name another file or none.
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
  }
}

// A USER.LST the sysop's user may read but not write: as root the tool runs as nobody, from
// a copy in the host (the build tree may be closed to other users).
TEST_F(BankSet, AFileThatCannotBeWritten) {
  const std::string path = host.path("data/USER.LST");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  std::string program = ZELVORIN_BANK_EXE;
  // Root is not held back by permission bits, so under root the write would succeed and the test
  // would prove nothing. The tool therefore runs under another user id, which needs the
  // directories opened to it and a copy of the program it can reach. USER.LST itself keeps the
  // read-only mode set above.
  if (geteuid() == 0) {
    for (const char* dir : {"", "data"}) fs::permissions(host.path(dir), fs::perms::all);
    program = host.path("zelvorin-bank");
    fs::copy_file(ZELVORIN_BANK_EXE, program);
    fs::permissions(program, fs::perms::all);
    options.user_id = 65534;
  }
  // The first look at the record only reads and succeeds; it is the commit that fails, hence
  // status 1 and the "can't write" message instead of the status 3 of an unreadable file.
  BankRun r = run_bank(host, {"set", path, "1", "10"}, options, program);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zelvorin-bank: can't write " + path +
                       "; nothing was changed: run as a user who may write it (the BBS's "
                       "user), on a disk with room.\n");
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
}

TEST_F(BankSet, AddRecordsOnAWholeFileAndACutOne) {
  const std::string path = host.path("data/USER.LST");
  // The argument is a user number, not a count: reaching user 6 from four records appends three,
  // for seven in all.
  BankRun r = run_bank(host, {"add-records", path, "6"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, path + " now holds 7 records, users 0 to 6.\n");
  EXPECT_EQ(host.read("data/USER.LST"), users_before + std::string(3 * kRecordBytes, '\0'));
  // A record that is there already counts as success, with the file left as it was, so the command
  // can be repeated.
  r = run_bank(host, {"add-records", path, "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, path + " holds user 2's record already (7 records); nothing was added.\n");
  EXPECT_EQ(host.read("data/USER.LST"), users_before + std::string(3 * kRecordBytes, '\0'));

  // Three whole records and 100 bytes of the fourth: 3 * 1024 + 100 = 3172. Appending zeros here
  // would fill out the cut record and make it look whole, so the size is checked before anything
  // is written.
  const std::string cut = users_before.substr(0, 3 * kRecordBytes + 100);
  host.write("data/USER.LST", cut);
  r = run_bank(host, {"add-records", path, "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zelvorin-bank: " + path +
                       " is 3172 bytes, not a whole number of 1024-byte records; nothing was "
                       "added: mend it first.\n");
  EXPECT_EQ(host.read("data/USER.LST"), cut);
}

// True once process `pid` holds a descriptor on `path`.
bool holds_open(int pid, const std::string& path, int timeout_ms = 5000) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
      if (fs::read_symlink(entry.path(), error) == path) return true;
    }
    usleep(5000);
  }
  return false;
}

// A door in the middle of its commit, the record written and its lock held (its sync held
// by the harness): the sysop's set waits for it, then sets the balance on the record as the
// door left it. The door's deposit and its time adjustment stand, then the sysop's balance;
// the log holds the door's entry.
TEST_F(BankSet, WaitsForADoorInItsCommit) {
  // Without the listener the harness can't hold the door's sync, and the door would be through its
  // commit before the sysop's command began.
  if (!call_holding_allowed()) GTEST_SKIP() << "no seccomp listener may be installed here";
  const std::string path = host.path("data/USER.LST");
  Caller door(Connection::pipes, {host.path("DOOR.SYS")}, {.hold_first_sync = true});
  // Deposit, 5 minutes, Enter, then yes to the question, which starts the commit.
  door.type("d5\ry");
  ASSERT_TRUE(door.wait_sync_held());
  std::string deposited = users_before;
  // 15 banked plus 5 is 20, and the 5 minutes leave the caller's time as an adjustment of -300
  // seconds.
  set_record_fields(deposited, 1, 20, -300);
  EXPECT_EQ(host.read("data/USER.LST"), deposited);  // written, not yet synced

  Caller sysop(Connection::pipes, {"set", path, "1", "100"}, {.program = ZELVORIN_BANK_EXE});
  // Waits until the command has opened the file, so that the pause below is not used up by a
  // process still starting.
  ASSERT_TRUE(holds_open(sysop.pid(), path));
  // Long enough for a set that ignored the lock to finish and write. The two checks after it would
  // then fail, on the exit or on the file's bytes.
  usleep(300 * 1000);  // the sysop's command waits at the lock meanwhile
  EXPECT_FALSE(sysop.exited());
  EXPECT_EQ(host.read("data/USER.LST"), deposited);
  // Must come before sysop.finish(), since the command can't end while the door keeps the lock.
  door.release_sync();

  RunResult set = sysop.finish();
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.output,
            "user 1 before: 20 minutes banked, adjustment -5:00\n"
            "user 1 after:  100 minutes banked, adjustment -5:00\n");
  // The door is still running when the balance is changed. It quits only now, and the file is
  // compared after that, so a door writing its own older balance of 20 back on leaving would be
  // caught.
  door.type("q");
  RunResult visit = door.finish();
  EXPECT_EQ(visit.status, 0);
  std::string both = users_before;
  set_record_fields(both, 1, 100, -300);
  EXPECT_EQ(host.read("data/USER.LST"), both);
  // One new entry only, the door's deposit: the sysop's set adds none.
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
            kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n");
}

TEST(Bank, HelpAndVersion) {
  RunResult r = run_piped({"--version"}, "", {.program = ZELVORIN_BANK_EXE});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "zelvorin-bank (Zelvorin " + kVersion + ")\n");
  for (const char* help : {"--help", "-h"}) {
    r = run_piped({help}, "", {.program = ZELVORIN_BANK_EXE});
    EXPECT_EQ(r.status, 0);
    // Only the first usage line is pinned, so the rest of the help can be reworded without
    // touching this test; on a failure the whole text is printed.
    EXPECT_TRUE(
        r.output.starts_with("Usage: zelvorin-bank list [--all] [--csv | --json] "
                             "USER.LST\n"))
        << r.output;
  }
}

}  // namespace
