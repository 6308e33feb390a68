/// The sysop's preflight, `zelvorin --check DROPFILE`: what a visit would read from the drop
/// file and whether the host's files are set up for it, without a visit or a changed file.
#pragma once

#include <string_view>

/// How the bytes a visit reads of a drop file fall into lines, and where that goes wrong.
struct DropFileShape {
  int lines = 0;                      // the lines the reader finds
  int lone_cr_line = -1;              // the first line ending in a CR that no LF follows
  int bare_lf_line = -1;              // the first line holding an LF that no CR precedes
  bool has_lf = false;                // any LF at all
  bool text_after_last_line = false;  // bytes after the last line's CR LF, which are not read
};

/// The line ends of the bytes as the drop-file reader found them; only the lines a visit
/// parses are judged.
DropFileShape drop_file_shape(std::string_view bytes);

/// Reports on the host the drop file at `path` describes, on standard output. Returns the
/// exit status: 0 when every check passes, 1 when one fails, 2 when the drop file cannot be read.
int check_host(const char* path);
