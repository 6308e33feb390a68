/* Many telnet callers at once, for the sysop tests and the benchmark's load row: each
 * connects to 127.0.0.1 (or from a source address of its own), answers the server's telnet
 * negotiation as a plain client does, and, in the default mode, makes a visit: D, 1, Enter,
 * Y, W, 1, Enter, Y, Q. Prints one line of figures:
 *   served=N busy=N lost=N deposits=N withdrawals=N menu_p50=S menu_p99=S
 * served: the visit ended with the farewell line; busy: the server said every node is
 * busy; lost: anything else (refused, closed or silent for 30 s without either). The menu
 * times are seconds from the start of connect() to the first menu prompt, served callers
 * only. deposits and withdrawals count those the door carried out (no refusal followed).
 *
 *   callers [options] PORT COUNT
 *     --spread SECONDS   start the connections evenly over this time (default: all at once)
 *     --sources N        connect from 127.0.0.2 to 127.0.0.(N+1), in turn (default 127.0.0.1)
 *     --source ADDRESS   connect from this address
 *     --silent           send nothing and answer nothing: prints
 *                          closed=N of=N last_closed=S
 *                        when every connection has been closed by the server, or --within
 *     --hang-up          close each connection at once: prints connected=N of=N
 *     --hold             go as far as the menu and stay there until --within: prints
 *                          at_menu=N of=N
 *     --within SECONDS   give up after this long in all (default 120)
 * Every loop is bounded by --within; the program ends by itself. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
enum { FRESH, CONNECTING, TALKING, DONE };
enum { SERVED = 1, BUSY, LOST };

struct caller {
  int fd, state, outcome, step, telnet, option;
  double started, menu_at, last_data, closed_at;
  char seen[4096];
  size_t used;
  unsigned char answered[2][256];
  int deposit_refused, withdrawal_refused;
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void say(struct caller* c, const void* bytes, size_t n) {
  if (write(c->fd, bytes, n) < 0) c->outcome = LOST;
}

/* A plain client: it takes the server's offers of echo and go-ahead suppression and
 * refuses everything else, once for each option. */
static void answer(struct caller* c, int verb, int option) {
  int will = verb == WILL || verb == WONT;
  if (verb == WONT || verb == DONT || c->answered[will][option]) return;
  c->answered[will][option] = 1;
  unsigned char reply[3] = {IAC, 0, (unsigned char)option};
  if (will)
    reply[1] = (option == 1 || option == 3) ? DO : DONT;
  else
    reply[1] = WONT;
  say(c, reply, 3);
}

static int seen(struct caller* c, const char* text) { return strstr(c->seen, text) != NULL; }
static void forget(struct caller* c) { c->used = 0, c->seen[0] = 0; }

/* The visit's keys, each once its prompt has come. */
static int hold;
static void step(struct caller* c, double t) {
  static const char menu[] = "Which option [D,W,Q]: ", amount[] = "of time? ";
  if (seen(c, "nodes are busy")) {
    c->outcome = BUSY;
    return;
  }
  switch (c->step) {
    case 0:
      if (!seen(c, menu)) return;
      c->menu_at = t - c->started;
      if (hold) {
        c->outcome = SERVED;
        return;
      }
      say(c, "D", 1);
      break;
    case 1: /* the amount's question, or the menu again when the balance is full */
      if (seen(c, amount)) {
        say(c, "1\r", 3); /* CR NUL: Enter */
        break;
      }
      if (!seen(c, menu)) return;
      c->deposit_refused = 1, c->step = 4;
      say(c, "W", 1);
      forget(c);
      return;
    case 2:
      if (!seen(c, "You wish to deposit 1 minutes? ")) return;
      say(c, "Y", 1);
      break;
    case 3:
    case 6:
      if (!seen(c, menu)) return;
      if (seen(c, "You can't") || seen(c, "maximum amount")) {
        if (c->step == 3)
          c->deposit_refused = 1;
        else
          c->withdrawal_refused = 1;
      }
      say(c, c->step == 3 ? "W" : "Q", 1);
      break;
    case 4:
      if (seen(c, amount)) {
        say(c, "1\r", 3);
        break;
      }
      if (!seen(c, menu)) return;
      c->withdrawal_refused = 1, c->step = 7;
      say(c, "Q", 1);
      forget(c);
      return;
    case 5:
      if (!seen(c, "You wish to withdraw 1 minutes? ")) return;
      say(c, "Y", 1);
      break;
    case 7:
      if (seen(c, "Thank you for using")) c->outcome = SERVED;
      return;
  }
  c->step++;
  forget(c);
}

/* Takes the telnet commands out of what came and keeps the text. */
static void take(struct caller* c, const unsigned char* in, ssize_t n, int silent) {
  for (ssize_t i = 0; i < n; ++i) {
    int b = in[i];
    switch (c->telnet) {
      case 0:
        if (b == IAC)
          c->telnet = 1;
        else if (c->used + 1 < sizeof c->seen && b != 0)
          c->seen[c->used++] = (char)b, c->seen[c->used] = 0;
        else if (b != 0) { /* keep the newest half */
          memmove(c->seen, c->seen + sizeof c->seen / 2, sizeof c->seen / 2);
          c->used = sizeof c->seen / 2 - 1;
          c->seen[c->used++] = (char)b, c->seen[c->used] = 0;
        }
        break;
      case 1:
        if (b >= WILL && b <= DONT)
          c->option = b, c->telnet = 2;
        else if (b == SB)
          c->telnet = 3;
        else
          c->telnet = 0;
        break;
      case 2:
        if (!silent) answer(c, c->option, b);
        c->telnet = 0;
        break;
      case 3:
        if (b == IAC) c->telnet = 4;
        break;
      case 4:
        c->telnet = b == SE ? 0 : 3;
        break;
    }
  }
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  double spread = 0, within = 120;
  int sources = 0, silent = 0, hang_up = 0;
  const char* source = NULL;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (!strcmp(argv[i], "--silent"))
      silent = 1;
    else if (!strcmp(argv[i], "--hold"))
      hold = 1;
    else if (!strcmp(argv[i], "--hang-up"))
      hang_up = 1;
    else if (i + 1 < argc && !strcmp(argv[i], "--spread"))
      spread = atof(argv[++i]);
    else if (i + 1 < argc && !strcmp(argv[i], "--sources"))
      sources = atoi(argv[++i]);
    else if (i + 1 < argc && !strcmp(argv[i], "--source"))
      source = argv[++i];
    else if (i + 1 < argc && !strcmp(argv[i], "--within"))
      within = atof(argv[++i]);
    else
      break;
  }
  if (argc - i != 2) {
    fprintf(stderr,
            "usage: callers [--spread S] [--sources N | --source ADDRESS] [--silent | --hang-up] "
            "[--within S] PORT COUNT\n");
    return 2;
  }
  int port = atoi(argv[i]), count = atoi(argv[i + 1]);
  if (port <= 0 || count <= 0) return 2;
  struct rlimit files = {(rlim_t)count + 64, (rlim_t)count + 64};
  setrlimit(RLIMIT_NOFILE, &files);

  struct caller* callers = calloc((size_t)count, sizeof *callers);
  int poll = epoll_create1(0);
  if (!callers || poll < 0) return 2;
  double begin = now(), t = begin;
  int started = 0, finished = 0;
  while (finished < count && t - begin < within) {
    /* Connections due by now. */
    while (started < count && (spread <= 0 || t - begin >= spread * started / count)) {
      struct caller* c = &callers[started++];
      struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      c->started = c->last_data = now();
      c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (c->fd < 0) {
        c->state = DONE, c->outcome = LOST, finished++;
        continue;
      }
      if (sources > 0 || source) {
        struct sockaddr_in from = {.sin_family = AF_INET};
        if (source)
          inet_pton(AF_INET, source, &from.sin_addr);
        else
          from.sin_addr.s_addr = htonl(0x7f000002u + (uint32_t)((started - 1) % sources));
        bind(c->fd, (struct sockaddr*)&from, sizeof from);
      }
      c->state = CONNECTING;
      if (connect(c->fd, (struct sockaddr*)&to, sizeof to) < 0 && errno != EINPROGRESS) {
        close(c->fd);
        c->state = DONE, c->outcome = LOST, finished++;
        continue;
      }
      struct epoll_event e = {.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP,
                              .data.u32 = (uint32_t)(started - 1)};
      epoll_ctl(poll, EPOLL_CTL_ADD, c->fd, &e);
    }
    struct epoll_event events[256];
    int wait_ms = started < count ? 2 : 200;
    int n = epoll_wait(poll, events, 256, wait_ms);
    t = now();
    for (int k = 0; k < n; ++k) {
      struct caller* c = &callers[events[k].data.u32];
      if (c->state == DONE) continue;
      if (c->state == CONNECTING && (events[k].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error) {
          c->outcome = LOST, c->closed_at = t - c->started;
        } else if (hang_up) {
          c->outcome = SERVED;
        } else {
          c->state = TALKING;
          struct epoll_event e = {.events = EPOLLIN | EPOLLRDHUP, .data.u32 = events[k].data.u32};
          epoll_ctl(poll, EPOLL_CTL_MOD, c->fd, &e);
          continue;
        }
        epoll_ctl(poll, EPOLL_CTL_DEL, c->fd, NULL);
        close(c->fd);
        c->state = DONE, finished++;
        continue;
      }
      unsigned char in[4096];
      ssize_t got = read(c->fd, in, sizeof in);
      if (got > 0) {
        c->last_data = t;
        take(c, in, got, silent);
        if (!silent && !c->outcome) step(c, t);
        if (!silent && c->outcome == LOST) goto closed;
        continue;
      }
      if (got < 0 && errno == EAGAIN) continue;
    closed:
      c->closed_at = t - c->started;
      if (!silent && !c->outcome) c->outcome = LOST;
      epoll_ctl(poll, EPOLL_CTL_DEL, c->fd, NULL);
      close(c->fd);
      c->state = DONE, finished++;
    }
    /* A visit that has stopped moving is lost. */
    if (!silent)
      for (int k = 0; k < started; ++k) {
        struct caller* c = &callers[k];
        if (c->state != DONE && !(hold && c->outcome == SERVED) && t - c->last_data > 30) {
          c->outcome = LOST;
          epoll_ctl(poll, EPOLL_CTL_DEL, c->fd, NULL);
          close(c->fd);
          c->state = DONE, finished++;
        }
      }
  }

  if (hold) {
    int at_menu = 0;
    for (int k = 0; k < count; ++k) at_menu += callers[k].outcome == SERVED;
    printf("at_menu=%d of=%d\n", at_menu, count);
    free(callers);
    return 0;
  }
  if (silent || hang_up) {
    int closed = 0;
    double last = 0;
    for (int k = 0; k < count; ++k)
      if (callers[k].state == DONE) {
        closed++;
        if (callers[k].closed_at > last) last = callers[k].closed_at;
      }
    if (hang_up)
      printf("connected=%d of=%d\n", closed, count);
    else
      printf("closed=%d of=%d last_closed=%.2f\n", closed, count, last);
    free(callers);
    return 0;
  }
  int served = 0, busy = 0, lost = 0, deposits = 0, withdrawals = 0;
  double* menus = calloc((size_t)count, sizeof *menus);
  for (int k = 0; k < count; ++k) {
    struct caller* c = &callers[k];
    if (c->state != DONE) c->outcome = LOST;
    if (c->outcome == SERVED) {
      menus[served++] = c->menu_at;
      deposits += !c->deposit_refused, withdrawals += !c->withdrawal_refused;
    } else if (c->outcome == BUSY) {
      busy++;
    } else {
      lost++;
    }
  }
  qsort(menus, (size_t)served, sizeof *menus, by_value);
  double p50 = served ? menus[(served - 1) / 2] : 0,
         p99 = served ? menus[(served * 99 + 99) / 100 - 1] : 0;
  printf("served=%d busy=%d lost=%d deposits=%d withdrawals=%d menu_p50=%.3f menu_p99=%.3f\n",
         served, busy, lost, deposits, withdrawals, p50, p99);
  free(menus);
  free(callers);
  return 0;
}
