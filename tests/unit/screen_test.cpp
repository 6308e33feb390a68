// Centring and the 12-hour clock of the greeting.
#include "term/screen.hpp"

#include <gtest/gtest.h>

TEST(CenterText, PutsHalfTheSpareColumnsInFront) {
  struct Case {
    size_t length;
    unsigned width;
    size_t spaces;
  };
  const Case cases[] = {
      {15, 80, 32},   {21, 22, 0},   {15, 0, 0},      {80, 80, 0},
      {90, 80, 0},    {0, 80, 40},   {15, 65535, 66},  // capped: never past 81 characters
      {81, 65535, 0}, {60, 200, 21},
  };
  for (const Case& c : cases) {
    std::string text(c.length, 'x');
    std::string& result = center_text(text, c.width);
    EXPECT_EQ(&result, &text);
    EXPECT_EQ(text, std::string(c.spaces, ' ') + std::string(c.length, 'x'))
        << c.length << " in " << c.width;
  }
}

TEST(ClockText, TwelveHourClock) {
  struct Case {
    int hour, minute;
    const char* text;
    const char* greeting;
  };
  const Case cases[] = {
      {0, 0, "12:00 am", "Good morning, "},     {0, 7, "12:07 am", "Good morning, "},
      {9, 5, " 9:05 am", "Good morning, "},     {11, 59, "11:59 am", "Good morning, "},
      {12, 0, "12:00 pm", "Good afternoon, "},  {12, 5, "12:05 pm", "Good afternoon, "},
      {12, 30, "12:30 pm", "Good afternoon, "}, {16, 59, " 4:59 pm", "Good afternoon, "},
      {17, 0, " 5:00 pm", "Good evening, "},    {17, 45, " 5:45 pm", "Good evening, "},
      {23, 59, "11:59 pm", "Good evening, "},
  };
  for (const Case& c : cases) {
    std::string buffer;
    EXPECT_EQ(clock_text(c.hour * 60 + c.minute, buffer), c.text);
    EXPECT_STREQ(greeting_for_hour(c.hour), c.greeting) << c.hour;
  }
}
