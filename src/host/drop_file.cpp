// Reading the drop file: the first 1024 bytes, split at CR, converted line by line.
#include "host/drop_file.hpp"

#include "common/convert.hpp"
#include "platform/file.hpp"

DropInfo drop_info;

DropLines split_drop_lines(std::string_view bytes) {
  DropLines lines;
  for (size_t start = 0; start < bytes.size() && lines.count < DropLines::kSlots;) {
    size_t cr = bytes.find('\r', start);
    if (cr == std::string_view::npos) break;
    std::string_view line = bytes.substr(start, cr - start);
    lines.text[lines.count++] = line.substr(0, line.find('\0'));
    start = cr + 2;  // the byte after a CR is taken to be its LF, unexamined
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
  std::string text(int n, size_t width) const { return std::string(raw(n).substr(0, width)); }
  double real(int n) const { return real_value(raw(n)); }
};

}  // namespace

void parse_drop_file(std::string_view bytes, DropInfo& info) {
  DropLines lines = split_drop_lines(bytes);
  LineReader line{lines};
  info.user_number = line.int16(0);
  info.user_name = line.text(1, 32);
  info.line_2_text = line.text(2, 30);
  info.line_3_text = line.text(3, 8);
  info.line_4_value = line.int16(4);
  info.line_5_char = line.raw(5).empty() ? '\0' : line.raw(5)[0];
  info.line_6_real = line.real(6);
  info.line_7_text = line.text(7, 8);
  info.screen_width = line.int16(8);
  info.line_9_value = line.int16(9);
  info.line_10_value = line.int16(10);
  info.flag_11 = line.int16(11);
  info.line_12_value = line.int16(12);
  info.ansi_enabled = line.int16(13);
  info.flag_14 = line.int16(14);
  info.seconds_left = line.real(15);
  // Paths are kept whole: a path cut short would name another file.
  info.log_dir = std::string(line.raw(16));
  info.data_dir = std::string(line.raw(17));
  info.log_path = info.log_dir + std::string(line.raw(18));
  info.line_19_text = line.text(19, 80);
  info.line_20_value = line.int16(20);
  // From line 21 on, lines may be missing: texts then read empty, numbers keep their value.
  info.line_21_text = line.text(21, 80);
  info.line_22_text = line.text(22, 80);
  if (line.present(23)) info.line_23_value = line.int32(23);
  if (line.present(24)) info.line_24_value = line.int32(24);
  if (line.present(25)) info.line_25_value = line.int32(25);
  if (line.present(26)) info.line_26_value = line.int16(26);
  if (line.present(27)) info.line_27_value = line.int32(27);
  if (line.present(28)) info.line_28_value = line.int16(28);
  info.line_29_text = line.text(29, 4);
  if (line.present(30)) info.line_30_value = line.int16(30);
  if (line.present(31)) info.line_31_value = line.int16(31);
}

int read_drop_file(const std::string& path) {
  char buffer[DROP_FILE_BYTES];
  long got = read_file_start(path, buffer, sizeof buffer);
  if (got < 0) return -1;
  parse_drop_file(std::string_view(buffer, static_cast<size_t>(got)), drop_info);
  return 0;
}
