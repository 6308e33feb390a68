// Yes/no and number prompts over the console's key and word reads.
#include "term/prompts.hpp"

#include <string>

#include "common/convert.hpp"
#include "platform/console.hpp"

Answer ask_yes_no(const Palette& palette, const char* prompt) {
  for (;;) {
    console_print("%s%s", palette.question, prompt);
    // A hang-up that came while the keys before this one were read is acted on before
    // the key that would commit the transaction.
    if (console_caller_gone()) return Answer::caller_gone;
    int key = console_read_key();
    if (key == CALLER_GONE) return Answer::caller_gone;
    // A function key answers nothing: the question comes again.
    unsigned char answer = key == FUNCTION_KEY ? 0 : fold_key(static_cast<unsigned char>(key));
    if (answer == 'Y') {
      console_print("Yes\r\n");
      return Answer::yes;
    }
    if (answer == 'N' || answer == '\r') {
      console_print("No\r\n");
      return Answer::no;
    }
    console_print("\r\n");
  }
}

std::optional<uint16_t> read_number(unsigned max_len) {
  std::string word;
  if (!console_read_word(word)) return std::nullopt;
  if (word.size() > max_len) word.resize(max_len + 1);
  return static_cast<uint16_t>(decimal_value(word));
}
