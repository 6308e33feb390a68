// The drop-file reader on arbitrary bytes: no crash, the lines split as the rule says, and
// the fields the door uses taken from the right lines, each within its width.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/convert.hpp"
#include "host/drop_file.hpp"

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

namespace {

// The splitting rule, byte by byte: a line ends at each CR, whose next byte is skipped
// unexamined; a line holds what comes before a NUL in it; at most kSlots lines.
std::vector<std::string_view> lines_by_rule(std::string_view bytes) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t at = 0; at < bytes.size() && lines.size() < DropLines::kSlots; ++at) {
    if (bytes[at] != '\r') continue;
    std::string_view line = bytes.substr(start, at - start);
    lines.push_back(line.substr(0, line.find('\0')));
    ++at;
    start = at + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DropLines lines = split_drop_lines(bytes);
  std::vector<std::string_view> expected = lines_by_rule(bytes);
  CHECK(lines.count == static_cast<int>(expected.size()));
  for (int n = 0; n < lines.count; ++n) {
    // The same text, and lying inside the bytes read.
    CHECK(lines.text[n] == expected[n]);
    CHECK(lines.text[n].data() >= bytes.data() &&
          lines.text[n].data() + lines.text[n].size() <= bytes.data() + bytes.size());
    // Where the line ends is its CR, and the line begins past the one before.
    CHECK(bytes[lines.end[n]] == '\r');
    CHECK(lines.text[n].data() == bytes.data() + line_start(lines, n));
  }

  DropInfo info;
  parse_drop_file(bytes, info);
  CHECK(info.user_name.size() <= 32 && info.line_2_text.size() <= 30 &&
        info.line_3_text.size() <= 8 && info.line_7_text.size() <= 8 &&
        info.line_19_text.size() <= 80 && info.line_21_text.size() <= 80 &&
        info.line_22_text.size() <= 80 && info.line_29_text.size() <= 4);
  auto line = [&](int n) { return n < lines.count ? expected[n] : std::string_view(); };
  CHECK(info.user_number == static_cast<uint16_t>(decimal_value(line(0))));
  CHECK(info.user_name == line(1).substr(0, 32));
  CHECK(info.screen_width == static_cast<uint16_t>(decimal_value(line(8))));
  CHECK(info.flag_11 == static_cast<uint16_t>(decimal_value(line(11))));
  CHECK(info.ansi_enabled == static_cast<uint16_t>(decimal_value(line(13))));
  CHECK(info.flag_14 == static_cast<uint16_t>(decimal_value(line(14))));
  CHECK(info.log_path ==
        info.log_dir + std::string(lines.count > 18 ? lines.text[18] : std::string_view()));
  CHECK(info.data_dir == (lines.count > 17 ? lines.text[17] : std::string_view()));
  // Reals come from decimal text only: never "nan", and always a single-precision value.
  for (double real : {info.seconds_left, info.line_6_real}) {
    CHECK(!std::isnan(real));
    CHECK(static_cast<double>(static_cast<float>(real)) == real);
  }
  return 0;
}
