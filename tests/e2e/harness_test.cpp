// The harness's own promise: nothing it starts outlives the test that started it, however
// that test ends. A test that ctest kills on its time-out gets a SIGKILL and runs no
// clean-up of its own, so a program it started must die by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness.hpp"

namespace {

// True while `pid` is a process that runs: neither gone nor dead and waiting to be reaped.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t state = line.rfind(')');
  return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

// A test that starts a program meant to run for ten minutes, on pipes and as the job of a
// pty's session, and is then killed as ctest kills one on its time-out: the program is
// gone within seconds.
TEST(Harness, WhatATestStartsDiesWithTheTest) {
  struct Case {
    const char* name;
    Connection connection;
    Job job;
  };
  const Case cases[] = {
      {"on pipes", Connection::pipes, Job::none},
      {"a job under a session's leader", Connection::pty, Job::foreground},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int started_pipe[2];
    ASSERT_EQ(pipe2(started_pipe, O_CLOEXEC), 0);
    pid_t test = fork();
    if (test == 0) {
      Caller caller(c.connection, {"600"}, {.program = "/bin/sleep", .job = c.job});
      int started = caller.pid();
      (void)!write(started_pipe[1], &started, sizeof started);
      pause();
      _exit(0);
    }
    close(started_pipe[1]);
    int started = -1;
    ASSERT_EQ(read(started_pipe[0], &started, sizeof started),
              static_cast<ssize_t>(sizeof started));
    close(started_pipe[0]);
    ASSERT_TRUE(running(started));
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    for (int waited = 0; waited < 5000 && running(started); waited += 10) usleep(10000);
    EXPECT_FALSE(running(started)) << "process " << started << " outlived its test";
    if (running(started)) kill(started, SIGKILL);  // when it did: not past this test
  }
}

}  // namespace
