// What a caller cannot take from the host: memory, however much is typed, and the node
// itself, by walking away. Slow by nature: megabytes through the door a byte at a time,
// and a real wait of the idle limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.hpp"

namespace {

struct Limits : HostTest {
  void SetUp() override { set_up_host(3, 10, ""); }
};

struct Memory : Limits, ::testing::WithParamInterface<Connection> {};

// 20 MiB of "a" and DEL at the amount prompt, under an address-space limit of 8 MiB that
// a door keeping its echo or its line would soon pass. Where the door edits the line, the
// pairs erase themselves and the amount is 5; on a pipe they are the word, which reads 0.
TEST_P(Memory, TwentyMebibytesTypedAtThePromptLeaveTheDoorFlat) {
  Connection connection = GetParam();
  RunOptions options;
  if (!sanitized_build()) options.address_space_limit = 8 << 20;
  Caller caller(connection, {host.path("DOOR.SYS")}, options);
  ASSERT_TRUE(caller.wait_for(kPrompt));
  caller.type("d");
  ASSERT_TRUE(caller.wait_for("minutes of time? "));
  std::string pairs;
  for (int i = 0; i < 10 << 20; ++i) pairs += "a\x7f";
  caller.type_reading(pairs);
  caller.type(connection == Connection::socket ? std::string("5\r\0", 3) : "5\r");
  bool edited = connection != Connection::pipes;
  std::string question =
      edited ? "You wish to deposit 5 minutes? " : "You wish to deposit 0 minutes? ";
  ASSERT_TRUE(caller.wait_for(question, 60000));
  caller.type("y");
  ASSERT_TRUE(caller.wait_for(edited ? "You currently have 15" : "You currently have 10"));
  caller.type("q");
  RunResult r = caller.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"),
            log_entry(edited ? "Made Deposit of 5 minutes" : "Made Deposit of 0 minutes") + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(EveryLine, Memory,
                         ::testing::Values(Connection::pipes, Connection::pty, Connection::socket),
                         [](const ::testing::TestParamInfo<Connection>& param) {
                           return connection_name(param.param);
                         });

// A caller who walks away at the menu, and one who stops reading the door's output: after
// five minutes each visit ends as on a hang-up, with the closing log entry.
TEST(SlowIdle, FiveMinutesWithoutTheCallerEndTheVisit) {
  HostDir walked_away, stopped_reading;
  for (const HostDir* host : {&walked_away, &stopped_reading}) {
    host->write_drop({});
    host->write_users(3, 10);
    host->write("logs/ACTIVITY.LOG", "");
  }
  RunOptions options{.timeout_seconds = 400};
  Caller idle(Connection::pty, {walked_away.path("DOOR.SYS")}, options);
  Caller blocked(Connection::socket, {stopped_reading.path("DOOR.SYS")}, options);
  ASSERT_TRUE(idle.wait_for(kPrompt));
  ASSERT_TRUE(blocked.wait_for(kPrompt));
  blocked.fill_output_queue();
  blocked.type(std::string(200, '?'));  // menus that nobody reads
  ASSERT_TRUE(blocked.wait_input_stalled());

  sleep(280);  // short of the limit, both doors still wait for their callers
  EXPECT_FALSE(idle.wait_for("Thank you for using", 100));
  EXPECT_FALSE(idle.exited());
  EXPECT_FALSE(blocked.exited());

  RunResult r = idle.finish(30000);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.ends_with(kPrompt + crlf(kFarewell)));
  EXPECT_EQ(walked_away.read("logs/ACTIVITY.LOG"), "\r\n");
  RunResult b = blocked.finish_unread(30000);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.signal, 0);
  EXPECT_EQ(stopped_reading.read("logs/ACTIVITY.LOG"), "\r\n");
}

}  // namespace
