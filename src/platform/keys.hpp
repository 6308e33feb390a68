/// The caller's keys: the bytes the caller typed (telnet's commands taken out), a cursor or
/// function key as one key, and the typed line with its echo and editing.
#pragma once

#include <cstddef>
#include <string>

#include "common/format.hpp"
#include "platform/telnet.hpp"

struct Channels;

/// What read_key gives for a cursor or function key, or for a lone ESC: one key press that
/// is no byte, so it matches no menu key, no answer and no character.
constexpr int FUNCTION_KEY = 0x100;

/// What read_key gives once the caller has gone: the input ended, the line hung up, a
/// signal came that ends the visit, or the caller was idle for the idle limit.
constexpr int CALLER_GONE = -1;

/// The most of a typed line that is kept; the rest is read through.
constexpr size_t TYPED_LINE_MAX = 4096;

/// Where the reading of keys stands between two keys.
struct KeyReader {
  bool interactive = false;  // a terminal or a socket: typed lines are echoed and edited
  bool telnet = false;       // the bytes are a telnet stream
  TelnetState telnet_state;
  int lookahead = -1;        // a byte read after ESC that belongs to the next key, or -1
  bool after_enter = false;  // a CR just ended a line: an LF or NUL right after it belongs to it
  TextBuffer line;           // the typed line the last word came from
  size_t word_position = 0;
};

/// True for a key that shows when echoed: 20h-7Eh and 80h-FFh.
bool is_printable(int key);

/// Waits for one key press: a byte, FUNCTION_KEY, or CALLER_GONE.
int read_key(KeyReader& keys, Channels& channels);

/// The next white-space-delimited word, waiting for lines as needed; the rest of the line
/// stays for the next word. False once the caller has gone.
bool read_word(KeyReader& keys, Channels& channels, std::string& word);
