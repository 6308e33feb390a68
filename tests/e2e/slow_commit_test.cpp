// Time spent at the confirmation counts: a deposit is held to the whole minutes left when
// the caller presses Y, not when the amount was typed. Slow by nature: it waits out more
// than a minute at the question on the monotonic clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.hpp"

namespace {

TEST(SlowCommit, TimeSpentAtTheQuestionCannotBeBanked) {
  HostDir host;
  host.write_drop({.seconds_left = "120"});
  host.write_users(3, 10);
  host.write("logs/ACTIVITY.LOG", kEarlierEntries);
  const std::string users_before = host.read("data/USER.LST");
  Caller caller(Connection::pipes, {host.path("DOOR.SYS")}, {.timeout_seconds = 120});
  caller.type("d2\r");
  ASSERT_TRUE(caller.wait_for("You wish to deposit 2 minutes? "));
  sleep(65);  // a minute of the visit goes by: one whole minute is left
  caller.type("y");
  ASSERT_TRUE(caller.wait_for(crlf(status_lines(10, "1.0") + "\r\n" + kPrompt)));
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_first_prompt(r.output),
            crlf("d\r\n\r\nDeposit how much of your remaining 2.0 minutes of time? "
                 "You wish to deposit 2 minutes? Yes\r\n"
                 "You can't deposit that much.\r\n" +
                 status_lines(10, "1.0") + "\r\n" + kPrompt + "q\r\n" + kFarewell));
  EXPECT_EQ(host.read("data/USER.LST"), users_before);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
}

}  // namespace
