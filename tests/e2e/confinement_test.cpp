// The door confines itself in every visit, on every connection and with or without a
// signalfd: at the menu its status in /proc shows no new privileges and a seccomp filter,
// and the visit goes on to a deposit and the farewell as ever.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.hpp"

namespace {

// The door has a seccomp filter for these architectures. On any other it runs without one
// (no new privileges and Landlock still), as it has no table of that one's call numbers:
// there its status shows no filter but the host's.
#if (defined(__x86_64__) || defined(__aarch64__)) && !defined(__ILP32__) || defined(__i386__)
constexpr bool kDoorHasFilter = true;
#else
constexpr bool kDoorHasFilter = false;
#endif

// The value of one line of /proc/<pid>/status, e.g. "1" for "NoNewPrivs:\t1".
std::string status_field(int pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(name + ":")) {
      size_t value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  return "";
}

struct Case {
  Connection connection;
  bool refuse_signalfd;  // the host's own filter stands before the door's
};

struct Confined : HostTest, ::testing::WithParamInterface<Case> {};

TEST_P(Confined, AtTheMenuTheDoorHasNoNewPrivilegesAndAFilter) {
  const Case& c = GetParam();
  if (c.refuse_signalfd && !seccomp_filters_allowed())
    GTEST_SKIP() << "no seccomp filter may be installed here";
  set_up_host(2, 15);
  Caller caller(c.connection, {host.path("DOOR.SYS")}, {.refuse_signalfd = c.refuse_signalfd});
  ASSERT_TRUE(caller.wait_for(kPrompt));
  EXPECT_EQ(status_field(caller.pid(), "NoNewPrivs"), "1");
  int filters = (kDoorHasFilter ? 1 : 0) + (c.refuse_signalfd ? 1 : 0);
  EXPECT_EQ(status_field(caller.pid(), "Seccomp"), filters > 0 ? "2" : "0");
  EXPECT_EQ(status_field(caller.pid(), "Seccomp_filters"), std::to_string(filters));
  caller.type("d5\r");
  ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
  caller.type("yq");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with(crlf(kFarewell)));
  EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 20);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
            kEarlierEntries + log_entry("Made Deposit of 5 minutes") + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(EveryConnection, Confined,
                         ::testing::Values(Case{Connection::pipes, false},
                                           Case{Connection::pty, false},
                                           Case{Connection::socket, false},
                                           Case{Connection::pty, true}),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(connection_name(row.param.connection)) +
                                  (row.param.refuse_signalfd ? "_without_signalfd" : "");
                         });

// USER.LST and the log as symbolic links into other directories, the log's to a file not
// there yet: the confined door may still reach where they lead, and nothing else.
TEST_F(HostTest, FilesThatAreLinksElsewhereStayWithinReach) {
  set_up_host(2, 15);
  std::filesystem::create_directories(host.path("elsewhere/log"));
  std::filesystem::rename(host.path("data/USER.LST"), host.path("elsewhere/USER.LST"));
  ASSERT_EQ(symlink("../elsewhere/USER.LST", host.path("data/USER.LST").c_str()), 0);
  std::filesystem::remove(host.path("logs/ACTIVITY.LOG"));
  ASSERT_EQ(
      symlink(host.path("elsewhere/log/door.log").c_str(), host.path("logs/ACTIVITY.LOG").c_str()),
      0);
  RunResult r = run_visit(host, "d5\ryq");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with(crlf(kFarewell))) << r.output;
  EXPECT_EQ(record_deposited(host.read("elsewhere/USER.LST"), 1), 20);
  EXPECT_EQ(host.read("elsewhere/log/door.log"), log_entry("Made Deposit of 5 minutes") + "\r\n");
}

// The log at the end of a chain of symbolic links through another directory, to a file not
// there yet in a third: the check and the confinement follow the links alike, as far as the
// kernel does (40), so the check's word that the door creates the log holds, and the entry
// is written where the chain ends.
TEST_F(HostTest, ALogAtTheEndOfAChainOfLinksIsMadeWhereTheCheckSays) {
  for (int links : {9, 40}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    set_up_host(2, 15);
    std::filesystem::remove_all(host.path("chain"));
    std::filesystem::remove_all(host.path("elsewhere"));
    std::filesystem::create_directories(host.path("chain"));
    std::filesystem::create_directories(host.path("elsewhere"));
    std::filesystem::remove(host.path("logs/ACTIVITY.LOG"));
    // logs/ACTIVITY.LOG -> ../chain/2 -> 3 -> ... -> <links> -> elsewhere/door.log
    ASSERT_EQ(symlink("../chain/2", host.path("logs/ACTIVITY.LOG").c_str()), 0);
    for (int link = 2; link <= links; ++link) {
      std::string target =
          link == links ? host.path("elsewhere/door.log") : std::to_string(link + 1);
      std::string at = host.path("chain/" + std::to_string(link));
      ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
    }

    RunResult check = run_piped({"--check", host.path("DOOR.SYS")}, "");
    EXPECT_EQ(check.status, 0) << check.output;
    std::string said = "ok   activity log \"" + host.path("logs/ACTIVITY.LOG") +
                       "\" (a symbolic link to \"" + host.path("elsewhere/door.log") +
                       "\") does not exist yet: the door creates it with its first entry\n";
    EXPECT_NE(check.output.find(said), std::string::npos) << check.output;

    RunResult r = run_visit(host, "d5\ryq");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.ends_with(crlf(kFarewell))) << r.output;
    EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 20);
    EXPECT_EQ(host.read("elsewhere/door.log"), log_entry("Made Deposit of 5 minutes") + "\r\n");
  }
}

}  // namespace
