// A console scripted for in-process tests: keys from a pipe, output to a memory file.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/console.hpp"

class ScriptedConsole {
 public:
  // The input ends after `input`, unless the caller `stays`: then more may be typed.
  explicit ScriptedConsole(const std::string& input, bool stays = false) {
    int keys[2];
    EXPECT_EQ(pipe(keys), 0);
    input_ = keys[0];
    keyboard_ = keys[1];
    type(input);
    if (!stays) {
      close(keyboard_);
      keyboard_ = -1;
    }
    output_ = memfd_create("screen", 0);
    console_open(input_, output_);
  }
  ~ScriptedConsole() {
    console_close();
    for (int fd : {input_, keyboard_, output_})
      if (fd >= 0) close(fd);
  }
  // Types more, for a caller who stays.
  void type(const std::string& keys) {
    EXPECT_EQ(write(keyboard_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string screen() {
    console_close();  // flushes
    std::string text(static_cast<size_t>(lseek(output_, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(output_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return text;
  }

 private:
  int input_ = -1;
  int keyboard_ = -1;  // what the caller types goes in here
  int output_ = -1;
};
