/// The command line: a visit's one drop-file argument, and the sysop's --help, --version
/// and --check, which never start a visit.
#pragma once

/// What a command line asks for.
enum class Command { visit, usage_error, help, version, check };

/// One argument is the drop file of a visit, unless it is exactly --help, -h or --version;
/// --check takes exactly one drop file after it; anything else is the usage error.
Command read_command_line(int argc, char** argv);

/// The usage line, filled with the program file's full path.
constexpr char USAGE_FORMAT[] = "Usage: %s [path to BBS drop file]\n";

/// Prints the usage line and a summary for --help; returns the exit status, 0.
int print_help();

/// Prints the program's name and version for --version; returns the exit status, 0.
int print_version();
