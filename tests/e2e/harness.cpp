// The end-to-end harness: scratch host directories, and the built door run for a caller.
#include "harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// A seccomp filter that makes signalfd4 fail with ENOSYS and lets every other call through.
void refuse_signalfd() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_signalfd4, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(125);
}

// A receive: on i386, a socketcall whose first argument is SYS_RECV; the others (the
// sendmsg that hands the listener over among them) go through.
#if defined(__i386__)
constexpr uint32_t kSocketcallRecv = 10;
bool is_receive(const struct seccomp_data& call) {
  return call.nr == SYS_socketcall && call.args[0] == kSocketcallRecv;
}
#else
bool is_receive(const struct seccomp_data& call) { return call.nr == SYS_recvfrom; }
#endif

// A seccomp filter that hands every receive, write and data sync to a listener; its
// descriptor, or -1 when no such filter may be installed.
int install_call_listener() {
  struct sock_filter filter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#if defined(__i386__)
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 5, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 4, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketcall, 0, 2),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSocketcallRecv, 1, 0),
#else
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvfrom, 3, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 1, 0),
#endif
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// A descriptor passed over a Unix socket.
void send_descriptor(int socket, int fd) {
  char byte = 0;
  struct iovec data = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof fd);
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  (void)!sendmsg(socket, &message, 0);
}

// The descriptor sent, or -1 when the other end closed without one.
int receive_descriptor(int socket) {
  char byte = 0;
  struct iovec data = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) <= 0) return -1;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// In a child of `parent`: it dies when `parent` does, however that ends (a SIGKILL on a
// time-out included). Set after any change of user, which clears it.
void die_with(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(125);  // too late: the parent has gone already
}

}  // namespace

bool call_holding_allowed() {
  pid_t child = fork();
  if (child == 0) _exit(install_call_listener() >= 0 ? 0 : 125);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds the door's receives, writes and syncs on a thread of the test's own, each until it
// says how the call goes on: a receive goes on, SIGHUP sent first when it is the receive
// asked for; a write to standard output is carried out here, at most `bytes_per_write` of
// it; the first sync, with `hold_first_sync`, waits until the test lets it go.
struct CallHolder {
  int listener = -1;  // the seccomp listener of the door's filter
  pid_t door = -1;
  int input = -1;   // the door's input, to see whether typed bytes wait there
  int output = -1;  // where the door's standard output goes
  int hang_up_at_receive = 0;
  size_t bytes_per_write = 0;
  bool hold_first_sync = false;
  std::atomic<bool> sync_held{false};      // the door waits in its first sync
  std::atomic<bool> sync_released{false};  // the test let it go on
  std::atomic<bool> stop{false};
  std::thread thread;

  ~CallHolder() {
    stop = true;
    if (thread.joinable()) thread.join();
    for (int fd : {listener, input, output})
      if (fd >= 0) close(fd);
  }

  void run() {
    struct seccomp_notif_sizes sizes = {};
    syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
    std::vector<char> request_bytes(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> response_bytes(
        std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto* request = reinterpret_cast<struct seccomp_notif*>(request_bytes.data());
    auto* response = reinterpret_cast<struct seccomp_notif_resp*>(response_bytes.data());
    int receives_with_input = 0;
    while (!stop) {
      struct pollfd ready = {listener, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      if ((ready.revents & POLLIN) == 0) break;  // the door has gone
      std::fill(request_bytes.begin(), request_bytes.end(), 0);
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;
      std::fill(response_bytes.begin(), response_bytes.end(), 0);
      response->id = request->id;
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;  // as the door asked
      const struct seccomp_data& call = request->data;
      if (is_receive(call)) {
        int waiting = 0;
        if (ioctl(input, FIONREAD, &waiting) == 0 && waiting > 0 &&
            ++receives_with_input == hang_up_at_receive)
          kill(door, SIGHUP);
      } else if (call.nr == SYS_fdatasync && hold_first_sync && !sync_held) {
        sync_held = true;
        while (!sync_released && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (call.nr == SYS_write && call.args[0] == 1 && bytes_per_write > 0 &&
                 call.args[2] > 0) {
        char bytes[64];
        size_t size =
            std::min<size_t>({static_cast<size_t>(call.args[2]), bytes_per_write, sizeof bytes});
        struct iovec here = {bytes, size};
        struct iovec there = {reinterpret_cast<void*>(call.args[1]), size};
        ssize_t got = process_vm_readv(static_cast<pid_t>(request->pid), &here, 1, &there, 1, 0);
        if (got > 0 && write(output, bytes, static_cast<size_t>(got)) == got) {
          response->flags = 0;  // carried out: the door's write returns what was taken
          response->val = got;
        }
      }
      ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
    }
    if (output >= 0) close(output);  // the door's output may end now
    output = -1;
  }
};

namespace {

std::string from_environment(const char* name, const char* built_in) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : built_in;
}

}  // namespace

const std::string& door_under_test() {
  static const std::string door = from_environment("ZELVORIN_TEST_DOOR", ZELVORIN_EXE);
  return door;
}

const std::string& sample_host_under_test() {
  static const std::string host =
      from_environment("ZELVORIN_TEST_SAMPLE_HOST", ZELVORIN_SAMPLE_HOST);
  return host;
}

bool seccomp_filters_allowed() {
  pid_t child = fork();
  if (child == 0) {
    refuse_signalfd();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// In the child: `parent` is the process that forked it, `holder` the socket the listener of
// its held calls goes to (-1: none are held).
[[noreturn]] void exec_door(const std::vector<std::string>& args, const RunOptions& options,
                            pid_t parent, int holder) {
  if (options.user_id >= 0) {  // no supplementary groups either: only that user's rights count
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.user_id)) != 0 ||
        setuid(static_cast<uid_t>(options.user_id)) != 0)
      _exit(126);
  }
  die_with(parent);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  signal(SIGPIPE, SIG_DFL);  // as a host leaves it: the harness itself ignores SIGPIPE
  signal(SIGXFSZ, SIG_DFL);  // test runners may ignore it; a host does not
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : options.blocked_signals) sigaddset(&mask, s);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  for (int s : options.pending_signals) kill(getpid(), s);
  if (options.address_space_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                           static_cast<rlim_t>(options.address_space_limit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.refuse_signalfd) refuse_signalfd();
  if (options.file_size_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                           static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.alarm_seconds > 0) alarm(options.alarm_seconds);
  if (options.nonblocking) {
    for (int fd : {0, 1}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
  const char* program =
      options.program.empty() ? door_under_test().c_str() : options.program.c_str();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (holder >= 0) {  // last, so that only the door's own calls are held
    int listener = install_call_listener();
    if (listener < 0) _exit(125);
    send_descriptor(holder, listener);
    close(listener);
    close(holder);
  }
  execv(program, argv.data());
  _exit(127);
}

// In the child: the caller's ends become fd 0 and fd 1. They are first moved above 2, so
// this works even when the test runs with its own stdin or stdout closed.
void attach_caller(int input, int output) {
  int in = fcntl(input, F_DUPFD_CLOEXEC, 3);
  int out = fcntl(output, F_DUPFD_CLOEXEC, 3);
  dup2(in, 0);
  dup2(out, 1);
}

RunResult result_of(int wait_status) {
  RunResult r;
  if (WIFEXITED(wait_status)) r.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) r.signal = WTERMSIG(wait_status);
  return r;
}

}  // namespace

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Texts and lines as the door prints and reads them, laid out by hand.
// clang-format off
std::string status_lines(int deposited, const std::string& remaining, const std::string& online) {
  return "\r\n"
         "You currently have " + std::to_string(deposited) + " minutes deposited.\r\n"
         "You are allowed a maximum of 255 minutes deposited.\r\n"
         "You have " + remaining + " minutes remaining for this visit.\r\n"
         "You have been online today for " + online + " total minutes.\r\n";
}

std::string log_entry(const std::string& event) { return "\r\n   \0031ZLVN\0032: \0035" + event; }

std::string drop_file_bytes(const DropFields& s) {
  std::vector<std::string> lines = {
      s.user_number, s.user_name, "Springfield", "ZELV", "30", "M", "1800.0", "SYSOP",  // 0-7
      s.screen_width, "25", "1", s.flag_11, "0", s.ansi, s.flag_14, s.seconds_left,    // 8-15
      s.log_dir, s.data_dir, s.log_name, "", "2",                                      // 16-20
      "", "", "0", "0", "0", "0", "0", "0", "", "0", "0"};                             // 21-31
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}
// clang-format on

std::string after_first_prompt(const std::string& output) {
  size_t at = output.find(kPrompt);
  return at == std::string::npos ? output : output.substr(at + kPrompt.size());
}

std::string user_record_bytes(int seed, uint16_t deposited, float seconds_on_today, float extra) {
  std::string record(kRecordBytes, '\0');
  for (size_t i = 0; i < kRecordBytes; ++i)
    record[i] = static_cast<char>((i * 31 + seed * 17 + 5) & 0xff);
  set_record_fields(record, 0, deposited, extra);
  std::memcpy(&record[kOnlineTodayAt], &seconds_on_today, 4);
  return record;
}

void set_record_fields(std::string& list, unsigned user, uint16_t deposited, float extra) {
  size_t record = user * kRecordBytes;
  list[record + kDepositedAt] = static_cast<char>(deposited & 0xff);
  list[record + kDepositedAt + 1] = static_cast<char>(deposited >> 8);
  std::memcpy(&list[record + kExtraSecondsAt], &extra, 4);
}

uint16_t record_deposited(const std::string& list, unsigned user) {
  const unsigned char* b =
      reinterpret_cast<const unsigned char*>(list.data()) + user * kRecordBytes + kDepositedAt;
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

float record_extra_seconds(const std::string& list, unsigned user) {
  float value;
  std::memcpy(&value, list.data() + user * kRecordBytes + kExtraSecondsAt, 4);
  return value;
}

HostDir::HostDir() {
  char pattern[] = "/tmp/zelvorin-host-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  std::filesystem::create_directories(root_ + "/data");
  std::filesystem::create_directories(root_ + "/logs");
}

HostDir::~HostDir() {
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

void HostDir::write(const std::string& relative, const std::string& bytes) const {
  std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string HostDir::read(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool HostDir::exists(const std::string& relative) const {
  return access(path(relative).c_str(), F_OK) == 0;
}

void HostDir::write_drop(DropFields fields) const {
  if (fields.log_dir.empty()) fields.log_dir = root_ + "/logs/";
  if (fields.data_dir.empty()) fields.data_dir = root_ + "/data/";
  write("DOOR.SYS", drop_file_bytes(fields));
}

void HostDir::write_users(int count, uint16_t deposited, float seconds_on_today,
                          float extra) const {
  std::string list;
  for (int user = 0; user < count; ++user)
    list += user == 1 ? user_record_bytes(user, deposited, seconds_on_today, extra)
                      : user_record_bytes(user, static_cast<uint16_t>(user * 3), 60.0f * user,
                                          -1.5f * user);
  write("data/USER.LST", list);
}

void HostTest::set_up_host(int users, uint16_t deposited,
                           const std::optional<std::string>& log) const {
  host.write_drop({});
  host.write_users(users, deposited);
  if (log) host.write("logs/ACTIVITY.LOG", *log);
}

RunResult run_piped(const std::vector<std::string>& args, const std::string& input,
                    const RunOptions& options) {
  Caller caller(Connection::pipes, args, options);
  caller.type(input);
  return caller.finish(options.timeout_seconds * 1000);
}

RunResult run_visit(const HostDir& host, const std::string& input, const RunOptions& options) {
  return run_piped({host.path("DOOR.SYS")}, input, options);
}

struct termios fresh_pty_modes() {
  struct termios t = {};
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  tcgetattr(slave, &t);
  close(slave);
  close(master);
  return t;
}

bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

const char* connection_name(Connection connection) {
  switch (connection) {
    case Connection::pipes:
      return "Pipes";
    case Connection::pty:
      return "Pty";
    case Connection::raw_pty:
      return "RawPty";
    case Connection::socket:
      return "Socket";
  }
  return "?";
}

Caller::Caller(Connection connection, const std::vector<std::string>& args,
               const RunOptions& options)
    : connection_(connection) {
  signal(SIGPIPE, SIG_IGN);
  int door_in = -1, door_out = -1;  // the door's ends, as its fd 0 and fd 1
  if (connection == Connection::pipes) {
    int to_door[2], from_door[2];
    if (pipe2(to_door, O_CLOEXEC) != 0 || pipe2(from_door, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    to_door_ = to_door[1];
    from_door_ = from_door[0];
    door_in = probe_ = to_door[0];
    door_out = from_door[1];
    if (options.output_closed) {  // every write the door makes fails with EPIPE
      close(from_door_);
      from_door_ = -1;
    }
  } else if (connection == Connection::socket) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      throw std::runtime_error("socketpair");
    to_door_ = from_door_ = ends[0];
    door_in = door_out = probe_ = ends[1];
  } else {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, options.pty_modes, nullptr) != 0)
      throw std::runtime_error("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    if (connection == Connection::raw_pty) {
      struct termios raw;
      tcgetattr(slave, &raw);
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
    }
    to_door_ = from_door_ = master;
    door_in = door_out = slave;
    probe_ = open(ttyname(slave), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  int job_pipe[2] = {-1, -1};  // the door's process id, from the leader of its job
  if (options.job != Job::none && pipe2(job_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  bool holding = options.hang_up_at_receive > 0 || options.output_bytes_per_write > 0 ||
                 options.hold_first_sync;
  int holder_ends[2] = {-1, -1};  // the listener of the door's held calls comes through here
  if (holding && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, holder_ends) != 0)
    throw std::runtime_error("socketpair");
  bool pty = connection == Connection::pty || connection == Connection::raw_pty;
  pid_t test = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A process group of its own, which the test ends whole: on a pty, its session's.
    if (pty) {
      setsid();
      ioctl(door_in, TIOCSCTTY, 0);
    } else {
      setpgid(0, 0);
    }
    attach_caller(door_in, door_out);
    if (options.job != Job::none) {
      // The session's leader stays in the terminal's first process group and waits; the
      // door gets a group of its own, in the foreground or not.
      signal(SIGHUP, SIG_IGN);  // the leader outlives a hang-up, as a shell would
      die_with(test);
      pid_t leader = getpid();
      pid_t door = fork();
      if (door == 0) {
        signal(SIGHUP, SIG_DFL);
        setpgid(0, 0);
        if (options.job == Job::foreground) {
          signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
          tcsetpgrp(0, getpid());
          signal(SIGTTOU, SIG_DFL);
        }
        exec_door(args, options, leader, holder_ends[1]);
      }
      (void)!write(job_pipe[1], &door, sizeof door);
      int status = 0;
      waitpid(door, &status, 0);
      if (WIFSIGNALED(status)) {  // the leader ends as the door did, for the test to see
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    exec_door(args, options, test, holder_ends[1]);
  }
  if (!pty) setpgid(pid_, pid_);  // as the child does: whichever comes first
  if (options.job != Job::none) {
    close(job_pipe[1]);
    if (read(job_pipe[0], &door_pid_, sizeof door_pid_) != sizeof door_pid_) door_pid_ = -1;
    close(job_pipe[0]);
  }
  if (holding) {
    close(holder_ends[1]);
    int listener = receive_descriptor(holder_ends[0]);
    close(holder_ends[0]);
    if (listener < 0) throw std::runtime_error("no seccomp listener for the door's calls");
    holder_ = std::make_unique<CallHolder>();
    holder_->listener = listener;
    holder_->door = pid();
    holder_->input = fcntl(probe_, F_DUPFD_CLOEXEC, 3);
    holder_->output = fcntl(door_out, F_DUPFD_CLOEXEC, 3);
    holder_->hang_up_at_receive = options.hang_up_at_receive;
    holder_->bytes_per_write = static_cast<size_t>(std::max(options.output_bytes_per_write, 0));
    holder_->hold_first_sync = options.hold_first_sync;
    holder_->thread = std::thread(&CallHolder::run, holder_.get());
  }
  if (door_in != probe_) close(door_in);
  if (door_out != probe_ && door_out != door_in) close(door_out);
}

Caller::~Caller() {
  if (!exited_ && pid_ > 0) {
    kill_started();
    waitpid(pid_, nullptr, 0);
  }
  holder_.reset();
  for (int fd : {to_door_, from_door_ != to_door_ ? from_door_ : -1, probe_})
    if (fd >= 0) close(fd);
}

bool Caller::wait_sync_held(int timeout_ms) {
  long long until = now_ms() + timeout_ms;
  while (holder_ && !holder_->sync_held) {
    if (now_ms() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return holder_ != nullptr;
}

void Caller::release_sync() {
  if (holder_) holder_->sync_released = true;
}

void Caller::type(const std::string& keys) {
  size_t sent = 0;
  while (to_door_ >= 0 && sent < keys.size()) {
    ssize_t put = write(to_door_, keys.data() + sent, keys.size() - sent);
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
}

void Caller::type_reading(const std::string& keys, bool keep) {
  size_t sent = 0;
  // A pty's master may take less than poll promised: the writes must not block.
  int flags = fcntl(to_door_, F_GETFL);
  fcntl(to_door_, F_SETFL, flags | O_NONBLOCK);
  while (to_door_ >= 0 && sent < keys.size()) {
    struct pollfd ready[2] = {{to_door_, POLLOUT, 0}, {from_door_, POLLIN, 0}};
    if (poll(ready, from_door_ >= 0 ? 2 : 1, 1000) <= 0) continue;
    if (ready[0].revents & (POLLERR | POLLHUP)) break;
    if (ready[0].revents & POLLOUT) {
      ssize_t put =
          write(to_door_, keys.data() + sent, std::min<size_t>(keys.size() - sent, 1 << 16));
      if (put < 0 && errno != EAGAIN) break;
      if (put > 0) sent += static_cast<size_t>(put);
    }
    if (from_door_ >= 0 && (ready[1].revents & POLLIN)) {
      size_t before = output_.size();
      pump(0);
      if (!keep) output_.resize(before);
    }
  }
  if (to_door_ >= 0) fcntl(to_door_, F_SETFL, flags);
}

bool Caller::flood(const std::string& keys, int ms) {
  long long deadline = now_ms() + ms;
  fcntl(to_door_, F_SETFL, fcntl(to_door_, F_GETFL) | O_NONBLOCK);
  while (now_ms() < deadline) {
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    ssize_t put = write(to_door_, keys.data(), keys.size());
    (void)put;  // a full queue is what a flood is
    size_t before = output_.size();
    pump(1);
    output_.resize(before);
  }
  fcntl(to_door_, F_SETFL, fcntl(to_door_, F_GETFL) & ~O_NONBLOCK);
  return exited_;
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

int Caller::queued_input() const {
  int queued = 0;
  if (ioctl(probe_, FIONREAD, &queued) != 0) return 0;
  return queued;
}

void Caller::pump(int timeout_ms) {
  if (from_door_ < 0) {
    if (timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return;
  }
  struct pollfd ready = {from_door_, POLLIN, 0};
  if (poll(&ready, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t got = read(from_door_, buffer, sizeof buffer);
  if (got > 0) {
    output_.append(buffer, static_cast<size_t>(got));
  } else if (connection_ == Connection::pipes) {  // the door closed its output
    close(from_door_);
    from_door_ = -1;
  } else if (got == 0 || errno == EIO) {  // a socket's or a pty's other side has gone
    usleep(static_cast<useconds_t>(timeout_ms) * 1000);
  }
}

bool Caller::wait_input_taken(int timeout_ms) {
  // On a pty, what the master writes reaches the slave a little later: an empty queue
  // counts once the bytes were seen queued, or once they have had ample time to arrive.
  bool pty = connection_ == Connection::pty || connection_ == Connection::raw_pty;
  long long arrived_by = now_ms() + (pty ? 200 : 0);
  long long deadline = now_ms() + timeout_ms;
  bool seen_queued = false;
  for (;;) {
    if (queued_input() > 0) {
      seen_queued = true;
    } else if (seen_queued || now_ms() >= arrived_by) {
      return true;
    }
    if (now_ms() > deadline) return false;
    pump(1);
  }
}

bool Caller::wait_input_stalled(int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  int last = -1;
  long long steady_since = now_ms();
  while (now_ms() < deadline) {
    int queued = queued_input();
    if (queued != last) {
      last = queued;
      steady_since = now_ms();
    } else if (queued > 0 && now_ms() - steady_since >= 300) {
      return true;
    }
    usleep(10000);
  }
  return false;
}

bool Caller::wait_for(const std::string& text, int timeout_ms) {
  return wait_for_after(0, text, timeout_ms);
}

bool Caller::wait_for_after(size_t from, const std::string& text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (output_.find(text, from) == std::string::npos) {
    long long left = deadline - now_ms();
    if (left <= 0 || from_door_ < 0) return false;
    pump(static_cast<int>(std::min(left, 100LL)));
  }
  return true;
}

void Caller::close_output() {
  if (connection_ == Connection::pipes && from_door_ >= 0) {
    close(from_door_);  // the door's writes fail with EPIPE
  } else if (connection_ == Connection::socket && from_door_ >= 0) {
    shutdown(from_door_, SHUT_RD);  // likewise: the door's end may send no more
  }
  from_door_ = -1;
}

void Caller::hang_up() {
  if (connection_ == Connection::pipes) {
    close(to_door_);
  } else {
    close(to_door_);
    from_door_ = -1;
  }
  to_door_ = -1;
}

bool Caller::exited() {
  if (!exited_ && waitpid(pid_, &wait_status_, WNOHANG) == pid_) exited_ = true;
  return exited_;
}

void Caller::send_signal(int signal_number) { kill(pid(), signal_number); }

RunResult Caller::finish(int timeout_ms) {
  if (connection_ == Connection::pipes) {
    if (to_door_ >= 0) close(to_door_);
    to_door_ = -1;
  } else if (connection_ == Connection::socket && to_door_ >= 0) {
    shutdown(to_door_, SHUT_WR);  // the caller's input ends; the door's output still comes
  }
  return wait_exit(timeout_ms, true);
}

RunResult Caller::finish_unread(int timeout_ms) { return wait_exit(timeout_ms, false); }

RunResult Caller::wait_exit(int timeout_ms, bool read_output) {
  long long deadline = now_ms() + timeout_ms;
  while (!exited_) {
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
      exited_ = true;
    } else if (now_ms() > deadline) {
      kill_started();
      waitpid(pid_, &wait_status_, 0);
      exited_ = true;
    } else if (read_output) {
      pump(20);
    } else {
      usleep(20000);
    }
  }
  // The rest: up to the end of a pipe, or what is still queued on a pty or a socket.
  long long drained_by = now_ms() + (connection_ == Connection::pipes ? 2000 : 100);
  while (from_door_ >= 0 && now_ms() < drained_by)
    pump(connection_ == Connection::pipes ? 100 : 10);
  RunResult result = result_of(wait_status_);
  result.output = output_;
  return result;
}

int Caller::input_flags() const { return fcntl(probe_, F_GETFL); }

void Caller::kill_started() {
  // Not yet reaped, the child still holds its number, so its group's number names no other.
  kill(-pid_, SIGKILL);  // the child's process group: what it started there too
  kill(pid_, SIGKILL);
  if (door_pid_ > 0) kill(door_pid_, SIGKILL);  // a job has a group of its own
}

void Caller::fill_output_queue() {
  std::string junk(4096, '.');
  if (connection_ == Connection::socket) {
    while (send(probe_, junk.data(), junk.size(), MSG_DONTWAIT) > 0) {
    }
    return;
  }
  // The door's own fd 1, opened anew: a pipe's write end or the pty's slave.
  int out = open(("/proc/" + std::to_string(pid_) + "/fd/1").c_str(),
                 O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (out < 0) throw std::runtime_error("cannot open the door's output");
  for (size_t size = junk.size(); size > 0; size /= 2)
    while (write(out, junk.data(), size) > 0) {
    }
  close(out);
}

struct termios Caller::modes() const {
  struct termios t = {};
  tcgetattr(probe_, &t);
  return t;
}
