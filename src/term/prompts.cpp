// Yes/no and number prompts over the console's key and word reads.
#include "term/prompts.hpp"

#include <string>

#include "common/convert.hpp"
#include "platform/console.hpp"
#include "term/color.hpp"

bool ask_yes_no(const char* prompt) {
  char color[COLOR_BUFFER_BYTES];
  for (;;) {
    console_print("%s%s", color_sequence(2, color), prompt);
    int typed = console_read_key();
    // A function key answers nothing: the question comes again.
    unsigned char key = typed == FUNCTION_KEY ? 0 : fold_key(static_cast<unsigned char>(typed));
    if (key == 'Y') {
      console_print("Yes\r\n");
      return true;
    }
    if (key == 'N' || key == '\r') {
      console_print("No\r\n");
      return false;
    }
    console_print("\r\n");
  }
}

uint16_t read_number(unsigned max_len) {
  std::string word = console_read_word();
  if (word.size() > max_len) word.resize(max_len + 1);
  return static_cast<uint16_t>(decimal_value(word));
}
