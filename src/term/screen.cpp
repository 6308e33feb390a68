// The title block and the greeting, centred to the caller's screen width.
#include "term/screen.hpp"

#include "platform/clock.hpp"
#include "platform/console.hpp"

std::string& center_text(std::string& text, unsigned width) {
  size_t length = text.size();
  if (length >= width) return text;
  size_t spaces = (width - length) / 2;
  // A bogus width from a drop file must not flood the caller with spaces.
  size_t room = length < SCREEN_LINE_MAX ? SCREEN_LINE_MAX - length : 0;
  if (spaces > room) spaces = room;
  text.insert(0, spaces, ' ');
  return text;
}

std::string& clock_text(int minutes_since_midnight, std::string& buffer) {
  int minute = minutes_since_midnight % 60;
  int hour = minutes_since_midnight / 60;
  const char* suffix = "am";
  if (hour > 11) {
    hour -= 12;
    suffix = "pm";
  }
  if (hour == 0) hour = 12;
  // As "%2d:%02d %s" gives it: the hour padded with a space, the minute with a zero.
  char text[] = {hour < 10 ? ' ' : static_cast<char>('0' + hour / 10),
                 static_cast<char>('0' + hour % 10),
                 ':',
                 static_cast<char>('0' + minute / 10),
                 static_cast<char>('0' + minute % 10),
                 ' ',
                 suffix[0],
                 suffix[1]};
  buffer.assign(text, sizeof text);
  return buffer;
}

const char* greeting_for_hour(int hour) {
  if (hour < 12) return "Good morning, ";
  if (hour < 17) return "Good afternoon, ";
  return "Good evening, ";
}

void show_banner(const std::string& title, unsigned width, const Palette& palette) {
  console_print("%s%s\r\n", palette.title, title.c_str());
  std::string notice;
  notice.reserve(SCREEN_LINE_MAX);  // centred in place without growing
  notice = "Copyright (C) 2026 the Zelvorin developers";
  console_print("%s%s\r\n", palette.notice, center_text(notice, width).c_str());
  notice = "Bank the minutes you don't need today, take them back on a later call";
  console_print("%s%s\r\n\r\n", palette.notice,
                center_text(notice, width).c_str());  // and a blank line
}

void show_greeting(const std::string& user_name, const Palette& palette) {
  int now = local_minutes_since_midnight();
  std::string clock;
  console_print("\r\n%s%s%s, it's %s.\r\n", palette.greeting, greeting_for_hour(now / 60),
                user_name.c_str(), clock_text(now, clock).c_str());
}
