// Reading the drop file: the first 1024 bytes, split at CR, converted line by line.
#include "host/drop_file.hpp"

#include <string.h>

#include "common/convert.hpp"
#include "platform/file.hpp"

DropLines split_drop_lines(std::string_view bytes) {
  DropLines lines;
  const char* data = bytes.data();
  // A line's text ends at a NUL before its CR, as it would in a C string; most drop files
  // hold none, and then no line needs searching for one.
  bool has_nul = memchr(data, '\0', bytes.size()) != nullptr;
  for (size_t at = 0; at < bytes.size() && lines.count < DropLines::kSlots; ++at) {
    const void* cr = memchr(data + at, '\r', bytes.size() - at);
    if (cr == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(cr) - data);
    size_t start = line_start(lines, lines.count);
    if (at < start) continue;  // the byte after the last CR, taken as its LF unexamined
    const void* nul = has_nul ? memchr(data + start, '\0', at - start) : nullptr;
    size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - data) : at;
    lines.text[lines.count] = std::string_view(data + start, end - start);
    lines.end[lines.count++] = at;
  }
  return lines;
}

namespace {

struct LineReader {
  const DropLines& lines;
  bool present(int n) const { return n < lines.count; }
  std::string_view raw(int n) const { return present(n) ? lines.text[n] : std::string_view(); }
  uint16_t int16(int n) const { return static_cast<uint16_t>(decimal_value(raw(n))); }
  uint32_t int32(int n) const { return decimal_value(raw(n)); }
  void text(int n, size_t width, std::string& into) const {
    std::string_view line = raw(n).substr(0, width);
    into.clear();  // then append: cheaper than assign, which allows for overlapping text
    into.append(line.data(), line.size());
  }
  double real(int n) const { return real_value(raw(n)); }
};

}  // namespace

void parse_drop_file(std::string_view bytes, DropInfo& info) {
  DropLines lines = split_drop_lines(bytes);
  LineReader line{lines};
  info.user_number = line.int16(0);
  line.text(1, 32, info.user_name);
  line.text(2, 30, info.line_2_text);
  line.text(3, 8, info.line_3_text);
  info.line_4_value = line.int16(4);
  info.line_5_char = line.raw(5).empty() ? '\0' : line.raw(5)[0];
  info.line_6_real = line.real(6);
  line.text(7, 8, info.line_7_text);
  info.screen_width = line.int16(8);
  info.line_9_value = line.int16(9);
  info.line_10_value = line.int16(10);
  info.flag_11 = line.int16(11);
  info.line_12_value = line.int16(12);
  info.ansi_enabled = line.int16(13);
  info.flag_14 = line.int16(14);
  info.seconds_left = line.real(15);
  // Paths are kept whole: a path cut short would name another file.
  line.text(16, std::string_view::npos, info.log_dir);
  line.text(17, std::string_view::npos, info.data_dir);
  info.log_path.reserve(info.log_dir.size() + line.raw(18).size());
  info.log_path.assign(info.log_dir).append(line.raw(18));
  line.text(19, 80, info.line_19_text);
  info.line_20_value = line.int16(20);
  // From line 21 on, lines may be missing: texts then read empty, numbers keep their value.
  line.text(21, 80, info.line_21_text);
  line.text(22, 80, info.line_22_text);
  if (line.present(23)) info.line_23_value = line.int32(23);
  if (line.present(24)) info.line_24_value = line.int32(24);
  if (line.present(25)) info.line_25_value = line.int32(25);
  if (line.present(26)) info.line_26_value = line.int16(26);
  if (line.present(27)) info.line_27_value = line.int32(27);
  if (line.present(28)) info.line_28_value = line.int16(28);
  line.text(29, 4, info.line_29_text);
  if (line.present(30)) info.line_30_value = line.int16(30);
  if (line.present(31)) info.line_31_value = line.int16(31);
}

bool read_drop_file(const char* path, DropInfo& info) {
  char buffer[DROP_FILE_BYTES];
  long got = read_file_start(path, buffer, sizeof buffer);
  if (got < 0) return false;
  parse_drop_file(std::string_view(buffer, static_cast<size_t>(got)), info);
  return true;
}
