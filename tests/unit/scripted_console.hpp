// A console scripted for in-process tests: keys from a pipe, output to a memory file.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/console.hpp"

class ScriptedConsole {
 public:
  explicit ScriptedConsole(const std::string& input) {
    int keys[2];
    EXPECT_EQ(pipe(keys), 0);
    EXPECT_EQ(write(keys[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(keys[1]);
    input_ = keys[0];
    output_ = memfd_create("screen", 0);
    console_open(input_, output_);
  }
  ~ScriptedConsole() {
    console_close();
    close(input_);
    close(output_);
  }
  std::string screen() {
    console_close();  // flushes
    std::string text(static_cast<size_t>(lseek(output_, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(output_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return text;
  }

 private:
  int input_ = -1;
  int output_ = -1;
};
