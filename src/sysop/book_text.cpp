// Every number is printed by the door's formatter. A field a cut-short record does not
// reach is left blank ("-" in the columns, empty in CSV, null in JSON), as is the seconds
// figure of a time adjustment JSON cannot hold (NaN, the infinities).
#include "sysop/book_text.hpp"

#include <cmath>

namespace {

// The test is has_banked, not the value, so a stored 0 prints as 0 and only an unread field prints
// `blank`. A record cut at 800 bytes still shows its minutes, which end at byte 734, but not its
// adjustment, which ends at 876.
std::string banked_text(const BankRow& row, const char* blank) {
  return row.has_banked ? format_text("%u", unsigned{row.banked}) : blank;
}

std::string adjustment_of(const BankRow& row, const char* blank) {
  return row.has_extra ? adjustment_text(row.extra_seconds) : blank;
}

// The seconds as a number a script can take back to the same float.
std::string seconds_text(const BankRow& row, const char* blank) {
  if (!row.has_extra) return blank;
  // Only the CSV can show these words: append_json tests for a finite value first and writes null
  // instead.
  if (!std::isfinite(row.extra_seconds)) return adjustment_text(row.extra_seconds);
  return format_text("%.9g", static_cast<double>(row.extra_seconds));
}

void append_plain(TextBuffer& out, const std::vector<BankRow>& rows) {
  append_format(out, "%6s %7s %11s  %s\n", "user", "banked", "adjustment", "mark");
  for (const BankRow& row : rows) {
    append_format(out, "%6llu %7s %11s", static_cast<unsigned long long>(row.user),
                  banked_text(row, "-").c_str(), adjustment_of(row, "-").c_str());
    std::string marks = marks_text(row, ", ");
    // The mark column is written only when there is a mark, so a plain row ends at its adjustment
    // without trailing spaces.
    if (!marks.empty()) append_format(out, "  %s", marks.c_str());
    append_format(out, "\n");
  }
}

void append_csv(TextBuffer& out, const std::vector<BankRow>& rows, uint64_t total) {
  append_format(out, "user,banked,adjustment_seconds,adjustment,mark\n");
  for (const BankRow& row : rows) {
    // No field is quoted, which holds as long as none contains a comma: that is why the marks are
    // joined by "; " here.
    append_format(out, "%llu,%s,%s,%s,%s\n", static_cast<unsigned long long>(row.user),
                  banked_text(row, "").c_str(), seconds_text(row, "").c_str(),
                  adjustment_of(row, "").c_str(), marks_text(row, "; ").c_str());
  }
  // The empty fields keep the total row at the header's five columns, with the sum under "banked".
  append_format(out, "total,%llu,,,\n", static_cast<unsigned long long>(total));
}

// Adds the quotes and escapes nothing, so a text passed in must already be valid inside a JSON
// string.
std::string json_string(const std::string& text) { return "\"" + text + "\""; }

void append_json(TextBuffer& out, const std::vector<BankRow>& rows, uint64_t total,
                 uint64_t banked_records) {
  append_format(out, "{\"records\": [");
  const char* between = "\n";
  for (const BankRow& row : rows) {
    bool finite = row.has_extra && std::isfinite(row.extra_seconds);
    // The separator closes one JSON string and opens the next, and json_string adds the outermost
    // quotes: two marks come out as "over 255", "adjustment not finite".
    std::string marks = marks_text(row, "\", \"");
    append_format(out,
                  "%s  {\"user\": %llu, \"bytes\": %u, \"banked\": %s, \"adjustment_seconds\": %s, "
                  "\"adjustment\": %s, \"marks\": [%s]}",
                  between, static_cast<unsigned long long>(row.user), row.present,
                  banked_text(row, "null").c_str(), finite ? seconds_text(row, "").c_str() : "null",
                  row.has_extra ? json_string(adjustment_text(row.extra_seconds)).c_str() : "null",
                  marks.empty() ? "" : json_string(marks).c_str());
    // The comma goes in front of each later row, so none trails after the last. With no rows at
    // all the array closes on the same line, as [].
    between = ",\n";
  }
  append_format(out, "%s], \"total_banked\": %llu, \"records_with_minutes\": %llu}\n",
                rows.empty() ? "" : "\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(banked_records));
}

}  // namespace

std::string format_text(const char* format, ...) {
  char start[64];
  TextBuffer text{start, 0, sizeof start, false};
  va_list arguments;
  va_start(arguments, format);
  append_vformat(text, format, arguments);
  va_end(arguments);
  // The string takes its own copy before text_free and before `start` goes out of scope.
  std::string result(text.bytes, text.size);
  text_free(text);
  return result;
}

std::string adjustment_text(float seconds) {
  if (std::isnan(seconds)) return "nan";
  if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
  // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and prints +1:00,
  // not +0:60. Halves go away from zero: 29.5 gives +0:30.
  double whole = std::round(static_cast<double>(seconds));
  // Also catches -0.4, which rounds to a negative zero that compares equal to 0, so "-0:00" is not
  // printed.
  if (whole == 0) return "0:00";
  double magnitude = std::fabs(whole);
  // Minutes stay a double because a finite float can be far larger than an integer type holds.
  double minutes = std::floor(magnitude / 60);
  int rest = static_cast<int>(magnitude - minutes * 60);
  return format_text("%c%.0f:%02d", whole < 0 ? '-' : '+', minutes, rest);
}

// Tests the same three conditions as is_odd, so a row listed only for being odd has at least one
// mark. Marks can combine: 800 bytes present with 300 banked gives the cut-short mark, then "over
// 255".
std::string marks_text(const BankRow& row, const char* separator) {
  std::string marks;
  auto add = [&](const std::string& mark) {
    if (!marks.empty()) marks += separator;
    marks += mark;
  };
  if (row.present < USER_RECORD_BYTES)
    add(format_text("cut short: %u of %u bytes", row.present, USER_RECORD_BYTES));
  if (row.has_banked && row.banked > 255) add("over 255");
  if (row.has_extra && !std::isfinite(row.extra_seconds)) add("adjustment not finite");
  return marks;
}

// `total` and `banked_records` are printed as given, not summed from `rows`. read_bank_book counts
// whole records only, so a cut-short row can show minutes that the total leaves out.
void append_book(TextBuffer& out, const std::vector<BankRow>& rows, uint64_t total,
                 uint64_t banked_records, BookFormat format) {
  switch (format) {
    case BookFormat::plain:
      append_plain(out, rows);
      append_format(out, "total: %llu minutes banked in %llu record%s\n",
                    static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(banked_records),
                    banked_records == 1 ? "" : "s");
      break;
    case BookFormat::csv:
      append_csv(out, rows, total);
      break;
    case BookFormat::json:
      append_json(out, rows, total, banked_records);
      break;
  }
}
