// A visit that must end cleanly however it is stopped: a hang-up with the output stuck,
// every ending signal, special files at the host's paths, a file-size limit, a read-only USER.LST.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.hpp"

namespace {

// Cleanly means: status 0 within a few seconds, the closing log entry, the terminal's modes
// as they were, and no log entry for a transaction that was not saved.
struct Signals : HostTest {
  std::string users_before;
  void SetUp() override {
    set_up_host(3, 10);
    users_before = host.read("data/USER.LST");
  }
};

bool is_pty(Connection connection) {
  return connection == Connection::pty || connection == Connection::raw_pty;
}

// ---- A hang-up while output is stuck ---------------------------------------------------

enum class Stuck { in_write, at_menu };

struct StuckCase {
  Connection connection;
  int signal_number;
  bool blocked_by_host;
  Stuck stuck;
};

std::string stuck_case_name(const ::testing::TestParamInfo<StuckCase>& info) {
  const StuckCase& c = info.param;
  return std::string(connection_name(c.connection)) +
         (c.signal_number == SIGHUP ? "Sighup" : "Sigterm") + (c.blocked_by_host ? "Blocked" : "") +
         (c.stuck == Stuck::in_write ? "InWrite" : "AtMenu");
}

struct StuckOutput : Signals, ::testing::WithParamInterface<StuckCase> {};

// The caller holds '?' and stops reading: the menu fills the output until the door is
// stuck writing it. Or the caller stops reading while the door waits at the menu, with
// no room left for the farewell.
TEST_P(StuckOutput, HangUpEndsTheVisitAtOnce) {
  const StuckCase& c = GetParam();
  RunOptions options;
  if (c.blocked_by_host) options.blocked_signals = {SIGHUP, SIGTERM};
  Caller caller(c.connection, {host.path("DOOR.SYS")}, options);
  struct termios before = {};
  if (is_pty(c.connection)) before = fresh_pty_modes();  // the modes the pty was made with
  ASSERT_TRUE(caller.wait_for(kPrompt));
  if (c.stuck == Stuck::in_write) {
    caller.type(std::string(3000, '?'));
    ASSERT_TRUE(caller.wait_input_stalled());
  } else {
    caller.fill_output_queue();
  }
  caller.send_signal(c.signal_number);
  RunResult r = caller.finish_unread(5000);  // killed, and so failed, if it takes longer
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
  if (is_pty(c.connection)) {
    EXPECT_TRUE(same_modes(before, caller.modes()));
  }
}

std::vector<StuckCase> stuck_cases() {
  std::vector<StuckCase> cases;
  for (Connection connection : {Connection::pipes, Connection::pty, Connection::socket})
    for (int signal_number : {SIGHUP, SIGTERM})
      for (bool blocked : {false, true})
        for (Stuck stuck : {Stuck::in_write, Stuck::at_menu})
          cases.push_back({connection, signal_number, blocked, stuck});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryLine, StuckOutput, ::testing::ValuesIn(stuck_cases()),
                         stuck_case_name);

// ---- Every signal ----------------------------------------------------------------------

enum class Outcome { ends_cleanly, ignored, crash_restores };

// What each signal does to a visit: the crash signals (a fault in the door) end it by the
// signal with the terminal given back; job control, SIGPIPE and SIGXFSZ, and the signals
// whose default is to do nothing, change nothing; every other one ends it as a hang-up does.
Outcome outcome_of(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
      return Outcome::crash_restores;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGPIPE:
    case SIGXFSZ:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
      return Outcome::ignored;
    default:
      return Outcome::ends_cleanly;
  }
}

struct EverySignal : Signals, ::testing::WithParamInterface<int> {};

// The door runs as the foreground job of its terminal, where job control would stop it.
TEST_P(EverySignal, AtTheMenuOnAPty) {
  int signal_number = GetParam();
  Caller caller(Connection::pty, {host.path("DOOR.SYS")}, {.job = Job::foreground});
  struct termios before = fresh_pty_modes();
  ASSERT_TRUE(caller.wait_for(kPrompt));
  caller.send_signal(signal_number);
  Outcome outcome = outcome_of(signal_number);
  if (outcome == Outcome::ignored) {
    // The door goes on: a menu on demand, then Q.
    caller.type("?");
    ASSERT_TRUE(caller.wait_for("?\r\r\n\r\r\nYou currently have 10 minutes deposited."));
    caller.type("q");
  }
  RunResult r = caller.finish(5000);
  EXPECT_TRUE(same_modes(before, caller.modes()));
  if (outcome == Outcome::crash_restores) {
    EXPECT_EQ(r.signal, signal_number);
    return;
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  std::string last_prompt = outcome == Outcome::ignored ? kPrompt + "q\r\r\n" : kPrompt;
  EXPECT_TRUE(r.output.ends_with(last_prompt + crlf(kFarewell))) << r.output;
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
}

std::vector<int> every_signal() {
  std::vector<int> numbers;
  for (int s = 1; s <= 64; ++s)
    if (s != SIGKILL && s != SIGSTOP) numbers.push_back(s);
  return numbers;
}

INSTANTIATE_TEST_SUITE_P(OneToSixtyFour, EverySignal, ::testing::ValuesIn(every_signal()),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Signal" + std::to_string(param.param);
                         });

// ---- The host before the caller --------------------------------------------------------

// A hang-up the host had pending (blocked, then sent) when it started the door, with
// thirty deposits typed ahead: not one of them is made.
TEST_F(Signals, AHangUpPendingAtStartBeatsTypedAheadKeys) {
  std::string deposits;
  for (int i = 0; i < 30; ++i) deposits += "d1\ry";
  for (Connection connection : {Connection::pipes, Connection::pty, Connection::socket}) {
    SCOPED_TRACE(connection_name(connection));
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller caller(connection, {host.path("DOOR.SYS")},
                  {.blocked_signals = {SIGHUP}, .pending_signals = {SIGHUP}});
    caller.type(deposits + "q");
    RunResult r = caller.finish(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with(kPrompt + crlf(kFarewell))) << r.output;
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
  }
}

// A hang-up that comes while keys typed ahead in one burst are being read is seen before
// the keys still unread: before the key that would confirm a transaction, and within 16
// keys of a flood. The harness holds each receive of the door and sends SIGHUP just before
// the second, so the hang-up is surely pending while the burst is read.
TEST_F(Signals, AHangUpAmongTypedAheadKeysWinsOverTheRest) {
  if (!call_holding_allowed())
    GTEST_SKIP() << "the door's calls cannot be held here (no seccomp listener may be installed)";
  struct Case {
    const char* name;
    std::string keys;
    std::string last_before_farewell;
    size_t most_menus;  // drawn for the keys
  };
  const Case cases[] = {
      {"D, 10, Enter and Y: no Yes", std::string("D10\r\0Y", 6), "You wish to deposit 10 minutes? ",
       0},
      {"20 question marks: at most 16 menus", std::string(20, '?'), kPrompt, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller caller(Connection::socket, {host.path("DOOR.SYS")}, {.hang_up_at_receive = 2});
    ASSERT_TRUE(caller.wait_for(kPrompt));
    caller.type(c.keys);
    RunResult r = caller.finish(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(r.output.ends_with(c.last_before_farewell + crlf(kFarewell))) << r.output;
    size_t menus = 0;
    std::string keys_screen = after_first_prompt(r.output);
    for (size_t at = 0; (at = keys_screen.find("[W]ithdraw Time", at)) != std::string::npos; ++at)
      ++menus;
    EXPECT_LE(menus, c.most_menus);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
  }
}

// A caller who keeps typing faster than the door reads cannot hold off the host.
TEST_F(Signals, AKeyFloodDoesNotHoldOffSigterm) {
  for (Connection connection : {Connection::pipes, Connection::pty}) {
    SCOPED_TRACE(connection_name(connection));
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller caller(connection, {host.path("DOOR.SYS")});
    ASSERT_TRUE(caller.wait_for(kPrompt));
    std::string keys(4096, 'x');  // each one a key that brings the prompt again
    ASSERT_FALSE(caller.flood(keys, 300));
    caller.send_signal(SIGTERM);
    ASSERT_TRUE(caller.flood(keys, 1500)) << "still running 1.5 s after SIGTERM";
    RunResult r = caller.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
  }
}

// Started in a background process group of its terminal, the door may not read it: it
// ends as on a hang-up, never stopped by job control, and gives the terminal back.
TEST_F(Signals, InABackgroundProcessGroupTheDoorEndsAtOnce) {
  struct termios modes = fresh_pty_modes();
  modes.c_lflag |= TOSTOP;  // output from the background would stop a job
  Caller caller(Connection::pty, {host.path("DOOR.SYS")},
                {.pty_modes = &modes, .job = Job::background});
  RunResult r = caller.finish(5000);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with(kPrompt + crlf(kFarewell))) << r.output;
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
  EXPECT_TRUE(same_modes(modes, caller.modes()));
}

// Where no signalfd can be had (a strict seccomp profile), handlers stand in.
TEST_F(Signals, WithoutSignalfdAHangUpStillEndsTheVisit) {
  if (!seccomp_filters_allowed()) GTEST_SKIP() << "no seccomp filter may be installed here";
  for (int signal_number : {SIGHUP, SIGTERM, SIGRTMIN}) {
    SCOPED_TRACE(signal_number);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller caller(Connection::pty, {host.path("DOOR.SYS")}, {.refuse_signalfd = true});
    struct termios before = fresh_pty_modes();
    ASSERT_TRUE(caller.wait_for(kPrompt));
    caller.type("d5\r");
    ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
    caller.send_signal(signal_number);
    RunResult r = caller.finish(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with(crlf(kFarewell)));
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
    EXPECT_TRUE(same_modes(before, caller.modes()));
  }
}

TEST_F(Signals, AnAlarmTheHostSetBeforeStartingTheDoorEndsItCleanly) {
  Caller caller(Connection::pipes, {host.path("DOOR.SYS")}, {.alarm_seconds = 1});
  ASSERT_TRUE(caller.wait_for(kPrompt));
  RunResult r = caller.finish(5000);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with(crlf(kFarewell)));
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
}

TEST_F(Signals, ACrashSignalFromOutsideStillGivesTheTerminalBack) {
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    SCOPED_TRACE(strsignal(signal_number));
    Caller caller(Connection::pty, {host.path("DOOR.SYS")});
    struct termios before = fresh_pty_modes();
    ASSERT_TRUE(caller.wait_for(kPrompt));
    caller.send_signal(signal_number);
    RunResult r = caller.finish(5000);
    EXPECT_EQ(r.signal, signal_number);
    EXPECT_TRUE(same_modes(before, caller.modes()));
  }
}

// ---- The caller's descriptors ----------------------------------------------------------

// A host may hand over non-blocking descriptors: writes then return EAGAIN whenever the
// caller is slow. The door waits for room, loses nothing, and leaves the flags as it found
// them; on descriptors it was given blocking, it never sets O_NONBLOCK for the host.
TEST_F(Signals, NonBlockingDescriptorsLoseNothingAndKeepTheirFlags) {
  for (bool nonblocking : {true, false}) {
    SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
    Caller caller(Connection::pipes, {host.path("DOOR.SYS")}, {.nonblocking = nonblocking});
    ASSERT_TRUE(caller.wait_for(kPrompt));
    caller.type(std::string(300, '?'));
    ASSERT_TRUE(caller.wait_input_stalled());
    EXPECT_EQ((caller.input_flags() & O_NONBLOCK) != 0, nonblocking);  // while the door runs
    caller.type("q");
    RunResult r = caller.finish();
    EXPECT_EQ(r.status, 0);
    size_t menus = 0;
    for (size_t at = 0; (at = r.output.find("[W]ithdraw Time", at)) != std::string::npos; ++at)
      ++menus;
    EXPECT_EQ(menus, 301u);
    EXPECT_TRUE(r.output.ends_with(kPrompt + "q\r\r\n" + crlf(kFarewell)));
    EXPECT_EQ((caller.input_flags() & O_NONBLOCK) != 0, nonblocking);
  }
}

// ---- Host files that are no regular files, and limits ------------------------------------

TEST_F(Signals, AFifoAtAHostPathNeverStallsTheDoor) {
  const std::string fifo = host.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  {
    SCOPED_TRACE("drop file");
    RunResult r = run_piped({fifo}, "q", {.timeout_seconds = 5});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Can't open " + fifo + "\r\n");
  }
  {
    SCOPED_TRACE("USER.LST");
    std::filesystem::remove(host.path("data/USER.LST"));
    ASSERT_EQ(mkfifo(host.path("data/USER.LST").c_str(), 0644), 0);
    RunResult r = run_visit(host, "q", {.timeout_seconds = 5});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with(host.path("data/USER.LST") + " not found.\r\r\n"));
    std::filesystem::remove(host.path("data/USER.LST"));
    host.write("data/USER.LST", users_before);
  }
  {
    SCOPED_TRACE("log, then a hang-up");
    host.write_drop({.log_name = "../fifo"});
    Caller caller(Connection::pipes, {host.path("DOOR.SYS")}, {.timeout_seconds = 5});
    caller.type("d5\ry");
    ASSERT_TRUE(caller.wait_for("You currently have 15 minutes deposited."));
    caller.send_signal(SIGHUP);
    RunResult r = caller.finish(5000);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with(crlf(kFarewell)));
    EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 15);
  }
}

// A log that is a FIFO a reader holds open: the door opens it, sees it is no regular file,
// and writes nothing to it and keeps no descriptor on it, from one transaction to the next.
TEST_F(Signals, AFifoLogWithAReaderIsNeitherWrittenNorHeld) {
  const std::string fifo = host.path("logs/PIPE.LOG");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  host.write_drop({.log_name = "PIPE.LOG"});
  Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
  caller.type("d5\ryd5\ry");
  ASSERT_TRUE(caller.wait_for("You currently have 20 minutes deposited."));
  std::vector<std::string> held;
  const std::filesystem::path fds = "/proc/" + std::to_string(caller.pid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code gone;
    if (std::filesystem::read_symlink(entry.path(), gone) == fifo) held.push_back(entry.path());
  }
  EXPECT_EQ(held, std::vector<std::string>{});
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with(crlf(kFarewell)));
  EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 20);
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0);  // end of file: nothing written, no writer left
  close(reader);
}

// A file-size limit is never written past, so SIGXFSZ never comes; were it to, it is ignored.
TEST_F(Signals, AFileSizeLimitFailsTheWriteAndKillsNothing) {
  {
    SCOPED_TRACE("below the caller's record");
    RunResult r = run_visit(host, "d5\ryq", {.file_size_limit = 1024});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with("Can't write " + host.path("data/USER.LST") + ".\r\r\n"));
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries);  // not saved: not logged
  }
  {
    SCOPED_TRACE("at the log's size");
    std::string log(8192, 'L');
    host.write("logs/ACTIVITY.LOG", log);
    RunResult r = run_visit(host, "d5\ryq", {.file_size_limit = 8192});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with(crlf(kFarewell)));
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), log);  // full: passed over in silence
    EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 15);
  }
  // Lowered while the door waits for Y, as prlimit --pid does: below the caller's record
  // (bytes 1024 to 2047), and inside it, where the write is cut short and undone.
  for (rlim_t lowered : {rlim_t{1024}, rlim_t{1024 + 800}}) {
    SCOPED_TRACE("lowered to " + std::to_string(lowered) + " while the door waits for Y");
    host.write("data/USER.LST", users_before);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    Caller caller(Connection::pipes, {host.path("DOOR.SYS")});
    caller.type("d5\r");
    ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
    struct rlimit limit = {lowered, lowered};
    ASSERT_EQ(prlimit(caller.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    caller.type("y");
    RunResult r = caller.finish(5000);  // killed, and so failed, if it takes longer
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with("You wish to deposit 5 minutes? Yes\r\r\nCan't write " +
                                   host.path("data/USER.LST") + ".\r\r\n"))
        << r.output;
    EXPECT_EQ(host.read("data/USER.LST"), users_before);
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries);  // not saved: not logged
  }
}

// USER.LST that the door's user may read but not write: the confirmed deposit is refused
// before anything is logged. Root may write any file, so as root the door runs as nobody;
// any other user runs it as itself on a USER.LST it may only read.
TEST_F(Signals, AUserListThatCannotBeWrittenLogsNothing) {
  const int nobody = 65534;
  namespace fs = std::filesystem;
  RunResult r;
  if (geteuid() != 0) {
    fs::permissions(host.path("data/USER.LST"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    r = run_visit(host, "d5\ryq");
  } else {
    fs::permissions(host.path(""),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(host.path("data"),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(host.path("logs"), fs::perms::all);
    fs::permissions(
        host.path("logs/ACTIVITY.LOG"),
        fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions(host.path("DOOR.SYS"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(host.path("data/USER.LST"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The build tree may lie where nobody cannot reach (a clone in a private directory):
    // the door runs from a copy in the host directory.
    fs::copy_file(door_under_test(), host.path("zelvorin"));
    fs::permissions(host.path("zelvorin"), fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
    r = run_visit(host, "d5\ryq", {.user_id = nobody, .program = host.path("zelvorin")});
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with("You wish to deposit 5 minutes? Yes\r\r\nCan't write " +
                                 host.path("data/USER.LST") + ".\r\r\n"))
      << r.output;
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries);
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
}

}  // namespace
