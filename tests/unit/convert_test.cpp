// Key folding and the number conversions.
#include "common/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

TEST(DecimalValue, ConvertsLikeTheHostsNumbers) {
  struct Case {
    std::string_view text;
    uint32_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {"007", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" \t\r\n\v\f42", 42},
      {"+5", 5},
      {"-3", 0xFFFFFFFDu},
      {"- 5", 0},
      {"+-5", 0},
      {"5 7", 5},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967301", 5},
      {"99999999999", 99999999999ull % 4294967296ull},
      {"-1", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(decimal_value(c.text), c.value) << "'" << c.text << "'";
  EXPECT_EQ(static_cast<uint16_t>(decimal_value("-3")), 65533);
  EXPECT_EQ(decimal_value(std::string_view("1\0"
                                           "2",
                                           3)),
            1u);
}

TEST(RealValue, ReadsOnlyTheUsualDecimalForm) {
  struct Case {
    std::string_view text;
    double value;
  };
  const Case cases[] = {
      {"1800", 1800},
      {" 3600.5", 3600.5},
      {"3600 seconds", 3600},
      {"-90.25", -90.25},
      {"1e3", 1000},
      {"2.5E+2x", 250},
      {".5", 0.5},
      {"7.", 7},
      {"1e", 1},
      {"+3", 3},
      {"", 0},
      {"abc", 0},
      {".", 0},
      {"-", 0},
      {"0x10", 0},
      {"inf", 0},
      {"nan", 0},
      {"0.1", static_cast<double>(0.1f)},  // single precision, widened
  };
  for (const Case& c : cases) EXPECT_EQ(real_value(c.text), c.value) << "'" << c.text << "'";
  EXPECT_TRUE(std::isinf(real_value("1e39")));  // beyond single precision
  EXPECT_TRUE(std::signbit(real_value("-0.0")));
  // Short forms are converted by hand: they must round exactly as strtof does.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string number = std::to_string(random() % 100000000);
    size_t point = random() % (number.size() + 1);
    std::string digits = number.substr(0, point) + '.' + number.substr(point);
    for (const std::string& text : {digits, "-" + digits, " 0" + digits, digits + "0"}) {
      float expected = std::strtof(text.c_str(), nullptr);
      ASSERT_EQ(real_value(text), static_cast<double>(expected)) << "'" << text << "'";
      ASSERT_EQ(std::signbit(real_value(text)), std::signbit(expected)) << "'" << text << "'";
    }
  }
}

TEST(FoldKey, SubtractsThirtyTwoAboveCapitalZ) {
  struct Case {
    unsigned char key, folded;
  };
  const Case cases[] = {
      {'d', 'D'},   {'q', 'Q'}, {'y', 'Y'},   {'D', 'D'}, {'Z', 'Z'},   {'[', ';'},   {'{', '['},
      {0x7F, 0x5F}, {'?', '?'}, {'\r', '\r'}, {0, 0},     {0x80, 0x80}, {0xE4, 0xE4}, {0xFF, 0xFF},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_key(c.key), c.folded) << int{c.key};
}
