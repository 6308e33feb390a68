// A visit from the command line to the farewell line: start-up errors, the status lines
// and menu, key handling, and the ways a visit ends.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

const std::string kMenu = "\r\n[D]eposit Time\r\n[W]ithdraw Time\r\n";
const std::string kFirstPass = status_lines(0, "30.0") + kMenu + "\r\n" + kPrompt;

std::string after_greeting(const std::string& output) {
  size_t at = output.find(" am.\r\r\n");
  if (at == std::string::npos) at = output.find(" pm.\r\r\n");
  return at == std::string::npos ? output : output.substr(at + 7);
}

struct Visit : HostTest {
  void SetUp() override { set_up_host(3, 0); }
};

TEST(StartUp, WrongArgumentCountPrintsUsageWithTheProgramPath) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    RunResult r = run_piped(args, "");
    char real[4096];
    ASSERT_NE(realpath(door_under_test().c_str(), real), nullptr);
    EXPECT_EQ(r.output, std::string("Usage: ") + real + " [path to BBS drop file]\r\n");
    EXPECT_EQ(r.status, 1);
  }
}

// Only a regular file is a drop file: a device gives no lines, or lines of nothing.
TEST(StartUp, DropFileThatCannotBeRead) {
  for (const char* path : {"/nonexistent/DOOR.SYS", "/tmp", "/dev/null", "/dev/zero"}) {
    RunResult r = run_piped({path}, "Q");
    EXPECT_EQ(r.output, std::string("Can't open ") + path + "\r\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Visit, QuitAtTheFirstPrompt) {
  RunResult r = run_visit(host, "q");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_greeting(r.output), crlf(kFirstPass + "q\r\n" + kFarewell));
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
}

TEST_F(Visit, OtherKeysRepromptAndQuestionMarkListsTheMenu) {
  RunResult r = run_visit(host, "x\x03 \x01\x7f\xe9?Q");
  const std::string& prompt = kPrompt;  // a re-prompt has no empty line before it
  // Printable keys are echoed; control keys (Ctrl-C, Ctrl-A, DEL) show nothing.
  EXPECT_EQ(
      after_greeting(r.output),
      crlf(kFirstPass + "x\r\n" + prompt + "\r\n" + prompt + " \r\n" + prompt + "\r\n" + prompt +
           "\r\n" + prompt + "\xe9\r\n" + prompt + "?\r\n" + kFirstPass + "Q\r\n" + kFarewell));
}

// Every escape sequence the console knows is one key press that means nothing: at the
// menu it echoes nothing and the prompt comes once more; at the yes/no question the
// question comes again. Bytes that cannot go on with a sequence are keys of their own.
struct EscapeKey {
  const char* name;
  std::string keys;
  std::string then_echoed;  // for each key after the sequence, its echo ("" for none)
};
const std::string kNul(1, '\0');
const EscapeKey kEscapeKeys[] = {
    {"Up", "\x1b[A", ""},
    {"Down", "\x1b[B", ""},
    {"Right", "\x1b[C", ""},
    {"Left", "\x1b[D", ""},
    {"Home", "\x1b[H", ""},
    {"End", "\x1b[F", ""},
    {"Home 1~", "\x1b[1~", ""},
    {"Insert", "\x1b[2~", ""},
    {"Delete", "\x1b[3~", ""},
    {"End 4~", "\x1b[4~", ""},
    {"PgUp", "\x1b[5~", ""},
    {"PgDn", "\x1b[6~", ""},
    {"F1 SS3", "\x1bOP", ""},
    {"F4 SS3", "\x1bOS", ""},
    {"Up SS3", "\x1bOA", ""},
    {"F5", "\x1b[15~", ""},
    {"F10", "\x1b[21~", ""},
    {"F12", "\x1b[24~", ""},
    {"Linux F1", "\x1b[[A", ""},
    {"Linux F5", "\x1b[[E", ""},
    {"Ctrl-Up", "\x1b[1;5A", ""},
    {"ESC [ @, whose final byte is 40h", "\x1b[@", ""},
    {"unknown", "\x1b[99z", ""},
    {"paste start", "\x1b[200~", ""},
    {"over-long", "\x1b[" + std::string(200, '1') + "A", ""},
    {"ESC then a letter", "\x1bx", "x"},
    {"ESC then NUL", "\x1b" + kNul, kNul},
    {"ESC then ESC Up", "\x1b\x1b[A", kNul},
    {"sequence cut by Enter", "\x1b[1\r", kNul},
};

TEST_F(Visit, EscapeSequencesAreOneKeyThatMeansNothing) {
  for (const EscapeKey& key : kEscapeKeys) {
    SCOPED_TRACE(key.name);
    RunResult r = run_visit(host, key.keys + "Q");
    std::string shown = "\r\n" + kPrompt;  // the sequence
    for (char echoed : key.then_echoed)
      shown += (echoed ? std::string(1, echoed) : "") + "\r\n" + kPrompt;
    EXPECT_EQ(after_greeting(r.output), crlf(kFirstPass + shown + "Q\r\n" + kFarewell));
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Visit, EscapeSequenceAtTheQuestionAsksAgain) {
  for (const EscapeKey& key : kEscapeKeys) {
    if (!key.then_echoed.empty()) continue;
    SCOPED_TRACE(key.name);
    RunResult r = run_visit(host, "d5\r" + key.keys + "yq");
    EXPECT_NE(r.output.find(
                  "You wish to deposit 5 minutes? \r\r\nYou wish to deposit 5 minutes? Yes\r\r\n"),
              std::string::npos);
    EXPECT_EQ(record_deposited(host.read("data/USER.LST"), 1), 5);
    host.write_users(3, 0);
  }
}

TEST_F(Visit, EndOfInputAtTheMenuEndsLikeQuit) {
  RunResult r = run_visit(host, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_greeting(r.output), crlf(kFirstPass + kFarewell));
  EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n");
}

TEST_F(Visit, MaximumDepositedRefusesDepositWithoutAsking) {
  host.write_users(3, 255);
  RunResult r = run_visit(host, "dq");
  EXPECT_NE(r.output.find(
                crlf("d\r\nYou already have the maximum amount of time allowed deposited.\r\n\r\n"
                     "You currently have 255")),
            std::string::npos);
  EXPECT_EQ(r.output.find("Deposit how much"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Visit, EndOfInputAtAnyReadEndsTheVisitAndChangesNothing) {
  const char* inputs[] = {"D", "D5", "D5 ", "D5\r", "D5\rx", "W", "\x1b["};
  for (const char* keys : inputs) {
    host.write_users(3, 10);
    host.write("logs/ACTIVITY.LOG", kEarlierEntries);
    std::string before = host.read("data/USER.LST");
    RunResult r = run_visit(host, keys);
    EXPECT_EQ(r.status, 0) << keys;
    std::string farewell = crlf(kFarewell);
    ASSERT_GE(r.output.size(), farewell.size());
    EXPECT_EQ(r.output.substr(r.output.size() - farewell.size()), farewell) << keys;
    EXPECT_EQ(host.read("data/USER.LST"), before) << keys;
    EXPECT_EQ(host.read("logs/ACTIVITY.LOG"), kEarlierEntries + "\r\n") << keys;
  }
}

}  // namespace
