/// The program's version text, written here and nowhere else: the banner and --version
/// print it, and the build takes the package version from this line.
#pragma once

/// The version as the program shows it.
constexpr char ZELVORIN_VERSION[] = "v1.00a";
