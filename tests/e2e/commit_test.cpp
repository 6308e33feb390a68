// A transaction is decided when the caller presses Y: on the record read afresh under the
// record's lock, which waits for anyone else's lock over it, and on the time left then. The
// record is saved whole and durably into the file the path names before the entry is
// logged, writes are whole or not at all, and the log is never USER.LST.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "harness.hpp"

namespace {

// Where the record locks of Zelvorin doors start: one byte per user number from 2^62.
constexpr off_t kLockBytesAt = off_t{1} << 62;

// The screen of a deposit of `amount` from 30.0 minutes left, from the menu key to the
// answer, then `rest`, as the door's text stream sends it.
std::string deposit_screen(int amount, const std::string& rest) {
  return crlf(
      "d\r\n\r\nDeposit how much of your remaining 30.0 minutes of time? "
      "You wish to deposit " +
      std::to_string(amount) + " minutes? Yes\r\n" + rest);
}

// The rest of a visit that goes on to the menu and quits.
std::string then_quit(int deposited, const std::string& remaining,
                      const std::string& online = "10.0") {
  return status_lines(deposited, remaining, online) + "\r\n" + kPrompt + "q\r\n" + kFarewell;
}

// The caller (user 1) holds 15 minutes and has 30 left in the visit.
struct Commit : HostTest {
  std::string users_before;
  void SetUp() override {
    set_up_host(4, 15);
    users_before = host.read("data/USER.LST");
  }
  // USER.LST as it was, with the caller's two fields set.
  std::string users_with(uint16_t deposited, float extra) const {
    std::string users = users_before;
    set_record_fields(users, 1, deposited, extra);
    return users;
  }
};

// A descriptor of USER.LST holding the write lock a door takes on a user's record, as a
// door on another node would while it commits.
struct RecordLock {
  int fd = -1;
  RecordLock(const std::string& path, unsigned user) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBytesAt + user;
    lock.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) ADD_FAILURE() << "no record lock";
  }
  ~RecordLock() { release(); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// True once the door has `path` open: after the confirming key, that is its commit.
bool wait_until_door_opens(const Caller& caller, const std::string& path, int timeout_ms = 5000) {
  namespace fs = std::filesystem;
  const fs::path fds = "/proc/" + std::to_string(caller.pid()) + "/fd";
  for (int waited = 0; waited < timeout_ms; ++waited) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fds, error)) {
      std::error_code gone;
      if (fs::read_symlink(entry.path(), gone) == path) return true;
    }
    usleep(1000);
  }
  return false;
}

// ---- The file-size limit --------------------------------------------------------------

// The caller's record is bytes 1024 to 2047 of USER.LST. A limit that would cut the record
// keeps the whole save from being attempted, and so nothing is logged; one that would cut
// the log entry keeps the entry out of the log, and the closing line end, which fits, goes in.
TEST_F(Commit, AFileSizeLimitIsNeverWrittenPast) {
  const std::string old_log(4096, 'L');
  struct Case {
    const char* name;
    long limit;
    bool saved;
    std::string log_after;
  };
  const std::string entry = log_entry("Made Deposit of 5 minutes");
  const Case cases[] = {
      {"below the record", 1024, false, kEarlierEntries},
      {"inside the record, between its fields", 1024 + 800, false, kEarlierEntries},
      {"at the record's last byte", 2047, false, kEarlierEntries},
      {"at the record's end", 2048, true, kEarlierEntries + entry + "\r\n"},
      {"inside the log entry", 4096 + 10, true, old_log + "\r\n"},
      {"at the log's end", 4096, true, old_log},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", c.limit >= 4096 ? old_log : kEarlierEntries);
    RunResult r = run_visit(host, "d5\ryq", {.file_size_limit = c.limit});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_first_prompt(r.output),
              deposit_screen(5, c.saved ? then_quit(20, "25.0")
                                        : "Can't write " + host.path("data/USER.LST") + ".\r\n"));
    EXPECT_EQ(host.read("data/USER.LST"), c.saved ? users_with(20, -300) : users_before);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), c.log_after);
  }
}

// ---- USER.LST changed while the door waits at the question ---------------------------

TEST_F(Commit, TheRecordIsReadAfreshAtTheCommit) {
  const std::string path = host.path("data/USER.LST");
  // The host changes two of its own bytes of the caller's record and the time online.
  auto host_changes = [](std::string users) {
    users[1024 + 5] = 'X';
    users[1024 + 1023] = 'Y';
    const float online = 660;
    std::memcpy(&users[1024 + kOnlineTodayAt], &online, 4);
    return users;
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // while the door waits at "You wish to deposit 5 minutes?"
    std::string screen_after_yes;
    std::string users_after;
    std::string log_after;
  };
  const Case cases[] = {
      {"the host's bytes changed, and the time online",
       [&] { host.write("data/USER.LST", host_changes(users_before)); },
       then_quit(20, "25.0", "11.0"), host_changes(users_with(20, -300)),
       kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n"},
      {"the balance raised past room for the amount",
       [&] { host.write("data/USER.LST", users_with(251, -12.5f)); },
       "You can't deposit that much.\r\n" + then_quit(251, "30.0"), users_with(251, -12.5f),
       kEarlierEntries + "\r\n"},
      {"the balance and time adjustment moved, room left",
       [&] { host.write("data/USER.LST", users_with(250, -12.5f)); }, then_quit(255, "25.0"),
       users_with(255, -312.5f), kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
    caller.type("d5\r");
    ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
    c.change();
    caller.type("yq");
    RunResult r = caller.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_first_prompt(r.output), deposit_screen(5, c.screen_after_yes));
    EXPECT_EQ(host.read("data/USER.LST"), c.users_after);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), c.log_after);
  }
}

// ---- One caller in two doors ---------------------------------------------------------

// Both doors ask the same question of the same record; the first confirms, then the second.
// Each decides on the record as the other left it.
TEST_F(Commit, TwoDoorsForOneCallerEachDecideOnTheOthersSave) {
  struct Case {
    const char* name;
    const char* keys;  // the menu key and the amount, in both doors
    std::string question;
    std::string first_after;   // after "Yes\r\n" in the first door, to the prompt
    std::string second_after;  // likewise in the second
    std::string users_after;
    std::string log_after;
  };
  const std::string withdrawal = log_entry("Made Withdrawal of 15 minutes");
  const std::string deposit = log_entry("Made Deposit of 10 minutes");
  const Case cases[] = {
      {"withdraw all from both", "w15\r",
       "w\r\n\r\nWithdraw how of your deposited 15 minutes of time? "
       "You wish to withdraw 15 minutes? Yes\r\n",
       status_lines(0, "45.0"), "You can't withdraw that much.\r\n" + status_lines(0, "30.0"),
       users_with(0, 900), kEarlierEntries + withdrawal + "\r\n\r\n"},
      {"deposit from both", "d10\r",
       "d\r\n\r\nDeposit how much of your remaining 30.0 minutes of time? "
       "You wish to deposit 10 minutes? Yes\r\n",
       status_lines(25, "20.0"), status_lines(35, "20.0"), users_with(35, -1200),
       kEarlierEntries + deposit + "\r\n" + deposit + "\r\n"},
  };
  const std::string quit = "\r\n" + kPrompt + "q\r\n" + kFarewell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller first(Connection::pipes, {host.path("DOOR.SYS")});
    Caller second(Connection::pipes, {host.path("DOOR.SYS")});
    for (Caller* door : {&first, &second}) {
      door->type(c.keys);
      ASSERT_TRUE(door->wait_for(" minutes? "));
    }
    first.type("y");
    ASSERT_TRUE(first.wait_for(crlf(c.question + c.first_after + "\r\n" + kPrompt)));
    first.type("q");
    RunResult first_result = first.finish();
    second.type("yq");
    RunResult second_result = second.finish();
    EXPECT_EQ(first_result.status, 0);
    EXPECT_EQ(second_result.status, 0);
    EXPECT_EQ(after_first_prompt(first_result.output), crlf(c.question + c.first_after + quit));
    EXPECT_EQ(after_first_prompt(second_result.output), crlf(c.question + c.second_after + quit));
    EXPECT_EQ(host.read("data/USER.LST"), c.users_after);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), c.log_after);
  }
}

// ---- The record's lock ---------------------------------------------------------------

// A hang-up while the door waits for the lock ends the visit as any hang-up does, with the
// transaction not carried out; a log path that names USER.LST still gets nothing, not
// even the closing line end: USER.LST stays four whole records.
TEST_F(Commit, AHangUpWhileWaitingForTheLockEndsTheVisitWithNothingSaved) {
  ASSERT_EQ(users_before.size(), 4 * kRecordBytes);
  for (bool log_is_user_list : {false, true}) {
    SCOPED_TRACE(log_is_user_list ? "the log path names USER.LST" : "a log of its own");
    if (log_is_user_list) host.write_drop({.log_dir = host.path("data/"), .log_name = "USER.LST"});
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    RecordLock other(host.path("data/USER.LST"), 1);
    Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
    caller.type("d5\ry");
    ASSERT_TRUE(caller.wait_input_taken());
    ASSERT_TRUE(wait_until_door_opens(caller, host.path("data/USER.LST")));
    caller.send_signal(SIGHUP);
    RunResult r = caller.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(after_first_prompt(r.output), deposit_screen(5, kFarewell));
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + (log_is_user_list ? "" : "\r\n"));
  }
}

// What the caller typed shows while the door waits for the lock, not when the holder lets
// go: the answer's echo is read here with the lock still held.
TEST_F(Commit, TheAnswerShowsWhileTheDoorWaitsForTheLock) {
  RecordLock other(host.path("data/USER.LST"), 1);
  Caller caller(Connection::pty, {host.path("DOOR.SYS")});
  ASSERT_TRUE(caller.wait_for(kPrompt));
  caller.type("d5\r");
  ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
  caller.type("y");
  ASSERT_TRUE(wait_until_door_opens(caller, host.path("data/USER.LST")));
  // The door waits ten seconds before it gives up: the echo comes well inside them.
  EXPECT_TRUE(caller.wait_for(crlf("5 minutes? Yes\r\n"), 5000));
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
  EXPECT_EQ(caller.output().find(" minutes deposited.", caller.output().find("Yes")),
            std::string::npos);
  other.release();
  ASSERT_TRUE(caller.wait_for(crlf(status_lines(20, "25.0"))));
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_first_prompt(r.output),
            crlf("d\r\n\r\nDeposit how much of your remaining 30.0 minutes of time? ") + "5\r\n" +
                crlf("You wish to deposit 5 minutes? Yes\r\n" + then_quit(20, "25.0")));
  EXPECT_EQ(host.read("data/USER.LST"), users_with(20, -300));
}

// Another process holding a lock on USER.LST: a classic lock over the whole file, as a host
// takes one while it changes the file, or a lock on the caller's byte, as a door takes one
// while it commits. It lets go when it is killed.
enum class LockKind { whole_file, callers_byte };

struct LockHolder {
  pid_t pid = -1;
  LockHolder(const std::string& path, LockKind kind) {
    int ready[2];
    if (pipe(ready) != 0) ADD_FAILURE() << "no pipe";
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (kind == LockKind::callers_byte) {
        lock.l_start = kLockBytesAt + 1;
        lock.l_len = 1;
      }
      if (fd < 0 || fcntl(fd, kind == LockKind::whole_file ? F_SETLK : F_OFD_SETLK, &lock) != 0)
        _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "the lock holder took no lock";
    close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  void stop() const { kill(pid, SIGSTOP); }
  void release() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

const char* lock_name(LockKind kind) {
  return kind == LockKind::whole_file ? "a classic lock over the whole file"
                                      : "a lock on the caller's byte";
}

// A lock held for a second and a half is waited for: nothing is read or written meanwhile,
// and the deposit is made on the record as the holder left it.
TEST_F(Commit, ALockAnyoneHoldsIsWaitedFor) {
  for (LockKind kind : {LockKind::whole_file, LockKind::callers_byte}) {
    SCOPED_TRACE(lock_name(kind));
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    LockHolder holder(host.path("data/USER.LST"), kind);
    Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
    caller.type("d5\ry");
    ASSERT_TRUE(caller.wait_input_taken());
    ASSERT_TRUE(wait_until_door_opens(caller, host.path("data/USER.LST")));
    usleep(1500 * 1000);
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
    // Everything up to the answer is out; nothing after it yet.
    EXPECT_TRUE(caller.wait_for(crlf("? Yes\r\n")));
    EXPECT_FALSE(caller.wait_for(crlf("Yes\r\n\r\nYou currently have"), 10));
    host.write("data/USER.LST", users_with(100, -6000));  // the holder's own change, in place
    holder.release();
    ASSERT_TRUE(caller.wait_for(crlf(status_lines(105, "25.0"))));
    caller.type("q");
    RunResult r = caller.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_first_prompt(r.output), deposit_screen(5, then_quit(105, "25.0")));
    EXPECT_EQ(host.read("data/USER.LST"), users_with(105, -6300));
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
              kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n");
  }
}

// A lock held past the door's ten seconds of waiting, by a host that holds on or by a
// holder that was stopped: the caller is told, nothing is written or logged, and the visit
// goes back to the menu. Where the log path names USER.LST, the closing line end at the
// visit's end is kept out of it too: USER.LST stays four whole records. Ten seconds each,
// so each case is a test of its own.
struct HeldPastTheWait {
  const char* name;
  LockKind kind;
  bool log_is_user_list;
};

void PrintTo(const HeldPastTheWait& c, std::ostream* out) { *out << c.name; }

struct LockHeldPastTheWait : Commit, ::testing::WithParamInterface<HeldPastTheWait> {};

TEST_P(LockHeldPastTheWait, LeavesEverythingAsItWas) {
  const HeldPastTheWait& c = GetParam();
  if (c.log_is_user_list) host.write_drop({.log_dir = host.path("data/"), .log_name = "USER.LST"});
  LockHolder holder(host.path("data/USER.LST"), c.kind);
  if (c.kind == LockKind::callers_byte) holder.stop();  // a door stalled in its commit
  RunResult r = run_visit(host, "d5\ryq", {.timeout_seconds = 30});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_first_prompt(r.output),
            deposit_screen(5, host.path("data/USER.LST") + " is busy; nothing was changed.\r\n" +
                                  then_quit(15, "30.0")));
  ASSERT_EQ(users_before.size(), 4 * kRecordBytes);
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + (c.log_is_user_list ? "" : "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LockHeldPastTheWait,
    ::testing::Values(HeldPastTheWait{"ClassicLockOverTheFile", LockKind::whole_file, false},
                      HeldPastTheWait{"StoppedDoorsLock", LockKind::callers_byte, false},
                      HeldPastTheWait{"ClassicLockWithTheLogNamingUserList", LockKind::whole_file,
                                      true}),
    [](const ::testing::TestParamInfo<HeldPastTheWait>& param) { return param.param.name; });

// Two doors of one caller withdraw the whole balance at the same moment, while the host holds
// USER.LST for a second: whatever the order they come in, one gets the minutes, the other is
// refused, and the log names one withdrawal.
TEST_F(Commit, TwoWholeWithdrawalsBehindAHostsLockGiveOne) {
  const std::string withdrawn = log_entry("Made Withdrawal of 15 minutes");
  const std::string question =
      "w\r\n\r\nWithdraw how of your deposited 15 minutes of time? "
      "You wish to withdraw 15 minutes? Yes\r\n";
  const std::string quit = "\r\n" + kPrompt + "q\r\n" + kFarewell;
  const std::string granted = crlf(question + status_lines(0, "45.0") + quit);
  const std::string refused =
      crlf(question + "You can't withdraw that much.\r\n" + status_lines(0, "30.0") + quit);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    LockHolder host_lock(host.path("data/USER.LST"), LockKind::whole_file);
    Caller first(Connection::pipes, {host.path("DOOR.SYS")});
    Caller second(Connection::pipes, {host.path("DOOR.SYS")});
    for (Caller* door : {&first, &second}) {
      door->type("w15\r");
      ASSERT_TRUE(door->wait_for(" minutes? "));
    }
    first.type("y");
    second.type("y");
    ASSERT_TRUE(wait_until_door_opens(first, host.path("data/USER.LST")));
    ASSERT_TRUE(wait_until_door_opens(second, host.path("data/USER.LST")));
    usleep(1000 * 1000);
    host_lock.release();
    first.type("q");
    second.type("q");
    std::string first_screen = after_first_prompt(first.finish().output);
    std::string second_screen = after_first_prompt(second.finish().output);
    EXPECT_TRUE((first_screen == granted && second_screen == refused) ||
                (first_screen == refused && second_screen == granted))
        << first_screen << "\n----\n"
        << second_screen;
    EXPECT_EQ(host.read("data/USER.LST"), users_with(0, 900));
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + withdrawn + "\r\n\r\n");
  }
}

// The host puts a new USER.LST in place while the door waits for the lock, then lets go:
// the deposit goes into the new file, on its record, and the old one is left as it was.
TEST_F(Commit, AUserListRenamedOverDuringTheWaitGetsTheDeposit) {
  LockHolder holder(host.path("data/USER.LST"), LockKind::callers_byte);
  Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
  caller.type("d5\ry");
  ASSERT_TRUE(caller.wait_input_taken());
  ASSERT_TRUE(wait_until_door_opens(caller, host.path("data/USER.LST")));
  ASSERT_EQ(link(host.path("data/USER.LST").c_str(), host.path("data/USER.OLD").c_str()), 0);
  host.write("data/USER.NEW", users_with(40, -100));
  ASSERT_EQ(rename(host.path("data/USER.NEW").c_str(), host.path("data/USER.LST").c_str()), 0);
  holder.release();
  ASSERT_TRUE(caller.wait_for(crlf(status_lines(45, "25.0"))));
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_first_prompt(r.output), deposit_screen(5, then_quit(45, "25.0")));
  EXPECT_EQ(host.read("data/USER.LST"), users_with(45, -400));
  EXPECT_EQ(host.read("data/USER.OLD"), users_before);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
            kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n");
}

// ---- A full disk under the log --------------------------------------------------------

// The log on a tmpfs of one page, in a mount namespace of the door's own, holding `size`
// bytes: an entry that does not fit is left out whole, and the closing line end that fits
// goes in. Where no mount namespace can be made the test is skipped.
TEST_F(Commit, ALogOnAFullDiskGetsWholeEntriesOrNone) {
  const char* unshare_path = "/usr/bin/unshare";
  if (access(unshare_path, X_OK) != 0) GTEST_SKIP() << "no unshare (util-linux): not checked";
  // Root may mount in a namespace of its own; others in a user namespace, where allowed.
  std::vector<std::string> how = {"--mount"};
  if (geteuid() != 0) how = {"--user", "--map-root-user", "--mount"};
  std::vector<std::string> probe = how;
  probe.insert(probe.end(), {"mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", "/mnt"});
  if (run_piped(probe, "", {.program = unshare_path}).status != 0)
    GTEST_SKIP() << "no private mount namespace with a tmpfs here: a full disk is not checked";
  const std::string entry = log_entry("Made Deposit of 5 minutes");
  struct Case {
    const char* name;
    size_t size;  // of the log before the visit, on its page of 4096 bytes
    std::string appended;
  };
  const Case cases[] = {
      {"ten bytes of room", 4086, "\r\n"},
      {"none", 4096, ""},
      {"room for the entry", 4096 - entry.size() - 2, entry + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write("data/USER.LST", users_before);
    const std::string old_log(c.size, 'L');
    host.write("old.log", old_log);
    // The log's directory becomes the tmpfs; what it holds at the end is copied out.
    const std::string logs = host.path("logs");
    const std::string script =
        "mount -t tmpfs -o size=4k tmpfs " + logs + " && cp " + host.path("old.log") + " " + logs +
        "/ACTIVITY.LOG && " + door_under_test() + " " + host.path("DOOR.SYS") + "; status=$?; cp " +
        logs + "/ACTIVITY.LOG " + host.path("after.log") + "; exit $status";
    std::vector<std::string> args = how;
    args.insert(args.end(), {"sh", "-c", script});
    RunResult r = run_piped(args, "d5\ryq", {.program = unshare_path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_first_prompt(r.output), deposit_screen(5, then_quit(20, "25.0")));
    EXPECT_EQ(host.read("data/USER.LST"), users_with(20, -300));
    EXPECT_EQ(host.read("after.log"), old_log + c.appended);
  }
}

// ---- A log path that names USER.LST -----------------------------------------------------

TEST_F(Commit, ALogThatIsTheUserListIsNeverWritten) {
  ASSERT_EQ(link(host.path("data/USER.LST").c_str(), host.path("logs/LINKED.LOG").c_str()), 0);
  struct Case {
    const char* name;
    std::string log_dir;
    const char* log_name;
  };
  const Case cases[] = {
      {"the same path", host.path("data/"), "USER.LST"},
      {"a hard link to it", host.path("logs/"), "LINKED.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write_drop({.log_dir = c.log_dir, .log_name = c.log_name});
    host.write("data/USER.LST", users_before);  // in place: the link stays the same file
    RunResult r = run_visit(host, "d5\ryq");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_first_prompt(r.output), deposit_screen(5, then_quit(20, "25.0")));
    EXPECT_EQ(host.read("data/USER.LST"), users_with(20, -300));
    EXPECT_EQ(host.read("logs/LINKED.LOG"), users_with(20, -300));
  }
}

// ---- The commit's system calls ------------------------------------------------------------

// The strace on this machine, or empty when there is none.
std::string find_strace() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (access((dir + "/strace").c_str(), X_OK) == 0) return dir + "/strace";
  return "";
}

// The commit's calls on USER.LST and on the log, and every wait, from the commit's open of
// USER.LST to the close of the log: the name of each, with the file of an open and the
// command and result of an fcntl.
std::vector<std::string> commit_calls(const std::string& trace) {
  std::vector<std::string> calls;
  std::stringstream lines(trace);
  std::string open_fd;  // the descriptor of the file the calls are on
  int user_list_opens = 0;
  int closes = 0;
  for (std::string line; std::getline(lines, line) && closes < 2;) {
    // After the process id, which strace pads to five places.
    size_t name_at = std::isdigit(static_cast<unsigned char>(line[0]))
                         ? line.find_first_not_of(' ', line.find(' '))
                         : 0;
    size_t paren = line.find('(', name_at);
    size_t equals = line.rfind(" = ");  // strace pads short calls before it
    if (paren == std::string::npos || equals == std::string::npos) continue;
    std::string name = line.substr(name_at, paren - name_at);
    if (name == "fcntl64") name = "fcntl";  // i386's, for a 64-bit off_t
    std::string first = line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
    std::string result = line.substr(equals + 3);
    if (name == "openat") {
      size_t path_end = line.find("\", ", paren);
      size_t base = line.rfind('/', path_end) + 1;
      std::string file = line.substr(base, path_end - base);
      if (file == "USER.LST") ++user_list_opens;
      if (user_list_opens < 2) continue;  // the first open is the load's
      open_fd = result;
      calls.push_back("openat " + file);
    } else if (user_list_opens < 2) {
      continue;
    } else if (name == "ppoll" || name == "nanosleep" || name == "clock_nanosleep") {
      calls.push_back(name);
    } else if (name == "statx" && first == "AT_FDCWD") {
      calls.push_back("statx USER.LST");  // the path looked at again, under the lock
    } else if (first == open_fd) {
      if (name == "fcntl") {
        size_t command = line.find("F_");
        std::string lock_command = line.substr(command, line.find(',', command) - command);
        std::string outcome = result.substr(0, result.find(' ', result.find(' ') + 1));
        name.append(" ").append(lock_command).append(" = ").append(outcome);
      }
      if (name == "close") ++closes;
      calls.push_back(name);
    }
  }
  return calls;
}

// The record's lock is taken, the file and the path looked at, the record written and made
// durable, and USER.LST closed (its lock let go), before the log entry is written: nothing
// else comes between, files are looked at for their type, size and identity only, and
// another caller's lock costs nothing.
TEST_F(Commit, TheSavesWriteAndSyncComeBeforeTheLogsWrite) {
  const std::string strace = find_strace();
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (apt-get install strace): the order of the "
                    "commit's system calls is not checked";
  if (run_piped({"-o", "/dev/null", "true"}, "", {.program = strace}).status != 0)
    GTEST_SKIP() << "strace cannot trace here (ptrace refused): the order of the commit's "
                    "system calls is not checked";
  const std::vector<std::string> expected = {"openat USER.LST",
                                             "fcntl F_OFD_SETLK = 0",
                                             "statx",
                                             "statx USER.LST",
                                             "pread64",
                                             "pwrite64",
                                             "fdatasync",
                                             "close",
                                             "openat ACTIVITY.LOG",
                                             "statx",
                                             "write",
                                             "close"};
  for (bool other_callers_lock : {false, true}) {
    SCOPED_TRACE(other_callers_lock ? "another caller's record locked" : "no other lock");
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    std::optional<RecordLock> other_caller;
    if (other_callers_lock) other_caller.emplace(host.path("data/USER.LST"), 2);
    const std::string trace = host.path("trace");
    RunResult r =
        run_piped({"-f", "-qq", "-s", "256", "-o", trace, door_under_test(), host.path("DOOR.SYS")},
                  "d5\ryq", {.program = strace});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_first_prompt(r.output), deposit_screen(5, then_quit(20, "25.0")));
    EXPECT_EQ(host.read("data/USER.LST"), users_with(20, -300));
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
              kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n");
    EXPECT_EQ(commit_calls(host.read("trace")), expected);
  }
}

}  // namespace
