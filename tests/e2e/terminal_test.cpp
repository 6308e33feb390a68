// The opening screen at a pinned time of day, colours of a whole visit, and visits on a
// pseudo-terminal that must leave its modes as they were.
#include <gtest/gtest.h>
#include <time.h>

#include "harness.hpp"

namespace {

// A TZ setting under which the local time of day is hour:minute:00 right now; the test
// then has most of a minute before the clock moves on.
std::string tz_for(int hour, int minute) {
  long utc_of_day = static_cast<long>(time(nullptr) % 86400);
  long east = ((hour * 3600L + minute * 60L - utc_of_day) % 86400 + 86400) % 86400;
  char sign = '-';  // POSIX offsets count west, so east is negative
  if (east > 12 * 3600) {
    east = 86400 - east;
    sign = '+';
  }
  char tz[64];
  std::snprintf(tz, sizeof tz, "TZ=ZLV%c%ld:%02ld:%02ld", sign, east / 3600, east / 60 % 60,
                east % 60);
  return tz;
}

struct Screen : HostTest {
  void SetUp() override { set_up_host(2, 0, std::nullopt); }
};

TEST_F(Screen, FirstScreenAndFarewellAtNineOhFive) {
  RunResult r = run_visit(host, "Q", {.env = {tz_for(9, 5)}});
  std::string notice_1 = "Copyright (C) 2026 the Zelvorin developers";
  std::string notice_2 = "Bank the minutes you don't need today, take them back on a later call";
  EXPECT_EQ(r.output, crlf("\r\n" + kTitleLine + "\r\n" +
                           std::string((80 - notice_1.size()) / 2, ' ') + notice_1 + "\r\n" +
                           std::string((80 - notice_2.size()) / 2, ' ') + notice_2 + "\r\n" +
                           "\r\n"
                           "\r\n"
                           "Good morning, Sam, it's  9:05 am.\r\n"
                           "\r\n"
                           "You currently have 0 minutes deposited.\r\n"
                           "You are allowed a maximum of 255 minutes deposited.\r\n"
                           "You have 30.0 minutes remaining for this visit.\r\n"
                           "You have been online today for 10.0 total minutes.\r\n"
                           "\r\n"
                           "[D]eposit Time\r\n"
                           "[W]ithdraw Time\r\n"
                           "\r\n"
                           "Which option [D,W,Q]: Q\r\n" +
                           kFarewell));
  EXPECT_EQ(r.status, 0);
}

TEST_F(Screen, GreetingFollowsTheHour) {
  struct Case {
    int hour, minute;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, "Good morning, Sam, it's 12:00 am."},
      {10, 7, "Good morning, Sam, it's 10:07 am."},
      {11, 59, "Good morning, Sam, it's 11:59 am."},
      {12, 0, "Good afternoon, Sam, it's 12:00 pm."},
      {16, 59, "Good afternoon, Sam, it's  4:59 pm."},
      {17, 0, "Good evening, Sam, it's  5:00 pm."},
      {22, 30, "Good evening, Sam, it's 10:30 pm."},
      {23, 59, "Good evening, Sam, it's 11:59 pm."},
  };
  for (const Case& c : cases) {
    RunResult r = run_visit(host, "Q", {.env = {tz_for(c.hour, c.minute)}});
    EXPECT_NE(r.output.find("\r\r\n" + std::string(c.line) + "\r\r\n"), std::string::npos)
        << c.line;
  }
}

TEST_F(Screen, WidthCentresTheTitleBlockAndTheFarewell) {
  struct Case {
    const char* width;
    size_t spaces;
  };
  const Case cases[] = {{"0", 0}, {"15", 0}, {"40", 12}, {"65535", 66}};
  for (const Case& c : cases) {
    host.write_drop({.screen_width = c.width});
    RunResult r = run_visit(host, "Q");
    std::string title = std::string(c.spaces, ' ') + kTitle;
    EXPECT_EQ(r.output.substr(0, 3 + title.size() + 3), "\r\r\n" + title + "\r\r\n") << c.width;
    EXPECT_NE(r.output.find("Thank you for using " + title + "...\r\r\n"), std::string::npos)
        << c.width;
  }
}

// The four status lines with ANSI on.
// The screen line by line, as the caller sees it, laid out by hand.
// clang-format off
std::string ansi_status_lines(const std::string& deposited, const std::string& remaining) {
  const std::string e = "\x1b[0;";
  return e + "35;40mYou currently have " + e + "1;35;40m" + deposited + e +
             "35;40m minutes deposited.\r\n" +
         e + "35;40mYou are allowed a maximum of " + e + "1;35;40m255" + e +
             "35;40m minutes deposited.\r\n" +
         e + "1;36;40mYou have " + e + "1;33;40m" + remaining + e +
             "1;36;40m minutes remaining for this visit.\r\n" +
         e + "1;36;40mYou have been online today for " + e + "1;33;40m10.0" + e +
             "1;36;40m total minutes.\r\n";
}

TEST_F(Screen, EveryLineInItsColourWithAnsiOn) {
  host.write_drop({.ansi = "1"});
  RunResult r = run_visit(host, "D5\rYW2\rNQ", {.env = {tz_for(17, 45)}});
  const std::string e = "\x1b[0;";
  const std::string prompt = e + "1;35;40m" + kPrompt;
  EXPECT_EQ(r.output,
            crlf("\r\n" + e + "1;37;40m" + kTitleLine + "\r\n" +
                 e + "1;36;40m" + std::string(19, ' ') +
                     "Copyright (C) 2026 the Zelvorin developers\r\n" +
                 e + "1;36;40m" + std::string(5, ' ') +
                     "Bank the minutes you don't need today, take them back on a later call\r\n"
                 "\r\n"
                 "\r\n" + e + "1;32;40mGood evening, Sam, it's  5:45 pm.\r\n"
                 "\r\n" + ansi_status_lines("0", "30.0") +
                 "\r\n" +
                 e + "32;40m[" + e + "1;37;40mD" + e + "32;40m]eposit Time\r\n" +
                 e + "32;40m[" + e + "1;37;40mW" + e + "32;40m]ithdraw Time\r\n"
                 "\r\n" + prompt + "D\r\n"
                 "\r\n" +
                 e + "1;36;40mDeposit how much of your remaining " + e + "1;33;40m30.0" + e +
                     "1;36;40m minutes of time? " +
                 e + "32;40mYou wish to deposit 5 minutes? Yes\r\n"
                 "\r\n" + ansi_status_lines("5", "25.0") +
                 "\r\n" + prompt + "W\r\n"
                 "\r\n" +
                 e + "35;40mWithdraw how of your deposited " + e + "1;35;40m5" + e +
                     "35;40m minutes of time? " +
                 e + "32;40mYou wish to withdraw 2 minutes? No\r\n"
                 "\r\n" + ansi_status_lines("5", "25.0") +
                 "\r\n" + prompt + "Q\r\n" +
                 e + "5;1;31;40mThank you for using " + kTitleLine + "..." + e + "37;40m\r\n"));
}
// clang-format on

// The same plain host, for visits on a pseudo-terminal.
struct Pty : Screen {};

TEST_F(Pty, VisitLeavesTheTerminalAsItFoundIt) {
  Caller caller(Connection::pty, {host.path("DOOR.SYS")});
  struct termios before = fresh_pty_modes();
  ASSERT_TRUE(caller.wait_for(kPrompt));
  EXPECT_FALSE(caller.modes().c_lflag & (ECHO | ICANON | ISIG));  // raw while at the menu
  EXPECT_FALSE(caller.modes().c_oflag & OPOST);
  caller.type("\x1b[D");  // Left arrow: one key that means nothing, no deposit
  ASSERT_TRUE(caller.wait_for(kPrompt + "\r\r\n" + kPrompt));
  caller.type("d");
  ASSERT_TRUE(caller.wait_for("minutes of time? "));
  caller.type("15\r");
  ASSERT_TRUE(caller.wait_for("You wish to deposit 15 minutes? "));
  caller.type("y");
  ASSERT_TRUE(caller.wait_for("You currently have 15 minutes deposited."));
  caller.type("\x03");  // Ctrl-C is a key, not a break, and shows nothing
  ASSERT_TRUE(caller.wait_for("total minutes.\r\r\n\r\r\n" + kPrompt + "\r\r\n" + kPrompt));
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  // The door echoed the amount as it was typed, and CR LF for Enter.
  EXPECT_NE(r.output.find("minutes of time? 15\r\nYou wish to deposit 15 minutes? Yes\r\r\n"),
            std::string::npos);
  EXPECT_NE(r.output.find("Thank you for using"), std::string::npos);
  EXPECT_TRUE(same_modes(before, caller.modes()));
  EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 15);
}

// Every flag that would change a key on its way in, or hold the door's output back, set
// by the host: the door clears each at the menu, and the host gets them all back.
TEST_F(Pty, RawAtTheMenuWhateverModesTheHostLeft) {
  struct termios host_modes = fresh_pty_modes();
  host_modes.c_iflag |= ICRNL | INLCR | IGNCR | IXON | BRKINT | INPCK | PARMRK | ISTRIP;
  host_modes.c_oflag |= OPOST;
  host_modes.c_lflag |= ECHO | ICANON | IEXTEN | ISIG;
  host_modes.c_cc[VMIN] = 0;
  host_modes.c_cc[VTIME] = 5;
  Caller caller(Connection::pty, {host.path("DOOR.SYS")}, {.pty_modes = &host_modes});
  ASSERT_TRUE(caller.wait_for(kPrompt));
  struct termios raw = caller.modes();
  EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON | BRKINT | INPCK | PARMRK | ISTRIP), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  caller.type("\xff");  // one key, not the two that parity marking would make of it
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with(kPrompt + "\xff\r\r\n" + kPrompt + "q\r\r\n" + crlf(kFarewell)))
      << r.output;
  EXPECT_TRUE(same_modes(host_modes, caller.modes()));
}

// On a terminal as a pty starts (CR to LF mapping and XON/XOFF on), Enter reaches the
// confirmation as CR, and Ctrl-S and Ctrl-Q reach the menu as keys that stop nothing.
TEST_F(Pty, EnterAnswersNoAndCtrlSCtrlQAreMenuKeys) {
  std::string before = host.read("data/USER.LST");
  Caller caller(Connection::pty, {host.path("DOOR.SYS")});
  ASSERT_TRUE(caller.wait_for(kPrompt));
  caller.type("d");
  ASSERT_TRUE(caller.wait_for("minutes of time? "));
  caller.type("5\r");
  ASSERT_TRUE(caller.wait_for("You wish to deposit 5 minutes? "));
  size_t mark = caller.output().size();
  caller.type("\r");
  ASSERT_TRUE(caller.wait_for_after(mark, kPrompt));
  const std::string answer = "No\r\r\n\r\r\nYou currently have 0 minutes deposited.\r\r\n";
  EXPECT_EQ(caller.output().substr(mark, answer.size()), answer);
  for (const char* key : {"\x13", "\x11"}) {  // each one re-prompts, whether echoed or not
    mark = caller.output().size();
    caller.type(key);
    ASSERT_TRUE(caller.wait_for_after(mark, "\r\r\n" + kPrompt)) << int{key[0]};
  }
  mark = caller.output().size();
  caller.type("?");  // and the output flows on
  ASSERT_TRUE(
      caller.wait_for_after(mark, "[D]eposit Time\r\r\n[W]ithdraw Time\r\r\n\r\r\n" + kPrompt));
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Thank you for using"), std::string::npos);
  EXPECT_EQ(host.read("data/USER.LST"), before);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), "\r\n");  // the closing entry alone
}

TEST_F(Pty, TypedAheadKeysSurviveTheStart) {
  Caller caller(Connection::pty, {host.path("DOOR.SYS")});
  struct termios before = fresh_pty_modes();
  caller.type("W");  // typed before the door has set its modes up
  RunResult r = [&] {
    EXPECT_TRUE(caller.wait_for("minutes of time? "));
    caller.type("0\r");
    EXPECT_TRUE(caller.wait_for("minutes? "));
    caller.type("nq");
    return caller.finish();
  }();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_modes(before, caller.modes()));
}

}  // namespace
