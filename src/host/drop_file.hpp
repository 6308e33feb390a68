/// The visit's drop file: one value per CR LF line, read once into `DropInfo`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// What the host's drop file says about this visit. Lines that nothing in the door uses
/// are kept too, under their line numbers.
struct DropInfo {
  uint16_t user_number = 0;  // line 0: the record position in USER.LST
  std::string user_name;     // line 1
  std::string line_2_text;
  std::string line_3_text;
  uint16_t line_4_value = 0;
  char line_5_char = 0;
  double line_6_real = 0;
  std::string line_7_text;
  uint16_t screen_width = 0;  // line 8: 0 turns centring off
  uint16_t line_9_value = 0;
  uint16_t line_10_value = 0;
  uint16_t flag_11 = 0;  // lines 11 and 14 decide whether the log is written
  uint16_t line_12_value = 0;
  uint16_t ansi_enabled = 0;  // line 13: nonzero when the caller takes ANSI colour
  uint16_t flag_14 = 0;
  double seconds_left = 0;  // line 15: time left as the visit began; the visit moves a copy
  std::string log_dir;      // line 16
  std::string data_dir;     // line 17: where USER.LST is
  std::string log_path;     // line 16 followed by line 18
  std::string line_19_text;
  uint16_t line_20_value = 0;
  std::string line_21_text;
  std::string line_22_text;
  uint32_t line_23_value = 0;
  uint32_t line_24_value = 0;
  uint32_t line_25_value = 0;
  uint16_t line_26_value = 0;
  uint32_t line_27_value = 0;
  uint16_t line_28_value = 0;
  std::string line_29_text;
  uint16_t line_30_value = 0;
  uint16_t line_31_value = 0;
};

/// The most bytes of a drop file ever looked at.
constexpr size_t DROP_FILE_BYTES = 1024;

/// The lines a visit takes values from: 0 to 31. Lines after them are found, not parsed.
constexpr int DROP_LINES_PARSED = 32;

/// The lines of a drop file as the reader finds them: each ends at a CR whose next byte is
/// taken as its LF. Where each CR stands is kept, so --check can judge the line ends.
struct DropLines {
  static constexpr int kSlots = 50;  // the most lines read
  int count = 0;                     // lines found, at most kSlots
  std::string_view text[kSlots];     // each up to its CR, or to a NUL within it
  size_t end[kSlots];                // where each line's CR stands in the bytes
};

/// Splits the bytes of a drop file into lines.
DropLines split_drop_lines(std::string_view bytes);

/// Where line `n` begins, just past the CR and LF of the line before; for `n` = `count`,
/// where the bytes after the last line begin.
inline size_t line_start(const DropLines& lines, int n) {
  return n == 0 ? 0 : lines.end[n - 1] + 2;
}

/// Parses the bytes of a drop file into `info`.
void parse_drop_file(std::string_view bytes, DropInfo& info);

/// Reads the drop file at `path` into `info`; false when it cannot be opened.
bool read_drop_file(const char* path, DropInfo& info);
