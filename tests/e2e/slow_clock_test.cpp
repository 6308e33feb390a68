// The time left counts down while the caller sits in the door: after a minute the status
// lines, the deposit question and the deposit limit all show a minute less. Slow by
// nature: it waits out a minute on the monotonic clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.hpp"

namespace {

TEST(SlowClock, AMinuteInTheDoorIsAMinuteLessToDeposit) {
  HostDir host;
  host.write_drop({});  // 1800 seconds left
  host.write_users(3, 10);
  Caller caller(Connection::pipes, {host.path("DOOR.SYS")}, {.timeout_seconds = 120});
  ASSERT_TRUE(caller.wait_for("You have 30.0 minutes remaining for this visit."));
  ASSERT_TRUE(caller.wait_for(kPrompt));
  sleep(61);
  caller.type("?");
  ASSERT_TRUE(caller.wait_for("You have 29.0 minutes remaining for this visit."));
  caller.type("d30\r");
  ASSERT_TRUE(caller.wait_for(
      "Deposit how much of your remaining 29.0 minutes of time? You can't deposit that much."));
  caller.type("d29\ry");
  ASSERT_TRUE(caller.wait_for("You have 0.0 minutes remaining for this visit."));
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 39);
}

}  // namespace
