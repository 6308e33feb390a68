// Raw mode from whatever modes the host left: exactly the flags a visit needs cleared are
// cleared, and every other flag and control character is left as the host set it.
#include "platform/terminal_modes.hpp"

#include <gtest/gtest.h>

#include <cstring>

TEST(RawModes, ClearOnlyWhatAVisitNeedsCleared) {
  struct termios host;
  std::memset(&host, 0xFF, sizeof host);  // every flag set, every control character 0xFF
  struct termios raw = raw_modes_from(host);
  struct Group {
    const char* name;
    tcflag_t before, after, cleared;
  };
  const Group groups[] = {
      {"input", host.c_iflag, raw.c_iflag,
       ICRNL | INLCR | IGNCR | IXON | IXOFF | BRKINT | INPCK | PARMRK | ISTRIP},
      {"output", host.c_oflag, raw.c_oflag, OPOST},
      {"control", host.c_cflag, raw.c_cflag, 0},
      {"local", host.c_lflag, raw.c_lflag, ECHO | ICANON | IEXTEN | ISIG},
  };
  for (const Group& g : groups) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(g.after, g.before & ~g.cleared);
  }
  EXPECT_EQ(raw.c_cc[VMIN], 1);   // a read returns once one byte is there
  EXPECT_EQ(raw.c_cc[VTIME], 0);  // and waits for it without a timer
  for (size_t i = 0; i < NCCS; ++i) {
    if (i == VMIN || i == VTIME) continue;
    EXPECT_EQ(raw.c_cc[i], host.c_cc[i]) << "control character " << i;
  }
  EXPECT_EQ(cfgetispeed(&raw), cfgetispeed(&host));
  EXPECT_EQ(cfgetospeed(&raw), cfgetospeed(&host));

  // Raw modes stay raw: made again, they are the same.
  struct termios again = raw_modes_from(raw);
  EXPECT_EQ(std::memcmp(&again, &raw, sizeof raw), 0);
}
