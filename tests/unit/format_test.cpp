// The formatter must give exactly the C library's text, on the fast path and off it.
#include "common/format.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

std::string text_of(const TextBuffer& text) {
  return std::string(text.bytes ? text.bytes : "", text.size);
}

// Formats one value both ways and compares.
#define EXPECT_LIKE_SNPRINTF(format, ...)                               \
  do {                                                                  \
    char expected[8192];                                                \
    std::snprintf(expected, sizeof expected, format, __VA_ARGS__);      \
    TextBuffer got;                                                     \
    append_format(got, format, __VA_ARGS__);                            \
    EXPECT_EQ(text_of(got), expected) << "format \"" << format << "\""; \
    text_free(got);                                                     \
  } while (0)

TEST(Format, CopiesLiteralsAndAppends) {
  TextBuffer out;
  append_format(out, "%s", "");
  EXPECT_EQ(out.size, 0u);
  append_format(out, "start ");
  append_format(out, "no conversions\r\n");
  append_format(out, "%s%%", "100");
  EXPECT_EQ(text_of(out), "start no conversions\r\n100%");
  std::string long_text(5000, 'w');  // grows past the first allocation, twice over
  append_format(out, "|%s|%s|", long_text.c_str(), long_text.c_str());
  EXPECT_EQ(text_of(out), "start no conversions\r\n100%|" + long_text + "|" + long_text + "|");
  text_free(out);

  // Text that starts on borrowed storage moves to the heap when it outgrows it.
  char block[8];
  TextBuffer borrowed{block, 0, sizeof block};
  append_format(borrowed, "%s|%d", "twelve bytes", 34);
  EXPECT_TRUE(borrowed.on_heap);
  EXPECT_EQ(text_of(borrowed), "twelve bytes|34");
  text_free(borrowed);
}

// Flags that cancel each other are part of what must match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
TEST(Format, IntegersCharsAndStringsMatchTheCLibrary) {
  const int ints[] = {0, 1, -1, 7, 42, -42, 255, 65535, 100000, INT_MAX, INT_MIN};
  for (int v : ints) {
    EXPECT_LIKE_SNPRINTF("%d", v);
    EXPECT_LIKE_SNPRINTF("%i|%5d|%-5d|%05d|%-05d", v, v, v, v, v);
    EXPECT_LIKE_SNPRINTF("%.3d|%8.3d|%08.3d|%.0d|%3.0d", v, v, v, v, v);
    EXPECT_LIKE_SNPRINTF("%u|%6u|%06u|%.0u", static_cast<unsigned>(v), static_cast<unsigned>(v),
                         static_cast<unsigned>(v), static_cast<unsigned>(v));
  }
  EXPECT_LIKE_SNPRINTF("%2d:%02d %s", 9, 5, "am");
  EXPECT_LIKE_SNPRINTF("[%c][%3c][%-3c][%05c]", 'x', 'y', 'z', 'w');  // no zeros before a character
  EXPECT_LIKE_SNPRINTF("[%05s][%-05s][%05.1s]", "ab", "ab", "ab");
  EXPECT_LIKE_SNPRINTF("[%*s][%*s][%-*d][%.*s][%.*s][%*.*f]", 4, "", -4, "ab", 3, 7, 2, "text", -1,
                       "text", 7, 2, 2.5);
  EXPECT_LIKE_SNPRINTF("[%s][%8s][%-8s][%.2s][%5.1s][%.0s]", "text", "text", "text", "text", "text",
                       "text");
}
#pragma GCC diagnostic pop

TEST(Format, RealsRoundExactlyAsTheCLibraryDoes) {
  const double reals[] = {0.0,
                          -0.0,
                          0.05,
                          0.15,
                          0.25,
                          0.35,
                          0.45,
                          -0.25,
                          0.04,
                          -0.04,
                          1e-5,
                          -1.5e-9,
                          5e-10,
                          1e-300,
                          -1e-300,
                          DBL_MIN,
                          DBL_TRUE_MIN,
                          9.95,
                          10.0,
                          59.99,
                          60.0,
                          12345.65,
                          3600.0 / 60,
                          1e15 + 0.5,
                          4503599627370495.5,
                          9007199254740993.0,
                          9.2e18,
                          1e19,
                          1e300,
                          -1e300,
                          DBL_MAX,
                          INFINITY,
                          -INFINITY,
                          NAN,
                          -NAN};
  for (double v : reals) {
    EXPECT_LIKE_SNPRINTF("%.1f", v);
    EXPECT_LIKE_SNPRINTF("%f|%.0f|%.2f|%.9f|%.12f", v, v, v, v, v);
    EXPECT_LIKE_SNPRINTF("%8.1f|%-8.1f|%08.1f", v, v, v);
    // One conversion per format, of each kind the formatter does itself: a format holding
    // one it leaves to the C library (%.12f above) goes there whole, the others with it.
    EXPECT_LIKE_SNPRINTF("%f", v);
    EXPECT_LIKE_SNPRINTF("%.0f", v);
    EXPECT_LIKE_SNPRINTF("%.2f", v);
    EXPECT_LIKE_SNPRINTF("%.9f", v);
    EXPECT_LIKE_SNPRINTF("%12.3f", v);
    EXPECT_LIKE_SNPRINTF("%-12.3f", v);
    EXPECT_LIKE_SNPRINTF("%012.3f", v);
    EXPECT_LIKE_SNPRINTF("%*.*f", -14, 5, v);
    EXPECT_LIKE_SNPRINTF("%.*f", -1, v);
  }
  // Single-precision minutes, as the door shows them, over a wide sweep.
  std::mt19937 random(1);
  std::uniform_int_distribution<uint32_t> any_bits;
  for (int i = 0; i < 20000; ++i) {
    float seconds = static_cast<float>(random() % 2000000) / 7.0f;
    EXPECT_LIKE_SNPRINTF("%.1f", static_cast<double>(seconds / 60.0f));
    uint64_t bits = uint64_t{any_bits(random)} << 32 | any_bits(random);
    double any;
    std::memcpy(&any, &bits, sizeof any);
    EXPECT_LIKE_SNPRINTF("%.1f|%.3f", any, any);
  }
}

TEST(Format, LeavesOtherFormsToTheCLibrary) {
  // A long past 32 bits where long has 64 (not on i386).
  long wide = sizeof(long) == 8 ? static_cast<long>(123456789012LL) : 1234567890L;
  EXPECT_LIKE_SNPRINTF("%s %ld %x %+d % d %#o %zu %5.2e %g", "mixed", wide, 255u, 5, 5, 8u,
                       size_t{9}, 3.14159, 0.5);
  EXPECT_LIKE_SNPRINTF("%*d|%-*s", 6, 42, 4, "ab");
  const char* volatile no_text = nullptr;  // hidden from the compiler's format checks
  EXPECT_LIKE_SNPRINTF("%s and %s", "first", no_text);
  std::string long_text(5000, 'w');
  TextBuffer out;
  append_format(out, "%s|%ld", long_text.c_str(), 7L);
  EXPECT_EQ(text_of(out), long_text + "|7");
  text_free(out);
}

}  // namespace
