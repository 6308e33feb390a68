/// The opening screen: the centred title block, and the greeting with its 12-hour clock.
#pragma once

#include <string>

#include "term/color.hpp"

/// Longest line that centring produces.
constexpr size_t SCREEN_LINE_MAX = 81;

/// Puts spaces in front of `text` to centre it in `width` columns (0: no centring),
/// never making it longer than SCREEN_LINE_MAX; returns `text`.
std::string& center_text(std::string& text, unsigned width);

/// The time of day as a 12-hour clock, such as " 9:05 am"; returns `buffer`.
std::string& clock_text(int minutes_since_midnight, std::string& buffer);

/// "Good morning, ", "Good afternoon, " or "Good evening, " for an hour 0 to 23.
const char* greeting_for_hour(int hour);

/// Prints the title block: `title` as it is, already centred, then the two notice lines
/// centred for a screen `width` columns wide.
void show_banner(const std::string& title, unsigned width, const Palette& palette);

/// Prints the greeting that names the caller and the time of day.
void show_greeting(const std::string& user_name, const Palette& palette);
