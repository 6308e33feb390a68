// Runs the built door against scratch host directories, for a caller on pipes, a pty or a socket.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/version.hpp"

// The door the tests run: $ZELVORIN_TEST_DOOR when set (an installed door, say
// /usr/bin/zelvorin), else the one this build made.
const std::string& door_under_test();
// The sample host the tests copy: $ZELVORIN_TEST_SAMPLE_HOST when set (an installed copy),
// else the source tree's.
const std::string& sample_host_under_test();

// The door's version, as the build states it.
inline const std::string kVersion = ZELVORIN_VERSION;
// The banner's title: the door's name and version.
inline const std::string kTitle = "Zelvorin " + kVersion;
// The title line of an 80-column screen.
inline const std::string kTitleLine = std::string(32, ' ') + kTitle;
// The last line of a visit that ends well, before the text stream widens LF (see crlf).
inline const std::string kFarewell = "Thank you for using " + kTitleLine + "...\r\n";
// The menu's prompt; after the status lines an empty line comes before it.
inline const std::string kPrompt = "Which option [D,W,Q]: ";
// What a host's activity log holds before the visit.
inline const std::string kEarlierEntries = "earlier entries";

// The empty line and four status lines of a plain screen (ANSI off), before LF is widened.
std::string status_lines(int deposited, const std::string& remaining,
                         const std::string& online = "10.0");
// "\r\n" as the door's text stream sends it: each LF widened to CR LF.
std::string crlf(const std::string& text);
// An entry of the activity log for this event text, with the CR LF that starts it.
std::string log_entry(const std::string& event);
// The screen after the first menu prompt; all of it when there is none.
std::string after_first_prompt(const std::string& output);

// A USER.LST record's size, and where the fields the door reads or writes stand in it.
constexpr size_t kRecordBytes = 1024;
constexpr size_t kDepositedAt = 732;     // minutes deposited, 16 bits
constexpr size_t kOnlineTodayAt = 868;   // seconds online today, a float
constexpr size_t kExtraSecondsAt = 872;  // extra seconds, a float

// The fields of a drop file; left alone, they give a plain visit for user 1.
struct DropFields {
  std::string user_number = "1";
  std::string user_name = "Sam";
  std::string screen_width = "80";
  std::string flag_11 = "0";
  std::string ansi = "0";
  std::string flag_14 = "0";
  std::string seconds_left = "1800";
  std::string log_dir;   // set by HostDir::write_drop when left empty
  std::string data_dir;  // likewise
  std::string log_name = "ACTIVITY.LOG";
};

// The 32 lines of a drop file, CR LF each.
std::string drop_file_bytes(const DropFields& fields);

// A user record with the door's three fields set and recognisable bytes elsewhere.
std::string user_record_bytes(int seed, uint16_t deposited, float seconds_on_today, float extra);
// Sets the two fields a transaction changes in record `user` of a USER.LST image.
void set_record_fields(std::string& user_list, unsigned user, uint16_t deposited, float extra);
// The minutes deposited in record `user`.
uint16_t record_deposited(const std::string& user_list, unsigned user);
// The extra seconds in record `user`.
float record_extra_seconds(const std::string& user_list, unsigned user);

// A host directory in /tmp, removed afterwards: DOOR.SYS, data/USER.LST, logs/ACTIVITY.LOG.
class HostDir {
 public:
  HostDir();
  ~HostDir();
  HostDir(const HostDir&) = delete;
  HostDir& operator=(const HostDir&) = delete;
  // The absolute path of a file in the host.
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  // Writes a file of the host, replacing what was there.
  void write(const std::string& relative, const std::string& bytes) const;
  // The bytes of a file of the host; empty when there is none.
  std::string read(const std::string& relative) const;
  // True when the host holds this path.
  bool exists(const std::string& relative) const;
  // Writes DOOR.SYS, filling in the host's directories where they are left empty.
  void write_drop(DropFields fields) const;
  // USER.LST of `count` records (user 1 is the caller) with these values for the caller.
  void write_users(int count, uint16_t deposited, float seconds_on_today = 600,
                   float extra = 0) const;

 private:
  std::string root_;
};

// The base of the end-to-end suites: each test has a host of its own.
struct HostTest : ::testing::Test {
  HostDir host;
  // The host most visits start from: DOOR.SYS as DropFields leaves it, USER.LST of `users`
  // records with `deposited` minutes banked by the caller, and the log holding `log`
  // (none at all: no log yet).
  void set_up_host(int users, uint16_t deposited,
                   const std::optional<std::string>& log = kEarlierEntries) const;
};

// How a visit ended.
struct RunResult {
  std::string output;  // every byte the door wrote to fd 1
  int status = -1;     // exit status, or -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
};

// On a pty, the door may run as a shell's job: in a process group of its own, with the
// session's leader (standing in for the shell) as its parent, so job control applies to it.
enum class Job { none, foreground, background };

// How the host starts the door.
struct RunOptions {
  std::vector<std::string> env;      // extra NAME=value entries
  std::string cwd;                   // working directory; empty: the harness's own
  int timeout_seconds = 20;          // the door is killed after this, and the test fails
  int user_id = -1;                  // 0 or more: the door's user and group id (as root)
  std::string program;               // the executable to run; empty: the built door
  std::vector<int> blocked_signals;  // in the signal mask at exec
  long file_size_limit = -1;         // RLIMIT_FSIZE in bytes, with SIGXFSZ at its default
  unsigned alarm_seconds = 0;        // an alarm() already set at exec
  bool nonblocking = false;          // the caller's descriptors with O_NONBLOCK set
  const struct termios* pty_modes =
      nullptr;                       // a pty's first modes (raw_pty: made raw); null: openpty's
  std::vector<int> pending_signals;  // sent to the door before exec (blocked: still pending)
  Job job = Job::none;               // on a pty: the door as a job of the session's leader
  long address_space_limit = -1;     // RLIMIT_AS in bytes (not under the sanitizers)
  bool refuse_signalfd = false;      // signalfd fails with ENOSYS, as under a strict seccomp
  bool output_closed = false;        // on pipes: nobody reads the door's output, from the start
  // The door's receives and its writes to standard output, held by the harness before the
  // kernel carries them out (see call_holding_allowed):
  int hang_up_at_receive = 0;      // on a socket: SIGHUP just before the nth receive that
                                   // finds typed input waiting, so that it is surely pending
  int output_bytes_per_write = 0;  // each write to standard output takes at most this many
  bool hold_first_sync = false;    // the door's first fdatasync waits for release_sync (its
                                   // commit's: the record written, its lock held)
};

// True when this process may install a seccomp filter (for RunOptions.refuse_signalfd).
bool seccomp_filters_allowed();

// True when the harness may hold the door's system calls: a seccomp filter that hands them
// to a listener in the test (for RunOptions.hang_up_at_receive and output_bytes_per_write).
bool call_holding_allowed();

// True when the tests run against a door built with the sanitizers, which need address
// space beyond any small limit.
bool sanitized_build();

// Runs the door with these arguments; the input is written to its stdin, which is then closed.
RunResult run_piped(const std::vector<std::string>& args, const std::string& input,
                    const RunOptions& options = {});
// Shortcut: `zelvorin DOOR.SYS` of this host, on pipes.
RunResult run_visit(const HostDir& host, const std::string& input, const RunOptions& options = {});

// How a caller reaches the door: pipes, a fresh (cooked) pty, a pty left raw, a telnet socket.
enum class Connection { pipes, pty, raw_pty, socket };

// The connection's name, for test names and traces.
const char* connection_name(Connection connection);

struct CallHolder;

// A door running for one caller on any kind of connection, until the test ends it. What
// the harness starts dies with the test that started it, however that ends.
class Caller {
 public:
  Caller(Connection connection, const std::vector<std::string>& args,
         const RunOptions& options = {});
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  // Sends bytes as if typed.
  void type(const std::string& keys);
  // Sends bytes as if typed while reading what the door writes meanwhile, so that a door
  // that echoes never waits on the caller; the output read is kept only if `keep`.
  void type_reading(const std::string& keys, bool keep = false);
  // Types `keys` over and over, reading the output, for `ms` milliseconds or until the door
  // has exited; true when it has.
  bool flood(const std::string& keys, int ms);
  // True once the door has read every byte typed so far; false when the time is up.
  bool wait_input_taken(int timeout_ms = 5000);
  // True once the door takes no more of what was typed, some left; output is not read meanwhile.
  bool wait_input_stalled(int timeout_ms = 10000);
  // Reads output until `text` has appeared (true) or the time is up (false).
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  // Likewise, for `text` starting at or after byte `from` of the output.
  bool wait_for_after(size_t from, const std::string& text, int timeout_ms = 5000);
  // Fills the door's output queue from the door's side, as if the caller had stopped reading.
  void fill_output_queue();
  // The caller stops reading: the door's writes fail on pipes and sockets; a pty is left unread.
  void close_output();
  // The caller hangs up: the door's input pipe, the pty's master or the socket's other end closes.
  void hang_up();
  // Sends the door a signal.
  void send_signal(int signal_number);
  // With RunOptions.hold_first_sync: true once the door waits in its first sync.
  bool wait_sync_held(int timeout_ms = 5000);
  // Lets that sync go on.
  void release_sync();
  // Reads the rest until the door exits (on pipes and sockets its input ends first); its result.
  RunResult finish(int timeout_ms = 10000);
  // Likewise, reading nothing more: for a caller who stopped reading.
  RunResult finish_unread(int timeout_ms = 10000);
  // Every byte read from the door so far.
  const std::string& output() const { return output_; }
  // The terminal modes as the door's side sees them now (ptys only).
  struct termios modes() const;
  // True once the door has ended (or, run as a job, the leader that waits for it).
  bool exited();
  // The door's process id.
  int pid() const { return door_pid_ > 0 ? door_pid_ : pid_; }
  // The file status flags of the door's input descriptor, as the host shares it.
  int input_flags() const;

 private:
  void pump(int timeout_ms);
  int queued_input() const;
  RunResult wait_exit(int timeout_ms, bool read_output);
  void kill_started();  // kills the child and what it started, before it is reaped
  Connection connection_;
  int to_door_ = -1;    // what the caller types goes in here
  int from_door_ = -1;  // what the door writes comes out here (the same as to_door_ but for pipes)
  int probe_ = -1;      // the door's own end, never read: shows what the door has not taken
  int pid_ = -1;        // the child the harness waits for: the door, or the leader of its job
  int door_pid_ = -1;   // the door itself, when it runs as a job
  std::unique_ptr<CallHolder> holder_;  // holds the door's calls, when the options ask for it
  std::string output_;
  bool exited_ = false;
  int wait_status_ = 0;
};

// The modes a freshly opened pty has: what the door must leave behind.
struct termios fresh_pty_modes();
// True when the two sets of terminal modes are the same.
bool same_modes(const struct termios& a, const struct termios& b);
