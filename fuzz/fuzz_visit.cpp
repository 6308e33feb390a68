// A whole visit in-process. One input makes a caller's record, a drop file and what the
// caller types:
//   byte 0        how USER.LST ends: bit 0, in the middle of the caller's record;
//                 bit 1, with one more record after it
//   bytes 1-10    the record's fields: deposited_minutes (2), seconds_on_today (4),
//                 extra_seconds (4), little-endian; every other byte of it is a pattern
//   then          drop-file lines 0 to 15 and 19 on, each ended by LF, up to a NUL;
//                 lines 16 to 18 always name this target's own scratch directory
//   then          the keys and words, fed to the console as its input
// After each visit the caller's record, USER.LST and the log must agree with what the
// screen says was confirmed; any disagreement traps.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "door/visit.hpp"
#include "host/drop_file.hpp"
#include "host/user_record.hpp"
#include "platform/confinement.hpp"

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

namespace {

std::string scratch;  // made once per process, removed at exit
int saved_input = -1;
int saved_output = -1;

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

unsigned char pattern_byte(uint64_t offset) { return static_cast<unsigned char>(offset * 31 + 7); }

std::string pattern_record(uint64_t record_start) {
  std::string record(USER_RECORD_BYTES, '\0');
  for (unsigned i = 0; i < USER_RECORD_BYTES; ++i)
    record[i] = static_cast<char>(pattern_byte(record_start + i));
  return record;
}

int memfd_with(const std::string& bytes) {
  int fd = memfd_create("zelvorin-fuzz", MFD_CLOEXEC);
  CHECK(fd >= 0);
  CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_fd(int fd) {
  std::string bytes;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}

std::string read_file(const std::string& path, bool& exists) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  exists = fd >= 0;
  if (!exists) return "";
  std::string bytes = read_fd(fd);
  close(fd);
  return bytes;
}

std::string read_at(int fd, uint64_t offset, size_t size) {
  std::string bytes(size, '\0');
  CHECK(pread(fd, bytes.data(), size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size));
  return bytes;
}

struct Transaction {
  bool deposit;
  unsigned minutes;
};

// The confirmations on the screen, in order. A question is followed by the answer word
// directly; no other text the door prints (a 32-character name at most) can hold one.
std::vector<Transaction> confirmed_on_screen(const std::string& screen) {
  std::vector<Transaction> confirmed;
  for (size_t at = 0; (at = screen.find("You wish to ", at)) != std::string::npos;) {
    at += 12;
    bool deposit = screen.compare(at, 8, "deposit ") == 0;
    if (!deposit && screen.compare(at, 9, "withdraw ") != 0) continue;
    at += deposit ? 8 : 9;
    char* end = nullptr;
    unsigned long minutes = strtoul(screen.c_str() + at, &end, 10);
    if (std::string_view(end).substr(0, 13) == " minutes? Yes")
      confirmed.push_back({deposit, static_cast<unsigned>(minutes)});
  }
  return confirmed;
}

std::string log_text(const Transaction& t) {
  return std::string("   \0031ZLVN\0032: \0035") +
         (t.deposit ? "Made Deposit of " : "Made Withdrawal of ") + std::to_string(t.minutes) +
         " minutes";
}

uint16_t u16_at(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/dev/shm/zelvorin-fuzz-XXXXXX";
  char* made = mkdtemp(pattern);
  if (made == nullptr) {
    char fallback[] = "/tmp/zelvorin-fuzz-XXXXXX";
    made = mkdtemp(fallback);
    CHECK(made != nullptr);
  }
  scratch = made;
  atexit(remove_scratch);
  saved_input = dup(0);
  saved_output = dup(1);
  // The visits run in the fuzzer's own process, which must keep every power it has: the
  // confinement of a real visit would take them from it for good.
  confine_visit = [](const std::string&, const std::string&) { return Confinement{}; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 11) input.resize(11, '\0');
  unsigned layout = static_cast<unsigned char>(input[0]);
  std::string fields = input.substr(1, 10);
  size_t keys_at = input.find('\0', 11);
  std::string drop_lines =
      input.substr(11, keys_at == std::string::npos ? std::string::npos : keys_at - 11);
  std::string keys = keys_at == std::string::npos ? "" : input.substr(keys_at + 1);

  // The drop file. CRs are taken out of the lines, so lines 16 to 18 stay this target's
  // own, and the first lines are kept short, so they stay within the 1024 bytes read.
  std::vector<std::string> lines;
  for (size_t at = 0; at <= drop_lines.size() && lines.size() < 29;) {
    size_t end = drop_lines.find('\n', at);
    if (end == std::string::npos) end = drop_lines.size();
    std::string line = drop_lines.substr(at, end - at);
    std::erase(line, '\r');
    if (lines.size() < 16 && line.size() > 32) line.resize(32);
    lines.push_back(line);
    at = end + 1;
  }
  while (lines.size() < 16) lines.push_back("");
  lines.insert(lines.begin() + 16, {scratch + "/", scratch + "/", "ACTIVITY.LOG"});
  std::string drop;
  for (const std::string& line : lines) drop += line + "\r\n";
  const std::string drop_path = scratch + "/DOOR.SYS";
  const std::string list_path = scratch + "/USER.LST";
  const std::string log_path = scratch + "/ACTIVITY.LOG";
  {
    int fd = open(drop_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CHECK(fd >= 0 && write(fd, drop.data(), drop.size()) == static_cast<ssize_t>(drop.size()));
    close(fd);
  }

  // USER.LST: holes but for the caller's record and the records around it.
  DropInfo expected_drop;
  parse_drop_file(drop, expected_drop);
  const uint64_t record_at = uint64_t{expected_drop.user_number} * USER_RECORD_BYTES;
  std::string record = pattern_record(record_at);
  std::memcpy(&record[732], fields.data(), 2);
  std::memcpy(&record[868], fields.data() + 2, 8);
  const bool record_cut = layout & 1;
  const uint64_t list_size = record_at + (record_cut ? USER_RECORD_BYTES / 2 : USER_RECORD_BYTES) +
                             (!record_cut && (layout & 2) ? USER_RECORD_BYTES : 0);
  {
    unlink(list_path.c_str());
    int fd = open(list_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    CHECK(fd >= 0 && ftruncate(fd, static_cast<off_t>(list_size)) == 0);
    if (record_at > 0) {
      std::string before = pattern_record(record_at - USER_RECORD_BYTES);
      CHECK(pwrite(fd, before.data(), before.size(),
                   static_cast<off_t>(record_at - USER_RECORD_BYTES)) ==
            static_cast<ssize_t>(before.size()));
    }
    size_t in_file =
        static_cast<size_t>(std::min<uint64_t>(list_size - record_at, USER_RECORD_BYTES));
    CHECK(pwrite(fd, record.data(), in_file, static_cast<off_t>(record_at)) ==
          static_cast<ssize_t>(in_file));
    if (list_size > record_at + USER_RECORD_BYTES) {
      std::string after = pattern_record(record_at + USER_RECORD_BYTES);
      CHECK(pwrite(fd, after.data(), after.size(),
                   static_cast<off_t>(record_at + USER_RECORD_BYTES)) ==
            static_cast<ssize_t>(after.size()));
    }
    close(fd);
  }
  unlink(log_path.c_str());

  // The visit, with the keys as its console input and a memory file as its screen.
  int keys_fd = memfd_with(keys);
  int screen_fd = memfd_with("");
  dup2(keys_fd, 0);
  dup2(screen_fd, 1);
  char program[] = "zelvorin";
  char* argv[] = {program, const_cast<char*>(drop_path.c_str()), nullptr};
  int status = run_door(2, argv);
  dup2(saved_input, 0);
  dup2(saved_output, 1);
  std::string screen = read_fd(screen_fd);
  close(keys_fd);
  close(screen_fd);

  // The visit ended, on its own, once its input was used up.
  CHECK(status == 0);

  // USER.LST: the same size, the records around the caller's untouched, and in the
  // caller's record only the two fields a transaction changes.
  int fd = open(list_path.c_str(), O_RDONLY | O_CLOEXEC);
  CHECK(fd >= 0);
  struct stat info;
  CHECK(fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) == list_size);
  if (record_at > 0)
    CHECK(read_at(fd, record_at - USER_RECORD_BYTES, USER_RECORD_BYTES) ==
          pattern_record(record_at - USER_RECORD_BYTES));
  if (list_size > record_at + USER_RECORD_BYTES)
    CHECK(read_at(fd, record_at + USER_RECORD_BYTES, USER_RECORD_BYTES) ==
          pattern_record(record_at + USER_RECORD_BYTES));
  size_t in_file =
      static_cast<size_t>(std::min<uint64_t>(list_size - record_at, USER_RECORD_BYTES));
  std::string saved = read_at(fd, record_at, in_file);
  close(fd);

  std::vector<Transaction> confirmed = confirmed_on_screen(screen);
  if (record_cut) {
    CHECK(saved == record.substr(0, in_file));
    CHECK(confirmed.empty());
  }
  for (size_t i = 0; i < in_file; ++i)
    if (i < 732 || (i > 733 && i < 872) || i > 875) CHECK(saved[i] == record[i]);

  // The balance moved by the confirmed amounts, never past 255 from 255 or below, and
  // extra_seconds by -60 times each, rounded to single precision after each.
  const uint16_t start = u16_at(record, 732);
  int64_t balance = start;
  float extra;
  std::memcpy(&extra, record.data() + 872, 4);
  for (const Transaction& t : confirmed) {
    balance += t.deposit ? t.minutes : -static_cast<int64_t>(t.minutes);
    CHECK(balance >= 0);
    if (start <= 255) CHECK(balance <= 255);
    double seconds = t.minutes * 60.0;
    extra = static_cast<float>(t.deposit ? static_cast<double>(extra) - seconds
                                         : static_cast<double>(extra) + seconds);
  }
  if (!record_cut) {
    CHECK(u16_at(saved, 732) == balance);
    uint32_t extra_bits;
    std::memcpy(&extra_bits, &extra, 4);
    CHECK(u32_at(saved, 872) == (confirmed.empty() ? u32_at(record, 872) : extra_bits));
  }

  // The log: one entry per confirmation, in order, then the closing line end once the
  // visit got past its start; nothing at all when the drop file's flags say so.
  bool log_exists = false;
  std::string log = read_file(log_path, log_exists);
  if (expected_drop.flag_11 != 0 && expected_drop.flag_14 == 0) {
    CHECK(!log_exists);
  } else {
    std::string expected;
    for (const Transaction& t : confirmed) expected += "\r\n" + log_text(t);
    if (screen.find("Which option [D,W,Q]: ") != std::string::npos) expected += "\r\n";
    CHECK(log == expected);
  }
  return 0;
}
