/// The bank book as text: plain columns for a person, CSV and JSON for scripts, each with
/// the total at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "sysop/bank_book.hpp"

enum class BookFormat { plain, csv, json };

/// The formatted text as a string.
std::string format_text(const char* format, ...) PRINTF_LIKE(1, 2);

/// A time adjustment as signed minutes and seconds, rounded to the second: "-10:00",
/// "+0:30", "0:00"; "nan", "inf" or "-inf" when it is no finite number.
std::string adjustment_text(float seconds);

/// What is odd about the record, as the list marks it ("over 255", "cut short: 500 of
/// 1024 bytes", "adjustment not finite"), joined by `separator`; empty when nothing is.
std::string marks_text(const BankRow& row, const char* separator);

/// Appends the rows and the total in the format asked for.
void append_book(TextBuffer& out, const std::vector<BankRow>& rows, uint64_t total,
                 uint64_t banked_records, BookFormat format);
