// Runs the built door against scratch host directories, through pipes or a pseudo-terminal.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

// What goes into a drop file; fields left alone give a plain visit for user 1.
struct DropSpec {
  std::string user_number = "1";
  std::string user_name = "Sam";
  std::string screen_width = "80";
  std::string flag_11 = "0";
  std::string ansi = "0";
  std::string flag_14 = "0";
  std::string seconds_left = "1800";
  std::string log_dir;           // set by HostDir::write_drop when left empty
  std::string data_dir;          // likewise
  std::string log_name = "ACTIVITY.LOG";
};

// The 32 lines of a drop file, CR LF each.
std::string drop_file_bytes(const DropSpec& spec);

// A 1024-byte user record with the door's three fields set and recognisable bytes elsewhere.
std::string user_record_bytes(int seed, uint16_t deposited, float seconds_on_today, float extra_seconds);

uint16_t record_deposited(const std::string& user_list, unsigned user);
float record_extra_seconds(const std::string& user_list, unsigned user);

// A host directory in /tmp, removed afterwards: DOOR.SYS, data/USER.LST, logs/ACTIVITY.LOG.
class HostDir {
 public:
  HostDir();
  ~HostDir();
  HostDir(const HostDir&) = delete;
  HostDir& operator=(const HostDir&) = delete;

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

  // Writes DOOR.SYS, filling in the host's directories where they are left empty.
  void write_drop(DropSpec spec) const;
  // USER.LST of `count` records (user 1 is the caller) with these values for the caller.
  void write_users(int count, uint16_t deposited, float seconds_on_today = 600, float extra = 0) const;

 private:
  std::string root_;
};

struct RunResult {
  std::string output;  // every byte the door wrote to fd 1
  int status = -1;     // exit status, or -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
};

struct RunOptions {
  std::vector<std::string> env;   // extra NAME=value entries
  std::string cwd;                // working directory; empty: the harness's own
  int timeout_seconds = 20;       // the door is killed after this, and the test fails
  int user_id = -1;               // 0 or more: the door runs as this user and group (the harness as root)
  std::string program;            // the executable to run; empty: the built door
  // How the host leaves the process at exec.
  std::vector<int> blocked_signals;  // in the signal mask
  long file_size_limit = -1;         // RLIMIT_FSIZE in bytes, with SIGXFSZ at its default
  unsigned alarm_seconds = 0;        // an alarm() already set
  bool nonblocking = false;          // the caller's descriptors with O_NONBLOCK set
  const struct termios* pty_modes = nullptr;  // a PtyVisit's terminal starts so; null: as openpty makes it
};

// Runs the door with these arguments; the input is written to its stdin, which is then closed.
RunResult run_piped(const std::vector<std::string>& args, const std::string& input,
                    const RunOptions& options = {});

// Shortcut: `zelvorin DOOR.SYS` in this host directory.
RunResult run_visit(const HostDir& host, const std::string& input, const RunOptions& options = {});

// A door running on the slave side of a pseudo-terminal.
class PtyVisit {
 public:
  PtyVisit(const std::vector<std::string>& args, const RunOptions& options = {});
  ~PtyVisit();
  // Sends bytes as if typed.
  void type(const std::string& keys);
  // Reads output until `text` has appeared (true) or the time is up (false).
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  // Likewise, for `text` starting at or after byte `from` of the output.
  bool wait_for_after(size_t from, const std::string& text, int timeout_ms = 5000);
  // Reads whatever is left until the door exits; returns its result.
  RunResult finish(int timeout_ms = 10000);
  void send_signal(int signal_number);
  void close_master();
  const std::string& output() const { return output_; }
  // The terminal modes as the door's side sees them now.
  struct termios modes() const;
  int pid() const { return pid_; }
  // True once the door has read every byte typed so far; false when the time is up.
  bool wait_input_taken(int timeout_ms = 5000);

 private:
  void pump(int timeout_ms);
  int master_ = -1;
  int pid_ = -1;
  int slave_probe_ = -1;  // a second descriptor on the slave, for reading its modes
  std::string output_;
  bool exited_ = false;
  RunResult result_;
};

// A door whose caller is on pipes that stay open until the test closes them.
class PipeVisit {
 public:
  PipeVisit(const std::vector<std::string>& args, const RunOptions& options = {});
  ~PipeVisit();
  PipeVisit(const PipeVisit&) = delete;
  PipeVisit& operator=(const PipeVisit&) = delete;
  // Sends bytes as if typed.
  void type(const std::string& keys);
  // True once the door has read every byte typed so far; false when the time is up.
  bool wait_input_taken(int timeout_ms = 5000);
  // Reads output until `text` has appeared (true) or the time is up (false).
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  // The caller hangs up: the door's input ends.
  void close_input();
  // The caller stops reading: the door's writes fail from now on.
  void close_output();
  void send_signal(int signal_number);
  // Closes the input, reads what is left until the door exits; returns its result.
  RunResult finish(int timeout_ms = 10000);
  const std::string& output() const { return output_; }
  int pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  int input_ = -1;   // write end of the door's stdin
  int probe_ = -1;   // a read end of that pipe, never read: shows what the door has not taken
  int output_fd_ = -1;
  int pid_ = -1;
  std::string output_;
  bool exited_ = false;
};

// How a caller reaches the door: pipes, a pseudo-terminal as a fresh one comes (the
// line discipline's usual cooked modes), a pseudo-terminal the host left raw, or a
// socket that carries a telnet stream.
enum class Connection { pipes, pty, raw_pty, socket };

const char* connection_name(Connection connection);

// A door running for one caller on any kind of connection, until the test ends it.
class Caller {
 public:
  Caller(Connection connection, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  // Sends bytes as if typed.
  void type(const std::string& keys);
  // True once the door has read every byte typed so far; false when the time is up.
  bool wait_input_taken(int timeout_ms = 5000);
  // True once the door has stopped taking what was typed, with some of it left unread:
  // it is stuck on output nobody reads. Output is not read meanwhile.
  bool wait_input_stalled(int timeout_ms = 10000);
  // Reads output until `text` has appeared (true) or the time is up (false).
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  // Fills the door's output queue to the brim from the door's side, as if it had
  // written that much and the caller had stopped reading it.
  void fill_output_queue();
  // The caller hangs up: pipes close the door's input, a pty's master closes, a socket's
  // other end closes.
  void hang_up();
  void send_signal(int signal_number);
  // Reads what is left until the door exits (the caller's input closed first on pipes
  // and sockets); returns its result. A caller who stopped reading reads nothing more.
  RunResult finish(int timeout_ms = 10000);
  RunResult finish_unread(int timeout_ms = 10000);
  const std::string& output() const { return output_; }
  // The terminal modes as the door's side sees them now (ptys only).
  struct termios modes() const;
  int pid() const { return pid_; }
  // The file status flags of the door's input descriptor, as the host shares it.
  int input_flags() const;

 private:
  void pump(int timeout_ms);
  int queued_input() const;
  RunResult wait_exit(int timeout_ms, bool read_output);
  Connection connection_;
  int to_door_ = -1;    // what the caller types goes in here
  int from_door_ = -1;  // what the door writes comes out here (the same as to_door_ but for pipes)
  int probe_ = -1;      // the door's own end, never read: shows what the door has not taken
  int pid_ = -1;
  std::string output_;
  bool exited_ = false;
  int wait_status_ = 0;
};

// The modes a freshly opened pty has: what the door must leave behind.
struct termios fresh_pty_modes();
bool same_modes(const struct termios& a, const struct termios& b);

// "\r\n" as the door's text stream sends it.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
