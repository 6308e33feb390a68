// The sysop's options are matched whole and only as the one argument (or --check before
// its drop file), so any other text, even one starting with -, stays a drop-file path.
#include "door/command_line.hpp"

#include <string.h>

#include "common/version.hpp"
#include "platform/file.hpp"
#include "platform/plain_output.hpp"

Command read_command_line(int argc, char** argv) {
  if (argc == 2) {
    const char* argument = argv[1];
    if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) return Command::help;
    if (strcmp(argument, "--version") == 0) return Command::version;
    if (strcmp(argument, "--check") == 0) return Command::usage_error;  // its drop file is missing
    return Command::visit;
  }
  if (argc == 3 && strcmp(argv[1], "--check") == 0) return Command::check;
  return Command::usage_error;
}

int print_help() {
  plain_print(USAGE_FORMAT, program_file_path().c_str());
  plain_print(
      "A BBS door that banks a caller's online time; the host gives it the drop file.\n"
      "Sysop: --check DROPFILE checks the host's setup without starting a visit;\n"
      "       --version prints the door's name and version.\n");
  return 0;
}

int print_version() {
  plain_print("Zelvorin %s\n", ZELVORIN_VERSION);
  return 0;
}
